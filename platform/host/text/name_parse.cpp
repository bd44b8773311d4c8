// The parse of multi-level names and the check of one name.
#include "platform/host/text/name_parse.h"

#include <cstdarg>
#include <cstring>
#include <string_view>
#include <vector>

#include "abi/host_services.h"
#include "abi/host_statuses.h"
#include "abi/host_store.h"
#include "abi/text_length.h"
#include "platform/host/files/member_names.h"
#include "platform/host/host.h"

namespace qel::platform {
namespace {

// The levels of a name, or none when it is not a name of at most `most` levels.
bool split_levels(std::string_view name, int32_t most, std::vector<std::string_view>* levels) {
  while (!name.empty() && name.front() == ' ') name.remove_prefix(1);
  while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
  // A text of blanks alone ends up here too, and `levels` is still empty.
  if (name.empty()) return false;
  for (;;) {
    // For "LIB.CAT" the first pass finds the stop at 3 and takes "LIB"; the second finds none, so
    // substr runs to the end and takes "CAT".
    const std::size_t dot = name.find('.');
    const std::string_view level = name.substr(0, dot);
    // Bounding the level by the record's name field also keeps the later copy into that field
    // within its size.
    if (!host_name_valid(level, sizeof(name32::name))) return false;
    // Tested before the push: with `most` 2, two levels pass and a third fails. Levels already
    // pushed stay in the vector, so a caller must ignore it on false.
    if (static_cast<int32_t>(levels->size()) == most) return false;
    levels->push_back(level);
    if (dot == std::string_view::npos) return true;
    name.remove_prefix(dot + 1);
  }
}

int32_t host_util_name_parse(int64_t mode, const char* text, int32_t length, int32_t* levels,
                             int32_t records, ...) {
  (void)mode;  // 4 or 0: the same parse
  // Zeroed before the checks, so every refusal below reports no levels.
  if (levels != nullptr) *levels = 0;
  // Must precede the reading of the arguments, since `parts` has a fixed number of slots.
  if (records < 1 || records > host_name_parse_max_records) return host_name_unparsed;
  name32* parts[host_name_parse_max_records] = {};
  va_list args;
  va_start(args, records);
  for (int32_t i = 0; i < records; ++i) parts[i] = va_arg(args, name32*);
  va_end(args);
  // The pointers are all checked before a record is written, so a null in the last place leaves
  // the earlier records untouched.
  for (int32_t i = 0; i < records; ++i)
    if (parts[i] == nullptr) return host_name_unparsed;
  // The views point into the caller's text; nothing is copied until the records are filled.
  std::vector<std::string_view> found;
  const std::string_view name(text != nullptr ? text : "",
                              static_cast<std::size_t>(text_length(text, length)));
  if (!split_levels(name, records, &found)) return host_name_unparsed;
  for (int32_t i = 0; i < records; ++i) {
    // "LIB.CAT" with three records gives record 2 an empty level: all blanks, length 0.
    const std::string_view level = i < static_cast<int32_t>(found.size()) ? found[i] : "";
    // The blanks go in first because the copy covers just the level's own characters and adds no
    // NUL.
    std::memset(parts[i]->name, ' ', sizeof parts[i]->name);
    std::memcpy(parts[i]->name, level.data(), level.size());
    parts[i]->length = static_cast<int16_t>(level.size());
  }
  if (levels != nullptr) *levels = static_cast<int32_t>(found.size());
  return 0;
}

// Unlike the parse, this trims trailing blanks only and does not split at stops; the rest goes to
// the name check as one piece.
int32_t host_util_name_check(void* reserved, const char* name, int32_t length) {
  (void)reserved;
  std::string_view text(name != nullptr ? name : "",
                        static_cast<std::size_t>(text_length(name, length)));
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return host_name_valid(text, sizeof(name32::name)) ? 0 : host_name_invalid;
}

}  // namespace

void install_name_parse(Host& host) {
  QEL_SERVE(host, "host/text/name_parse", host_util_name_parse, host_util_name_check);
}

}  // namespace qel::platform
