// The result display's frames (frames.h).
#include "src/displays/riskg/frames.h"

#include <algorithm>
#include <cstring>

#include "abi/host_display.h"
#include "abi/host_store.h"
#include "src/runtime/host_services.h"

namespace {

// Starts entries of the RSKGRAF catalog as frames and closes the display and selector windows
// again. An open first requires a display state, copies the BYGROUP selection into both selection
// lists, then hands a new argument list to a shared launcher. The window id that launcher writes
// into the context is what the close methods later test and reset, so it ties an open to its
// close. The yield-curve frame takes its own path: its answer is read back from the argument list,
// which is then deleted.
constexpr char kLibrary[] = "QELHELP ";
constexpr char kEntryType[] = "FRAME   ";
constexpr int32_t kDisplayListKind = 71;
constexpr int32_t kYieldListKind = 84;
constexpr int32_t kNameEntry = 3;          // predefined item names of the list service
constexpr int32_t kNameFrame = 121;
constexpr int32_t kNulTerminated = -999;   // name length of a NUL-terminated name

// A counted name of 32 characters, zero-filled.
name32 counted(const char* text) {
  name32 name{};
  // A longer text is cut to the field's size without an error. "RSKGRAF" gives length 7 and leaves
  // 25 zero bytes behind it.
  const size_t n = std::min<size_t>(std::strlen(text), sizeof name.name);
  std::memcpy(name.name, text, n);
  name.length = static_cast<int16_t>(n);
  return name;
}

// A predefined item name: from the context's cache, else from the host.
const char* predefined_name(slist_ctx* ctx, int32_t number) {
  // The cache is only read: an empty slot is asked of the host on each call and nothing is written
  // back. A null answer is left to insert_frame_names to refuse.
  if (ctx != nullptr && ctx->name_cache != nullptr && ctx->name_cache[number] != nullptr)
    return ctx->name_cache[number];
  return host_slist_name_text(ctx, number);
}

// Measures the name itself, so it takes only NUL-terminated names. Nonzero means failure, which
// lets callers join several statuses with |.
int32_t insert_int(SLIST* list, const char* name, int32_t value) {
  return host_slist_insert_int(list, value, -1, name, static_cast<int32_t>(std::strlen(name)));
}

// The caller gives the name's length because predefined names come without one: literals pass 7,
// predefined names pass kNulTerminated. The text is measured up to its NUL.
int32_t insert_char(SLIST* list, const char* name, int32_t name_length, const char* text) {
  return host_slist_insert_char(list, text, static_cast<int32_t>(std::strlen(text)), -1, name,
                                name_length);
}

// The items every frame's argument list ends with: the library, the catalog,
// the entry and its type.
int32_t insert_frame_names(slist_ctx* ctx, SLIST* list, const char* entry) {
  const char* entry_name = predefined_name(ctx, kNameEntry);
  const char* type_name = predefined_name(ctx, kNameFrame);
  // Tested before the first insert, so a missing name adds none of the four items.
  if (entry_name == nullptr || type_name == nullptr) return -1;
  // Joining with | runs all four inserts even after one fails, and a single nonzero status makes
  // the whole answer nonzero.
  int32_t failed = insert_char(list, "LIBNAME", 7, "QELHELP");
  failed |= insert_char(list, "CATALOG", 7, "RSKGRAF");
  failed |= insert_char(list, entry_name, kNulTerminated, entry);
  failed |= insert_char(list, type_name, kNulTerminated, "FRAME");
  return failed;
}

// An unlisted state still yields a string rather than null, because insert_char and counted both
// run strlen on the result.
const char* display_entry(int32_t display_state) {
  switch (display_state) {
    case 1: return "BYDSPPLC";
    case 2: return "BYDSPPLS";
    case 3: return "BYDSPPDF";
    case 4: return "BYDSPSIM";
    default: return "";
  }
}

// Opens the frame entry on a new argument list whose items `fill` appends,
// and records its window id in *window and, as id_name, in the root list.
template <typename Fill>
int32_t open_frame(slist_ctx* ctx, void* environment, SLIST* root, const char* entry,
                   bool work_area, const char* id_name, int32_t* window, Fill fill) {
  const int32_t display = host_disp_current(host_current_session_record());
  host_disp_rec* record = host_disp_record(display);
  SLIST* list = nullptr;
  if (host_slist_create(&list, ctx, kDisplayListKind) == 0)
    return rskg_list_failed;
  // The caller's items go in before the common ones, and || skips the common ones when fill fails.
  // Until the frame has opened, this function owns the list and must delete it on each way out.
  if (fill(list) != 0 || insert_frame_names(ctx, list, entry) != 0) {
    host_slist_delete_id(list->id, 0, ctx);
    return rskg_list_failed;
  }
  if (record != nullptr) record->flags |= host_disp_flag_frame_open;
  const name32 catalog = counted("RSKGRAF");
  const name32 entry_name = counted(entry);
  host_frame_work work{};
  // A frame that opened keeps its list. One the host did not open (no such
  // entry, no window) made nothing: its list goes, the ids stay as they were
  // and the open fails rather than pass for one whose id was not answered.
  if (host_disp_frame_run(environment, kLibrary, &catalog, &entry_name, kEntryType, 'A', 0, 'C', 32,
                          work_area ? &work : nullptr, list->id) != 0) {
    host_slist_delete_id(list->id, 0, ctx);
    return rskg_frame_not_opened;
  }
  // Without a display record the id is 0, and *window is overwritten even then. The close methods
  // skip an id of 0, so an older window's id is not mistaken for this one.
  const int32_t id = record != nullptr ? host_disp_window_id(record->frame) : 0;
  if (window != nullptr) *window = id;
  // The frame is open at this point, so this is no failure: open_result turns the code into 0.
  // With a nonzero id and no root, *window still holds the id.
  if (id == 0 || root == nullptr || root->id == 0) return rskg_frame_unrecorded;
  host_slist_set_int(root, id, id_name, static_cast<int32_t>(std::strlen(id_name)), 1, 1);
  return 0;
}

// The end of an open: 0 and 9999 are success; any other code is printed as
// its message, but 110, which says nothing.
int32_t open_result(int32_t code) {
  if (code == 0 || code == rskg_frame_unrecorded) return 0;
  // Only the message is held back for 110; the code itself is still returned and counts as a
  // failure.
  if (code != 110) rskg_code_message(code, 1);
  return code;
}

bool has_display_state(const rskg_context* context) {
  return context->display_state >= 1 && context->display_state <= rskg_max_display_state;
}

}  // namespace

