// The get-info handlers of GetObject: one kernel object, or one list of
// objects, types or currencies, answered as a host list.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "abi/htab.h"
#include "src/riskreq/rskapi_frame.h"
#include "src/riskreq/rskapi_handlers.h"
#include "src/riskreq/rskobj_types.h"
#include "src/riskreq/rskapi_text.h"
#include "src/runtime/host_messages.h"
#include "src/runtime/host_services.h"
#include "src/runtime/member_paths.h"
#include "src/runtime/slist_access.h"

using qel::riskreq::counted_name;
using qel::riskreq::Frame;
using qel::riskreq::list_size_hint;
using qel::riskreq::put_text;
using qel::riskreq::trimmed_length;
using qel::riskreq::view;

namespace {

using Finder = rsk_entry* (*)(rskcon*, const counted_str*);
using ToList = int32_t (*)(rskcon*, void*, SLIST*, slist_ctx*, int32_t, int32_t);

// The width a padded value's first field is blank-padded to.
constexpr std::size_t padded_width = 40;
// Room of a listed action text.
constexpr std::size_t action_text_room = 296;
// It has no place for a name, so the two matrix lists pass no further arguments with it.
constexpr char not_in_list[] = "ERROR: One or more objects are not in the list.";

// The request's name, counted, with what its messages show: a name too long
// to count finds nothing and shows empty.
struct Name {
  // `cs` has to be declared before `usable`: members are initialised in this order, and
  // `counted_name` fills `cs` while `usable` is being initialised. The other way round, the `{}`
  // would wipe the counted name again.
  counted_str cs{};
  bool usable = false;
  explicit Name(const char* text) : usable(counted_name(text, cs)) {
    // Whatever a failed count left is replaced by an empty text with a real pointer, so the
    // messages can still print the name.
    if (!usable) cs = {0, 0, ""};
  }
  // Messages take the name as a pair for `%*s`: this length first, then the text from `s()`.
  int n() const { return cs.length; }
  const char* s() const { return cs.text; }
  bool empty() const { return cs.length == 0; }
};

// An unnamed text item at the end of the list.
bool put_unnamed(SLIST* list, std::string_view text) {
  // A default string_view has a null data pointer, so an empty text is passed as "" with length 0.
  // The host call answers 0 for success, turned here into true.
  return host_slist_insert_char(list, text.data() != nullptr ? text.data() : "",
                                static_cast<int32_t>(text.size()), -1, nullptr, 0) == 0;
}

// A text item named by `name` at the end of the list.
bool put_named(SLIST* list, std::string_view name, std::string_view text) {
  // The name may be an empty view as well, as for a variable whose type has no name in
  // getVarsList, hence the same replacement of null.
  return host_slist_insert_char(
             list, text.data() != nullptr ? text.data() : "", static_cast<int32_t>(text.size()), -1,
             name.data() != nullptr ? name.data() : "", static_cast<int32_t>(name.size())) == 0;
}

// The name blank-padded to 40 characters, then the name again.
std::string padded(std::string_view name) {
  // The first field is cut at 40 characters but the second is whole, so the second starts at
  // offset 40 whatever the length. "PRICE" gives 5 letters, 35 blanks and "PRICE" again, 45
  // characters; a name of 50 gives 40 + 50 = 90.
  std::string out(name.substr(0, padded_width));
  out.resize(padded_width, ' ');
  out.append(name);
  return out;
}

// A new list of the connection's list context, inserted at the end of
// `into` under the name (null: unnamed); null when it cannot be made or
// inserted (nothing is left behind).
SLIST* new_sublist(slist_ctx* ctx, SLIST* into, const char* name) {
  // A list is known both by its pointer, for inserting items, and by its id, for attaching or
  // deleting it; both must be there before it is used.
  SLIST* list = nullptr;
  const int32_t id = host_slist_create(&list, ctx, list_size_hint);
  if (id == 0 || list == nullptr) return nullptr;
  // Until this insert succeeds nothing else refers to the new list, so a failure has to delete it
  // by id here.
  if (host_slist_insert_list(into, id, -1, name,
                             name != nullptr ? static_cast<int32_t>(std::strlen(name)) : 0) != 0) {
    host_slist_delete_id(id, slist_with_sublists, ctx);
    return nullptr;
  }
  return list;
}

// Every record of a directory chain, in chain order.
template <class F>
void each_in_chain(const rsk_chain& chain, F visit) {
  // The next link is read after the visit, so a visitor must not free or unlink the node it is on.
  // A `return` in a visitor skips just that record; there is no way to stop the walk early.
  for (const rsk_node* n = chain.first; n != nullptr; n = n->next) visit(n->entry);
}

// --- Object descriptions ----------------------------------------------------------

struct DescribeKind {
  // What differs between the plain description handlers; `describe` holds the steps they share.
  Finder find;
  // Used only when the entry's object is loaded; otherwise the stored definition is read without
  // it.
  ToList to_list;
  // Both messages must have exactly one `%*s`, since `describe` passes the name's length and text
  // with either.
  const char* not_found;
  const char* cannot;
};

// The object's description into the result: the kind's to-list slot over a
// loaded object, else the stored definition. False when it cannot be had.
bool describe_entry(Frame& frame, rsk_entry* entry, ToList to_list) {
  // The two ways address the result differently: the to-list function takes the list's pointer and
  // context, the stored definition is written to the list's id. Both answer 0 for success. A
  // missing result list counts as a failure, so after a true answer callers may use
  // `frame.result()` unchecked.
  rskcon* c = frame.connection();
  SLIST* result = frame.result();
  if (result == nullptr) return false;
  if (entry->object != nullptr) return to_list(c, entry->object, result, frame.lists(), 0, 0) == 0;
  return appc_entry_to_list(c, entry, result->id) == 0;
}

// A frame that was not entered answers null at once. After that each outcome, failure included,
// leaves through `frame.reply`, which also gets the length cell.
const char* describe(RSKAPIZYT_HANDLE* handle, const char* objectName, int32_t* length,
                     const DescribeKind& kind) {
  Frame frame(handle);
  if (!frame.entered()) return nullptr;
  const Name name(objectName);
  // A name that could not be counted is not looked up; it ends in the not-found message with an
  // empty name.
  rsk_entry* entry = name.usable ? kind.find(frame.connection(), &name.cs) : nullptr;
  if (entry == nullptr)
    frame.fail(kind.not_found, name.n(), name.s());
  else if (!describe_entry(frame, entry, kind.to_list))
    frame.fail(kind.cannot, name.n(), name.s());
  return frame.reply(length);
}

// getTdataInfo's to-list: the conversion of transaction data, without a
// caller's name for its messages.
int32_t tdata_to_list(rskcon* c, void* object, SLIST* list, slist_ctx* ctx, int32_t, int32_t) {
  // It has the signature of `ToList` so that `describe_entry` can call it; the last two numbers
  // are not needed, and the entry the conversion wants is taken from the object itself.
  const auto* tdata = static_cast<const rsk_tdata*>(object);
  return tdata_to_slist(c, tdata, list, ctx, nullptr, 0, tdata->entry);
}

// DATASET (file name and extension) and LOCATION (directory) of MEMNAME.
bool add_member_place(SLIST* list) {
  // It reads MEMNAME from the list being answered, so the description must already be in there.
  const char* member = nullptr;
  int16_t member_length = 0;
  // A missing or unreadable MEMNAME is not a failure: the length becomes 0, an empty path is
  // split, and DATASET and LOCATION are still set.
  if (host_slist_get_char(list, "MEMNAME", 7, 1, 1, &member, &member_length, "", 0) != 0 ||
      member == nullptr || member_length < 0)
    member_length = 0;
  const char *directory = nullptr, *file = nullptr, *extension = nullptr;
  int32_t directory_length = 0, file_length = 0, extension_length = 0;
  rsk_path_split(member != nullptr ? member : "", member_length, &directory, &directory_length,
                 &file, &file_length, &extension, &extension_length);
  // The parts come with lengths, so they are not read up to a NUL. File "trades" with extension
  // "dat" gives "trades.dat"; without an extension no dot is added.
  std::string data_set(file != nullptr ? file : "", static_cast<std::size_t>(file_length));
  if (extension_length > 0)
    data_set.append(".").append(extension, static_cast<std::size_t>(extension_length));
  // Both items are set before either result is looked at, so a failure of DATASET does not keep
  // LOCATION out of the list.
  const int32_t set_data_set = host_slist_set_char(
      list, data_set.data(), static_cast<int32_t>(data_set.size()), "DATASET", 7, 1, 1);
  const int32_t set_location = host_slist_set_char(list, directory != nullptr ? directory : "",
                                                   directory_length, "LOCATION", 8, 1, 1);
  return set_data_set == 0 && set_location == 0;
}

// The data sets a part files under the transaction source, each as a text
// item named by itself.
bool add_part_data_sets(SLIST* data_sets, htab* tsources, const std::string& tsource) {
  // `tsources` leads from a source's name to a second table whose keys are the data set names. A
  // part without a table, or a source it does not know, has nothing to add and counts as success.
  if (tsources == nullptr) return true;
  auto* sets = static_cast<htab*>(htab_find(tsources, tsource.c_str()));
  if (sets == nullptr) return true;
  // The iterator must be freed, so the loop below has no early return and gathers failures in `ok`
  // instead.
  htab_iter* it = htab_iter_new(sets);
  if (it == nullptr) return false;
  bool ok = true;
  for (const void* key = htab_iter_first_key(it); key != nullptr; key = htab_iter_next_key(it)) {
    const std::string_view name(static_cast<const char*>(key));
    // The insert stands before `&& ok` so that it still runs after an earlier failure; the other
    // way round, one failure would drop the remaining names.
    ok = put_named(data_sets, name, name) && ok;
  }
  htab_iter_free(it);
  return ok;
}

// The action kind a GetGenTransformByTypes word selects.
char selected_kind(std::string_view word) {
  // A position past the end reads as NUL, so short words need no length tests below. The cast to
  // unsigned char is needed because `toupper` is undefined for negative values.
  auto at = [&](std::size_t i) {
    return i < word.size() ? static_cast<char>(std::toupper(static_cast<unsigned char>(word[i])))
                           : '\0';
  };
  switch (at(0)) {
    case 'A': return 'A';
    case 'I': return 'I';
    case 'M': return 'M';
    case 'S': return 'S';
    case 'T': return 'T';
    case 'Z': return 'Z';
    case 'P':
      if (at(2) == 'I') return 'P';
      if (at(2) == 'O') return 'J';
      return at(4) == 'V' ? 'V' : 'R';
    // An unknown first letter selects the kind 'N', so the list then holds the actions whose own
    // kind is 'N', if there are some.
    default: return 'N';
  }
}

// The listed text of an action: its name, then its description from
// column 21 (or two blanks after a long name), within the text's room.
std::string action_text(const rsk_entry& entry, const rsk_method& method, bool with_description) {
  std::string text(view(entry.name));
  const std::string_view desc = view(method.desc);
  if (with_description && !desc.empty()) {
    // At least two blanks separate name and description. A name of 4 or 18 characters is widened
    // to 20, so the description starts in column 21; one of 19 becomes 21 and the description
    // starts in column 22.
    text.resize(text.size() < 19 ? 20 : text.size() + 2, ' ');
    text.append(desc);
  }
  // One character of the room is held back, so the text ends at 295 characters; what is cut is the
  // end of the description, or of a very long name.
  if (text.size() > action_text_room - 1) text.resize(action_text_room - 1);
  return text;
}

}  // namespace

