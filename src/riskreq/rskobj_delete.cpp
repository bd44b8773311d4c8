// The delete handlers of DeleteObject: find the entry by name and delete it,
// else answer the kind's message with the name. A delete the kernel refuses
// is a failure too.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "src/riskreq/rskapi_frame.h"
#include "src/riskreq/rskapi_handlers.h"
#include "src/runtime/host_services.h"

using qel::riskreq::counted_name;
using qel::riskreq::Frame;
using qel::riskreq::message_room;

namespace {

using Finder = rsk_entry* (*)(rskcon*, const counted_str*);
using Remover = int32_t (*)(rskcon*, rsk_entry*);

// What a successful delete marks changed.
enum Flags : unsigned { no_flags = 0, actions = 1, timegrids = 2 };

// Everything in which one delete handler differs from another; delete_entry does the rest. Each
// handler keeps its own constant instance, so nothing here changes at run time.
struct DeleteKind {
  Finder find;
  Remover remove;
  unsigned flags;
  bool empty_list;  // a successful delete answers an empty result list
  // The format receives a length and a text, in that order, so it must hold exactly one %*s.
  const char* not_found;
};

// The flags are bits and may be combined. The words are only ever set here, never cleared.
void mark(rskcon* c, unsigned flags) {
  if ((flags & actions) != 0) c->actions_changed = 1;
  if ((flags & timegrids) != 0) c->timegrids_changed = 1;
}

constexpr char not_deleted[] = "%1zThe object %*s cannot be deleted.";

// Looks the entry up by name, removes it and marks the change, in that order. Once the frame is
// entered, failures too end in a reply, carrying the message noted in the frame.
const char* delete_entry(RSKAPIZYT_HANDLE* handle, const char* objectName, int32_t* length,
                         const DeleteKind& kind) {
  Frame frame(handle);
  if (!frame.entered()) return nullptr;
  rskcon* c = frame.connection();
  // Nothing is deleted when the empty result cannot be answered.
  if (kind.empty_list && frame.result() == nullptr) return frame.reply(length);
  counted_str name{};
  rsk_entry* entry = counted_name(objectName, name) ? kind.find(c, &name) : nullptr;
  if (entry == nullptr) {
    // This branch is also reached when the name could not be counted, so the text is checked for
    // null before it goes into the message.
    frame.fail(kind.not_found, static_cast<int>(name.length),
               name.text != nullptr ? name.text : "");
  } else if (kind.remove(c, entry) != 0) {
    // The kernel keeps an object it may not delete (an inherited one).
    frame.fail(not_deleted, static_cast<int>(name.length), name.text);
  } else {
    // Reached only after the remover has answered 0, so a missing or refused entry leaves the
    // change words as they were.
    mark(c, kind.flags);
  }
  return frame.reply(length);
}

// The remover shared by the kinds whose entries need no special handling; transaction files and
// outputs bring their own.
constexpr Remover entry_delete = &appc_entry_delete;
// Shared by the parameter matrix and transition matrix handlers, so a change of wording shows in
// both.
constexpr char matrix_not_found[] =
    "%1zParameter matrix %*s cannot be found. Failed delete attempt.";

}  // namespace

