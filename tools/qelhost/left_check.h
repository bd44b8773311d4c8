// What a command of qelhost leaves live when it ends: the host's blocks and
// pools, host lists, the store's handles, kernel connections, the engine's
// references and objects, and windows and texts. With --check-left each
// command's host counts them when the command is done (after everything the
// command made is gone, before the host itself goes), against the counts the
// host had once started, and the command fails when anything is left.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/boot/assembled_host.h"

namespace qelhost {

// One kind of thing that can be left live, and how many there are.
struct LiveCount {
  std::string what;  // singular: "host block", "kernel connection", ...
  uint64_t count = 0;
};

// The counts of every kind, in a fixed order.
std::vector<LiveCount> live_counts(qel::platform::Host& host);

// What grew between two takes of live_counts, as "2 host blocks, 1 kernel
// connection"; empty when nothing did.
std::string left_text(const std::vector<LiveCount>& before, const std::vector<LiveCount>& after);

// The host every command runs on: with the check on (set_check_left), it
// takes the counts when start_host has set it up and again at its end, and
// tells what is left on standard error.
class CommandHost : public qel::platform::AssembledHost {
 public:
  CommandHost() = default;
  ~CommandHost();
  // The counts the end is compared with: taken by start_host.
  void take_baseline();

  // Set by --check-left for every host of the process.
  static void set_check_left(bool on);
  // Whether a host of this process ended with something left.
  static bool something_left();

 private:
  std::vector<LiveCount> baseline_;
  bool have_baseline_ = false;
};

}  // namespace qelhost