extern "C" {

// Each use defines one handler that differs from the others only in its constant `kind`. The
// handler's name has to match the identifier in the dispatch table, because the keyword is made
// from it.
#define RSKOBJ_DESCRIBE(handler, finder, to_list, not_found, cannot)                       \
  const char* handler(RSKAPIZYT_HANDLE* handle, const char* objectName, int32_t* length) { \
    static constexpr DescribeKind kind{&finder, to_list, not_found, cannot};               \
    return describe(handle, objectName, length, kind);                                     \
  }

// The wording and the leading message codes vary from kind to kind, so the full texts are given
// per handler and not built from the kind's name.
RSKOBJ_DESCRIBE(getTfileInfo, appa_tfile_find, &appc_tfile_to_list, "%1zCan't find tfile %*s.",
                "%1zError in creating list for tfile %*s.")
RSKOBJ_DESCRIBE(getParameterMatrixInfo, appa_pmx_find, &appc_pmx_to_list,
                "ERROR: cannot find pmx %*s.", "ERROR: cannot get info for pmx %*s.")
RSKOBJ_DESCRIBE(getPrsInfo, appa_prs_find, &appc_prs_to_list,
                "ERROR: cannot find price rate set %*s.",
                "ERROR: cannot get info for price rate set %*s.")
RSKOBJ_DESCRIBE(getRiskreportInfo, appa_riskreport_find, &appc_riskreport_to_list,
                "Can't find report %*s.", "Error in creating list for report %*s.")
RSKOBJ_DESCRIBE(getCrossClassInfo, appa_crossclass_find, &appc_crossclass_to_list,
                "ERROR: cannot find cross class %*s.",
                "ERROR: cannot get info for cross class %*s.")
RSKOBJ_DESCRIBE(getTransStatsInfo, appa_transstats_find, &appc_transstats_to_list,
                "ERROR: cannot find portfolio stats %*s.",
                "ERROR: cannot get info for portfolio stats %*s.")
RSKOBJ_DESCRIBE(getTimegridInfo, appa_timegrid_find, &appc_timegrid_to_list,
                "ERROR: cannot find time grid %*s.", "ERROR: cannot get info for time grid %*s.")
RSKOBJ_DESCRIBE(getTransitionMatrixInfo, appa_tmx_find, &appc_tmx_to_list,
                "ERROR: cannot find tmx %*s.", "ERROR: cannot get info for tmx %*s.")

#undef RSKOBJ_DESCRIBE

const char* getTdataInfo(RSKAPIZYT_HANDLE* handle, const char* objectName, int32_t* length) {
  // This follows `describe` but has a further step, the member's place, which is why it is written
  // out. That step must come second because it works on MEMNAME of the finished description.
  Frame frame(handle);
  if (!frame.entered()) return nullptr;
  const Name name(objectName);
  rsk_entry* entry = name.usable ? appa_tdata_find(frame.connection(), &name.cs) : nullptr;
  if (entry == nullptr) frame.fail("%1zCan't find tdata %*s.", name.n(), name.s());
  // Any of the three steps failing fails the description.
  else if (!describe_entry(frame, entry, &tdata_to_list) || !add_member_place(frame.result()))
    frame.fail("%1zError in creating list for tdat %*s.", name.n(), name.s());
  return frame.reply(length);
}

const char* getTsourceInfo(RSKAPIZYT_HANDLE* handle, const char* objectName, int32_t* length) {
  Frame frame(handle);
  if (!frame.entered()) return nullptr;
  rskcon* c = frame.connection();
  const Name name(objectName);
  rsk_entry* entry = name.usable ? appa_tsource_find(c, &name.cs) : nullptr;
  // The failures return at once here, since the data sets below may be added only to a complete
  // description.
  if (entry == nullptr) {
    frame.fail("%1zCan't find tsource %*s.", name.n(), name.s());
    return frame.reply(length);
  }
  // Success also means that the result list exists, so it is used below without a null test.
  if (!describe_entry(frame, entry, &appc_tsource_to_list)) {
    frame.fail("%1zError in creating list for tsource %*s.", name.n(), name.s());
    return frame.reply(length);
  }
  // The data sets the parts file under this source join DATASETS.
  int32_t id = 0;
  SLIST* result = frame.result();
  // DATASETS must be there and be a list, not a text, before it is asked for as one. If it is not,
  // the parts' data sets are left out and the description is answered as it stands.
  if (host_slist_kind_at(result, host_slist_find(result, "DATASETS", 8, 1, 1)) == slist_kind_list &&
      host_slist_get_list(result, "DATASETS", 8, 1, 1, &id, 0) == 0 && id != 0) {
    if (SLIST* data_sets = host_slist_from_id(id, frame.lists())) {
      // The table lookup needs a NUL-terminated key and the request's name is a counted text,
      // hence the copy.
      const std::string tsource(view(name.cs));
      // The results of these two calls are not looked at: the description is answered even when a
      // part's data set could not be added. A connection without the part passes null, which adds
      // nothing.
      add_part_data_sets(data_sets, c->cpty_part != nullptr ? c->cpty_part->tsources : nullptr,
                         tsource);
      add_part_data_sets(data_sets, c->mitig_part != nullptr ? c->mitig_part->tsources : nullptr,
                         tsource);
    }
  }
  return frame.reply(length);
}

const char* getFilterInfo(RSKAPIZYT_HANDLE* handle, const char* objectName, int32_t* length) {
  Frame frame(handle);
  if (!frame.entered()) return nullptr;
  rskcon* c = frame.connection();
  const Name name(objectName);
  rsk_entry* entry = name.usable ? appa_filter_find(c, &name.cs) : nullptr;
  // The filter is always described from its object, never from the stored definition as
  // `describe_entry` may do. An entry whose object cannot be had is therefore reported as not
  // found.
  void* filter = entry != nullptr ? appc_entry_object(c, entry, 4) : nullptr;
  SLIST* result = frame.result();
  if (filter == nullptr)
    frame.fail("%1zCan't find position filter %*s.", name.n(), name.s());
  else if (result == nullptr || appc_filter_to_list(c, filter, result, frame.lists(), 0, 0) != 0)
    frame.fail("%1zError in creating list for position filter %*s.", name.n(), name.s());
  return frame.reply(length);
}

const char* getAnalysisInfo(RSKAPIZYT_HANDLE* handle, const char* objectName, int32_t* length) {
  Frame frame(handle);
  if (!frame.entered()) return nullptr;
  rskcon* c = frame.connection();
  const Name name(objectName);
  rsk_entry* entry = name.usable ? appa_analysis_find(c, &name.cs) : nullptr;
  void* analysis = entry != nullptr ? appc_entry_object(c, entry, 0) : nullptr;
  SLIST* result = frame.result();
  // The tests run left to right, so the conversion sees neither a null object nor a null list. All
  // of these failures share one message, also when the analysis exists but could not be converted.
  if (analysis == nullptr || result == nullptr ||
      appc_analysis_to_list(c, analysis, result, frame.lists(), 0, 0) != 0)
    frame.fail("%1zError: cannot find analysis %*s.", name.n(), name.s());
  return frame.reply(length);
}

const char* getGenTransformInfo(RSKAPIZYT_HANDLE* handle, const char* objectName, int32_t* length) {
  Frame frame(handle);
  if (!frame.entered()) return nullptr;
  rskcon* c = frame.connection();
  const Name name(objectName);
  rsk_entry* entry = name.usable ? appa_action_find(c, &name.cs) : nullptr;
  if (entry == nullptr) {
    frame.fail("%1zCannot find trn %*s.", name.n(), name.s());
    return frame.reply(length);
  }
  bool ok = describe_entry(frame, entry, &appc_action_to_list);
  // The arguments come from the parser inside the loaded object. An entry described from its
  // stored definition has no such object here and is answered without ARGUMENTS.
  if (ok && entry->object != nullptr) {
    // The arguments the action's source declares.
    auto* method = static_cast<rsk_method*>(entry->object);
    SLIST* arguments = nullptr;
    const int32_t id = host_slist_create(&arguments, frame.lists(), list_size_hint);
    ok = id != 0 && arguments != nullptr;
    if (ok) {
      // The parse comes first because the argument list is read from `method->parser`. Its own
      // result is not tested; a negative answer of the next call is what counts as failure.
      appa_action_parse(c, method, 0);
      ok = appc_parser_args_list(&method->parser, frame.lists(), name.s(), name.n(), arguments) >=
               0 &&
           host_slist_insert_list(frame.result(), id, -1, "ARGUMENTS", 9) == 0;
      // Whether filling or inserting failed, the list was not attached to the result, so it has to
      // be deleted here. When the creation itself failed this is not reached.
      if (!ok) host_slist_delete_id(id, slist_with_sublists, frame.lists());
    }
  }
  if (!ok) frame.fail("ERROR: cannot get info for trn %*s.", name.n(), name.s());
  return frame.reply(length);
}

const char* getProjectInfo(RSKAPIZYT_HANDLE* handle, const char* objectName, int32_t* length) {
  Frame frame(handle);
  if (!frame.entered()) return nullptr;
  rskcon* c = frame.connection();
  const Name name(objectName);
  rsk_entry* entry = name.usable ? appa_project_find(c, &name.cs) : nullptr;
  if (entry == nullptr) {
    frame.fail("ERROR: cannot find project %*s.", name.n(), name.s());
    return frame.reply(length);
  }
  // Always the stored definition, read into a list of its own and copied.
  SLIST* stored = nullptr;
  const int32_t id = host_slist_create(&stored, frame.lists(), list_size_hint);
  SLIST* result = frame.result();
  // The steps depend on their order: the definition is read into `stored` by its id, then copied
  // to the result. Note the opposite conventions: `appc_entry_to_list` answers 0 for success,
  // `host_slist_copy` answers non-zero.
  const bool ok = id != 0 && stored != nullptr && result != nullptr &&
                  appc_entry_to_list(c, entry, id) == 0 &&
                  host_slist_copy(stored, slist_with_sublists, result, frame.lists()) != 0;
  // The list in between is deleted after success and failure alike, as the result holds a copy; an
  // id of 0 means there is none.
  if (id != 0) host_slist_delete_id(id, slist_with_sublists, frame.lists());
  if (!ok) frame.fail("ERROR: cannot get info for project %*s.", name.n(), name.s());
  return frame.reply(length);
}

// --- Lists ----------------------------------------------------------------------------

const char* getTransitionMatrixList(RSKAPIZYT_HANDLE* handle, const char* objectName,
                                    int32_t* length) {
  (void)objectName;
  Frame frame(handle);
  if (!frame.entered()) return nullptr;
  rskcon* c = frame.connection();
  SLIST* result = frame.result();
  bool ok = result != nullptr;
  if (ok)
    each_in_chain(c->objects->transmats.chain, [&](void* record) {
      auto* entry = static_cast<rsk_entry*>(record);
      // The answer is not used: a matrix is listed by its entry's name even when its object cannot
      // be had.
      appc_entry_object(c, entry, 4);
      ok = put_unnamed(result, view(entry->name)) && ok;
    });
  if (!ok) frame.fail(not_in_list);
  return frame.reply(length);
}

const char* getParameterMatrixList(RSKAPIZYT_HANDLE* handle, const char* objectName,
                                   int32_t* length) {
  Frame frame(handle);
  if (!frame.entered()) return nullptr;
  rskcon* c = frame.connection();
  // A capital L as the first character limits the list to matrices with their list flag set; a
  // small l, like anything else, lists all of them.
  const bool listed_only = objectName != nullptr && objectName[0] == 'L';
  SLIST* result = frame.result();
  bool ok = result != nullptr;
  if (ok)
    each_in_chain(c->objects->pmxs.chain, [&](void* record) {
      auto* entry = static_cast<rsk_entry*>(record);
      // The object is fetched only when its flag is needed. A matrix without an object or without
      // the flag is skipped, which does not count as a failure.
      if (listed_only) {
        const auto* pmx = static_cast<const rsk_pmx*>(appc_entry_object(c, entry, 4));
        if (pmx == nullptr || pmx->list_flag == 0) return;
      }
      ok = put_unnamed(result, view(entry->name)) && ok;
    });
  if (!ok) frame.fail(not_in_list);
  return frame.reply(length);
}

const char* getCrossClassVars(RSKAPIZYT_HANDLE* handle, const char* objectName, int32_t* length) {
  Frame frame(handle);
  if (!frame.entered()) return nullptr;
  rskcon* c = frame.connection();
  const bool names_only = objectName != nullptr && (objectName[0] == 'n' || objectName[0] == 'N');
  SLIST* result = frame.result();
  bool ok = result != nullptr;
  if (ok)
    each_in_chain(c->objects->variables.chain, [&](void* record) {
      const auto* var = static_cast<const rsk_var*>(record);
      // A variable is listed if bit 0x02 of its kind flags is set, or, without that bit, if it has
      // kind 3 together with role 201.
      if ((var->kind_flags & 0x02) == 0 && !(var->kind == 3 && var->role == 201)) return;
      const std::string_view n = view(var->name);
      // The item's name is the variable's name in both forms; just the text changes, from the
      // plain name to the padded pair. The temporary string lives until the insert has returned,
      // so viewing it is fine.
      ok = put_named(result, n, names_only ? std::string(n) : padded(n)) && ok;
    });
  if (!ok) frame.fail("%1zError in creating variables list.");
  return frame.reply(length);
}

const char* getVarsList(RSKAPIZYT_HANDLE* handle, const char* objectName, int32_t* length) {
  Frame frame(handle);
  if (!frame.entered()) return nullptr;
  rskcon* c = frame.connection();
  // The category: which flag lists a variable.
  auto category = [&]() -> int {
    // Nine characters are compared, one or more fewer than the words have: "INSTRUMENTS" is
    // accepted as INSTRUMENT, while "INSTR" and lower-case words are not.
    if (objectName == nullptr) return 0;
    if (std::strncmp(objectName, "INSTRUMENT", 9) == 0) return 1;
    if (std::strncmp(objectName, "COUNTERPARTY", 9) == 0) return 2;
    if (std::strncmp(objectName, "MITIGATION", 9) == 0) return 3;
    return 0;
  }();
  SLIST* result = frame.result();
  bool ok = result != nullptr;
  // A null or unknown category is no failure: the answer is an empty list.
  if (ok && category != 0)
    each_in_chain(c->objects->variables.chain, [&](void* record) {
      const auto* var = static_cast<const rsk_var*>(record);
      // The instrument flag is in `kind_flags`, the counterparty and mitigation flags are in
      // `part_flags`, so a bit value must be read with its own field.
      const bool flagged = category == 1   ? (var->kind_flags & 0x08) != 0
                           : category == 2 ? (var->part_flags & 0x20) != 0
                                           : (var->part_flags & 0x01) != 0;
      // The connection's two `trans_var` variables are listed in each of the three categories,
      // whatever their flags.
      if (!flagged && var != c->trans_var1 && var != c->trans_var2) return;
      char* type = nullptr;
      const int16_t type_length = appa_vartype_name(c, var->type_code, &type);
      // A type without a name gives an empty view, and the variable is then listed under an empty
      // item name instead of being left out.
      const std::string_view type_name =
          type != nullptr && type_length > 0
              ? std::string_view(type, static_cast<std::size_t>(type_length))
              : std::string_view();
      // Here the item is named by the variable's type, so several items can carry the same name;
      // the variable's own name is in the padded text.
      ok = put_named(result, type_name, padded(view(var->name))) && ok;
    });
  if (!ok) frame.fail("Error in creating variables list.");
  return frame.reply(length);
}

const char* getMethodType(RSKAPIZYT_HANDLE* handle, const char* objectName, int32_t* length) {
  Frame frame(handle);
  if (!frame.entered()) return nullptr;
  rskcon* c = frame.connection();
  const char first = objectName != nullptr ? objectName[0] : ' ';
  // Null and a leading blank both become 'A', but 'I' in either case is the one letter that
  // changes the list. An empty name gives NUL and so lists the same as 'A'.
  const char letter =
      first == ' ' ? 'A' : static_cast<char>(std::toupper(static_cast<unsigned char>(first)));
  SLIST* result = frame.result();
  bool ok = result != nullptr;
  // Counting starts at 1, so record 0 is not listed; with a count of 4, records 1 to 3 are. A
  // missing table leaves the list empty without a failure.
  for (int32_t i = 1; ok && c->method_types != nullptr && i < c->method_types_count; ++i) {
    const rsk_code_rec& r = c->method_types[i];
    if (letter == 'I' && (r.id == 5 || r.id == 8)) continue;
    // The names are fixed-size arrays with separate lengths. Clamping the length to 0 up to the
    // array's size keeps the view inside the array; a negative length gives an empty name.
    ok = put_named(result,
                   std::string_view(r.short_name, static_cast<std::size_t>(std::clamp<int16_t>(
                                                      r.short_length, 0, sizeof r.short_name))),
                   std::string_view(r.long_name, static_cast<std::size_t>(std::clamp<int16_t>(
                                                     r.long_length, 0, sizeof r.long_name))));
  }
  if (!ok) frame.fail("Error: cannot get complete list of method types.");
  return frame.reply(length);
}

const char* getGenTransformByTypes(RSKAPIZYT_HANDLE* handle, const char* objectName,
                                   int32_t* length) {
  Frame frame(handle);
  if (!frame.entered()) return nullptr;
  rskcon* c = frame.connection();
  SLIST* result = frame.result();
  if (result == nullptr) {
    frame.fail("%1zOne or more objects are not in the list.");
    return frame.reply(length);
  }
  const std::string_view word =
      objectName != nullptr ? std::string_view(objectName) : std::string_view();
  // A null name becomes an empty word, so both ask for the grouped form; a non-empty word asks for
  // one flat list of a single kind.
  const bool grouped = word.empty();

  // Grouped: six sublists; the kinds whose groups are not made (A, M, R, V
  // and Z) go under UNKNOWN with the kinds nobody names.
  static constexpr const char* groups[] = {"UNKNOWN", "INPUT",   "TRANS",
                                           "PRICE",   "PROJECT", "SCORE"};
  // The places in this array are those in `groups`, and `group_of` below uses them as plain
  // numbers: a change in the order of the names has to be made there too. Without grouping the
  // pointers stay null and are not used.
  SLIST* group[std::size(groups)] = {};
  if (grouped) {
    // All six sublists are made before the actions are read, so a group without actions is still
    // in the answer, as an empty list.
    for (std::size_t g = 0; g < std::size(groups); ++g) {
      SLIST* list = nullptr;
      const int32_t id = host_slist_create(&list, frame.lists(), list_size_hint);
      if (id == 0 || list == nullptr) {
        msg_put(c->msg_selector, lst_msg_table, 'q', "_GET_GEN_TRANSORM_BY_TYPE_");
        frame.fail("Error in creating list");
        return frame.reply(length);
      }
      if (host_slist_insert_list(result, id, -1, groups[g],
                                 static_cast<int32_t>(std::strlen(groups[g]))) != 0) {
        host_slist_delete_id(id, slist_with_sublists, frame.lists());
        frame.fail("Error in inserting list");
        return frame.reply(length);
      }
      group[g] = list;
    }
  }
  // The letters are the values of `method->kind`, the same ones `selected_kind` answers: 'J' goes
  // under PROJECT and 'P' under PRICE.
  auto group_of = [&](char kind) -> SLIST* {
    switch (kind) {
      case 'I': return group[1];
      case 'T': return group[2];
      case 'P': return group[3];
      case 'J': return group[4];
      case 'S': return group[5];
      default: return group[0];
    }
  };
  const char selected = grouped ? 0 : selected_kind(word);
  const std::size_t trimmed = static_cast<std::size_t>(
      trimmed_length(word.data() != nullptr ? word.data() : "", static_cast<int32_t>(word.size())));
  // The suffix is sought at the end of the trimmed word: "PRICE_WLB" has 9 characters, so
  // positions 5 to 8 are compared and match, and the kind is still P. `trimmed >= 4` must be
  // tested first, since the unsigned subtraction would otherwise wrap round.
  const bool with_description =
      !grouped && word.size() >= 4 && trimmed >= 4 && word.substr(trimmed - 4, 4) == "_WLB";

  bool ok = true;
  each_in_chain(c->objects->actions.chain, [&](void* record) {
    auto* entry = static_cast<rsk_entry*>(record);
    const auto* method = static_cast<const rsk_method*>(appc_entry_object(c, entry, 4));
    // An action whose object cannot be had has no kind to go by; it is passed over without making
    // the list fail.
    if (method == nullptr) return;
    if (grouped) {
      ok = put_unnamed(group_of(method->kind), view(entry->name)) && ok;
    } else if (method->kind == selected) {
      // Just this flat form can carry descriptions; the grouped one lists bare names.
      ok = put_unnamed(result, action_text(*entry, *method, with_description)) && ok;
    }
  });
  if (!ok) frame.fail("%1zOne or more objects are not in the list.");
  return frame.reply(length);
}

const char* getInputdsByTypes(RSKAPIZYT_HANDLE* handle, const char* objectName, int32_t* length) {
  Frame frame(handle);
  if (!frame.entered()) return nullptr;
  rskcon* c = frame.connection();
  SLIST* result = frame.result();
  if (result == nullptr) {
    frame.fail("%1zError: cannot get complete list of input datasets.");
    return frame.reply(length);
  }
  const bool grouped = objectName == nullptr || objectName[0] == '\0';
  int32_t code = 0;
  if (!grouped) {
    // The type's code is looked up once, so the walk below compares numbers instead of names.
    code = appa_inputds_type_code(c, objectName, static_cast<int32_t>(std::strlen(objectName)));
  } else {
    // One sublist per market-data type, under its long name.
    for (int32_t i = 0; c->mktds_types != nullptr && i < c->mktds_types_count; ++i) {
      // Unlike the method types, these records are taken from 0 on, so each type gets its sublist
      // even if no data set uses it.
      const rsk_code_rec& r = c->mktds_types[i];
      SLIST* list = nullptr;
      const int32_t id = host_slist_create(&list, frame.lists(), list_size_hint);
      if (id == 0 || list == nullptr) {
        msg_put(c->msg_selector, lst_msg_table, 'q', "_GET_INPUTDS_BY_TYPE_");
        frame.fail("%1zError: in _GET_INPUTDS_BY_TYPE_.");
        return frame.reply(length);
      }
      // The sublist's name is what the walk below finds it by, so it has to be the name
      // `appa_inputds_type_name` gives for the type.
      if (host_slist_insert_list(result, id, -1, r.long_name,
                                 std::clamp<int32_t>(r.long_length, 0, sizeof r.long_name)) != 0) {
        host_slist_delete_id(id, slist_with_sublists, frame.lists());
        frame.fail("%1zError: in _GET_INPUTDS_BY_TYPE_.");
        return frame.reply(length);
      }
    }
  }
  bool ok = true;
  each_in_chain(c->objects->inputds.chain, [&](void* record) {
    auto* entry = static_cast<rsk_entry*>(record);
    const auto* data = static_cast<const rsk_inputds*>(appc_entry_object(c, entry, 4));
    if (data == nullptr) return;
    if (!grouped) {
      if (data->type_code == code) ok = put_unnamed(result, view(entry->name)) && ok;
      return;
    }
    // The sublist of the type's name; a type without one is a failure.
    char* type = nullptr;
    // The group is found in three steps, from type code to name, from name to list id, and from id
    // to list; if one of them fails `group` stays null.
    const int16_t type_length = appa_inputds_type_name(c, data->type_code, &type);
    int32_t id = 0;
    SLIST* group = nullptr;
    if (type != nullptr && type_length > 0 &&
        host_slist_get_list(result, type, type_length, 1, 1, &id, 0) == 0 && id != 0)
      group = host_slist_from_id(id, frame.lists());
    // The null test must come first because the insert uses the group. `ok` comes last, so data
    // sets after a failed one are still added to their groups.
    ok = group != nullptr && put_unnamed(group, view(entry->name)) && ok;
  });
  if (!ok) frame.fail("%1zError: cannot get complete list of input datasets.");
  return frame.reply(length);
}

const char* getCurrencyCodesList(RSKAPIZYT_HANDLE* handle, const char* objectName,
                                 int32_t* length) {
  Frame frame(handle);
  if (!frame.entered()) return nullptr;
  rskcon* c = frame.connection();
  // Null and a leading blank mean 'D', but an empty name does not: it gives NUL, which neither
  // test below knows, and so lists all the currencies.
  const char letter = objectName == nullptr || objectName[0] == ' ' ? 'D' : objectName[0];
  SLIST* result = frame.result();
  bool ok = result != nullptr;
  for (int32_t i = 0; ok && c->currencies != nullptr && i < c->currencies_count; ++i) {
    const rsk_currency& r = c->currencies[i];
    // 'N' keeps the records whose display is 1 and 'D' those whose display is 0; with another
    // letter nothing is skipped.
    if ((letter == 'N' && r.display != 1) || (letter == 'D' && r.display != 0)) continue;
    // The code is a field of fixed size without a length of its own, so it is taken by its size
    // and not up to a NUL.
    std::string text(r.code, sizeof r.code);
    text.append(" ").append(view(r.name));
    ok = put_unnamed(result, text);
  }
  if (!ok) frame.fail("%1zCannot get complete list of currency codes.");
  return frame.reply(length);
}

const char* getCurrencyInfo(RSKAPIZYT_HANDLE* handle, const char* objectName, int32_t* length) {
  Frame frame(handle);
  if (!frame.entered()) return nullptr;
  rskcon* c = frame.connection();
  const Name name(objectName);
  // The currency finder takes plain text, so the request's text is passed as it is and null is
  // kept from it here. `name` serves the messages alone: a name too long to count is still looked
  // up but shows empty.
  const auto* currency = objectName != nullptr
                             ? static_cast<const rsk_currency*>(appa_currency_find(c, objectName))
                             : nullptr;
  SLIST* result = frame.result();
  if (currency == nullptr) {
    frame.fail("%1zCannot find currency code: %*s.", name.n(), name.s());
  } else {
    const counted_str objtype{8, 8, "CURRENCY"};
    const counted_str code{3, 3, currency->code};
    // The items are inserted one after another in this order, and the first failure stops the
    // rest. NAME is a counted text already; the code needs the one made above with its length of
    // 3.
    if (result == nullptr || lst_insert_char(result, &objtype, "OBJTYPE", -1, "", 0) != 0 ||
        lst_insert_char(result, &currency->name, "NAME", -1, "", 0) != 0 ||
        lst_insert_char(result, &code, "CODE", -1, "", 0) != 0 ||
        lst_insert_num(result, currency->index, "INDEX", -1, "", 0) != 0)
      frame.fail("%1zCannot get info for currency %*s.", name.n(), name.s());
  }
  return frame.reply(length);
}

const char* getVariable(RSKAPIZYT_HANDLE* handle, const char* objectName, int32_t* length) {
  Frame frame(handle);
  if (!frame.entered()) return nullptr;
  rskcon* c = frame.connection();
  const Name name(objectName);
  rsk_var* var = name.usable ? appa_var_find(c, &name.cs) : nullptr;
  SLIST* result = frame.result();
  if (var == nullptr) {
    frame.fail("ERROR: Variable %*s cannot be found.", name.n(), name.s());
    return frame.reply(length);
  }
  if (result == nullptr || appc_var_to_list(c, var, result, frame.lists(), 0, 0) != 0) {
    frame.fail("Error: Cannot get variable list %*s.", name.n(), name.s());
    return frame.reply(length);
  }
  // SYSVAR is added for each variable, with the mark as its number; the change of KIND below
  // applies to a mark of exactly 1.
  bool ok = host_slist_insert_num(result, var->system_mark, -1, "SYSVAR", 6) == 0;
  if (ok && var->system_mark == 1) {
    // The kernel's kind moves to ORIG_KIND (empty when there is none).
    const int32_t at = host_slist_find(result, "KIND", 4, 1, 1);
    std::string kind;
    // The position is above 0 only when KIND was found, and its item must be a text before it is
    // read as one. In other cases `kind` stays empty.
    if (at > 0 && host_slist_kind_at(result, at) == slist_kind_char) {
      const char* text = nullptr;
      // The text is copied into `kind` because the item it was read from is deleted below.
      int16_t text_length = 0;
      if (host_slist_get_char(result, "KIND", 4, 1, 1, &text, &text_length, "", 0) == 0 &&
          text != nullptr && text_length > 0)
        kind.assign(text, static_cast<std::size_t>(text_length));
    }
    // The old KIND is removed before the new one is put, so that the list does not end with two of
    // them. A variable without KIND has nothing to delete but still gets both items. 14 is the
    // length of "Special System".
    ok = put_text(result, "ORIG_KIND", kind.data(), static_cast<int32_t>(kind.size())) &&
         (at <= 0 || host_slist_delete_item(result, at) == 0) &&
         put_text(result, "KIND", "Special System", 14);
  }
  if (!ok) frame.fail("Error: Cannot get variable list %*s.", name.n(), name.s());
  return frame.reply(length);
}

const char* getFxForCurpair(RSKAPIZYT_HANDLE* handle, const char* objectName, int32_t* length) {
  Frame frame(handle);
  if (!frame.entered()) return nullptr;
  rskcon* c = frame.connection();
  bool no_reply = false;
  SLIST* request = frame.read_input(objectName, no_reply);
  // Without a request list there are two ways out: `no_reply` answers null, while a null list
  // without it still sends the frame's reply.
  if (no_reply) return nullptr;
  if (request == nullptr) return frame.reply(length);
  static constexpr char caption[] = "_GET_FX_FOR_CURPAIR_";
  host_slist_dump(request, caption, sizeof caption - 1, 2);

  // FROM and TO as texts of their own; a missing one is an empty code.
  auto code = [&](const char* item) {
    // The text is copied because the finders below take NUL-terminated text, while the list gives
    // a pointer and a length.
    const char* text = nullptr;
    int16_t text_length = 0;
    if (host_slist_get_char(request, item, static_cast<int32_t>(std::strlen(item)), 1, 1, &text,
                            &text_length, "", 0) != 0 ||
        text == nullptr || text_length <= 0)
      return std::string();
    return std::string(text, static_cast<std::size_t>(text_length));
  };
  const std::string from = code("FROM"), to = code("TO");
  const int from_n = static_cast<int>(from.size());
  // An empty code is not looked up. FROM is checked before TO, so when both are unknown the
  // message names FROM.
  if (from.empty() || appa_currency_find(c, from.c_str()) == nullptr) {
    frame.fail("%1zCannot find currency code: %*s.", from_n, from.c_str());
    return frame.reply(length);
  }
  if (to.empty() || appa_currency_find(c, to.c_str()) == nullptr) {
    frame.fail("%1zCannot find currency code: %*s.", static_cast<int>(to.size()), to.c_str());
    return frame.reply(length);
  }
  // TO is passed before FROM, the reverse of the order in which they were checked.
  const auto* pair =
      static_cast<const rsk_currency_pair*>(appa_currency_pair_find(c, to.c_str(), from.c_str()));
  if (pair == nullptr) {
    frame.fail("%1zCannot find currency pair: %*s.", from_n, from.c_str());
    return frame.reply(length);
  }

  // The request's items first, then the pair's.
  SLIST* result = frame.result();
  // The copy answers non-zero for success, unlike the inserts. FX_SPOT is always put after it, as
  // an empty text when the pair's kind says it has no spot, so a reader of the reply finds the
  // item either way.
  bool ok = result != nullptr &&
            host_slist_copy(request, slist_with_sublists, result, frame.lists()) != 0 &&
            put_text(result, "FX_SPOT", pair->kind == rsk_pair_has_spot ? pair->spot.text : "",
                     pair->kind == rsk_pair_has_spot ? pair->spot.length : 0);
  // Each sublist is made only if the step before it succeeded, so a non-null `curves` means that
  // both are there and attached to the result.
  SLIST* variables = ok ? new_sublist(frame.lists(), result, "FX_VARIABLES") : nullptr;
  SLIST* curves = variables != nullptr ? new_sublist(frame.lists(), result, "FX_CURVES") : nullptr;
  // This extra message is for a failure in making the sublists; if the copy or FX_SPOT failed,
  // `ok` is already false and it is not put.
  if (ok && curves == nullptr) msg_put(c->msg_selector, lst_msg_table, 'q', "GET_FX_PAIR");
  ok = ok && curves != nullptr;
  if (ok)
    each_in_chain(c->objects->variables.chain, [&](void* record) {
      const auto* var = static_cast<const rsk_var*>(record);
      // The first currency is compared with bytes 0 to 2 of the pair's key and the second with
      // bytes 5 to 7; the two bytes between are not looked at. A variable with the two currencies
      // the other way round does not match. Three bytes are compared, so no NUL is needed.
      if (var->kind != 2 || var->role != 341 || std::memcmp(var->currency1, pair->key, 3) != 0 ||
          std::memcmp(var->currency2, pair->key + 5, 3) != 0)
        return;
      // Type code 60 puts the variable under FX_CURVES, any other type under FX_VARIABLES, so a
      // matching variable is in one of them and not in both.
      ok = put_unnamed(var->type_code == 60 ? curves : variables, view(var->name)) && ok;
    });
  if (!ok) frame.fail("%1zCannot get info for currency pair %*s.", from_n, from.c_str());
  return frame.reply(length);
}

}  // extern "C"
