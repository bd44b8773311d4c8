// Appendage registration, deregistration and loading through vector 0 (slots
// 71, 79 and 84): a registered block serves slot s from word 3 + s, its header
// words never; a platform provider is asked before any module file; a module
// is loaded, started and registers itself; a second load is harmless; the
// fault plan fails the load of a chosen id.
#include <gtest/gtest.h>

#include <string>

#include "abi/host_services.h"
#include "platform/boot/assembled_host.h"
#include "platform/host/host.h"
#include "platform/host/modules/appendages.h"

namespace {

using qel::platform::Appendages;
using qel::platform::AssembledHost;
using qel::platform::Host;

using register_fn = decltype(&::host_kernel_appendage_register);
using deregister_fn = decltype(&::host_kernel_appendage_deregister);
using load_fn = decltype(&::host_kernel_appendage_load);

template <int32_t N>
int32_t answer() {
  return N;
}
using answer_fn = int32_t (*)();

int32_t call(Host& host, unsigned vector, unsigned slot) {
  return reinterpret_cast<answer_fn>(host.service(vector, slot))();
}

class AppendageServices : public testing::Test {
 protected:
  int32_t reg(int32_t id, const void* block) {
    return reinterpret_cast<register_fn>(host.service(0, 71))(id, block, &module_data, &argument);
  }
  int32_t dereg(int32_t id) { return reinterpret_cast<deregister_fn>(host.service(0, 79))(id); }
  int32_t load(int32_t id, const char* name) {
    return reinterpret_cast<load_fn>(host.service(0, 84))(id, name, 1);
  }
  Appendages& appendages() { return host.part<Appendages>(); }

  AssembledHost host;
  int module_data = 0;
  int argument = 0;
};

// A block of vector 382 whose header words hold functions answering -1, so a
// host that served slot s from word s would be seen.
struct Block {
  void* words[3 + 42 + 2]{};
  Block() {
    for (int w = 0; w < 3; ++w) words[w] = reinterpret_cast<void*>(&answer<-1>);
    words[3 + 1] = reinterpret_cast<void*>(&answer<10>);
    words[3 + 2] = reinterpret_cast<void*>(&answer<20>);
    words[3 + 5] = reinterpret_cast<void*>(&answer<50>);
    words[3 + 42] = reinterpret_cast<void*>(&answer<420>);
  }
};

TEST_F(AppendageServices, ARegisteredBlockServesSlotSFromWordThreePlusS) {
  ASSERT_TRUE(host.provides(0, 71) && host.provides(0, 79) && host.provides(0, 84));
  const Block block;
  ASSERT_EQ(reg(0xE017E, block.words), 0);
  struct Case {
    unsigned slot;
    int32_t answer;
  };
  for (const Case c : {Case{1, 10}, Case{2, 20}, Case{5, 50}, Case{42, 420}}) {
    SCOPED_TRACE(c.slot);
    ASSERT_TRUE(host.provides(382, c.slot));
    EXPECT_EQ(call(host, 382, c.slot), c.answer);
    EXPECT_STREQ(host.served_by(382, c.slot), "appendage 0xE017E");
  }
  EXPECT_FALSE(host.provides(382, 3)) << "a null word keeps the trap";
  EXPECT_FALSE(host.provides(381, 2)) << "other vectors are untouched";
  Appendages::Registration r;
  ASSERT_TRUE(appendages().registration(0xE017E, &r));
  EXPECT_EQ(r.vector, 382u);
  EXPECT_EQ(r.block, block.words);
  EXPECT_EQ(r.module_data, &module_data);
  EXPECT_EQ(r.argument, &argument);

  // Deregistering puts the traps back; a second time it is not registered.
  EXPECT_EQ(dereg(0xE017E), 0);
  EXPECT_FALSE(host.provides(382, 2));
  EXPECT_FALSE(appendages().registered(0xE017E));
  EXPECT_EQ(dereg(0xE017E), host_appendage_not_registered);
}

TEST_F(AppendageServices, RegistrationsThatCannotBeServedAreRefused) {
  const Block block;
  ASSERT_EQ(reg(0xE017E, block.words), 0);
  struct Case {
    const char* name;
    int32_t id;
    const void* block;
    int32_t status;
  };
  const Case cases[] = {
      {"no block", 0xE017F, nullptr, host_appendage_bad_request},
      {"one of the host's own vectors", 0xE001E, block.words, host_appendage_bad_request},
      {"vector 0", 0xE0000, block.words, host_appendage_bad_request},
      {"a vector the table does not have", 0xE0100, block.words, host_appendage_bad_request},
      {"a vector another id holds", 0x1017E, block.words, host_appendage_vector_taken},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(reg(c.id, c.block), c.status);
    EXPECT_FALSE(appendages().registered(static_cast<uint32_t>(c.id)));
  }
  EXPECT_EQ(call(host, 382, 2), 20) << "the first registration stands";
}

int g_provided = 0;
int32_t provide_a(Host& host, uint32_t id) {
  ++g_provided;
  host.set_service(381, 2, &answer<381>);
  return 0;
}
int32_t refuse(Host&, uint32_t) { return 0x7777; }

TEST_F(AppendageServices, AProviderIsAskedOnceAndBeforeAnyModuleFile) {
  g_provided = 0;
  appendages().provide(0xE017D, &provide_a);
  // No module file QELRISKA lies in the test modules: only the provider serves.
  ASSERT_TRUE(appendages().set_module_dir(QEL_TEST_MODULE_DIR));
  EXPECT_EQ(load(0xE017D, "QELRISKA"), 0);
  EXPECT_EQ(g_provided, 1);
  EXPECT_EQ(call(host, 381, 2), 381);
  EXPECT_EQ(load(0xE017D, "QELRISKA"), 0) << "a second load is harmless";
  EXPECT_EQ(g_provided, 1);

  appendages().provide(0xE017F, &refuse);
  EXPECT_EQ(load(0xE017F, "QELRISKC"), 0x7777);
  EXPECT_FALSE(appendages().registered(0xE017F));
}

TEST_F(AppendageServices, TheFaultPlanFailsTheLoadOfTheChosenIdOnly) {
  g_provided = 0;
  appendages().provide(0xE017D, &provide_a);
  appendages().provide(0xE017F, &provide_a);
  host.faults().fail("appendage.load.e017d", 0x4321);
  EXPECT_EQ(load(0xE017D, "QELRISKA"), 0x4321);
  EXPECT_EQ(g_provided, 0);
  EXPECT_EQ(load(0xE017F, "QELRISKC"), 0) << "another id loads";
  EXPECT_EQ(load(0xE017D, "QELRISKA"), 0) << "the fault was for one load";
  EXPECT_EQ(g_provided, 2);
}

// The platform's stand-in of qelxomi, loaded as the method component loads
// it (flags 2), serves no vector; the fault plan still fails its load.
TEST_F(AppendageServices, TheStandInOfQelxomiLoadsUnlessTheFaultPlanFailsIt) {
  const auto load_xomi = [&](const char* name) {
    return reinterpret_cast<load_fn>(host.service(0, 84))(0x201FB, name, 2);
  };
  // No module file qelxomi lies in the test modules: only the stand-in answers.
  ASSERT_TRUE(appendages().set_module_dir(QEL_TEST_MODULE_DIR));
  struct Case {
    const char* what;
    const char* fault;  // failed once before the load, or none
    int32_t status;
    bool registered;  // afterwards
  };
  const Case cases[] = {
      {"another id's fault leaves it alone", "appendage.load.e017e", 0, true},
      {"a second load is harmless", nullptr, 0, true},
      {"its own fault point fails even a loaded id", "appendage.load.201fb", 0x5151, true},
      {"the fault was for one load", nullptr, 0, true},
  };
  // The first load, failed by its fault point, leaves it unregistered.
  host.faults().fail("appendage.load.201fb", 0x5151);
  EXPECT_EQ(load_xomi("QELXOMI "), 0x5151);
  EXPECT_FALSE(appendages().registered(0x201FB));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.fault != nullptr) host.faults().fail(c.fault, 0x5151);
    EXPECT_EQ(load_xomi("QELXOMI "), c.status);
    EXPECT_EQ(appendages().registered(0x201FB), c.registered);
  }
  EXPECT_EQ(load(0xE017E, "QELTAPPX"), 0x5151) << "the other id's fault is still due";
  // Another id of the same vector has no provider and no vector the host serves.
  EXPECT_EQ(load(0x301FB, "QELXOMI "), host_appendage_bad_request);
}

