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

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host/display/display_manager.h"
#include "tools/qelhost/frame_setting.h"
#include "tools/qelhost/qelhost.h"
#include "tools/qelhost/script_line.h"
#include "tools/qelhost/window_calls.h"

namespace qelhost {

// The values of setting words in order: a @FILE's list read from the file
// (a relative name from `base`) into a new list of `ctx`, its id added to
// `made` (a queued answer copies the list only when its frame runs: the
// caller deletes them at its end). The reason when a file cannot be read.
std::string frame_setting_values(qel::platform::Host& host, host_pool* pool, slist_ctx* ctx,
                                 const std::filesystem::path& base,
                                 const std::vector<FrameSettingWord>& words,
                                 std::vector<qel::platform::FrameSetting>& settings,
                                 std::vector<int32_t>& made);

// The lines of one module script, run on one session of window methods.
// Each line answers why it failed, empty when it did not; what it does is
// printed. The lists of @FILE values live as long as this object, since a
// queued answer copies its list only when its frame runs.
class WindowScript {
 public:
  WindowScript(qel::platform::Host& host, WindowSession& session,
               const std::filesystem::path& script_dir, const std::string& module);
  ~WindowScript();
  WindowScript(const WindowScript&) = delete;
  WindowScript& operator=(const WindowScript&) = delete;

  std::string run(const NumberedLine& line);

 private:
  int32_t window_of(const ScriptWord& word, std::string& why);
  std::string settings_of(const ScriptLine& line, std::vector<FrameSettingWord>& words,
                          std::vector<qel::platform::FrameSetting>& settings);
  std::string close(const ScriptLine& line);
  std::string answer(const ScriptLine& line);
  std::string set(const ScriptLine& line);
  std::string method(const NumberedLine& line);

  qel::platform::Host& host_;
  WindowSession& session_;
  qel::platform::DisplayManager& displays_;
  const std::filesystem::path script_dir_;
  const std::string module_;
  std::vector<int32_t> value_lists_;
};

// Runs the lines of a module script (the module line taken out); the exit
// status, as run's. With --svg the windows are drawn after each line
// (svg_recorder.h), the directory made ready before the host starts.
int run_window_script(const Options& options, const std::string& script,
                      const std::filesystem::path& script_dir, const std::string& module,
                      int module_line, const std::vector<NumberedLine>& lines, bool stop_on_error);

}  // namespace qelhost
