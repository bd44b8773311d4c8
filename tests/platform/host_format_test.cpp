// The host's format language and the log services that use it.
#include <gtest/gtest.h>

#include <cstdarg>
#include <string>

#include "platform/host/host.h"
#include "platform/host/host_format.h"
#include "src/runtime/host_services.h"
#include "src/runtime/module_entry.h"

namespace {

qel::platform::FormattedText format(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  qel::platform::FormattedText out = qel::platform::host_vformat(fmt, args);
  va_end(args);
  return out;
}

TEST(HostFormat, Conversions) {
  const char name[8] = {'Q', 'E', 'L', 'R', 'S', 'K', ' ', ' '};
  struct Case {
    qel::platform::FormattedText got;
    std::string text;
    int message_class;
  };
  const Case cases[] = {
      {format("No. of elements: %i", 42), "No. of elements: 42", 0},
      {format("%i\t%i", 3, 17), "3\t17", 0},
      {format("%1zMemory error."), "Memory error.", 1},
      {format("%3zcount %li", 1L << 40), "count 1099511627776", 3},
      {format("%zplain"), "plain", 0},
      {format("[%*s]", 3, "abcdef"), "[abc]", 0},
      {format("[%*s]", 0, nullptr), "[]", 0},
      {format("module %8b.", name), "module QELRSK.", 0},
      {format("%s and %s", "one", nullptr), "one and (null)", 0},
      {format("%5.2f|%-4d|%04x|%c", 3.14159, 7, 255u, 'z'), " 3.14|7   |00ff|z", 0},
      {format("%g %e", 0.5, 1e10), "0.5 1.000000e+10", 0},
      {format("100%% done"), "100% done", 0},
      {format("%.*s", 2, "xyz"), "xy", 0},
      {format("%*d", 5, 42), "   42", 0},
      {format("rsofptr: bad return code %li from xyidv2g.", -5L),
       "rsofptr: bad return code -5 from xyidv2g.", 0},
      {format("trailing %"), "trailing %", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.got.text, c.text);
    EXPECT_EQ(c.got.message_class, c.message_class) << c.text;
  }
  EXPECT_EQ(qel::platform::host_log_text({"Memory error.", 1}), "ERROR: Memory error.");
  EXPECT_EQ(qel::platform::host_log_text({"done", 3}), "NOTE: done");
}

TEST(HostBasicServices, LogAndCaseBlindCompare) {
  qel::platform::Host host;
  mcn_store_module_state(host.object(), nullptr);
  host_util_log_msg("%1zMemory error.");
  host_util_log_line("No. of elements: %i", 3);
  const auto lines = host.log().lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "ERROR: Memory error.");
  EXPECT_EQ(lines[1], "No. of elements: 3");

  EXPECT_EQ(host_rtl_memicmp("Status", "STATUS", 6), 0);
  EXPECT_LT(host_rtl_memicmp("abc", "ABD", 3), 0);
  EXPECT_GT(host_rtl_memicmp("abd", "ABC", 3), 0);
  EXPECT_EQ(host_rtl_memicmp("abX", "ABy", 2), 0);
  EXPECT_EQ(host_rtl_memicmp("", "", 0), 0);
  mcn_store_module_state(nullptr, nullptr);
}

}  // namespace
