// A fault sweep: a scenario run again and again, run n with the n-th
// allocation attempt failing (n = 1, 2, ...), until a run meets no failure.
// Every allocation the scenario makes thus fails once, where it is made, and
// the test checks what each failure leaves behind. The plan is the host's
// (its allocator and pools) or a kernel connection's allocator: anything that
// fails its n-th attempt from `fail_nth(n)` on and clears with `fail_nth(0)`.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>

#include "platform/host/memory/host_memory.h"

namespace qel::test {

// Runs scenario(n, failed) for n = 1, 2, ... while n < limit, the fault plan
// failing the n-th allocation attempt from the start of the run; the plan is
// cleared after every run (a scenario may clear it earlier itself). The
// scenario sets `failed` (false at the start of each run) when a call met the
// failure. True as soon as a run ends with `failed` still false: the scenario
// ran to its end. False when no run did below the limit, or when a fatal
// failure of the test (an ASSERT in the scenario) stopped the sweep.
template <typename Plan, typename Scenario>
bool sweep_faults(Plan& faults, uint64_t limit, Scenario&& scenario) {
  for (uint64_t n = 1; n < limit; ++n) {
    bool failed = false;
    faults.fail_nth(n);
    scenario(n, failed);
    faults.fail_nth(0);
    if (testing::Test::HasFatalFailure()) return false;
    if (!failed) return true;
  }
  return false;
}

}  // namespace qel::test
