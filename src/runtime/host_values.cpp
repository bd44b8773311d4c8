/*
 * Both helpers read the host object afresh on each call, but only host_missing tolerates its
 * absence; host_upcase_name needs it set whenever there is text to convert.
 */
#include "src/runtime/host_values.h"

#include <limits>

#include "abi/host_object.h"
#include "src/runtime/host_services.h"
#include "src/runtime/module_entry.h"

namespace qel::runtime {

double host_missing() {
  const host_object* host = mcn_host_object;
  if (host != nullptr && host->host_missing_value != nullptr)
    return host->host_missing_value->missing;
  return std::numeric_limits<double>::quiet_NaN();
}

void host_upcase_name(char* text, int32_t length) {
  if (text == nullptr || length <= 0) return;
  const host_dbcs_rec* dbcs = mcn_host_object->host_dbcs_flag;
  if (dbcs != nullptr && dbcs->dbcs != 0) {
    host_kernel_upcase(text, length);
    return;
  }
  const uint8_t* table = mcn_host_object->host_upcase_table;
  // The unsigned cast keeps the index within 0 to 255: byte 0xE9 selects entry 233, not -23.
  for (int32_t i = 0; i < length; ++i)
    text[i] = static_cast<char>(table[static_cast<uint8_t>(text[i])]);
}

}  // namespace qel::runtime
