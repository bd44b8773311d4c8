// A platform host made the host of the test program (HostFixture) whose
// root is a directory of the test's own, made at the start and removed at
// the end: WORK and the libraries a test assigns live there.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>

#include "platform/host/files/librefs.h"
#include "platform/host/files/paths.h"
#include "platform/host/files/work_library.h"
#include "platform/store/member.h"
#include "tests/support/host_fixture.h"
#include "tests/support/test_directory.h"

namespace qel::test {

class RootedHostFixture : public HostFixture {
 protected:
  // `prefix` names the test's root directory.
  explicit RootedHostFixture(std::string prefix) : prefix_(std::move(prefix)) {}

  void SetUp() override {
    HostFixture::SetUp();
    root = test_directory(prefix_);
    std::filesystem::create_directories(root);
    ASSERT_TRUE(host.part<platform::HostPaths>().set_root(root));
  }
  void TearDown() override {
    HostFixture::TearDown();
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }

  // A library directory C:\<name> under the root with the libref `libref`.
  store::Library library(const std::string& libref, const std::string& name, int32_t flags = 0) {
    std::filesystem::create_directories(root / "C" / name);
    EXPECT_EQ(host.part<platform::HostLibrefs>().assign(libref, "C:\\" + name, {}, flags), 0);
    return store::library_of(*host.part<platform::HostLibrefs>().find(libref));
  }

  // WORK assigned under the root, as the host assigns it at start; its
  // library.
  store::Library work_library() {
    EXPECT_EQ(host.part<platform::WorkLibrary>().assign(), 0);
    const auto entry = host.part<platform::HostLibrefs>().find("WORK");
    EXPECT_TRUE(entry.has_value());
    return entry ? store::library_of(*entry) : store::Library{};
  }

  std::filesystem::path root;

 private:
  std::string prefix_;
};

}  // namespace qel::test
