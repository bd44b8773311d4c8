// The session files of `qelhost routine --session`: what a user does in the
// action editor, one step a line, read whole before the routine is called.
// Words are split as `qelhost run` splits them (script_line.h); # comment
// lines and blank lines hold no step. A step is one of
//   type TEXT                  a line appended to the text
//   line N TEXT                line N replaced by TEXT
//   delete N [M]               lines N to M (N alone: line N) deleted
//   cmd CODE|WORD [ARG...]     a command: a number is that code; a word goes
//                              as the user types it (the command table gives
//                              its code, -1 for a word it lacks), the words
//                              after it, joined by one blank, its argument
//   answer ENTRY PATH=VALUE... what the next run of modal frame ENTRY writes
//   set ID|ENTRY PATH=VALUE... items of an open window's lists set
//   close ID|ENTRY             an open window closed by the user
//   file PATH | file cancel    the file dialog's next answer
//   windows                    the window table and each open window's lists
//   show                       the editor's text
//   qelbld answer N            the build step's next answer (N from 0)
//   qelbld fail-load           the next load of the build step fails
// TEXT is the rest of the line after the step word (after N for line),
// blanks around it left out; a TEXT that begins with a double quote is one
// quoted word, as run quotes, which keeps blanks at its ends. PATH=VALUE is
// as the module scripts of run take it (frame_setting.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/qelhost/frame_setting.h"

namespace qelhost {

struct SessionStep {
  enum class Kind { type, line, remove, cmd, answer, set, close, file, windows, show, qelbld };
  Kind kind = Kind::show;
  int line = 0;         // its line in the file, from 1
  std::string written;  // the line as written, blanks at its ends left out
  // type, line: the text; cmd: the word (empty for a code); answer: the
  // frame entry; set, close: the entry when `window` is 0; file: the path;
  // qelbld: "answer" or "fail-load".
  std::string text;
  int32_t first = 0;                       // line: N; delete: N
  int32_t last = 0;                        // delete: M
  int32_t code = 0;                        // cmd: the code (the table's for a word); qelbld: N
  std::optional<std::string> argument;     // cmd: the argument text
  int32_t window = 0;                      // set, close: the window's number
  std::vector<FrameSettingWord> settings;  // answer, set
  bool cancel = false;                     // file cancel
};

struct SessionFile {
  std::vector<SessionStep> steps;
  // The first line that holds no step: its number (0: none) and why.
  int error_line = 0;
  std::string error;
};

// The most lines one delete step takes.
inline constexpr int32_t session_delete_most = 100000;

// The steps of a session file's text; reading only.
SessionFile read_session(std::string_view text);

}  // namespace qelhost