int32_t rskg_open_bydsp_frame(slist_ctx* ctx, void* environment, int32_t rskgobj, SLIST* root,
                              int32_t display_state, int32_t primary, int32_t* window) {
  return open_frame(ctx, environment, root, display_entry(display_state), true, "DISPLAYID", window,
                    [&](SLIST* list) {
                      // The root travels as its list id, 0 when there is none. TABNO counts from 1
                      // while primary counts from 0, so primary 2 is passed as TABNO 3.
                      return insert_int(list, "RSKGOBJ", rskgobj) |
                             insert_int(list, "BYNAV", root != nullptr ? root->id : 0) |
                             insert_int(list, "TABNO", primary + 1);
                    });
}

int32_t rskg_open_bytabcc_frame(slist_ctx* ctx, void* environment, int32_t rskgobj, SLIST* root,
                                int32_t share, int32_t display_state, int32_t /*display*/,
                                int32_t* window) {
  // All valid states share one entry; the state only decides whether the frame has a name to open.
  // The id goes under SELECTID, so it does not overwrite the display's DISPLAYID in the same root
  // list.
  const char* entry = display_state >= 1 && display_state <= rskg_max_display_state ? "BYTABCC" : "";
  return open_frame(ctx, environment, root, entry, false, "SELECTID", window, [&](SLIST* list) {
    return insert_int(list, "RSKGOBJ", rskgobj) |
           insert_int(list, "BYNAV", root != nullptr ? root->id : 0) |
           insert_int(list, "SHARE", share);
  });
}

int32_t rskg_open_yldcurve_frame(slist_ctx* ctx, void* environment, int32_t object_id,
                                 SLIST* yield_list, counted_str* result) {
  SLIST* list = nullptr;
  if (host_slist_create(&list, ctx, kYieldListKind) == 0)
    return rskg_list_failed;
  // Both inserts run because of |, but the common names are added only if both succeeded.
  if ((insert_int(list, "RSKGOBJ", object_id) |
       insert_int(list, "RSKGYLD", yield_list != nullptr ? yield_list->id : 0)) != 0 ||
      insert_frame_names(ctx, list, "YLDCURVE") != 0) {
    host_slist_delete_id(list->id, 0, ctx);
    return rskg_list_failed;
  }
  host_frame_params parameters{};
  parameters.list = list->id;
  const name32 catalog = counted("RSKGRAF");
  const name32 entry = counted("YLDCURVE");
  int32_t rc = host_call_frame(kLibrary, &catalog, &entry, kEntryType, environment, 0, 0,
                               &parameters, 0, 0);
  // A nonzero host status is returned as it is, and the caller's result text is left untouched.
  if (rc == 0) {
    // A frame that leaves no RC answers as the host call did, 0.
    if (host_slist_get_int(list, "RC", 2, 1, 1, &rc, 0) != 0) {
      // Reset because the failed lookup was given rc as its output.
      rc = 0;
      host_util_log_msg("NOTE: The frame YLDCURVE left no RC: 0 is assumed.");
    }
    if (result != nullptr) {
      const char* text = nullptr;
      int16_t length = 0;
      if (host_slist_get_char(list, "RC_MSG", 6, 1, 1, &text, &length, "", 0) != 0 || text == nullptr)
        length = 0;
      // Clamped to between 0 and the buffer's size: a message of 300 characters for a size of 200
      // copies 200. No NUL is added, so readers must go by result->length.
      const int32_t copied = std::min<int32_t>(std::max<int16_t>(length, 0), result->size);
      if (copied > 0) std::memcpy(const_cast<char*>(result->text), text, static_cast<size_t>(copied));
      result->length = static_cast<uint16_t>(copied);
    }
  }
  // Deleted last, since RC and RC_MSG are read from this same list after the frame has ended.
  host_slist_delete_id(list->id, 0, ctx);
  return rc;
}

