// The host's command table: the command words the host's editor knows and the
// codes it gives for them. A word it lacks reaches the editor as -1 with the
// word (63/6). Later editors add their words here.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/host/text/ascii_case.h"

namespace qel::platform {

struct EditorCommand {
  std::string_view word;
  int32_t code;
};

inline constexpr EditorCommand editor_commands[] = {
    {"END", 3001},   {"COPY", 3007},     {"SAVE", 3008},    {"RETURN", 3029}, {"CANCEL", 3030},
    {"STORE", 3045}, {"ENDSTORE", 3047}, {"INCLUDE", 4005}, {"BUILD", 6020},
};

// What a command word that the table lacks gives.
inline constexpr int32_t editor_command_unknown = -1;

// The code of a command word, compared without regard to case and trailing
// blanks; editor_command_unknown when the table lacks it.
constexpr int32_t editor_command_code(std::string_view word) {
  while (!word.empty() && word.back() == ' ') word.remove_suffix(1);
  for (const EditorCommand& c : editor_commands) {
    if (c.word.size() != word.size()) continue;
    bool same = true;
    for (std::size_t i = 0; same && i < word.size(); ++i) same = ascii_upper(word[i]) == c.word[i];
    if (same) return c.code;
  }
  return editor_command_unknown;
}

// What 63/6 answers when the script is empty: CANCEL.
inline constexpr int32_t editor_command_cancel = editor_command_code("CANCEL");
static_assert(editor_command_cancel == 3030);

}  // namespace qel::platform
