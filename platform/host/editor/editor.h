// The host's headless text editor: the text objects of vectors 47 and 224, the
// editor windows of vector 32 with their part records, and the command script
// that 63/6 plays in place of a user at a screen. Nothing draws.
//
// The script is a queue of steps. An edit step is applied to the text 63/6
// is given, as the user's typing (refused on a read-only text, with a log
// line); 63/6 applies the edits in front of the first command step and then
// answers that command: a code as it is, or a command word looked up in the
// host's command table (command_table.h), -1 when the table lacks it. A
// word's step publishes the word and its argument as the tokens the list
// context's +1488 leads to (abi/host_editor.h); a code's step publishes empty
// tokens. With no command step left 63/6 answers CANCEL (3030) and says so in
// the host log, so that no editor waits for ever.
//
// The file dialog (8/118) answers from a queue of file answers that the
// script's file steps fill; 224/2 inserts a regular file under the host's
// root into a text, as the user's insert.
//
// 63/22 and 63/54 read the argument of the command 63/6 answered last (a
// code has none): a catalog entry's four names, and the save request of a
// STORE command. Each call is an event of the display manager's log.
//
// The calls a test looks at (text creation, show, command, the window set-up
// calls, 63/4, 63/7, 63/105, 201/33, 114/24, 8/118, 224/2) go to a call
// recorder. Text
// objects and windows alive are counted. One lock guards the tables.
//
// Each window also has a row in the display manager's window table (an
// editor row, its frame the window's class once the caller set it), opened
// by 32/73 and closed by 32/4. The manager is called without the editor's
// lock held.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "abi/host_editor.h"
#include "abi/host_store.h"
#include "platform/host/call_recorder.h"
#include "platform/host/display/display_manager.h"
#include "platform/host/editor/text_object.h"

struct slist_ctx;

namespace qel::platform {

class Host;

// A call the editor received, as tests look at it.
struct EditorCall {
  std::string service;           // "text_new", "show", "command", "cmd_state", ...
  const void* object = nullptr;  // the text or window, when there is one
  std::vector<int64_t> values;   // the call's numbers, in order
  std::string text;              // a name or a message line, trailing blanks dropped;
                                 // 8/118: the filters, ";" between them
};

// A step of the command script. Besides the user's edits and commands, what
// a user does in the frames between two commands: the answer the next run of
// a modal frame gives, items set in an open frame's lists, a frame closed,
// and the file dialog's next answer. A call step runs its callback at its
// turn, outside the editor's lock, with the text 63/6 was given: what a
// driver prints or checks between two steps.
struct ScriptStep {
  enum class Kind { edit, code, word, answer, set, close, file, call };
  Kind kind = Kind::code;
  TextEdit edit;
  int32_t code = 0;
  std::string word;
  std::optional<std::string> argument;  // a text argument of the word
  // answer: the modal frame's entry; set and close: the window's entry (its
  // newest open window) when `window` is 0.
  std::string frame;
  int32_t window = 0;
  FrameAnswer answer;
  std::vector<FrameSetting> settings;
  std::optional<std::string> file;  // file: the path; none: cancel
  int32_t line = 0;                 // where the step came from (a session's line), 0: none
  std::function<void(host_text* text)> call;
};

// How a frame step fared when 63/6 applied it.
struct FrameStepResult {
  int32_t line = 0;
  std::string step;    // "set", "close"
  int32_t status = 0;  // 0, or the display manager's status
  std::string why;     // for a status: what was refused
};

class Editor {
 public:
  explicit Editor(Host& host);
  ~Editor();
  Editor(const Editor&) = delete;
  Editor& operator=(const Editor&) = delete;

  // --- What a test sets up --------------------------------------------------
  // The screen new windows take their size from (24 by 80 unless set).
  void set_screen(int32_t rows, int32_t columns);
  // The seed 30/253's record holds.
  void set_seed(int16_t seed);
  // Where 63/6 publishes the command tokens; null: the host's routine context.
  void set_command_context(slist_ctx* ctx);

  // --- The script -----------------------------------------------------------
  void queue_edit(TextEdit edit);
  void queue_code(int32_t code);
  void queue_command(std::string word, std::optional<std::string> argument = std::nullopt);
  // The frame steps: applied by 63/6 in order with the edits, before the
  // command that follows them.
  void queue_step(ScriptStep step);
  std::size_t queued() const;
  // The line of the command 63/6 answered last (0 when it had none).
  int32_t command_line() const;
  // The frame steps that could not be applied, since the last take.
  std::vector<FrameStepResult> take_refused_frame_steps();
  // The file dialog's queued answers (8/118 takes the first): a path, or
  // none for a cancel.
  std::optional<std::optional<std::string>> take_file_answer();
  std::size_t queued_file_answers() const;
  // Edits refused so far (read-only text, no such line, no such text).
  uint64_t refused_edits() const;

  // --- What a test reads ----------------------------------------------------
  std::size_t live_texts() const;
  std::size_t live_windows() const;
  // A copy of a text's lines and state; nothing for a text that is not alive.
  struct TextView {
    std::vector<std::string> lines;
    bool changed = false;
    bool read_only = false;
    int32_t seed = 0;
    int32_t flags = 0;
    host_win_rec* window = nullptr;
  };
  std::optional<TextView> text(const host_text* text) const;
  // Whether 201/33 last enabled a command in a window; nothing when never set.
  std::optional<bool> command_enabled(const host_win_rec* window, int32_t code) const;
  // Ends of passes (63/4).
  uint64_t passes() const;
  // Called at each end of pass (63/4), outside the editor's lock; none: nothing.
  void set_pass_hook(std::function<void()> hook);
  CallRecorder<EditorCall>& calls() { return calls_; }

