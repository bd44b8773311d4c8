// A host with the kernel's appendages loaded, a root of the test's own and
// the library ENVS (C:\envs) on the search path, for tests of the kernel's
// environments and objects: connections started through A2 and ended
// through A10, each of which must leave no block of its allocator live, and
// environments made and opened through C22.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "abi/host_services.h"
#include "platform/host/text/options.h"
#include "platform/kernel/connection.h"
#include "platform/kernel/environments.h"
#include "platform/store/catalog.h"
#include "src/runtime/host_services.h"
#include "tests/support/rooted_host_fixture.h"

namespace qel::test {

// A counted text over bytes the caller keeps.
inline counted_str counted(std::string_view text) {
  return {static_cast<uint16_t>(text.size()), static_cast<uint16_t>(text.size()), text.data()};
}

class KernelEnvFixture : public RootedHostFixture {
 protected:
  explicit KernelEnvFixture(std::string prefix) : RootedHostFixture(std::move(prefix)) {}

  void SetUp() override {
    RootedHostFixture::SetUp();
    ASSERT_EQ(host_kernel_appendage_load(0xE017D, "QELRISKA", 1), 0);
    ASSERT_EQ(host_kernel_appendage_load(0xE017F, "QELRISKC", 1), 0);
    envs = library("ENVS", "envs");
    ASSERT_TRUE(host.part<platform::HostOptions>().set_text("RISKPATH", "C:\\envs"));
  }
  void TearDown() override {
    while (!live.empty()) end(live.back());
    RootedHostFixture::TearDown();
  }

  virtual rskcon* start() {
    rskcon* c = nullptr;
    EXPECT_EQ(appa_engine_init(&c, 1, nullptr, nullptr), 0);
    if (c != nullptr) live.push_back(c);
    return c;
  }
  // Ends a connection, which must leave no block of its allocator live.
  void end(rskcon* c) {
    std::erase(live, c);
    EXPECT_EQ(appa_engine_term(c), 0);
    EXPECT_EQ(kernel::Kernel::get().last_leak(), 0u) << "blocks left when the connection ended";
  }
  static kernel::Environments& layer(rskcon* c) {
    return kernel::Kernel::get().find(c)->environments();
  }

  static int32_t open(rskcon* c, const std::string& name) {
    const counted_str n = counted(name);
    return appc_env_open(c, &n, nullptr, 0, 0, 0, 0, 0, 0, nullptr, 0);
  }
  static int32_t create(rskcon* c, const std::string& name, const std::string& desc = "",
                        const std::string& outpath = "", int32_t updatewev = 0,
                        int32_t inherit_id = 0) {
    const counted_str n = counted(name), d = counted(desc), o = counted(outpath);
    return appc_env_open(c, &n, &d, 0, 0, 0, 0, inherit_id, 1, &o, updatewev);
  }

  // The names the environment's catalog stores under that entry type, in
  // catalog order.
  std::vector<std::string> stored_names(const std::string& env, const std::string& type) {
    std::vector<std::string> names;
    auto cat = store::Catalog::open(envs, env, store::CatalogMode::read);
    EXPECT_EQ(cat.status, 0);
    if (cat.status != 0) return names;
    std::vector<store::CatalogEntry> entries;
    EXPECT_EQ(cat.value->entries(&entries), 0);
    for (const auto& e : entries)
      if (e.type == type) names.push_back(e.name);
    return names;
  }

  store::Library envs;
  std::vector<rskcon*> live;
};

// One connection `c` started for the test; every chain of every connection
// still live must be well formed when the test ends.
class KernelConnectionFixture : public KernelEnvFixture {
 protected:
  using KernelEnvFixture::KernelEnvFixture;
  void SetUp() override {
    KernelEnvFixture::SetUp();
    c = start();
    ASSERT_NE(c, nullptr);
  }
  void TearDown() override {
    for (rskcon* r : live) {
      std::string why;
      EXPECT_TRUE(kernel::Kernel::get().find(r)->directory().check(&why)) << why;
    }
    KernelEnvFixture::TearDown();
  }

  rskcon* c = nullptr;
};

// The same, with the connection's allocator reporting every bad free (an
// unknown block, a second free, a wrong length) as a failure of the test.
class KernelFreesFixture : public KernelConnectionFixture {
 protected:
  using KernelConnectionFixture::KernelConnectionFixture;
  void SetUp() override {
    KernelConnectionFixture::SetUp();
    conn = kernel::Kernel::get().find(c);
    conn->allocator().set_report([this](const std::string& what) { bad_frees.push_back(what); });
  }
  void TearDown() override {
    conn->allocator().set_report({});
    EXPECT_TRUE(bad_frees.empty()) << bad_frees.front();
    KernelConnectionFixture::TearDown();
  }

  kernel::Connection* conn = nullptr;
  std::vector<std::string> bad_frees;
};

}  // namespace qel::test
