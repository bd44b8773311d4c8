// Test main: a test that reaches a host service the platform does not provide
// fails, unless it declares with ExpectTraps that it means to.
#include <gtest/gtest.h>

#include "platform/host/service_traps.h"
#include "tests/support/expect_traps.h"

namespace {

int g_expected = 0;

void on_trap(unsigned vector, unsigned slot) {
  if (g_expected > 0) return;
  if (vector == qel::platform::sys_trap_vector)
    ADD_FAILURE() << "host system service " << slot << " is not provided";
  else
    ADD_FAILURE() << "host service " << vector << "/" << slot << " is not provided";
}

}  // namespace

namespace qel::test {
ExpectTraps::ExpectTraps() { ++g_expected; }
ExpectTraps::~ExpectTraps() { --g_expected; }
}  // namespace qel::test

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  qel::platform::set_trap_observer(&on_trap);
  return RUN_ALL_TESTS();
}