  // --- The services ---------------------------------------------------------
  host_text* text_new(const host_text_create_rec* record);
  int32_t text_free(host_text* text);
  int32_t text_attach(host_text* text, host_win_rec* window);
  int32_t text_rewind(host_text* text, int32_t position);
  int32_t text_add_line(host_text* text, const char* chars, int32_t length);
  int32_t text_next_line(host_text* text, const char** chars, int32_t* reserved, int32_t* length);
  int32_t text_line_count(host_text* text);
  int32_t text_delete_lines(host_text* text);
  int32_t text_show(host_text* text);
  int32_t text_command(host_text* text, const int32_t* code);
  int32_t edit_readonly(host_text* text, int32_t on);
  int32_t edit_modified(host_text* text, int32_t mode);
  // 224/2: the lines of a regular file of at most include_limit bytes, with
  // no NUL byte, under the host's root, appended to the text.
  static constexpr std::size_t include_limit = std::size_t{16} << 20;
  int32_t edit_include(host_text* text, const char* path, int32_t length);
  // 8/118: the next file answer as the host's path text.
  int32_t dlg_file_select(host_win_rec* window, host_file_choice* result,
                          const host_file_filters* filters, int32_t mode);

  int32_t win_new(host_win_rec** window, int32_t flags, const char* title);
  int32_t win_free(host_win_rec* window);
  int32_t win_area_add(host_win_rec* window, int32_t top, int32_t left, int32_t bottom,
                       int32_t right, int32_t flags);
  int32_t win_resize(host_win_rec* window, int32_t top, int32_t left, int32_t rows,
                     int32_t columns);
  int32_t win_op49(host_win_rec* window);
  int32_t win_op71(void* catalog, int32_t display, const name32* name, void* area);
  host_win_part* disp_part(host_win_rec* window, int32_t kind);
  int32_t disp_pass_end();
  int32_t disp_teardown(host_win_rec* window, host_win_part* part);
  int32_t disp_next_command(host_win_rec* window, host_text* text);
  int32_t disp_op105(slist_ctx* ctx);
  int32_t cmd_state(host_win_rec* window, int32_t code, int32_t enabled);
  int32_t v114_op24(const char* message, int32_t code);
  // 63/22: the current command's argument LIBREF.CATALOG.ENTRY[.TYPE] as
  // four counted names, upper case; a missing level empty.
  int32_t disp_op22(name32* libref, name32* catalog, name32* entry, name32* type, int32_t reserved);
  // 63/54: the current command's argument
  // [ENTRY[.TYPE]] [TO LIBREF.CATALOG.ENTRY[.TYPE]] [APPEND] [RENEW] as a save
  // request: 1 with RENEW, else 0; a status and why in the message line (the
  // request as it was) when it cannot be read.
  int32_t disp_op54(host_save_request* request, int32_t mode, char* message);
  // The message line 63/54 writes into: this many bytes, its NUL among them.
  static constexpr std::size_t message_line_size = 200;
  host_text_seed_rec* seed_record() { return &seed_; }

 private:
  struct Window {
    host_win_rec rec{};
    host_win_part part{};
    char title[host_win_title_size]{};
    TextObject* text = nullptr;
    std::map<int32_t, bool> commands;
    int32_t areas = 0;
    int32_t row = 0;           // its id in the display manager's window table
    std::string window_class;  // CATALOG.ENTRY.TYPE as last told to the manager
  };
  template <class F>
  int32_t on_text(const host_text* text, F&& body);
  TextObject* text_locked(const host_text* text) const;
  Window* window_locked(const host_win_rec* window) const;
  void publish_locked(const std::string& word, const std::optional<std::string>& argument);
  // Tells the display manager the window's class when the caller set or
  // changed it since (called without the lock).
  void note_class(const host_win_rec* window);
  void log(std::string line);

  Host& host_;
  mutable std::mutex mutex_;
  std::map<const void*, std::unique_ptr<TextObject>> texts_;
  std::map<const void*, std::unique_ptr<Window>> windows_;
  void apply_frame_step(ScriptStep& step);

  std::deque<ScriptStep> script_;
  std::deque<std::optional<std::string>> file_answers_;
  std::vector<FrameStepResult> refused_frame_steps_;
  int32_t command_line_ = 0;
  uint64_t refused_ = 0;
  uint64_t passes_ = 0;
  std::function<void()> pass_hook_;
  int32_t screen_rows_ = 24;
  int32_t screen_columns_ = 80;
  host_text_seed_rec seed_{};
  slist_ctx* command_context_ = nullptr;
  // The current command's tokens, what a list context's +1488 leads to.
  std::string word_text_;
  std::string argument_text_;
  // The argument of the command 63/6 answered last, as 63/22 and 63/54 read it.
  std::optional<std::string> current_argument_;
  host_cmd_token word_{};
  host_cmd_token argument_{};
  host_cmd_token* word_cell_ = &word_;
  host_cmd_token* argument_cell_ = &argument_;
  host_cmd_tokens tokens_{&word_cell_, &argument_cell_};
  CallRecorder<EditorCall> calls_;
};

// Attaches the editor to the host and serves vectors 47, 224 and 32, 63/4, 6,
// 7, 8, 22, 54 and 105, 8/118, 201/33, 114/24, 30/253 and the parser statistics
// (139/17).
void install_host_editor(Host& host);

}  // namespace qel::platform
