// What a user writes into a frame, as the scripts of qelhost give it: a
// frame entry's name, the PATH=VALUE words of an answer or a set line, and
// the answer a modal frame's next run gives (RC and RC_MSG taken out of the
// settings). Reading only: the lists of @FILE values are the caller's to
// read.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/host/display/display_manager.h"

namespace qelhost {

// A frame entry's name: 1 to 32 letters, digits and _, not beginning with a
// digit.
bool frame_entry_name(std::string_view word);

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

// Why the words cannot be a modal frame's answer (RC takes a whole number,
// RC_MSG a text); empty when they can.
std::string answer_problem(const std::vector<FrameSettingWord>& words);

// The answer the words give, `settings` holding their values in the same
// order (answer_problem found nothing): RC and RC_MSG last, the others in
// order.
qel::platform::FrameAnswer frame_answer(const std::vector<FrameSettingWord>& words,
                                        const std::vector<qel::platform::FrameSetting>& settings);

}  // namespace qelhost
