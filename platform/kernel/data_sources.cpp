// Input data and data sources (C39, A112, A111).
#include "platform/kernel/data_sources.h"

#include <mutex>
#include <optional>
#include <string>

#include "platform/host/host.h"
#include "platform/host/lists/list_model.h"
#include "platform/kernel/connection.h"
#include "platform/kernel/def.h"
#include "platform/kernel/objects.h"
#include "platform/kernel/search_path.h"
#include "platform/kernel/text.h"
#include "platform/store/ds_reader.h"

namespace qel::kernel {
namespace {

// The open modes: 9 every row, 8 the pattern rows (the caller selects them).
constexpr int32_t kModePattern = 8;
constexpr int32_t kModeAll = 9;

// The input data a data source of that name reads: the input data itself,
// else the one a parameter matrix of that name names in INPUTDS.
rsk_entry* input_data_of(Objects& objects, std::string_view name, std::string* why) {
  // Input data wins over a parameter matrix of the same name; the matrix is looked at only when
  // there is none.
  if (rsk_entry* e = objects.find(ObjectKind::inputds, name)) return e;
  rsk_entry* matrix = objects.find(ObjectKind::pmx, name);
  if (matrix == nullptr) {
    *why = "no input data or parameter matrix is named " + std::string(name);
    return nullptr;
  }
  const std::optional<Def> def = objects.definition(matrix);
  // Only a text item counts: an INPUTDS held as a number or a list is treated as absent.
  const std::optional<std::string> input = def ? def->text("INPUTDS") : std::nullopt;
  // The trimmed name looks into the characters of input, which must stay alive as long as it is
  // used.
  const std::string_view input_name = input ? trim_blanks(*input) : std::string_view();
  // One step only: a matrix M with INPUTDS "TRADES " leads to the input data TRADES, but an
  // INPUTDS naming another matrix is not followed further.
  rsk_entry* e = input_name.empty() ? nullptr : objects.find(ObjectKind::inputds, input_name);
  if (e == nullptr)
    *why = "the parameter matrix " + std::string(name) + " names no input data (INPUTDS " +
           std::string(input_name) + ")";
  return e;
}

}  // namespace

int32_t inputds_to_list(rskcon* c, void* object, SLIST* list, slist_ctx*, int32_t, int32_t,
                        rsk_entry* entry) {
  Connection* conn = Kernel::get().find(c);
  if (conn == nullptr || list == nullptr) return 1;
  Objects& objects = conn->objects();
  const rsk_entry* named = object != nullptr ? objects.entry_of(object) : nullptr;
  // The entry is used only when the object names nothing, and holds() must vouch for the pointer
  // before its kind is asked.
  if (named == nullptr && entry != nullptr && objects.holds(entry)) named = entry;
  if (named == nullptr || objects.kind_of(named) != ObjectKind::inputds) return 1;
  // The definition carries MEMNAME already when the object is loaded; a
  // stored one without it gets the empty text.
  std::optional<Def> def = objects.definition(named);
  if (!def) return 1;
  // This changes the local copy, not the stored definition. An item named MEMNAME of whatever kind
  // is left as it is.
  if (def->find("MEMNAME") == nullptr) def->set_text("MEMNAME", "");
  auto& lists = conn->host().part<platform::HostLists>();
  std::lock_guard lock(lists.mutex());
  // The items are added after those already in the list. When an insertion fails, to_list takes
  // its own items out again, so the caller's list keeps what it had.
  return def->to_list(lists, list) == 0 ? 0 : 1;
}

// The name is resolved in stages: the open options give the name, the name gives input data, its
// MEMNAME gives a member and a library, and the store opens that member. The first two nulls
// checked leave the record untouched and unlogged; later failures go through fail().
int32_t datasrc_open(rskcon* c, void* source, int32_t mode, int32_t, void* options, int32_t,
                     int32_t, int32_t) {
  Connection* conn = Kernel::get().find(c);
  if (conn == nullptr || source == nullptr || options == nullptr) return 1;
  auto* record = static_cast<rsk_datasrc_rec*>(source);
  // Cleared before anything can fail, so a record whose open failed can be closed without harm. A
  // handle already in the record is overwritten here and not closed, so a caller closes a record
  // before opening it again.
  record->dataset = nullptr;
  record->binding = nullptr;
  const auto* opts = static_cast<const rsk_open_options*>(options);
  const std::string name(trim_blanks(text_of(opts->name.name)));
  auto fail = [&](const std::string& why) {
    conn->host().log().write("kernel: data source " + name + " not opened: " + why);
    return 1;
  };
  if (mode != kModePattern && mode != kModeAll)
    return fail("the open mode " + std::to_string(mode) + " is neither 8 nor 9");
  std::string why;
  Objects& objects = conn->objects();
  rsk_entry* input = input_data_of(objects, name, &why);
  if (input == nullptr) return fail(why);
  const auto* data = static_cast<const rsk_inputds*>(objects.object(input));
  if (data == nullptr) return fail("the input data cannot be loaded");
  const std::string memname(trim_blanks(text_of(data->memname)));
  MemberPlace place;
  if (memname.empty() || find_member(*conn, memname, "DATASET", true, &place) != member_found)
    return fail("the data set " + memname + " is not there");
  const auto lib = library_of_libref(conn->host(), place.libref);
  if (!lib) return fail("the library of the data set " + memname + " is not assigned");
  store::DsOpenArgs args;
  args.library = *lib;
  args.member = place.member;
  void* ds = nullptr;
  const int32_t status = store::ds_open(args, &ds);
  // Success needs both a zero status and a handle; the record receives the handle only after this
  // check.
  if (status != 0 || ds == nullptr)
    return fail("the data set " + memname + " cannot be opened (status " + std::to_string(status) +
                ")");
  record->dataset = ds;
  return 0;
}

// An unknown or ended connection is refused before the record is looked at, so sources have to be
// closed while their connection is still live.
int32_t datasrc_close(rskcon* c, void* source) {
  if (Kernel::get().find(c) == nullptr || source == nullptr) return 1;
  auto* record = static_cast<rsk_datasrc_rec*>(source);
  // Closing the handle ends the bindings made on it.
  if (record->dataset != nullptr) store::ds_close(record->dataset, 0);
  // With the handle null, a second close skips the store and returns 0 again.
  record->dataset = nullptr;
  record->binding = nullptr;
  return 0;
}

}  // namespace qel::kernel
