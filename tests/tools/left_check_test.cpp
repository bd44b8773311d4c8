// What --check-left counts: the text of what grew, and a command's host that
// ends with something of the command's still live, against the blocks the
// host keeps for itself.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "abi/host_services.h"
#include "platform/host/lists/list_model.h"
#include "platform/host/tasks/instance_locks.h"
#include "tools/qelhost/left_check.h"
#include "tools/qelhost/qelhost.h"

namespace {
namespace left_check_test {

using qelhost::LiveCount;

TEST(LeftCheck, TellsWhatGrewAndNothingElse) {
  const std::vector<LiveCount> before = {{"host block", 3}, {"host list", 2}, {"kernel connection", 0}};
  struct Case {
    const char* what;
    std::vector<LiveCount> after;
    std::string text;
  };
  const Case cases[] = {
      {"nothing changed", {{"host block", 3}, {"host list", 2}, {"kernel connection", 0}}, ""},
      {"fewer than before", {{"host block", 1}, {"host list", 0}, {"kernel connection", 0}}, ""},
      {"one more of one kind", {{"host block", 3}, {"host list", 3}, {"kernel connection", 0}},
       "1 host list"},
      {"more of several kinds", {{"host block", 5}, {"host list", 2}, {"kernel connection", 1}},
       "2 host blocks, 1 kernel connection"},
  };
  for (const Case& c : cases) EXPECT_EQ(qelhost::left_text(before, c.after), c.text) << c.what;
}

// A host that ends with a list and a lock owner made during the command tells
// the list (the command's) and not the lock owner (the host's own record).
TEST(LeftCheck, AHostEndingWithTheCommandsListTellsIt) {
  qelhost::CommandHost::set_check_left(true);
  testing::internal::CaptureStderr();
  {
    qelhost::CommandHost host;
    qelhost::Options options;
    ASSERT_TRUE(qelhost::start_host(host, options));
    ASSERT_NE(host.part<qel::platform::HostLocks>().new_owner(), nullptr);
    ASSERT_NE(host.part<qel::platform::HostLists>().create(nullptr, 8), nullptr);
  }
  const std::string told = testing::internal::GetCapturedStderr();
  EXPECT_EQ(told, "qelhost: left live at the end of the command: 1 host list\n");
  EXPECT_TRUE(qelhost::CommandHost::something_left());
  qelhost::CommandHost::set_check_left(false);
}

TEST(LeftCheck, AHostEndingCleanTellsNothing) {
  qelhost::CommandHost::set_check_left(true);
  testing::internal::CaptureStderr();
  {
    qelhost::CommandHost host;
    qelhost::Options options;
    ASSERT_TRUE(qelhost::start_host(host, options));
    auto& lists = host.part<qel::platform::HostLists>();
    SLIST* list = lists.create(nullptr, 8);
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(lists.delete_id(list->id, slist_with_sublists), 0);
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  qelhost::CommandHost::set_check_left(false);
}

}  // namespace left_check_test
}  // namespace
