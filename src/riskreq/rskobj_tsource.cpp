// setTsourceInfo, which works on the parsed property list itself rather than
// on a host list.
#include "src/riskreq/rskobj_tsource.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "abi/htab.h"
#include "abi/kernel_records.h"
#include "src/riskreq/rskapi_frame.h"
#include "src/runtime/host_services.h"
#include "src/runtime/list_xml_reader.h"
#include "src/runtime/plist.h"

using qel::riskreq::Frame;
using qel::riskreq::max_name_length;

namespace {

// Room of the text appendage B writes about a data set it could not file.
constexpr uint16_t error_room = 1024;
// Asks a host pool for zero-filled memory.
constexpr uint64_t zeroed = 0x80000000u;

// The text of a text item (NUL-terminated or counted); nothing for an item
// of another kind or a missing one.
bool text_of(plist_item* item, std::string_view& out) {
  if (item == nullptr) return false;
  if (item->type == plist_type_str && item->value.str != nullptr) {
    out = item->value.str;
    return true;
  }
  if (item->type == plist_type_counted && item->value.counted.text != nullptr) {
    out = std::string_view(item->value.counted.text, item->value.counted.length);
    return true;
  }
  return false;
}

// A counted text over a string of the handler's: appendage B upper-cases the
// names it is given in place, so it is never handed the request's own text.
counted_str counted(std::string& s) {
  const auto n = static_cast<uint16_t>(s.size());
  return counted_str{n, n, s.data()};
}

// Which part files a data set: the first whose data-source table holds its
// upper-case name; none for transaction data.
enum class Route { counterparty, mitigation, transaction };

Route route_of(const rskcon* c, const std::string& upper) {
  if (c->cpty_kind == rsk_part_present && c->cpty_part != nullptr &&
      c->cpty_part->datasrcs != nullptr && htab_find(c->cpty_part->datasrcs, upper.c_str()))
    return Route::counterparty;
  if (c->mitig_kind == rsk_part_present && c->mitig_part != nullptr &&
      c->mitig_part->datasrcs != nullptr && htab_find(c->mitig_part->datasrcs, upper.c_str()))
    return Route::mitigation;
  return Route::transaction;
}

}  // namespace

extern "C" {

const char* setTsourceInfo(RSKAPIZYT_HANDLE* handle, int32_t, const char* inputXML,
                           int32_t* length) {
  Frame frame(handle);
  if (!frame.entered()) return nullptr;
  // Callers copy an empty text for a missing input: the frame ends the call
  // and nothing else is answered.
  host_pool* pool = frame.call_pool();
  plist* request = inputXML != nullptr ? plist_new(pool) : nullptr;
  if (request == nullptr) {
    *length = 0;
    return "";
  }
  plist* parsed = plist_from_xml(inputXML, -1, request);
  if (parsed == nullptr) {
    frame.fail("Invalid inputXML");
    return frame.reply(length);
  }

  std::string_view name_text, desc_text;
  if (!text_of(plist_find(parsed, "NAME"), name_text) || name_text.empty() ||
      name_text.size() > max_name_length) {
    frame.fail("%1zError in input.");
    return frame.reply(length);
  }
  text_of(plist_find(parsed, "DESC"), desc_text);
  // The source's name is upper-cased in place by the counterparty and
  // mitigation slots; a later message shows it so.
  std::string name(name_text), desc(desc_text.substr(0, max_name_length));
  counted_str name_cs = counted(name);
  const counted_str desc_cs = counted(desc);

  counted_str** data_sets = nullptr;
  int count = 0;
  plist_item* sets_item = plist_find(parsed, "DATASETS");
  if (sets_item != nullptr && sets_item->type == plist_type_list &&
      plist_count(sets_item->value.list) > 0) {
    count = plist_count(sets_item->value.list);
    data_sets = plist_to_counted_array(sets_item->value.list, pool);
    if (data_sets == nullptr) {
      frame.fail("%1zError in input.");
      return frame.reply(length);
    }
  }

  rskcon* c = frame.connection();
  rsk_entry* entry = nullptr;
  if (appa_tsource_define(c, &entry, &name_cs, &desc_cs, 0) != 0 || entry == nullptr) {
    frame.fail("%1zError in input.");
    return frame.reply(length);
  }
  // Transaction data is added to the source's object: without one nothing
  // can be filed.
  void* source = appc_entry_object(c, entry, 0);
  if (source == nullptr) {
    frame.fail("%1zError in input.");
    return frame.reply(length);
  }
  // The parts file the source's data sets afresh.
  if (c->cpty_part != nullptr)
    appa_hash_remove(c->cpty_part->tsources, name.c_str(), static_cast<int32_t>(name.size()));
  if (c->mitig_part != nullptr)
    appa_hash_remove(c->mitig_part->tsources, name.c_str(), static_cast<int32_t>(name.size()));

  auto* error_text = static_cast<char*>(pool->alloc(pool, error_room + 1u, zeroed));
  if (error_text == nullptr) {
    frame.fail("%1zError in setting tsource %*s.", static_cast<int32_t>(name.size()), name.c_str());
    return frame.reply(length);
  }
  counted_str error{error_room, 0, error_text};

  // Every data set is tried; one that fails fails the request, whatever
  // those after it answer.
  bool failed = false;
  for (int i = 0; i < count; ++i) {
    const counted_str* given = data_sets[i];
    const std::size_t given_length = given != nullptr && given->text != nullptr ? given->length : 0;
    std::string as_given(given_length != 0 ? given->text : "", given_length);
    std::string upper(as_given);
    host_kernel_upcase(upper.data(), static_cast<int32_t>(upper.size()));
    counted_str data_set = counted(as_given);
    int32_t status = 0;
    switch (route_of(c, upper)) {
      case Route::counterparty:
        status = appb_stub_tsource_add_cdata(c, &name_cs, &desc_cs, &data_set, &error);
        break;
      case Route::mitigation:
        status = appb_stub_tsource_add_mdata(c, &name_cs, &desc_cs, &data_set, &error);
        break;
      case Route::transaction:
        status = appb_stub_tsource_add_tdata(c, &name_cs, &desc_cs, &data_set, source, &error);
        break;
    }
    failed = failed || status != 0;
  }
  if (error.length > 0) {
    // Appendage B's text as it stands, cut to the frame's room.
    frame.fail("%*s", static_cast<int32_t>(error.length), error.text);
    return frame.reply(length);
  }
  if (appc_entry_save(c, entry, 0) != 0 || failed)
    frame.fail("%1zError in setting tsource %*s.", static_cast<int32_t>(name_cs.length),
               name_cs.text);
  return frame.reply(length);
}

}  // extern "C"
