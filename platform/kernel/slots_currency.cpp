// The kernel slot of the currency display.
#include "platform/kernel/slots_currency.h"

#include <cctype>

#include "platform/kernel/connection.h"

namespace qel::kernel {

int32_t currency_set_display(rskcon* c, const char* code, int32_t flag) {
  if (code == nullptr || Kernel::get().find(c) == nullptr || c->currencies == nullptr) return 1;
  auto upper = [](char ch) {
    return static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  };
  // Exactly three characters: the caller pads a shorter code with blanks.
  const char want[3] = {upper(code[0]), upper(code[1]), upper(code[2])};
  for (int i = 0; i < c->currencies_count; ++i) {
    rsk_currency& r = c->currencies[i];
    if (upper(r.code[0]) == want[0] && upper(r.code[1]) == want[1] && upper(r.code[2]) == want[2]) {
      r.display = static_cast<uint8_t>(flag);
      return 0;
    }
  }
  return 1;
}

}  // namespace qel::kernel
