// The action editor's start, its set-up, one pass per command, and its
// clean-up.
#include <algorithm>
#include <cstring>

#include "abi/host_object.h"
#include "src/routines/acte/acte_editor.h"
#include "src/routines/acte/acte_text.h"
#include "src/runtime/blank_text.h"
#include "src/runtime/host_messages.h"
#include "src/runtime/host_services.h"
#include "src/runtime/module_entry.h"

namespace {

constexpr int32_t table_acte = 667;
constexpr int32_t msg_lists_not_made = 1101;
constexpr int32_t msg_no_parser = 1102;
constexpr int32_t msg_no_text = 1103;
constexpr int32_t msg_no_window = 1104;
constexpr int32_t msg_title_unnamed = 1105;
constexpr int32_t msg_title_named = 1106;
constexpr int32_t msg_not_saved = 1107;
constexpr int32_t msg_left = 1108;
constexpr int32_t msg_left_unsaved = 1109;
constexpr int32_t msg_browse_build = 1116;
constexpr int32_t msg_browse = 1117;
constexpr int32_t msg_browse_save = 1118;
constexpr int32_t msg_unchanged = 1119;
constexpr int32_t msg_buttons_two = 1152;
constexpr int32_t msg_title_unsaved = 1161;
constexpr int32_t msg_title_leave = 1162;
constexpr int32_t msg_ask_unsaved = 1170;
constexpr int32_t msg_ask_unbuilt_unsaved = 1171;
constexpr int32_t msg_ask_unbuilt = 1172;
constexpr int32_t msg_catalog_unopened = 1180;
constexpr int32_t msg_browse_copy = 1191;
constexpr int32_t msg_browse_include = 1196;
// The one answer that gives up the save: save_command and end_command compare with it and stop
// there, while other values let them go on.
constexpr int32_t answer_no = 2;

constexpr int32_t list_size_hint = 84;
// Size of the kind text: acte_rec_init gives it to rec.kind as the room, and take_shared cuts a
// longer KIND value to it before copying.
constexpr int32_t kind_capacity = 40;
constexpr int32_t text_flags_browse = 0x208DA1;
constexpr int32_t text_flags_edit = 0x20ACA1;
constexpr int32_t window_flags_created = 0x200010;
constexpr int32_t window_flags_shown = 0x8000;
constexpr int32_t window_flags_retitled = 0x10000;
constexpr int32_t part_flags_created = 8;
constexpr int32_t part_flags_retitled = 0x80000;
constexpr int32_t argument_text = 22;
constexpr int32_t file_path_most = host_file_path_size;

const name32 class_catalog{3, "TDV"};
const name32 class_entry{8, "TEXTEDIT"};
constexpr char class_type[9] = "CBT     ";

// Cuts the text at 32 characters and pads the rest of the field, so "BUILD" becomes length 5 with
// the padding after it.
name32 name_of(const char* text) {
  name32 n{};
  const auto length = static_cast<int16_t>(std::min<std::size_t>(std::strlen(text), 32));
  n.length = length;
  str_copy_pad(text, length, n.name, sizeof n.name);
  return n;
}

void* main_task() {
  host_session_rec* session = mcn_host_object != nullptr ? mcn_host_object->host_session : nullptr;
  return session != nullptr ? session->task_handle : nullptr;
}

// A message of table 667 into the message line and the host log.
template <class... A>
void to_line_and_log(const int32_t* selector, slist_ctx* ctx, int32_t number, A... args) {
  acte_message_line(selector, ctx, number, args...);
  msg_put(selector, table_acte, number, args...);
}

int32_t name_length(const acte_rec& rec) { return acte_name_length(rec.name); }

// The editor while it runs: the working record, the parser, the host's
// objects and the state of the passes.
struct Session {
  acte_state* state = nullptr;
  slist_ctx* ctx = nullptr;
  const int32_t* selector = nullptr;
  void* catalog = nullptr;  // the default catalog, or none
  bool browse = false;
  acte_rec rec{};
  acte_env env{};
  host_text* text = nullptr;
  host_win_rec* window = nullptr;
  host_win_part* part = nullptr;
  // Elements 0 and 1 hold the rows and columns read before the window was resized, 2 and 3 the
  // window's own. acte_vars_open reads the last two afresh from the window at each opening.
  int32_t geometry[4]{};
  // The command of the current pass. For a typed word dispatch replaces it with the mapped code,
  // which save_command then reads to decide whether to ask for a name.
  int32_t code = 0;
  // Ends the loop in action_editor_loop after the pass that set it; a command can still take it
  // back, as end_command does when its save fails.
  bool leave = false;
  // Result of the last step that stored one here; action_editor_loop returns it when the editor
  // ends.
  int32_t status = 0;
  acte_source source{};  // COPY, STORE and ENDSTORE

