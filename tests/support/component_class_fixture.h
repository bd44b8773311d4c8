// A server component's class over the platform's engine, as its module's
// entry and the host make it: the class data from the module's entry, the
// class object through InitClassObject, both ended as the host ends them;
// and, on top, a class object ready for instances with a caller's
// environment. The class loggers pass level 3 from the start; at the end
// nothing the class made may be left (references, implementation records,
// metadata, environments, pools, host blocks, kernel connections).
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "abi/zyt_component.h"
#include "platform/engine/component_engine.h"
#include "platform/host/log/logger.h"
#include "platform/host/modules/appendages.h"
#include "platform/kernel/connection.h"
#include "src/component/component.h"
#include "src/runtime/atomics.h"
#include "src/runtime/debug_flags.h"
#include "src/runtime/engine_call.h"
#include "tests/support/rooted_host_fixture.h"

namespace qel::test {

template <class D>
class ComponentClassFixture : public RootedHostFixture {
 protected:
  using Comp = component::Component<D>;
  using Data = typename Comp::Data;
  using Texts = component::ClassTexts<D>;
  // The module's exported entry: (ignored, {monitor, class-data cell}, -, -).
  using MainFn = int32_t (*)(void*, void*, void*, void*);

  ComponentClassFixture(std::string root, MainFn main)
      : RootedHostFixture(std::move(root)), main_(main) {}

  void SetUp() override {
    RootedHostFixture::SetUp();
    ASSERT_TRUE(host.part<platform::Appendages>().set_module_dir(QEL_MODULE_DIR));
    for (const zyt_typelib* library : libraries) classes().add_typelib(library);
    environment[5] = host.object()->host_alloc;
    monitor = {host.object()->host_alloc, nullptr, environment};
    // The class loggers pass level 3 from the start.
    for (std::u16string_view name : {app_name(), perf_name()}) logger(name).set_levels(3, 0);
    // What the session keeps once made: its debug context (made by the first
    // handle), a spare lock owner record on the free list (from the first
    // method call) and its engine-call anchor (from the first engine call).
    dbg_ctx_init();
    atomic_push(&host.object()->host_lock_owner_free, host_kernel_lock_owner_new(), 0);
    zyt_engine_request warm{};
    zyt_engine_call(engine().target().handle(), &warm);
    blocks = host.allocator().live_blocks();
    pools = host.pools().pools_alive();
    connections = kernel::Kernel::get().live();
  }
  void TearDown() override {
    for (const zyt_typelib* library : libraries) classes().remove_typelib(library);
    RootedHostFixture::TearDown();
  }

  // The class's InitClassObject and TermClassData as the host calls them; a
  // module that exports its own entries for them says so here.
  virtual int32_t init_class_object(Data* cd, uint64_t host_value, zyt_class_object** cell) {
    return Comp::init_class_object(cd, host_value, cell);
  }
  virtual int32_t term_class_data(Data* cd) { return Comp::term_class_data(cd); }

  static constexpr std::u16string_view app_name() { return Texts::app_logger.view(); }
  static constexpr std::u16string_view perf_name() { return Texts::perf_logger.view(); }

  platform::ComponentEngine& engine() { return host.part<platform::ComponentEngine>(); }
  platform::ComponentClasses& classes() { return engine().classes(); }
  platform::LoggerRegistry& registry() { return engine().loggers(); }
  platform::HostLogger& logger(std::u16string_view name) {
    registry().find(name.data(), static_cast<int64_t>(name.size()));
    return *registry().logger(name);
  }
  // Whether a line from the `from`-th on holds the text.
  bool logged(std::u16string_view name, const std::string& text, std::size_t from = 0) {
    const auto lines = logger(name).lines();
    for (std::size_t i = from; i < lines.size(); ++i)
      if (lines[i].message.find(text) != std::string::npos) return true;
    return false;
  }
  std::size_t lines_of(std::u16string_view name) { return logger(name).lines().size(); }

