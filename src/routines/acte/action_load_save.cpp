// Loading an action into the editor, saving it, and the question whether to
// save the changes before the editor leaves or opens another action.
#include <algorithm>
#include <cstring>

#include "src/routines/acte/acte_editor.h"
#include "src/routines/acte/acte_text.h"
#include "src/runtime/host_messages.h"
#include "src/runtime/host_services.h"

namespace {

// Loads an action into the editor, saves it, and settles what happens to changes when the editor
// leaves it. The engine_flag in the record picks the source and target, the engine for 'Y' and the
// library entry otherwise. Loading fills the list, then the text, then builds; saving turns the
// text into the list and only then writes the list. The record's mode, content, not_saved and
// not_built, together with the text's own modified mark, carry the state from one call to the
// next.
constexpr int32_t table_acte = 667;
constexpr int32_t msg_not_saved = 1107;
constexpr int32_t msg_left = 1108;
constexpr int32_t msg_loaded = 1123;
constexpr int32_t msg_loaded_lines = 1124;
constexpr int32_t msg_saved = 1127;
constexpr int32_t msg_saved_lines = 1128;
constexpr int32_t msg_new = 1129;
constexpr int32_t msg_buttons_two = 1152;
constexpr int32_t msg_buttons_three = 1153;
constexpr int32_t msg_title_unsaved = 1161;
constexpr int32_t msg_title_leave = 1162;
constexpr int32_t msg_ask_unsaved = 1170;
constexpr int32_t msg_ask_unbuilt_unsaved = 1171;
constexpr int32_t msg_ask_unbuilt = 1172;
constexpr int32_t msg_no_entry = 1181;
constexpr int32_t answer_no = 2;
constexpr int32_t answer_cancel = 3;
// Tells the caller of acte_save_if_changed to keep the editor where it is, while 0 lets it go on.
constexpr int32_t stay = -1;

int32_t name_length(const acte_rec* rec) { return acte_name_length(rec->name); }

// What a save that happened leaves: the action saved, with content, edited
// from now on; the text unchanged since.
void saved(const int32_t* selector, slist_ctx* ctx, acte_rec* rec, host_text* text, int32_t lines,
           bool report) {
  rec->content = 1;
  rec->not_saved = 0;
  // From here on the action is no longer new, so acte_save_if_changed does not ask for its name
  // again.
  rec->mode = 'E';
  host_edit_modified(text, 2);
  // The state above is set even when no report is wanted; only the messages depend on it.
  if (!report) return;
  msg_put_note(selector, table_acte, msg_saved_lines, lines);
  acte_message_line(selector, ctx, msg_saved, name_length(rec), rec->name.name);
  msg_put_note(selector, table_acte, msg_saved, name_length(rec), rec->name.name);
}

// The name asked for a new action, and the title that shows it; negative
// when the names could not be had or the user cancelled.
int32_t ask_name(const int32_t* selector, slist_ctx* ctx, host_win_rec* window, acte_env* env,
                 acte_rec* rec) {
  // The names are fetched before the question because the dialog is given this list. The title
  // changes only once a name was accepted, so a cancel leaves it alone.
  if (acte_names_fill(ctx, env, rec->names) < 0) return -1;
  if (acte_ask_save_name(ctx, window, rec->names, &rec->name) < 0) return -1;
  acte_set_title(selector, window, &rec->name);
  return 0;
}

// The action's list into its entry, or into the engine.
int32_t write_action(const int32_t* selector, slist_ctx* ctx, acte_env* env, void* catalog,
                     acte_rec* rec) {
  // Both ways write the list as it stands, so acte_text_to_list must have run before. For the
  // entry, action_id must name the same list as rec->action.
  if (rec->engine_flag == 'Y') return acte_engine_save(ctx, env, rec->action);
  return acte_entry_write(selector, ctx, catalog, &rec->target_entry, rec->action_id,
                          rec->entry_description);
}

}  // namespace