  int32_t lines() { return host_text_line_count(text); }
  // A kept id is not enough, because the record still holds it after the window itself has gone;
  // the host is asked as well.
  bool vars_open() { return rec.actvars_window != 0 && host_disp_exists(rec.actvars_window) != 0; }
  template <class... A>
  void line(int32_t number, A... args) {
    acte_message_line(selector, ctx, number, args...);
  }
  void line_named(int32_t number) { line(number, name_length(rec), rec.name.name); }
  int32_t ask(int32_t question, int32_t buttons, int32_t title) {
    return acte_ask(ctx, window, question, "W", buttons, title);
  }
  // Callers do not look at the result: they read rec.not_built again afterwards to learn whether
  // the text still needs a build.
  int32_t build(int32_t interactive) {
    return acte_build(selector, ctx, window, text, &rec, &env, interactive);
  }
  int32_t save(int32_t ask_name, int32_t report) {
    return acte_save(selector, ctx, window, &env, catalog, &rec, ask_name, report, text);
  }
  int32_t save_if_changed() {
    return acte_save_if_changed(selector, ctx, window, &env, catalog, &rec, text);
  }
  int32_t open_vars() {
    return acte_vars_open(ctx, window, geometry, rec.mode, rec.varlist, rec.allvars, rec.share,
                          &rec.actvars_window);
  }
  // The id is cleared even when the window has already gone, so a second call, as in clean_up
  // after open_command, does nothing.
  void close_vars() {
    if (vars_open()) host_disp_close(rec.actvars_window, 0);
    rec.actvars_window = 0;
  }
};

// The current command's word or argument token, through the context's +1488.
const host_cmd_token* token(const slist_ctx* ctx, bool argument) {
  // The context, its token block, the cell and the token in it may each be missing; callers must
  // test the result for null.
  if (ctx == nullptr || ctx->tokens == nullptr) return nullptr;
  host_cmd_token** cell = argument ? ctx->tokens->argument : ctx->tokens->word;
  return cell != nullptr ? *cell : nullptr;
}

// The user's changes the variable frame hands over through SHARE.
void take_shared(Session& s) {
  SLIST* share = s.rec.share;
  const char* value = nullptr;
  int16_t length = 0;
  if (host_slist_get_char(share, "NOSAVE", 6, 1, 1, &value, &length, nullptr, 0) != 0 ||
      length <= 0 || value == nullptr || value[0] != 'Y')
    return;
  s.status = 1;
  // A changed kind or description only needs saving. not_built is left alone, since the text did
  // not change.
  s.rec.not_saved = 1;
  // Three outcomes: a value is copied, cut at 40 characters; an empty value clears the kind; a
  // failed read leaves the old kind in place.
  if (host_slist_get_char(share, "KIND", 4, 1, 1, &value, &length, nullptr, 0) == 0) {
    if (length > 0 && value != nullptr) {
      const int32_t n = std::min<int32_t>(length, kind_capacity);
      std::memcpy(s.rec.kind_text, value, static_cast<std::size_t>(n));
      s.rec.kind.length = static_cast<uint16_t>(n);
    } else if (length == 0) {
      s.rec.kind.length = 0;
    }
  }
  if (host_slist_get_char(share, "DESC", 4, 1, 1, &value, &length, nullptr, 0) == 0 &&
      length >= 0) {
    // The description field holds 256 characters.
    const int32_t kept = value != nullptr ? str_trimlen(value, std::min<int32_t>(length, 256)) : 0;
    // Trailing blanks do not count, so an all-blank description is stored as length 0, and the old
    // characters stay behind it unused.
    s.rec.desc_length = static_cast<int16_t>(kept);
    if (kept > 0) str_copy_pad(value, kept, s.rec.desc, sizeof s.rec.desc);
  }
  // Puts the flag back to N so that the next pass does not take the same change again. The result
  // of this call becomes the session's status.
  s.status = host_slist_set_char(share, "N", 1, "NOSAVE", 6, 1, 1);
}

// 4005 with "?": a file chosen in the file dialog goes into the text.
void include_file(Session& s) {
  // The first number of each filter is the length of its pattern, and the 3 in the list below is
  // the number of filters; both must follow any change here.
  static const host_file_filter filters[] = {{5, "*.qel"}, {5, "*.txt"}, {1, "*"}};
  const host_file_filters list{3, filters};
  host_file_choice choice{};
  if (host_dlg_file_select(s.window, &choice, 0, 0, &list, 0, 4) == 0) {
    const int32_t length = std::clamp<int32_t>(choice.length, 0, file_path_most);
    host_edit_include(s.text, choice.path, length, 0, 1);
  }
  s.rec.not_saved = 1;
}

// 3008 and 9901: build when needed, then save.
void save_command(Session& s) {
  if (s.rec.not_built != 0) {
    // An empty text is not built, so not_built stays set and the user gets the question below.
    if (s.lines() > 0) s.build(1);
    if (s.rec.not_built != 0) {
      s.status = s.ask(msg_ask_unbuilt_unsaved, msg_buttons_two, msg_title_unsaved);
      if (s.status == answer_no) {
        s.line_named(msg_not_saved);
        return;
      }
    }
  }
  // A new action has no confirmed name yet, so it is asked for as in "save as". Typing ACTSAVE
  // gets here too, because dispatch stored the mapped code in s.code.
  const int32_t ask_name = s.rec.mode == 'N' || s.code == acte_cmd_save_as ? 1 : 0;
  // Only a save that did not fail clears the marks. After a negative result not_saved stays set,
  // and leaving the editor still asks about the work.
  if (s.save(ask_name, 1) >= 0) {
    host_edit_modified(s.text, 2);
    s.rec.not_saved = 0;
  }
}

// 3001: ask, build and save as needed, then leave.
void end_command(Session& s, bool changed) {
  // Set first, so each early return below leaves the editor; only a failed save at the end takes
  // it back.
  s.leave = true;
  if (s.browse) return;
  // With no lines and no earlier content there is nothing to save, so the editor closes without a
  // question or message.
  if (s.lines() <= 0 && s.rec.content == 0) return;
  if (!changed && s.rec.not_saved == 0) {
    s.line_named(msg_unchanged);
    return;
  }
  // Answering no here drops the changes and still leaves, as leave is already set; the line then
  // tells that the action was not saved.
  if (s.rec.not_saved != 0) {
    s.status = s.ask(msg_ask_unsaved, msg_buttons_two, msg_title_leave);
    if (s.status == answer_no) {
      s.line_named(msg_not_saved);
      return;
    }
  }
  if (s.rec.not_built != 0) {
    if (s.lines() > 0) s.build(0);
    if (s.rec.not_built != 0) {
      if (s.rec.not_saved != 0) {
        s.status = s.ask(msg_ask_unbuilt_unsaved, msg_buttons_two, msg_title_unsaved);
        if (s.status == answer_no) {
          s.line_named(msg_not_saved);
          return;
        }
      } else {
        s.status = s.ask(msg_ask_unbuilt, msg_buttons_two, msg_title_leave);
      }
    }
  }
  // A save that fails keeps the editor open with the text and the write's
  // message, rather than leaving the user's work behind.
  if (s.rec.not_saved != 0 && s.save(0, 0) != 0) s.leave = false;
}

// 6265 and 9902: another action into the editor.
void open_command(Session& s) {
  // Unsaved work is settled before anything is replaced, and a nonzero result keeps the current
  // action in the editor. Browsing changes nothing, so it skips this.
  if (!s.browse) {
    s.status = s.save_if_changed();
    if (s.status != 0) return;
  }
  // Filled again at each opening, so that actions added to the directory since the last fill are
  // offered too.
  s.status = acte_names_fill(s.ctx, &s.env, s.rec.names);
  if (s.status < 0) return;
  s.status = acte_ask_open_name(s.ctx, s.window, s.rec.names, &s.rec.name);
  // A negative result, such as -2 when the dialog gave no answer, has left rec.name as it was. The
  // text must not be touched before this test.
  if (s.status < 0) return;
  host_text_delete_lines(s.text);
  // Its code lists are the action list's alone: they go with its items.
  host_slist_delete(s.rec.action, slist_keep_list | slist_with_sublists, s.ctx);
  acte_load(s.selector, s.ctx, s.window, &s.env, s.catalog, &s.rec, s.text);
  acte_set_title(s.selector, s.window, &s.rec.name);
  // Must come before open_vars, which writes the new window's id over the old one; the old window
  // could then no longer be closed by the editor.
  s.close_vars();
  s.status = s.open_vars();
}

// STORE could not load the build step: the editor ends after this pass,
// once the user was asked about unsaved work (cancel keeps it open).
void end_without_build_step(Session& s) {
  // Cleared at once, so that after a cancel a later STORE is judged by its own outcome and not by
  // this one.
  s.source.end_editor = false;
  s.code = 0;
  char status_text[sizeof s.ctx->message];
  if (s.ctx != nullptr) std::memcpy(status_text, s.ctx->message, sizeof status_text);
  s.status = s.browse ? 0 : s.save_if_changed();
  if (s.status != 0) return;
  s.leave = true;
  // The question's dialog blanked the line: the load's status again.
  if (s.ctx != nullptr) std::memcpy(s.ctx->message, status_text, sizeof status_text);
}

// A case that returns has dealt with the command; one that breaks hands the code to the text
// editor at the end. `changed` tells whether the text was modified when the pass began, and
// `mapped` is true on the second call for a typed word.
void dispatch(Session& s, int32_t code, bool changed, bool mapped) {
  switch (code) {
    case acte_cmd_word: {
      // An unknown word maps to acte_cmd_word again. Without this test the function would call
      // itself without end; with it, the word goes on to the text editor.
      if (mapped) break;
      const host_cmd_token* word = token(s.ctx, false);
      const int32_t next = word != nullptr && word->text != nullptr
                               ? action_command_code(word->text, word->length, nullptr)
                               : acte_cmd_word;
      // The mapped code is the pass's code from here on (9901 asks the name).
      s.code = next;
      dispatch(s, next, changed, true);
      return;
    }
    case acte_cmd_help: acte_help(s.ctx, s.window); return;
    case acte_cmd_vars:
      // An open variable frame is brought forward rather than opened twice, as the record has room
      // for one window id only.
      if (s.vars_open())
        host_disp_activate(s.rec.actvars_window, 0, s.window);
      else
        s.status = s.open_vars();
      return;
    case acte_cmd_include: {
      if (s.browse) {
        s.line(msg_browse_include);
        return;
      }
      const host_cmd_token* argument = token(s.ctx, true);
      // Only a text token has characters to look at, so the kind is tested before the first one is
      // read. Anything but a leading "?" falls through to the text editor's own include.
      if (argument != nullptr && argument->kind == argument_text && argument->text != nullptr &&
          argument->text[0] == '?') {
        include_file(s);
        return;
      }
      break;
    }
    case acte_cmd_catalog1:
    case acte_cmd_catalog2:
      host_cat_op55(s.rec.target_libref, &s.rec.target_catalog, code, s.window, s.ctx,
                    s.ctx != nullptr ? s.ctx->message : nullptr);
      return;
    case acte_cmd_v114: {
      char* record = s.ctx != nullptr ? static_cast<char*>(s.ctx->app_record) : nullptr;
      host_v114_op24(record != nullptr ? record + 408 : nullptr,
                     s.ctx != nullptr ? s.ctx->message : nullptr, code);
      return;
    }
    case acte_cmd_build:
      if (s.browse) {
        s.line(msg_browse_build);
        return;
      }
      s.build(1);
      // The frame is told after the build through the object ids in SHARE: first the model is
      // updated, then the frame redrawn.
      if (s.vars_open()) acte_vars_refresh(s.ctx, s.rec.share);
      return;
    case acte_cmd_save:
    case acte_cmd_save_as:
      if (s.browse) {
        s.line(msg_browse_save);
        return;
      }
      save_command(s);
      return;
    case acte_cmd_end: end_command(s, changed); return;
    case acte_cmd_return:
    case acte_cmd_return2:
      if (s.browse) {
        s.leave = true;
        return;
      }
      s.status = s.save_if_changed();
      // Leaves only when the work was settled; any other result, a cancelled question included,
      // keeps the editor open.
      if (s.status == 0) s.leave = true;
      return;
    case acte_cmd_cancel:
      // Leaves without a question. The message is the only sign of whether unsaved changes were
      // dropped.
      s.line_named(s.rec.not_saved != 0 ? msg_left_unsaved : msg_left);
      s.leave = true;
      return;
    case acte_cmd_open:
    case acte_cmd_open_named: open_command(s); return;
    case acte_cmd_copy:
      if (s.browse) {
        s.line(msg_browse_copy);
        return;
      }
      acte_copy_source(&s.source);
      return;
    case acte_cmd_store:
      acte_store_source(&s.source);
      if (s.source.end_editor) end_without_build_step(s);
      return;
    case acte_cmd_endstore: acte_end_store(&s.source); return;
    default: break;
  }
  // `code` is this function's own copy, so a change the text editor makes through the pointer does
  // not reach s.code.
  host_text_command(s.text, &code);
}

// One pass: the next command and what it does.
void pass(Session& s) {
  host_cmd_state(s.window, acte_cmd_vars, 0);
  host_cmd_state(s.window, acte_cmd_build, 1);
  host_text_show(s.text);
  s.code = host_disp_next_command(s.window, s.part, s.text, 2);
  // Read before the command runs, because a successful save touches the text's modified state.
  const bool changed = host_edit_modified(s.text, 0) != 0;
  if (changed) {
    // New text outdates both the saved action and the built one, so both marks are set together.
    s.rec.not_saved = 1;
    s.rec.not_built = 1;
  }
  // Taken before dispatch, so a save in this same pass already writes the kind and description
  // entered in the frame. When browsing they are ignored.
  if (!s.browse && s.vars_open()) take_shared(s);
  dispatch(s, s.code, changed, false);
  host_disp_op4();
}

// What the set-up made, given back in reverse (the variable frame first,
// before the lists it reads).
void clean_up(Session& s, bool window_too) {
  // Goes first because the source holds pointers to the text and the record that are released
  // below.
  acte_source_close(&s.source);
  s.close_vars();
  // rec.build_msg and rec.log_msg point into this environment and must not be used from here on;
  // acte_rec_free reads only the list ids.
  acte_env_close(&s.env, nullptr);
  acte_rec_free(s.ctx, &s.rec);
  if (s.text != nullptr) host_text_free(s.text);
  s.text = nullptr;
  if (window_too && s.window != nullptr) {
    host_disp_op7(s.window, s.part);
    host_win_free(s.window);
    s.window = nullptr;
  }
}

// The set-up; 0, or the editor's result when it could not start.
int32_t set_up(Session& s, rskcon* engine, SLIST* template_list) {
  // The caller does not clean up after a failure, so each failing step below must itself release
  // what was made before it.
  acte_state* state = s.state;
  // Read from the state only now, since run_in_catalog may have turned the mode to browse after
  // opening the catalog.
  s.browse = state->mode == 'B';
  // The calling application's record that seeds the text, else the host's.
  slist_ctx* caller =
      host_disp_call_context(reinterpret_cast<wm_call*>(state), s.ctx, engine, template_list);
  host_text_seed_rec* seed = caller != nullptr ? caller->call_seed : nullptr;
  if (seed == nullptr) seed = host_util_op253();
  const int32_t seed_value = seed != nullptr ? seed->seed : 0;
  // With an engine there is no catalog to work in. Without one, the catalog is the one
  // run_in_catalog has just linked into the state.
  s.catalog = engine == nullptr && state->catalogs != nullptr ? state->catalogs->catalog : nullptr;

  // A failing acte_rec_init has already released its lists and shown its message, so nothing is
  // left to undo here.
  if (acte_rec_init(s.ctx, state, &s.rec) != 0) return acte_failed;
  s.rec.engine = engine;
  s.rec.engine_flag = engine != nullptr ? 'Y' : 'N';
  s.rec.template_list = template_list;

  if (action_env_open(1, &s.env, engine, nullptr) != 0) {
    acte_rec_free(s.ctx, &s.rec);
    acte_message_line(nullptr, s.ctx, msg_no_parser);
    return acte_no_parser;
  }
  if (s.env.state != nullptr) {
    s.rec.build_msg = &s.env.state->build_msg;
    s.rec.log_msg = &s.env.state->log_msg;
  }
  s.selector = s.env.conn != nullptr ? s.env.conn->msg_selector : nullptr;

  host_text_create_rec create{};
  create.size = host_text_create_size;
  create.seed = seed_value;
  create.flags = s.browse ? text_flags_browse : text_flags_edit;
  s.text = host_text_new(&create);
  if (s.text == nullptr) {
    clean_up(s, false);
    to_line_and_log(s.selector, s.ctx, msg_no_text);
    return acte_start_no_window;
  }
  // The source keeps the address of the record and the text pointer. The session must therefore
  // stay where it is, and a new text object would need a new source; open_command empties the text
  // instead of replacing it.
  s.source = {s.selector, s.ctx, s.text, s.catalog, &s.rec, s.browse, nullptr, false, false};
  // Needs the text made above, because it attaches it to the new window.
  if (action_window_create(state, s.text, &s.window, &s.part, s.geometry) != 0) {
    clean_up(s, false);
    to_line_and_log(s.selector, s.ctx, msg_no_window);
    return acte_start_no_window;
  }

  acte_names_fill(s.ctx, &s.env, s.rec.names);
  const int32_t loaded =
      acte_load(s.selector, s.ctx, s.window, &s.env, s.catalog, &s.rec, s.text);
  // A failed load ends the start for an existing action only; a new one, mode 'N', goes on.
  if (loaded != 0 && s.rec.mode != 'N') {
    clean_up(s, true);
    return acte_failed;
  }
  // A new action outside an engine starts with the one-character kind "T"; with an engine the kind
  // is left as it is.
  if (s.rec.mode == 'N' && s.rec.engine_flag == 'N') {
    s.rec.kind_text[0] = 'T';
    s.rec.kind.length = 1;
  }
  // Comes before open_vars, so the groups are already in the list when its id is given to the
  // variable frame.
  acte_vars_fill(s.ctx, &s.env, s.rec.allvars);
  s.status = s.open_vars();

  s.window->flags |= window_flags_shown;
  host_win_op49(s.window);
  // Shown only when the line starts with a blank, so that a message from the load is not
  // overwritten.
  if (s.browse && s.ctx != nullptr && s.ctx->message[0] == ' ') s.line(msg_browse);
  // The title into the state's title text, which the window shows.
  constexpr int32_t room = sizeof state->title - 1;
  const int32_t titled =
      s.rec.name.length <= 0
          ? msg_format(s.selector, state->title, room, table_acte, msg_title_unnamed)
          : msg_format(s.selector, state->title, room, table_acte, msg_title_named,
                       name_length(s.rec), s.rec.name.name);
  // A negative count becomes 0 and gives an empty title, and a count beyond the room is held at
  // the last byte. The copy below takes this NUL along.
  state->title[std::clamp<int32_t>(titled, 0, room)] = '\0';
  if (s.window->title != nullptr) std::memcpy(s.window->title, state->title, room + 1);
  host_edit_readonly(s.text, s.browse ? 1 : 0, 0, 0);
  const name32 build = name_of("BUILD");
  host_win_op71(main_task(), s.catalog, host_disp_op105(s.ctx), &build, s.window->op71_area, 0,
                0);
  return 0;
}

// The catalog an editor's start opened, around the editor.
int32_t run_in_catalog(acte_state* state, slist_ctx* ctx) {
  // An old read-only mark is wiped before the open, so that the test after it sees only what this
  // open reported.
  if (state->mode != 'B' && ctx != nullptr) ctx->flags &= ~slist_ctx_catalog_read_only;
  void* catalog = host_cat_open(state->libref, &state->catalog, state->mode == 'B' ? 1 : 0, ctx);
  if (catalog == nullptr) {
    const int32_t n = std::clamp<int32_t>(state->catalog.length, 0, 32);
    to_line_and_log(nullptr, ctx, msg_catalog_unopened, state->libref, n, state->catalog.name);
    return 1;
  }
  // A catalog that could only be opened for reading turns the edit into browsing, which set_up
  // then picks up from the state.
  if (ctx != nullptr && (ctx->flags & slist_ctx_catalog_read_only) != 0) state->mode = 'B';
  // The link lives in this function's stack frame, so it must be taken out of the state again
  // before returning.
  acte_open_catalog link{state->catalogs, catalog};
  state->catalogs = &link;
  const int32_t result = action_editor_loop(state, ctx, nullptr, nullptr);
  // The earlier catalog is put back before this one is closed, so the state does not name a closed
  // catalog.
  state->catalogs = link.previous;
  host_lib_catalog_close(catalog, 8);
  return result;
}

// Must run before the editor loop: action_window_create copies these class names from the state
// into the window.
void start(acte_state* state, slist_ctx* ctx) {
  if (ctx != nullptr) std::memcpy(ctx->name, "ACTEDIT ", sizeof ctx->name);
  state->class_catalog = class_catalog;
  state->class_entry = class_entry;
  std::memcpy(state->class_type, class_type, sizeof state->class_type);
}

}  // namespace