  // The class data the module's entry makes; null when it refused.
  Data* make_class_data(int32_t expect = 0) {
    void* cell = nullptr;
    zyt_main_args args{&monitor, &cell};
    EXPECT_EQ(main_(nullptr, &args, nullptr, nullptr), expect);
    return static_cast<Data*>(cell);
  }
  zyt_class_object* make_class_object(Data* cd, int32_t expect = 0) {
    zyt_class_object* co = nullptr;
    EXPECT_EQ(init_class_object(cd, 0x77, &co), expect);
    return co;
  }
  // The class ended as the host ends it; the class data freed.
  void end_class(Data* cd, zyt_class_object* co) {
    if (co != nullptr) {
      zyt_ctx env;
      ASSERT_EQ(engine().init_environment(&env), 0);
      EXPECT_EQ(Comp::class_release(co, &env, nullptr), 0);
      env.env_ops->end(&env);
    }
    cd->head.release_allocator = host.object()->host_alloc;
    EXPECT_EQ(term_class_data(cd), 0);
  }
  void expect_nothing_left() {
    EXPECT_EQ(classes().live_refs(), 0u);
    EXPECT_EQ(classes().live_objects(), 0);
    EXPECT_EQ(classes().live_metadata(), 0u);
    EXPECT_EQ(engine().live_environments(), 0);
    EXPECT_EQ(host.pools().pools_alive(), pools);
    EXPECT_EQ(host.allocator().live_blocks(), blocks);
    EXPECT_EQ(kernel::Kernel::get().live(), connections);
  }

  // The type libraries registered for the test: the component's own, and
  // whatever a test adds before SetUp.
  std::vector<const zyt_typelib*> libraries{&component::TypeLibrary<D>::library};
  void* environment[6] = {};
  zyt_monitor monitor{};
  uint64_t blocks = 0;
  uint64_t pools = 0;
  std::size_t connections = 0;

 private:
  MainFn main_;
};

// A class object of the component made in SetUp, and a caller's environment
// with loggers of its own; the class ended, and nothing left, in TearDown.
// `Base` is the component's class fixture (one that names its module's own
// entries, say).
template <class D, class Base = ComponentClassFixture<D>>
class ComponentInstancesFixture : public Base {
 protected:
  using typename Base::Data;
  using Base::Base;

  void SetUp() override {
    Base::SetUp();
    if (::testing::Test::HasFatalFailure()) return;
    cd = this->make_class_data();
    ASSERT_NE(cd, nullptr);
    co = this->make_class_object(cd);
    ASSERT_NE(co, nullptr);
    ASSERT_EQ(this->engine().init_environment(&env), 0);
    env.app_logger = caller_app.object();
    env.perf_logger = caller_perf.object();
  }
  void TearDown() override {
    env.env_ops->end(&env);
    this->end_class(cd, co);
    this->expect_nothing_left();
    Base::TearDown();
  }
  void expect_callers_loggers() {
    EXPECT_EQ(env.app_logger, caller_app.object());
    EXPECT_EQ(env.perf_logger, caller_perf.object());
  }
  // Engine entries of new references, and the entry whose request fails
  // (0: none), with what CompDtor then answers.
  struct EntryCase {
    const char* what;
    uint8_t entries;
    int failing_entry;
    int32_t result;
  };
  static constexpr std::array<EntryCase, 5> entry_cases = {{
      {"no entries", 0, 0, 0},
      {"every entry", 0x7f, 0, 0},
      {"entries 1, 3 and 6", 0x25, 0, 0},
      {"entry 4 fails", 0x7f, 4, 1},
      {"the direct post fails", 0x01, 1, 1},
  }};
  // The requests for a reference's engine entries since the `from`-th: one
  // for each entry of the mask in order, operation 3 on the reference,
  // entry 1 posted directly, 3 and 6 in mode 2, the others in mode 1; the
  // failing entry's answered 0x4321.
  void expect_entry_requests(std::size_t from, zyt_comp_ref* ref, uint8_t entries,
                             int failing_entry) {
    std::vector<int> seen;
    const auto requests = this->classes().entry_requests();
    for (std::size_t i = from; i < requests.size(); ++i) {
      const auto& r = requests[i];
      seen.push_back(r.entry);
      EXPECT_EQ(r.operation, 3);
      EXPECT_EQ(r.ref, ref);
      EXPECT_EQ(r.mode, r.entry == 1 ? 0 : (r.entry == 3 || r.entry == 6) ? 2 : 1) << r.entry;
      EXPECT_EQ(r.direct, r.entry == 1) << r.entry;
      EXPECT_EQ(r.status, r.entry == failing_entry ? 0x4321 : 0) << r.entry;
    }
    std::vector<int> expected;
    for (int e = 1; e <= 7; ++e)
      if ((entries >> (e - 1)) & 1) expected.push_back(e);
    EXPECT_EQ(seen, expected);
  }
  int count_events(platform::HostLogger& l, int32_t code) {
    int n = 0;
    for (const auto& e : l.events()) n += e.code == code;
    return n;
  }

  Data* cd = nullptr;
  zyt_class_object* co = nullptr;
  zyt_ctx env{};
  platform::HostLogger caller_app;
  platform::HostLogger caller_perf;
};

}  // namespace qel::test
