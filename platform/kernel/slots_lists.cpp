// The kernel slots of the list requests.
#include "platform/kernel/slots_lists.h"

#include <algorithm>
#include <cstddef>

#include "platform/kernel/connection.h"

namespace qel::kernel {

// Answers a report type's name straight from the packed table; `out` is emptied first, so a
// refusal leaves an empty name in it.
int32_t reporttype_name(rskcon* c, void* table, int32_t code, counted_str* out) {
  if (out != nullptr) *out = {0, 0, ""};
  if (out == nullptr || table == nullptr || Kernel::get().find(c) == nullptr) return 1;
  const rsk_options* o = c->options;
  if (o == nullptr || o->report_type_width < 0 || code < 1 || code > o->report_type_count) return 1;
  // With width 10 an entry takes 11 bytes, so code 3 starts at byte 22.
  const std::size_t entry_size = static_cast<std::size_t>(o->report_type_width) + 1;
  const auto* entry =
      static_cast<const uint8_t*>(table) + static_cast<std::size_t>(code - 1) * entry_size;
  // A length byte beyond the width is cut to it, keeping the name inside its entry.
  const auto n = static_cast<uint16_t>(
      std::min<std::size_t>(entry[0], static_cast<std::size_t>(o->report_type_width)));
  *out = {n, n, reinterpret_cast<const char*>(entry + 1)};
  return 0;
}

}  // namespace qel::kernel
