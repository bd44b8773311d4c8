// The status table and the printers of a status: every status has a text and
// a code of its own, and the host's printers (30/130, 0/132, the host status
// object) all give the table's text, with "Status 0xXXXXXXXX." for a code not
// in it.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "abi/host_statuses.h"
#include "platform/engine/engine_status.h"
#include "platform/host/host.h"
#include "src/runtime/host_services.h"
#include "tests/support/host_fixture.h"

namespace {

using qel::host_status_row;
using qel::host_status_table;

TEST(HostStatusTable, EveryStatusHasATextAndACodeAndNameOfItsOwn) {
  std::map<uint32_t, const char*> by_code;
  std::map<std::string, uint32_t> by_name;
  for (const host_status_row& row : host_status_table) {
    const uint32_t code = static_cast<uint32_t>(row.code);
    SCOPED_TRACE(row.name);
    EXPECT_NE(row.text, nullptr);
    EXPECT_NE(std::string(row.text), "");
    EXPECT_EQ(std::string(row.text).back(), '.');
    // The UTF-16 form is the same text.
    const std::string narrow(row.text);
    EXPECT_EQ(std::u16string(row.text16), std::u16string(narrow.begin(), narrow.end()));
    // A failure: negative as int32.
    EXPECT_LT(row.code, 0);
    const auto [code_at, code_new] = by_code.emplace(code, row.name);
    EXPECT_TRUE(code_new) << std::hex << code << " is also " << code_at->second;
    const auto [name_at, name_new] = by_name.emplace(row.name, code);
    EXPECT_TRUE(name_new) << "also " << std::hex << name_at->second;
  }
  EXPECT_EQ(by_code.size(), std::size(host_status_table));
}

TEST(HostStatusTable, LookupGivesTheRowsTextOrTheCode) {
  struct Case {
    uint32_t code;
    const char* text;
  };
  const Case cases[] = {
      {0x8000305bu, "The component engine request failed."},
      {0x80001006u, "The path does not exist."},
      {0xc003c841u, "The service could not be started."},
      {0x12345678u, "Status 0x12345678."},
      {0x8000abcdu, "Status 0x8000ABCD."},
      {0u, "Status 0x00000000."},
  };
  for (const Case& c : cases) {
    const int32_t code = static_cast<int32_t>(c.code);
    const std::string text(c.text);
    EXPECT_EQ(qel::host_status_text(code), text) << std::hex << c.code;
    EXPECT_EQ(qel::host_status_text16(code), std::u16string(text.begin(), text.end()))
        << std::hex << c.code;
  }
}

// Operation 6 of the status object: the text of a code without insertions.
std::u16string status_object_text(host_status_obj* status, int32_t code, ...) {
  va_list args;
  va_start(args, code);
  char16_t buffer[256];
  int64_t length = -1;
  const int32_t rc = status->text(status, code, buffer, std::size(buffer), &length, args);
  va_end(args);
  EXPECT_EQ(rc, 0);
  return length < 0 ? std::u16string() : std::u16string(buffer, static_cast<std::size_t>(length));
}

// Operation 7 of the status object at the error level.
void status_object_raise(host_status_obj* status, int32_t code, ...) {
  va_list args;
  va_start(args, code);
  status->raise(status, 4, code, args);
  va_end(args);
}

class StatusPrinters : public qel::test::HostFixture {
 protected:
  // What each printer gives for a code: 30/130 and 0/132 as log lines, the
  // status object as its text and as a raised error line.
  struct Printed {
    std::string rc_print, rc_report, object_text, object_raise;
  };
  Printed print(int32_t code) {
    Printed printed;
    host.log().clear();
    host_util_rc_print(nullptr, code);
    host_kernel_rc_report(code);
    const std::u16string text = status_object_text(host.status().object(), code);
    printed.object_text.assign(text.begin(), text.end());  // the table's texts are ASCII
    status_object_raise(host.status().object(), code);
    const std::vector<std::string> lines = host.log().lines();
    EXPECT_EQ(lines.size(), 3u) << std::hex << code;
    if (lines.size() == 3) {
      printed.rc_print = lines[0];
      printed.rc_report = lines[1];
      printed.object_raise = lines[2];
    }
    return printed;
  }
  void expect_prints(int32_t code, const std::string& text) {
    const Printed printed = print(code);
    EXPECT_EQ(printed.rc_print, text) << "30/130 " << std::hex << code;
    EXPECT_EQ(printed.rc_report, text) << "0/132 " << std::hex << code;
    EXPECT_EQ(printed.object_text, text) << "status object " << std::hex << code;
    EXPECT_EQ(printed.object_raise, "ERROR: " + text) << "status object " << std::hex << code;
  }
};

TEST_F(StatusPrinters, AnEngineStatusPrintsItsTextEverywhere) {
  ASSERT_TRUE(host.provides(30, 130));
  ASSERT_TRUE(host.provides(0, 132));
  expect_prints(qel::platform::engine_request_failed, "The component engine request failed.");
}

TEST_F(StatusPrinters, EveryStatusPrintsItsRowsTextAndAnUnknownCodeItsNumber) {
  for (const host_status_row& row : host_status_table) expect_prints(row.code, row.text);
  expect_prints(static_cast<int32_t>(0x8000abcdu), "Status 0x8000ABCD.");
  expect_prints(0x7fe002, "Status 0x007FE002.");
}

}  // namespace
