// Statuses of the host and the modules, from the one table host_statuses.def:
// a named constant per status, and the text every printer of a status gives
// (narrow for the log, UTF-16 for the host status object).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

extern "C" {

#define HOST_STATUS(name, code, text) inline constexpr int32_t name = static_cast<int32_t>(code);
#include "abi/host_statuses.def"
#undef HOST_STATUS

}  // extern "C"

namespace qel {

// One row of the status table.
struct host_status_row {
  int32_t code;
  const char* name;
  const char* text;
  const char16_t* text16;  // the same text in UTF-16
};

inline constexpr host_status_row host_status_table[] = {
#define HOST_STATUS(name, code, text) {static_cast<int32_t>(code), #name, text, u"" text},
#include "abi/host_statuses.def"
#undef HOST_STATUS
};

// The row of a status, or null for a code not in the table.
constexpr const host_status_row* host_status_find(int32_t code) {
  for (const host_status_row& row : host_status_table)
    if (row.code == code) return &row;
  return nullptr;
}

// The text of a status: the table's, else "Status 0xXXXXXXXX.".
inline std::string host_status_text(int32_t code) {
  if (const host_status_row* row = host_status_find(code)) return row->text;
  char text[32];
  std::snprintf(text, sizeof text, "Status 0x%08X.", static_cast<uint32_t>(code));
  return text;
}

// The same text in UTF-16, for the host status object.
inline std::u16string host_status_text16(int32_t code) {
  if (const host_status_row* row = host_status_find(code)) return row->text16;
  const std::string text = host_status_text(code);  // ASCII
  return std::u16string(text.begin(), text.end());
}

}  // namespace qel