int32_t rskg_sync_selection(slist_ctx* ctx, SLIST* bygroup, SLIST* target) {
  // Having nothing to copy counts as success, so an open goes on without a selection.
  if (bygroup == nullptr || target == nullptr || bygroup->count == 0 || target->count == 0) return 0;
  for (int32_t i = 1; i <= target->count; ++i) {
    int32_t id = 0;
    const char* name = nullptr;
    int16_t length = 0;
    if (host_slist_get_list_at(target, i, &id) != 0 || id == 0) return 100;
    SLIST* into = host_slist_from_id(id, ctx);
    if (into == nullptr || host_slist_name_at(target, i, &name, &length) != 0) return 100;
    int32_t source_id = 0;
    // Matching is by name, so the two lists may differ in order and BYGROUP may hold further
    // items. A miss stops the loop, but sublists already copied keep their new contents.
    if (host_slist_get_list(bygroup, name, length, 1, 1, &source_id, 0) != 0 || source_id == 0)
      return 100;
    SLIST* source = host_slist_from_id(source_id, ctx);
    if (source == nullptr) return 100;
    // The target's sublist is emptied but kept, then refilled, so the id stored in target still
    // leads to it. The source is looked up first: when it is missing, this sublist keeps its old
    // contents.
    host_slist_delete(into, slist_keep_list, ctx);
    // The copy answers the target's id; 0 is a failure.
    if (host_slist_copy(source, slist_with_sublists, into, ctx) == 0) return rskg_list_failed;
  }
  return 0;
}

int32_t rskg_selector_open(slist_ctx* ctx, void* environment, rskg_context* context, int32_t share) {
  // Stored even if the open is then refused; rskg_selector_close uses it to activate the display.
  context->selector_environment = environment;
  // Before a plot there is nothing to show and no frame to open.
  if (!has_display_state(context)) return open_result(100);
  // Each step runs only while code is 0, so the frame opens only after both selection lists were
  // brought up to date.
  int32_t code = rskg_sync_selection(ctx, context->bygroup, context->byselect);
  if (code == 0) code = rskg_sync_selection(ctx, context->bygroup, context->ccselect);
  if (code == 0)
    code = rskg_open_bytabcc_frame(ctx, environment, context->rskgobj, context->root, share,
                                   context->display_state, 0, &context->select_id);
  return open_result(code);
}

int32_t rskg_display_open(slist_ctx* ctx, void* environment, rskg_context* context) {
  context->display_environment = environment;
  if (!has_display_state(context)) return open_result(100);
  int32_t code = rskg_sync_selection(ctx, context->bygroup, context->byselect);
  if (code == 0) code = rskg_sync_selection(ctx, context->bygroup, context->ccselect);
  if (code == 0)
    code = rskg_open_bydsp_frame(ctx, environment, context->rskgobj, context->root,
                                 context->display_state, context->primary, &context->display_id);
  return open_result(code);
}

// Activates the display before closing the selector and leaves the display open. The host is asked
// whether a window still exists, because an id can outlast its window.
int32_t rskg_selector_close(rskg_context* context) {
  if (context->display_id != 0 && host_disp_exists(context->display_id) != 0)
    host_disp_activate(context->display_id, 0, context->selector_environment);
  if (context->select_id != 0 && host_disp_exists(context->select_id) != 0) {
    host_disp_close(context->select_id, 0);
    context->select_id = 0;
  }
  return 0;
}

// Closes the selector before the display. Each id is cleared once its window is closed, so a
// second call finds nothing to do.
int32_t rskg_display_close(rskg_context* context) {
  if (context->select_id != 0 && host_disp_exists(context->select_id) != 0) {
    host_disp_close(context->select_id, 0);
    context->select_id = 0;
  }
  if (context->display_id != 0 && host_disp_exists(context->display_id) != 0) {
    host_disp_close(context->display_id, 0);
    context->display_id = 0;
  }
  return 0;
}

// *id is written on both paths, which lets rskg_query pass it on without looking at the return
// code.
int32_t rskg_root_list_id(const rskg_context* context, int32_t* id) {
  if (context->root != nullptr) {
    *id = context->root->id;
    return 0;
  }
  *id = 0;
  host_util_msg_print(rskg_msg_table, rskg_msg_no_root);
  return 180;
}