extern "C" {

int32_t acte_start_edit(acte_state* state, slist_ctx* ctx, rskcon* engine, SLIST* template_list) {
  start(state, ctx);
  if (state->libref[0] == ' ' || state->libref[0] == '\0')
    std::memcpy(state->libref, acte_default_libref, sizeof state->libref);
  if (state->catalog.length <= 0) state->catalog = name_of(acte_default_catalog);
  // The entry is set whatever the caller gave, unlike the library and catalog, which are filled in
  // only when empty.
  state->entry = name_of(acte_default_entry);
  // With no engine the action lives in a catalog entry: the editor opens the
  // default catalog as routine 2 opens its own, so that no entry is read or
  // written without a catalog.
  if (engine == nullptr) return run_in_catalog(state, ctx);
  return action_editor_loop(state, ctx, engine, template_list);
}

// Takes library, catalog and entry as the caller filled them in the state; no defaults are put in
// here.
int32_t acte_start_edit_entry(acte_state* state, slist_ctx* ctx) {
  start(state, ctx);
  return run_in_catalog(state, ctx);
}

int32_t action_editor_loop(acte_state* state, slist_ctx* ctx, rskcon* engine,
                           SLIST* template_list) {
  Session s;
  s.state = state;
  s.ctx = ctx;
  const int32_t failed = set_up(s, engine, template_list);
  // No clean_up here, as a failed set_up has already released its own parts.
  if (failed != 0) return failed;
  while (!s.leave) pass(s);
  clean_up(s, true);
  return s.status;
}

// Trims and upcases the word, then compares it whole. "vardef" followed by two blanks, length 8,
// is trimmed to 6, matches VARDEF and returns acte_cmd_vars with key "ACTVARS ". No match returns
// acte_cmd_word and leaves `key` untouched.
int32_t action_command_code(const char* word, int32_t length, char* key) {
  if (word == nullptr || length <= 0) return acte_cmd_word;
  const int32_t n = str_trimlen(word, length);
  char upper[20];
  // The copy stops at 20 characters but n keeps the full length. A 25-letter word thus fails the
  // length test below and cannot match by its beginning.
  const int32_t kept = std::min<int32_t>(n, sizeof upper);
  std::memcpy(upper, word, static_cast<std::size_t>(kept));
  host_kernel_upcase(upper, kept);
  struct Word {
    const char* text;
    int32_t code;
    const char* key;
  };
  static const Word words[] = {{"VARDEF", acte_cmd_vars, "ACTVARS "},
                               {"ACTOPEN", acte_cmd_open_named, "ACTEDLO "},
                               {"ACTSAVE", acte_cmd_save_as, "ACTEDLS "},
                               {"ACTHELP", acte_cmd_help, "RISKHELP"}};
  for (const Word& w : words) {
    if (static_cast<int32_t>(std::strlen(w.text)) != n ||
        std::memcmp(upper, w.text, static_cast<std::size_t>(n)) != 0)
      continue;
    // Writes exactly 8 bytes, blank-padded and with no NUL, so the caller's buffer must hold 8.
    if (key != nullptr) std::memcpy(key, w.key, 8);
    return w.code;
  }
  return acte_cmd_word;
}

// Rows for the editor window out of r screen rows, in whole numbers: 80 gives 60, 60 gives 40, 40
// gives 20 and 30 gives 14. Below 25 the full height is used, so 24 stays 24 while 25 gives 9.
int32_t acte_window_rows(int32_t r) {
  if (r >= 72) return 3 * r / 4;
  if (r >= 54) return 2 * r / 3;
  if (r >= 36) return r / 2;
  if (r >= 25) return r - 16;
  return r;
}

int32_t action_window_create(acte_state* state, host_text* text, host_win_rec** window,
                             host_win_part** part, int32_t* geometry) {
  // The caller's window and part are written only on success, so after a failure they still hold
  // what they held before.
  host_win_rec* w = nullptr;
  if (host_win_new(main_task(), &w, 8, state->title, 7) != 0 || w == nullptr) return -1;
  uint8_t area[64]{};
  for (int i = 0; i < 2; ++i) {
    if (host_win_area_add(w, area, 1, 1, 99, 99, 0) != 0) {
      host_win_free(w);
      return -1;
    }
  }
  w->flags |= window_flags_created;
  w->class_catalog = state->class_catalog;
  w->class_entry = state->class_entry;
  str_copy_pad(state->window_name, std::clamp<int>(state->window_name_length, 0, 8), w->name,
               sizeof w->name);
  std::memcpy(w->class_type, state->class_type, sizeof w->class_type);
  // A class type the host rejects is replaced by the editor's own, so a bad value in the state
  // does not reach the window.
  if (host_lib_name_check(w->class_type, 1, 0) != 0)
    std::memcpy(w->class_type, class_type, sizeof w->class_type);
  std::memcpy(w->frame_library, "QELHELP ", sizeof w->frame_library);
  w->frame_catalog = name_of("RSKACT");
  w->frame_entry = name_of("BLDACT");

  host_win_part* p = host_disp_op8(w, 4, 0, 0);
  if (p != nullptr) p->flags |= part_flags_created;

  // Kept before the resize, which overwrites the window's rows and columns. With 40 rows the
  // window is asked to take 20, and geometry then reads back the size it really got.
  const int32_t screen_rows = w->rows;
  const int32_t screen_columns = w->columns;
  host_win_resize(w, 1, 1, acte_window_rows(screen_rows), screen_columns);
  geometry[0] = screen_rows;
  geometry[1] = screen_columns;
  geometry[2] = w->rows;
  geometry[3] = w->columns;
  host_text_attach(text, w);
  *window = w;
  *part = p;
  return 0;
}

// The record must come in zeroed. If the third list fails, acte_rec_free deletes the first two and
// skips the rest because their ids are still 0.
int32_t acte_rec_init(slist_ctx* ctx, const acte_state* state, acte_rec* rec) {
  struct Made {
    SLIST** list;
    int32_t* id;
  };
  const Made lists[] = {{&rec->action, &rec->action_id},
                        {&rec->varlist, &rec->varlist_id},
                        {&rec->names, &rec->names_id},
                        {&rec->allvars, &rec->allvars_id},
                        {&rec->share, &rec->share_id}};
  for (const Made& m : lists) {
    *m.id = host_slist_create(m.list, ctx, list_size_hint);
    if (*m.id == 0 || *m.list == nullptr) {
      *m.id = 0;
      *m.list = nullptr;
      acte_rec_free(ctx, rec);
      msg_put(nullptr, table_acte, msg_lists_not_made);
      acte_message_line(nullptr, ctx, msg_lists_not_made);
      return acte_failed;
    }
  }
  // The counted text points at the record's own buffer, so a copied record would still refer to
  // the original's characters.
  rec->kind = {static_cast<uint16_t>(kind_capacity), 0, rec->kind_text};
  // Starts as not built, so the first save or end tries a build even when the text was not
  // changed.
  rec->not_built = 1;
  rec->mode = state->mode;
  std::memcpy(rec->target_libref, state->libref, sizeof rec->target_libref);
  rec->target_catalog = state->catalog;
  rec->target_entry = state->entry;
  std::memcpy(rec->target_type, state->type, sizeof rec->target_type);
  // The state's name serves twice: its first 32 characters, trimmed, become the action's name, and
  // the whole of it the description. A length of 40 gives a name of at most 32 and a description
  // of 40.
  const int32_t given = std::clamp<int32_t>(state->name_length, 0, 256);
  const int32_t name = str_trimlen(state->name, std::min<int32_t>(given, 32));
  rec->name.length = static_cast<int16_t>(name);
  str_copy_pad(state->name, name, rec->name.name, sizeof rec->name.name);
  rec->desc_length = static_cast<int16_t>(given);
  std::memcpy(rec->desc, state->name, sizeof rec->desc);
  return 0;
}

int32_t acte_rec_free(slist_ctx* ctx, acte_rec* rec) {
  struct Held {
    SLIST** list;
    int32_t* id;
  };
  const Held lists[] = {{&rec->action, &rec->action_id},
                        {&rec->varlist, &rec->varlist_id},
                        {&rec->names, &rec->names_id},
                        {&rec->allvars, &rec->allvars_id},
                        {&rec->share, &rec->share_id}};
  for (const Held& h : lists) {
    // A zero id marks a list that was not made or is already gone, so calling this twice does no
    // harm. Deletion takes the sublists too, such as the variable groups.
    if (*h.id != 0) host_slist_delete_id(*h.id, slist_with_sublists, ctx);
    *h.id = 0;
    *h.list = nullptr;
  }
  return 0;
}

void acte_set_title(const int32_t* selector, host_win_rec* window, const name32* name) {
  if (window == nullptr || window->title == nullptr) return;
  // A missing name counts as length 0 and gets the title for an unnamed action.
  const int32_t length = name != nullptr ? std::clamp<int32_t>(name->length, 0, 32) : 0;
  constexpr int32_t room = host_win_title_size - 1;
  const int32_t n =
      length <= 0 ? msg_format(selector, window->title, room, table_acte, msg_title_unnamed)
                  : msg_format(selector, window->title, room, table_acte, msg_title_named, length,
                               name->name);
  window->title[std::clamp<int32_t>(n, 0, room)] = '\0';
  window->flags |= window_flags_retitled;
  if (window->part != nullptr) window->part->flags |= part_flags_retitled;
}

}  // extern "C"