TEST_F(AppendageServices, AModuleIsLoadedStartedAndRegistersItself) {
  ASSERT_TRUE(appendages().set_module_dir(QEL_TEST_MODULE_DIR));
  ASSERT_EQ(load(0xE017E, "QELTAPPX"), 0);
  EXPECT_EQ(call(host, 382, 2), 4242);
  EXPECT_EQ(call(host, 382, 5), 5);
  EXPECT_FALSE(host.provides(382, 1));
  EXPECT_STREQ(host.served_by(382, 2), "qeltappx");
  Appendages::Registration r;
  ASSERT_TRUE(appendages().registration(0xE017E, &r));
  EXPECT_EQ(r.module, "qeltappx");
  EXPECT_NE(r.argument, nullptr) << "the entry's fourth argument is the host's";
  EXPECT_EQ(r.argument, r.module_data) << "both are the loader's record of the module";
  EXPECT_FALSE(appendages().set_module_dir("/elsewhere")) << "modules are loaded already";

  EXPECT_EQ(load(0xE017E, "QELTAPPX"), 0) << "a second load is harmless";
  EXPECT_EQ(call(host, 382, 2), 4242);
  // Deregistered, the module registers again when loaded again.
  ASSERT_EQ(dereg(0xE017E), 0);
  EXPECT_FALSE(host.provides(382, 2));
  EXPECT_EQ(load(0xE017E, "QELTAPPX"), 0);
  EXPECT_EQ(call(host, 382, 2), 4242);
}

TEST_F(AppendageServices, LoadsThatCannotSucceedSayWhy) {
  ASSERT_TRUE(appendages().set_module_dir(QEL_TEST_MODULE_DIR));
  // The platform provides 0xE017F itself; without that, its load looks for a module.
  appendages().provide(0xE017F, nullptr);
  struct Case {
    const char* name;
    int32_t id;
    const char* module;
    int32_t status;
  };
  const Case cases[] = {
      {"no module of that name", 0xE017E, "QELNONE ", host_status_module_not_found},
      {"a name that is no module name", 0xE017E, "../QELTA", host_appendage_bad_request},
      {"a blank name", 0xE017E, "        ", host_appendage_bad_request},
      {"no name", 0xE017E, nullptr, host_appendage_bad_request},
      {"an id of the host's own vectors", 0xE001E, "QELTAPPX", host_appendage_bad_request},
      // The module starts but registers 0xE017E, not the id asked for.
      {"a module that registers another id", 0xE017F, "QELTAPPX", host_appendage_not_started},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(load(c.id, c.module), c.status);
    EXPECT_FALSE(appendages().registered(static_cast<uint32_t>(c.id)));
  }
}

}  // namespace
