// A host with the real qelriskb loaded and one control over a kernel
// connection, for tests of appendage B's slots: the control, its connection
// record and the kernel's Connection behind it, a root of the test's own, the
// status of a slot read and released, and the kernel allocator's live count.
// At the end the control is ended (every status must have been released) and
// the connection must have left no block.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "abi/appendage_b_records.h"
#include "abi/host_services.h"
#include "platform/host/modules/appendages.h"
#include "platform/kernel/call_log.h"
#include "platform/kernel/connection.h"
#include "src/runtime/host_services.h"
#include "tests/support/rooted_host_fixture.h"

namespace qel::test {

// The text of a counted text, empty for none.
inline std::string counted_text(const counted_str* s) {
  return s != nullptr && s->text != nullptr ? std::string(s->text, s->length) : "";
}

// The range rules of the names shape over three objects: each case's start
// and end, and the indexes of the names it gives in the whole walk.
struct NamesRange {
  int32_t start, end;
  std::vector<std::size_t> picks;
};
inline const std::vector<NamesRange>& names_ranges() {
  static const std::vector<NamesRange> cases = {
      {0, 3, {0, 1, 2}}, {2, 5, {2}}, {1, -1, {1, 2}}, {7, -1, {0, 1, 2}}, {-4, 2, {0, 1}},
      {2, 1, {0}},       {3, 3, {}},  {0, 0, {}},      {1, 2, {1}},
  };
  return cases;
}

// What a status of appendage B said, after it went back through slot 4;
// rc -1 for no status.
struct StatusOutcome {
  int32_t rc = -1;
  std::string message;
};
inline StatusOutcome release_status(appb_control* control, appb_status* s) {
  StatusOutcome o;
  if (s == nullptr) return o;
  o.rc = s->rc;
  o.message = counted_text(&s->message);
  EXPECT_EQ(appb_release_status(control, s), 0);
  return o;
}

class RiskApiFixture : public RootedHostFixture {
 protected:
  // `prefix` names the test's root directory.
  explicit RiskApiFixture(std::string prefix) : RootedHostFixture(std::move(prefix)) {}

  void SetUp() override {
    RootedHostFixture::SetUp();
    ASSERT_TRUE(host.part<platform::Appendages>().set_module_dir(QEL_MODULE_DIR));
    ASSERT_EQ(host_kernel_appendage_load(0xE017E, "QELRISKB", 1), 0);
    ASSERT_EQ(appb_stub_init(&control, 1, nullptr, nullptr), 0);
    c = appb_stub_get_connection(control);
    conn = kernel::Kernel::get().find(c);
    ASSERT_NE(conn, nullptr);
  }
  void TearDown() override {
    kernel::SlotFaults::get().clear();
    kernel::CallLog::get().enable(false);
    kernel::CallLog::get().clear();
    if (control != nullptr) {
      EXPECT_EQ(control->active, nullptr) << "a status not released";
      EXPECT_EQ(appb_term(control), 0);
      EXPECT_EQ(kernel::Kernel::get().last_leak(), 0u);
    }
    RootedHostFixture::TearDown();
  }

  uint64_t live() { return conn->allocator().live_blocks(); }

  // What a status said, after it went back through slot 4.
  using Outcome = StatusOutcome;
  Outcome finish(appb_status* s) { return release_status(control, s); }

  appb_control* control = nullptr;
  rskcon* c = nullptr;
  kernel::Connection* conn = nullptr;
};

}  // namespace qel::test
