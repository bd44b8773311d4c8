// The user's library QELUSER: made under the root when missing, kept when the
// host ends, and left alone when the program assigned QELUSER itself.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "abi/host_statuses.h"
#include "platform/boot/assembled_host.h"
#include "platform/host/files/librefs.h"
#include "platform/host/files/paths.h"
#include "platform/host/files/quser_library.h"
#include "tests/support/rooted_host_fixture.h"

namespace {

namespace fs = std::filesystem;
using qel::platform::HostLibrefs;
using qel::platform::QelUserLibrary;

class QelUser : public qel::test::RootedHostFixture {
 protected:
  QelUser() : RootedHostFixture("quser") {}
};

TEST_F(QelUser, MadeUnderTheRootAndKeptWhenTheHostEnds) {
  const fs::path dir = root / "Q" / "QELUSER";
  {
    qel::platform::AssembledHost other;
    ASSERT_TRUE(other.part<qel::platform::HostPaths>().set_root(root));
    ASSERT_EQ(other.part<QelUserLibrary>().assign(), 0);
    const auto entry = other.part<HostLibrefs>().find("QELUSER");
    ASSERT_TRUE(entry.has_value());
    EXPECT_EQ(entry->text, "Q:\\QELUSER");
    EXPECT_EQ(fs::canonical(entry->directory), fs::canonical(dir));
    std::ofstream(dir / "profile.qel7bcat") << "x";
    // A second assign changes nothing.
    EXPECT_EQ(other.part<QelUserLibrary>().assign(), 0);
    EXPECT_TRUE(fs::exists(dir / "profile.qel7bcat"));
  }
  EXPECT_TRUE(fs::exists(dir / "profile.qel7bcat"));
  // The next host finds it as it was.
  ASSERT_EQ(host.part<QelUserLibrary>().assign(), 0);
  EXPECT_TRUE(fs::exists(dir / "profile.qel7bcat"));
}

TEST_F(QelUser, AQelUserAssignedAlreadyStays) {
  library("QELUSER", "mine");
  ASSERT_EQ(host.part<QelUserLibrary>().assign(), 0);
  EXPECT_EQ(host.part<HostLibrefs>().find("QELUSER")->text, "C:\\mine");
  EXPECT_FALSE(fs::exists(root / "Q" / "QELUSER"));
}

TEST_F(QelUser, ARootThatCannotHoldItIsRefused) {
  // A file where the directory would be.
  fs::create_directories(root / "Q");
  std::ofstream(root / "Q" / "QELUSER") << "x";
  EXPECT_NE(host.part<QelUserLibrary>().assign(), 0);
  EXPECT_FALSE(host.part<HostLibrefs>().find("QELUSER").has_value());
}

}  // namespace
