// Where the kernel's slots report what went wrong inside them: the running
// host's log.
#include "platform/host/host.h"
#include "platform/kernel/slot.h"

namespace qel::kernel {

void report_slot_escape(unsigned vector, unsigned slot, const char* name, const char* why) {
  platform::Host* host = platform::Host::running();
  if (host == nullptr) return;
  try {
    host->log().write(std::string("kernel slot ") + (vector == 383 ? "C/" : "A/") +
                      std::to_string(slot) + " " + name + " failed: " + why);
  } catch (...) {
  }
}

}  // namespace qel::kernel
