// Fuzz target for the session files of qelhost routine --session: any bytes,
// read by read_session (reading only; nothing is queued or called). Besides
// the sanitizers it checks that
// - a file is either steps or the number of the first line that is no step
//   with its reason, never both;
// - the steps come in the order of their lines, each within the file;
// - each step holds what its kind promises: line numbers from 1, a delete
//   range in order and within its limit, a window number from 1 or a frame
//   entry's name, an answer that can be queued, a command word's code the
//   command table's;
// - each step, read again from its line as written, is the same step.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "platform/host/editor/command_table.h"
#include "tools/qelhost/session_file.h"

namespace {

using qel::fuzz::fail;
using qelhost::SessionStep;

bool same_step(const SessionStep& a, const SessionStep& b) {
  if (a.kind != b.kind || a.text != b.text || a.first != b.first || a.last != b.last ||
      a.code != b.code || a.argument != b.argument || a.window != b.window ||
      a.cancel != b.cancel || a.settings.size() != b.settings.size())
    return false;
  for (std::size_t k = 0; k < a.settings.size(); ++k) {
    const qelhost::FrameSettingWord& x = a.settings[k];
    const qelhost::FrameSettingWord& y = b.settings[k];
    if (x.path != y.path || x.kind != y.kind || x.text != y.text) return false;
  }
  return true;
}

void check_step(const SessionStep& s, const std::string& context) {
  using Kind = SessionStep::Kind;
  switch (s.kind) {
    case Kind::line:
      if (s.first < 1) fail("a line step's N is below 1", context);
      break;
    case Kind::remove:
      if (s.first < 1 || s.last < s.first || s.last - s.first >= qelhost::session_delete_most)
        fail("a delete step's range is out of order or too long", context);
      break;
    case Kind::cmd:
      if (s.text.empty() ? s.argument.has_value()
                         : s.code != qel::platform::editor_command_code(s.text))
        fail("a cmd step's code or argument is not what its word gives", context);
      break;
    case Kind::answer:
      if (s.settings.empty() || !qelhost::frame_entry_name(s.text) ||
          !qelhost::answer_problem(s.settings).empty())
        fail("an answer step cannot be queued", context);
      break;
    case Kind::set:
    case Kind::close:
      if ((s.window < 1 && !qelhost::frame_entry_name(s.text)) ||
          (s.kind == Kind::set && s.settings.empty()))
        fail("a set or close step names no window", context);
      break;
    default: break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const qelhost::SessionFile file = qelhost::read_session(text);
  const std::string input(text);
  if ((file.error_line == 0) != file.error.empty() || (file.error_line != 0 && !file.steps.empty()))
    fail("a session file read as both steps and a bad line, or neither", input);
  std::size_t lines = 1;
  for (char c : text) lines += c == '\n' ? 1 : 0;
  if (file.error_line < 0 || static_cast<std::size_t>(file.error_line) > lines)
    fail("the bad line is not a line of the file", input);
  int last = 0;
  for (const SessionStep& s : file.steps) {
    if (s.line <= last || static_cast<std::size_t>(s.line) > lines)
      fail("the steps' lines are out of order or outside the file", input);
    last = s.line;
    check_step(s, input);
    const qelhost::SessionFile again = qelhost::read_session(s.written);
    if (again.steps.size() != 1 || !same_step(again.steps[0], s))
      fail("a step read again from its line is another step", s.written);
  }
  return 0;
}