extern "C" {

// Does not go through delete_entry because the kernel deletes an environment by its name, with no
// entry to find first.
const char* deleteEnvironment(RSKAPIZYT_HANDLE* handle, const char* objectName, int32_t* length) {
  Frame frame(handle);
  if (!frame.entered()) return nullptr;
  counted_str name{};
  rskcon* c = frame.connection();
  if (!counted_name(objectName, name)) {
    frame.fail("%1zFail to delete environment %*s.", 0, "");
  } else {
    while (name.length > 0 && name.text[name.length - 1] == ' ') --name.length;
    // Trailing blanks were taken off by shortening the counted length only; the caller's text is
    // not written. "ENV  " is handed over with length 3 instead of 5, and the message shows the
    // same shortened name.
    if (appc_env_delete(c, &name, 0) != 0)
      frame.fail("%1zFail to delete environment %*s.", static_cast<int>(name.length), name.text);
  }
  // The refresh runs after a failed delete as well as after a successful one.
  appc_env_refresh(c);
  return frame.reply(length);
}

// The macro takes the finder by its plain name and adds the & itself, while the remover must
// already be a pointer. The instance is static because delete_entry receives it by reference and
// it need not be rebuilt on each call.
#define RSKOBJ_DELETE(handler, finder, remover, flags, empty_list, message)                \
  const char* handler(RSKAPIZYT_HANDLE* handle, const char* objectName, int32_t* length) { \
    static constexpr DeleteKind kind{&finder, remover, flags, empty_list, message};        \
    return delete_entry(handle, objectName, length, kind);                                 \
  }

// Among these handlers only deleteGenTransform and deleteTimegrid mark something changed, and only
// deleteTransStats and deleteTimegrid answer with an empty list.
RSKOBJ_DELETE(deleteTdata, appa_tdata_find, entry_delete, no_flags, false,
              "%1zCan't find transaction data %*s.")
RSKOBJ_DELETE(deleteTsource, appa_tsource_find, entry_delete, no_flags, false,
              "Can't find tsource %*s.")
RSKOBJ_DELETE(deleteFilter, appa_filter_find, entry_delete, no_flags, false,
              "%1zCan't find position filter %*s.")
RSKOBJ_DELETE(deleteTfile, appa_tfile_find, &appa_tfile_delete, no_flags, false,
              "%1zCan't find tfile %*s.")
RSKOBJ_DELETE(deleteAnalysis, appa_analysis_find, entry_delete, no_flags, false,
              "Analysis %*s cannot be found. Unsuccessful delete attempt.")
RSKOBJ_DELETE(deleteCrossClass, appa_crossclass_find, entry_delete, no_flags, false,
              "Cross class %*s cannot be found. Unsuccessful delete attempt.")
RSKOBJ_DELETE(deleteInputds, appa_inputds_find, entry_delete, no_flags, false,
              "Can't find input data %*s.")
RSKOBJ_DELETE(deleteGenTransform, appa_action_find, entry_delete, actions, false,
              "%1zAction %*s cannot be found. Failed delete attempt.")
RSKOBJ_DELETE(deleteParameterMatrix, appa_pmx_find, entry_delete, no_flags, false, matrix_not_found)
RSKOBJ_DELETE(deleteProject, appa_project_find, entry_delete, no_flags, false,
              "Project %*s cannot be found. Unsuccessful delete attempt.")
RSKOBJ_DELETE(deletePrs, appa_prs_find, entry_delete, no_flags, false,
              "Pricing set %*s cannot be found. Unsuccessful delete attempt.")
RSKOBJ_DELETE(deleteTransStats, appa_transstats_find, entry_delete, no_flags, true,
              "Portfolio statistics %*s cannot be found.")
RSKOBJ_DELETE(deleteTimegrid, appa_timegrid_find, entry_delete, timegrids, true,
              "Time grid %*s cannot be found. Unsuccessful delete attempt.")
RSKOBJ_DELETE(deleteRiskreport, appa_riskreport_find, entry_delete, no_flags, false,
              "Can't find report %*s for deletion.")
RSKOBJ_DELETE(deleteTransitionMatrix, appa_tmx_find, entry_delete, no_flags, false,
              matrix_not_found)
RSKOBJ_DELETE(deleteOutputDetail, appa_output_find, &appa_output_delete, no_flags, false,
              "Cannot find output %*s.")

#undef RSKOBJ_DELETE

const char* deleteVariable(RSKAPIZYT_HANDLE* handle, const char* objectName, int32_t* length) {
  // The checks run before the delete and each returns at once, so a refused request changes
  // nothing. The first reason found is the one reported: unknown, special, inherited, then in use.
  Frame frame(handle);
  if (!frame.entered()) return nullptr;
  rskcon* c = frame.connection();
  counted_str name{};
  rsk_var* var = counted_name(objectName, name) ? appa_var_find(c, &name) : nullptr;
  const int n = static_cast<int>(name.length);
  const char* shown = name.text != nullptr ? name.text : "";
  if (var == nullptr) {
    frame.fail("Variable %*s cannot be found. Unsuccessful delete attempt.", n, shown);
    return frame.reply(length);
  }
  // The special variables are recognised by name, with the same kernel check that
  // CheckReserveVariable uses.
  if (appa_var_reserve_check(c, c->special_vars, &name) != nullptr) {
    frame.fail("Variable %*s is a special variable. It cannot be deleted.", n, shown);
    return frame.reply(length);
  }
  if (var->inhtype == rsk_inh_inherited) {
    frame.fail("Variable %*s is inherited. Cannot delete it", n, shown);
    return frame.reply(length);
  }
  // A counterparty or mitigation variable in use stays; the check tells why,
  // within the room of a message and its terminator.
  auto check = var->kind == 11   ? &appa_cptyvar_delete_check
               : var->kind == 12 ? &appa_mitvar_delete_check
                                 : nullptr;
  // Variables of other kinds have no such check and go straight to the delete.
  if (check != nullptr) {
    char why[message_room] = {};
    // The count offered to the check is one less than the buffer, which starts zero-filled, so the
    // text stays terminated even when the reason fills the room.
    counted_str written{static_cast<uint16_t>(message_room - 1), 0, why};
    if (check(c, objectName != nullptr ? objectName : "", &written) != 0) {
      frame.fail("%*s", std::min<int>(written.length, message_room - 1), why);
      return frame.reply(length);
    }
  }
  if (appa_var_delete(c, var) != 0) {
    frame.fail(not_deleted, n, shown);
    return frame.reply(length);
  }
  // Set only after the kernel has deleted the variable. All three words are marked, including
  // instypes_changed, which the shared delete_entry path never sets.
  c->timegrids_changed = 1;
  c->actions_changed = 1;
  c->instypes_changed = 1;
  return frame.reply(length);
}

}  // extern "C"