extern "C" {

// Returns 0 when the action is loaded or when a new one has no entry yet, otherwise the code of
// the failing step. The record's list is replaced only after the entry was read and its list
// found.
int32_t acte_load(const int32_t* selector, slist_ctx* ctx, host_win_rec* window, acte_env* env,
                  void* catalog, acte_rec* rec, host_text* text) {
  if (rec->engine_flag == 'Y') {
    acte_engine_load(ctx, env, rec->mode, &rec->name, rec->action);
  } else {
    // Starting from 0 keeps acte_entry_read from deleting a list; the record's former one is
    // dropped further down.
    int32_t id = 0;
    const int32_t r =
        acte_entry_read(selector, ctx, catalog, &rec->target_entry, &id, rec->entry_description);
    if (r == acte_entry_absent) {
      // A new action without an entry has nothing to load, so text and flags stay as they are.
      if (rec->mode == 'N') return 0;
      const int32_t n = std::clamp<int32_t>(rec->target_entry.length, 0, 32);
      acte_message_line(selector, ctx, msg_no_entry, n, rec->target_entry.name, acte_entry_type);
      return acte_entry_absent;
    }
    if (r != 0) return r;
    // The entry's list replaces the one the editor held.
    SLIST* list = host_slist_from_id(id, ctx);
    if (list == nullptr) return acte_failed;
    // The comparison protects the list just read in case the host gave it the id the record
    // already held.
    if (rec->action_id != 0 && rec->action_id != id)
      host_slist_delete_id(rec->action_id, slist_with_sublists, ctx);
    rec->action = list;
    rec->action_id = id;
    // These pointed into the list just replaced. They are cleared here and looked up again by
    // acte_list_to_text.
    rec->codeseg = nullptr;
    rec->codeseg_id = 0;
    rec->stmttext = nullptr;
    rec->stmttext_id = 0;
  }
  const int32_t lines = acte_list_to_text(selector, ctx, rec, text);
  if (lines < 0) return acte_failed;
  // The build takes the text, so it has to come after acte_list_to_text has filled it.
  acte_build(selector, ctx, window, text, rec, env, 0);
  const int32_t n = name_length(rec);
  if (rec->mode != 'N') {
    msg_put_note(selector, table_acte, msg_loaded_lines, lines);
    acte_message_line(selector, ctx, msg_loaded, n, rec->name.name);
    msg_put_note(selector, table_acte, msg_loaded, n, rec->name.name);
  } else {
    acte_message_line(selector, ctx, msg_loaded, n, rec->name.name);
    msg_put_note(selector, table_acte, msg_new, n, rec->name.name);
  }
  // Set after the build, so that a freshly loaded action starts as unchanged whatever the steps
  // above did to these marks.
  rec->not_saved = 0;
  rec->content = rec->mode == 'E' ? 1 : 0;
  host_edit_modified(text, 2);
  return 0;
}

// Saves without asking whether to, with the name question and the messages left to the caller's
// choice. Returns -1 when no name was had, acte_failed when the text could not be turned into the
// list, or else the write's status. The marks are reset only after the write succeeded, so a
// failed save leaves the changes pending.
int32_t acte_save(const int32_t* selector, slist_ctx* ctx, host_win_rec* window, acte_env* env,
                  void* catalog, acte_rec* rec, int32_t asks_name, int32_t report,
                  host_text* text) {
  if (asks_name != 0 && ask_name(selector, ctx, window, env, rec) < 0) return -1;
  const int32_t lines = acte_text_to_list(selector, ctx, rec, text);
  if (lines < 0) return acte_failed;
  const int32_t r = write_action(selector, ctx, env, catalog, rec);
  if (r != 0) return r;
  saved(selector, ctx, rec, text, lines, report != 0);
  return 0;
}

int32_t acte_save_if_changed(const int32_t* selector, slist_ctx* ctx, host_win_rec* window,
                             acte_env* env, void* catalog, acte_rec* rec, host_text* text) {
  // An empty text of an action that has no content gives nothing to ask about. If the action has
  // content, an emptied text still goes on to the checks below.
  if (host_text_line_count(text) <= 0 && rec->content == 0) return 0;
  // The argument 0 only asks for the mark, where 2 elsewhere in the code clears it.
  const bool changed = host_edit_modified(text, 0) != 0;
  if (!changed && rec->not_saved == 0 && rec->not_built == 0) {
    acte_message_line(selector, ctx, msg_not_saved, name_length(rec), rec->name.name);
    return 0;
  }
  // Answers 2 (go on without saving) and 3 (cancel) of a question.
  auto answered = [&](int32_t answer, int32_t* result) {
    if (answer == answer_cancel) {
      acte_message_line(selector, ctx, msg_left, name_length(rec), rec->name.name);
      *result = stay;
      return true;
    }
    if (answer == answer_no) {
      acte_message_line(selector, ctx, msg_not_saved, name_length(rec), rec->name.name);
      *result = 0;
      return true;
    }
    // Any other answer leaves *result alone and lets the function continue.
    return false;
  };
  int32_t result = 0;
  // The question appears only when not_saved is set, because && evaluates it first.
  if (rec->not_saved != 0 &&
      answered(acte_ask(ctx, window, msg_ask_unsaved, "W", msg_buttons_three, msg_title_leave),
               &result))
    return result;
  if (rec->not_built != 0) {
    // A build is tried before the user is asked, since it may clear not_built; that is why the
    // flag is tested again right after. An empty text is not built.
    if (host_text_line_count(text) > 0) acte_build(selector, ctx, window, text, rec, env, 1);
    if (rec->not_built != 0) {
      if (rec->not_saved != 0) {
        if (answered(acte_ask(ctx, window, msg_ask_unbuilt_unsaved, "W", msg_buttons_three,
                              msg_title_unsaved),
                     &result))
          return result;
      } else if (acte_ask(ctx, window, msg_ask_unbuilt, "W", msg_buttons_two, msg_title_leave) ==
                 answer_no) {
        return 0;
      }
    }
  }
  if (rec->not_saved == 0) return 0;

  // The user asked for the save: when it does not happen the editor stays,
  // the write's message in the message line, so that no text is dropped.
  if (rec->mode == 'N' && ask_name(selector, ctx, window, env, rec) < 0) return stay;
  const int32_t lines = acte_text_to_list(selector, ctx, rec, text);
  if (lines < 0) return stay;
  // Returning before saved() leaves not_saved set, so the question comes up again at the next
  // attempt to leave.
  if (write_action(selector, ctx, env, catalog, rec) != 0) return stay;
  saved(selector, ctx, rec, text, lines, true);
  return 0;
}

}  // extern "C"
