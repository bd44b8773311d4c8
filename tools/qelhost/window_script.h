// The module scripts of qelhost run: a script whose first line is "module
// NAME" (a display module) calls window methods of one object of that
// module, init before its first line and term after its last. A line is
//   METHOD ARG...                 a window method, as qelhost wm takes it
//   windows                       the window table and each open window's view
//   close ID|ENTRY                a user closes window ID, or the newest
//                                 open window of frame ENTRY
//   answer ENTRY PATH=VALUE...    what the next run of the modal frame ENTRY
//                                 writes, in order (RC and RC_MSG last)
//   set ID|ENTRY PATH=VALUE...    a user sets items of an open window's lists
//   lists                         every list read for --list so far
// PATH is item names joined by "/" from the frame's argument list (an
// integer item that holds a list id leads into that list); VALUE is a
// number when it reads as one, else a text; @FILE.xml replaces the items
// of the sublist PATH names by those of a list file beside the script.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "tools/qelhost/qelhost.h"
#include "tools/qelhost/script_line.h"

namespace qelhost {

// One PATH=VALUE of an answer or set line, as written.
struct FrameSettingWord {
  enum class Kind { number, text, file };
  std::string path;
  Kind kind = Kind::text;
  double number = 0;
  std::string text;  // the text as written (also for a number), or the file after @
};

// Reads a PATH=VALUE word; false with the reason.
bool parse_frame_setting(std::string_view word, FrameSettingWord& out, std::string& problem);

// Runs the lines of a module script (the module line taken out); the exit
// status, as run's.
int run_window_script(const Options& options, const std::string& script,
                      const std::filesystem::path& script_dir, const std::string& module,
                      int module_line, const std::vector<NumberedLine>& lines, bool stop_on_error);

}  // namespace qelhost
