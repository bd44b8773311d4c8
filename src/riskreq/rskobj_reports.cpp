// The report lists of GetLists: the report type names the kernel knows, and
// the reports of the open environment grouped by their type.
#include <cstdint>
#include <cstring>
#include <string_view>

#include "src/riskreq/rskapi_frame.h"
#include "src/riskreq/rskobj_lists.h"
#include "src/riskreq/rskapi_text.h"
#include "src/runtime/blank_text.h"
#include "src/runtime/host_messages.h"
#include "src/runtime/host_services.h"
#include "src/runtime/slist_access.h"

using qel::riskreq::Frame;
using qel::riskreq::list_size_hint;
using qel::riskreq::trimmed_length;
using qel::riskreq::view;

namespace {

constexpr char unspecified_group[] = "_UNSPECIFIED_";
constexpr char unspecified_type[] = "_Unspecified_";
// Room of a report's location, NUL included.
constexpr int location_room = 85;

// Where a report entry is stored: its environment, catalog entry and member
// joined by dots, at most 84 characters.
int32_t location_of(const rsk_entry& e, char (&out)[location_room]) {
  const std::string_view env = e.env != nullptr ? view(e.env->qualified) : std::string_view();
  const std::string_view catalog = view(e.catalog_name);
  return str_concat(out, -location_room, '.', 3, env.data(), static_cast<int>(env.size()),
                    catalog.data(), static_cast<int>(catalog.size()), e.member,
                    static_cast<int>(trimmed_length(e.member, sizeof e.member)));
}

// The sublist of `top` named by the report type, made and inserted at its
// end when there is none yet; null when it cannot be made (noted in the
// connection's journal).
SLIST* type_group(Frame& frame, SLIST* top, std::string_view type) {
  const auto n = static_cast<int32_t>(type.size());
  int32_t id = 0;
  if (host_slist_get_list(top, type.data(), n, 1, 1, &id, 0) == 0 && id != 0) {
    if (SLIST* group = host_slist_from_id(id, frame.lists())) return group;
  }
  SLIST* group = nullptr;
  id = host_slist_create(&group, frame.lists(), list_size_hint);
  if (id != 0 && group != nullptr && host_slist_insert_list(top, id, -1, type.data(), n) == 0)
    return group;
  if (id != 0) host_slist_delete_id(id, slist_with_sublists, frame.lists());
  msg_put(frame.connection()->msg_selector, lst_msg_table, 'q', "getReportsByTypes");
  return nullptr;
}

// The reports of one chain into their type groups, named by their location
// or unnamed; the number of reports that could not be listed.
int32_t group_reports(Frame& frame, SLIST* top, const rsk_chain& chain, bool named) {
  rskcon* c = frame.connection();
  int32_t failed = 0;
  for (const rsk_node* n = chain.first; n != nullptr; n = n->next) {
    const rsk_entry& e = *n->entry;
    std::string_view type = unspecified_group;
    if (e.report_type != 0) {
      counted_str name{0, 0, nullptr};
      if (appa_reporttype_name(c, c->options->report_types, e.report_type, &name) != 0 ||
          name.text == nullptr) {
        // A type the kernel cannot name: the report is left out.
        ++failed;
        continue;
      }
      type = view(name);
    }
    SLIST* group = type_group(frame, top, type);
    if (group == nullptr) {
      ++failed;
      continue;
    }
    char location[location_room];
    const int32_t location_length = named ? location_of(e, location) : 0;
    const std::string_view value = view(e.name);
    if (host_slist_insert_char(group, value.data() != nullptr ? value.data() : "",
                               static_cast<int32_t>(value.size()), -1, named ? location : nullptr,
                               location_length) != 0)
      ++failed;
  }
  return failed;
}

// Whether `top` holds the sublist of reports without a type, not empty.
bool has_unspecified(Frame& frame, SLIST* top) {
  int32_t id = 0;
  constexpr auto n = static_cast<int32_t>(sizeof unspecified_group - 1);
  if (host_slist_get_list(top, unspecified_group, n, 1, 1, &id, 0) != 0 || id == 0) return false;
  const SLIST* group = host_slist_from_id(id, frame.lists());
  return group != nullptr && group->count > 0;
}

}  // namespace

extern "C" {

int32_t rsk_report_types_fill(rskcon* c, SLIST* list) {
  const rsk_options* o = c->options;
  if (o == nullptr || o->report_types == nullptr) return 0;
  int32_t failed = 0;
  const std::size_t entry_size = static_cast<std::size_t>(o->report_type_width) + 1;
  for (int32_t k = 0; k < o->report_type_count; ++k) {
    const uint8_t* entry = o->report_types + static_cast<std::size_t>(k) * entry_size;
    const auto n = static_cast<uint16_t>(entry[0]);
    const counted_str name{n, n, reinterpret_cast<const char*>(entry + 1)};
    if (lst_insert_char_sorted(list, &name, nullptr, 0, nullptr, 0) != 0) ++failed;
  }
  return failed;
}

const char* getReportTypes(RSKAPIZYT_HANDLE* handle, int32_t* length) {
  Frame frame(handle);
  if (!frame.entered()) return nullptr;
  SLIST* result = frame.result();
  if (result == nullptr || rsk_report_types_fill(frame.connection(), result) != 0)
    frame.fail("Error: cannot get report types.");
  return frame.reply(length);
}

const char* getReportsByTypes(RSKAPIZYT_HANDLE* handle, int32_t* length) {
  Frame frame(handle);
  if (!frame.entered()) return nullptr;
  rskcon* c = frame.connection();
  SLIST* top = frame.result();
  SLIST* types = nullptr;
  const int32_t types_id = host_slist_create(&types, frame.lists(), list_size_hint);
  if (top == nullptr || types_id == 0 || types == nullptr) {
    if (types_id != 0) host_slist_delete_id(types_id, slist_with_sublists, frame.lists());
    frame.fail("ERROR in creating sublists.");
    return frame.reply(length);
  }
  appc_op90(c);
  appc_op89(c);
  int32_t failed = group_reports(frame, top, c->objects->reports.chain, true);
  failed += group_reports(frame, top, c->objects->riskreports.chain, false);
  failed += rsk_report_types_fill(c, types);
  if (has_unspecified(frame, top) &&
      host_slist_insert_char(types, unspecified_type, sizeof unspecified_type - 1, -1,
                             unspecified_group, sizeof unspecified_group - 1) != 0)
    ++failed;
  if (host_slist_insert_list(top, types_id, -1, "TYPES", 5) != 0) {
    host_slist_delete_id(types_id, slist_with_sublists, frame.lists());
    ++failed;
  }
  if (failed != 0) frame.fail("Error: cannot get complete list of reports.");
  return frame.reply(length);
}

}  // extern "C"
