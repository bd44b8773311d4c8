// The server component Risk over the component template and the platform's
// engine: the class data its entry makes, the class object with its metadata,
// the class operations, and instances made and ended with everything counted
// back to zero (class object, component reference, implementation records,
// pools, host blocks), on every failure path too.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "abi/kernel_records.h"
#include "abi/zyt_automation.h"
#include "platform/engine/automation.h"
#include "platform/engine/com_objects.h"
#include "platform/engine/component_engine.h"
#include "platform/engine/engine_status.h"
#include "platform/engine/invoke_service.h"
#include "platform/host/host_status.h"
#include "platform/host/lists/host_lists.h"
#include "platform/host/modules/appendages.h"
#include "platform/host/modules/loader.h"
#include "platform/host/text/options.h"
#include "platform/kernel/call_log.h"
#include "platform/kernel/connection.h"
#include "src/component/com.h"
#include "src/component/component.h"
#include "src/riskcomp/risk_component.h"
#include "src/riskcomp/subcomponents.h"
#include "src/riskstubs/risk_methods.h"
#include "src/riskstubs/risk_stubs.h"
#include "src/runtime/comp_control.h"
#include "src/runtime/debug_flags.h"
#include "src/runtime/host_services.h"
#include "src/typecomps/common/adapter.h"
#include "tests/support/component_class_fixture.h"
#include "tests/support/dummy_subcomponent.h"
#include "tests/support/fault_sweep.h"
#include "tests/support/kernel_objects_fixture.h"
#include "tests/support/recording_allocator.h"
#include "tests/support/rooted_host_fixture.h"

namespace {

using qel::component::Component;
using qel::component::MethodTexts;
using qel::platform::ComponentClasses;
using qel::platform::ComponentEngine;
using qel::platform::HostLogger;
using qel::platform::LoggerRegistry;
using qel::platform::MetadataShape;
using qel::riskstubs::RiskComponent;
using Risk = Component<RiskComponent>;
// Entries of a COM object's table: QueryInterface (0), Release (2),
// GetIDsOfNames (5), Invoke (6).
using Query = int32_t (*)(void*, const zyt_guid*, void**);
using Release = zyt_ulong (*)(void*);
using Names = int32_t (*)(void*, const zyt_guid*, zyt_olechar**, uint32_t, uint32_t, int32_t*);
using Invoke = int32_t (*)(void*, int32_t, const zyt_guid*, uint32_t, uint16_t, zyt_dispparams*,
                           zyt_variant*, zyt_excepinfo*, uint32_t*);
using Data = Risk::Data;

constexpr int32_t no_memory = static_cast<int32_t>(0x80000803u);
constexpr int32_t no_metadata = static_cast<int32_t>(0x8003c804u);
constexpr std::size_t slots = RiskComponent::methods.size();

class RiskClass : public qel::test::ComponentClassFixture<RiskComponent> {
 protected:
  RiskClass() : ComponentClassFixture("risk-class", &RiskU_MAIN) {}
  // The module's own entries.
  int32_t init_class_object(Data* cd, uint64_t host_value, zyt_class_object** cell) override {
    return RiskInitClassObject(cd, host_value, cell);
  }
  int32_t term_class_data(Data* cd) override { return RiskTermClassData(cd); }
};

// --- Class data ---------------------------------------------------------------------------

TEST_F(RiskClass, TheEntryMakesTheClassDataWithEveryTableAndLogger) {
  const std::size_t from = registry().lookup_names().size();
  qel::test::record_host_memory(host.object());
  monitor.class_data_alloc = host.object()->host_alloc;
  Data* cd = make_class_data();
  qel::test::stop_recording_host_memory(host.object());
  const std::vector<std::u16string> all = registry().lookup_names();
  const std::vector<std::u16string> names(all.begin() + static_cast<std::ptrdiff_t>(from),
                                          all.end());
  ASSERT_NE(cd, nullptr);
  ASSERT_EQ(qel::test::g_allocs.size(), 1u);
  EXPECT_EQ(qel::test::g_allocs[0].size, 4224u);
  EXPECT_EQ(qel::test::g_allocs[0].flags, host_alloc_zero_flag);

  const zyt_class_data_head& h = cd->head;
  EXPECT_EQ(h.init_class_object, reinterpret_cast<void*>(&Risk::init_class_object));
  EXPECT_EQ(h.term_class_object, reinterpret_cast<void*>(&Risk::term_class_object));
  EXPECT_EQ(h.term_class_data, reinterpret_cast<void*>(&Risk::term_class_data));
  EXPECT_EQ(std::string(h.tag, 4), "CLAD");
  EXPECT_EQ(std::memcmp(&h.class_id, &RiskComponent::class_id, 16), 0);
  EXPECT_EQ(h.release_allocator, nullptr);
  EXPECT_EQ(h.monitor, &monitor);
  EXPECT_STREQ(h.typelib_name, "QELRSKI");
  EXPECT_EQ(h.typelib_name_length, 7u);
  EXPECT_STREQ(h.class_name, "Risk");
  EXPECT_EQ(h.class_name_length, 4u);
  EXPECT_EQ(h.method_app_loggers, cd->app_loggers);
  EXPECT_EQ(h.method_perf_loggers, cd->perf_loggers);
  EXPECT_EQ(h.class_app_logger, logger(u"App.Risk").object());
  EXPECT_EQ(h.class_perf_logger, logger(u"Perf.ARM.ZYT.Risk").object());
  EXPECT_EQ(h.iface_count, 1u);
  EXPECT_EQ(h.iface.iid, &RiskComponent::iid);
  EXPECT_EQ(h.iface.ops, cd->iface_ops);
  EXPECT_EQ(h.iface.zero, 0u);
  EXPECT_EQ(cd->dtor, reinterpret_cast<void*>(&Risk::comp_dtor));

  void* stubs[slots];
  qel::riskstubs::fill_risk_stub_table(stubs);
  for (std::size_t k = 0; k < slots; ++k) {
    EXPECT_NE(cd->impl[k], nullptr) << k;
    EXPECT_EQ(cd->stubs[k], stubs[k]) << k;
  }
  for (std::size_t i = 0; i < slots + 2; ++i) EXPECT_EQ(cd->invokers[i] == nullptr, i == 2) << i;
  for (void* op : cd->class_ops) EXPECT_NE(op, nullptr);
  for (void* op : cd->iface_ops) EXPECT_NE(op, nullptr);

  // The class loggers, then for each slot its application logger before its
  // performance logger.
  ASSERT_EQ(names.size(), 2 + 2 * slots);
  EXPECT_EQ(names[0], u"App.Risk");
  EXPECT_EQ(names[1], u"Perf.ARM.ZYT.Risk");
  const auto method = [](std::size_t k) {
    return std::u16string(RiskComponent::methods[k].name.begin(),
                          RiskComponent::methods[k].name.end());
  };
  for (std::size_t k = 0; k < slots; ++k) {
    EXPECT_EQ(names[2 + 2 * k], u"App.Risk.Risk." + method(k)) << k;
    EXPECT_EQ(names[3 + 2 * k], u"Perf.ARM.ZYT.Risk.Risk." + method(k)) << k;
    EXPECT_EQ(cd->app_loggers[k], registry().logger(names[2 + 2 * k])->object()) << k;
    EXPECT_EQ(cd->perf_loggers[k], registry().logger(names[3 + 2 * k])->object()) << k;
  }
  EXPECT_TRUE(logged(u"App.Risk", "ZYT ENTRY RiskU_MAIN() : monitor={"));
  EXPECT_TRUE(logged(u"App.Risk", "ZYT NEW-CLASSDATA Risk {"));

  end_class(cd, nullptr);
  expect_nothing_left();
}

TEST_F(RiskClass, MissingLoggersAndMemoryAreHandledAtEveryStep) {
  struct Case {
    const char* what;
    std::u16string refused;  // a logger name that answers null
    bool fail_alloc;
    int32_t status;
    bool class_loggers;  // both class loggers in the class data
    int missing_slot;    // the slot whose application logger is null, or -1
  };
  const Case cases[] = {
      {"every logger", u"", false, 0, true, -1},
      {"no memory", u"", true, no_memory, false, -1},
      {"no application logger", u"App.Risk", false, no_memory, false, -1},
      {"no performance logger", u"Perf.ARM.ZYT.Risk", false, 0, false, -1},
      {"no logger of slot 6", u"App.Risk.Risk.OpenEnvironment", false, 0, true, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (!c.refused.empty()) registry().refuse(c.refused);
    if (c.fail_alloc) host.faults().fail_nth(1);
    void* cell = &monitor;  // a cell the entry must leave alone on failure
    zyt_main_args args{&monitor, &cell};
    EXPECT_EQ(RiskU_MAIN(nullptr, &args, nullptr, nullptr), c.status);
    host.faults().clear();
    if (!c.refused.empty()) registry().refuse(c.refused, false);
    if (c.status != 0) {
      EXPECT_EQ(cell, &monitor);
      expect_nothing_left();
      continue;
    }
    auto* cd = static_cast<Data*>(cell);
    EXPECT_EQ(cd->head.method_app_loggers != nullptr, c.class_loggers);
    EXPECT_EQ(cd->head.method_perf_loggers != nullptr, c.class_loggers);
    for (std::size_t k = 0; k < slots; ++k) {
      EXPECT_EQ(cd->app_loggers[k] != nullptr,
                c.class_loggers && static_cast<int>(k) != c.missing_slot)
          << k;
      EXPECT_EQ(cd->perf_loggers[k] != nullptr, c.class_loggers) << k;
    }
    end_class(cd, nullptr);
    expect_nothing_left();
  }
}

// The release allocator is the host's to set: without it nothing is freed.
TEST_F(RiskClass, TermClassDataFreesOnlyThroughTheReleaseAllocator) {
  Data* cd = make_class_data();
  ASSERT_NE(cd, nullptr);
  const uint64_t with_class_data = host.allocator().live_blocks();
  EXPECT_EQ(RiskTermClassData(cd), 0);
  EXPECT_EQ(host.allocator().live_blocks(), with_class_data);
  EXPECT_TRUE(logged(u"App.Risk", "ZYT RETURN W_OK=RiskTermClassData() : classData={"));
  cd->head.release_allocator = host.object()->host_alloc;
  EXPECT_EQ(RiskTermClassData(cd), 0);
  expect_nothing_left();
}

// --- Class object -----------------------------------------------------------------------------

TEST_F(RiskClass, TheClassObjectCarriesTheClassAndItsMetadata) {
  Data* cd = make_class_data();
  ASSERT_NE(cd, nullptr);
  zyt_class_object* co = make_class_object(cd);
  ASSERT_NE(co, nullptr);
  EXPECT_EQ(co->ops, cd->class_ops);
  EXPECT_EQ(std::string(co->tag, 4), "CLAS");
  EXPECT_EQ(std::memcmp(&co->class_id, &RiskComponent::class_id, 16), 0);
  EXPECT_EQ(co->flags, 0u);
  EXPECT_EQ(co->count, 1);
  EXPECT_EQ(co->impl_table, cd->impl);
  EXPECT_EQ(co->stub_table, cd->stubs);
  EXPECT_EQ(co->invoker_table, cd->invokers);
  EXPECT_EQ(co->iface_count, 1u);
  EXPECT_EQ(co->ifaces, &cd->head.iface);
  EXPECT_EQ(co->host_value, 0x77u);
  EXPECT_EQ(co->allocator, host.object()->host_alloc);
  EXPECT_EQ(co->class_data, cd);
  // The COM description: the interface, the COM table, ISupportErrorInfo and
  // the error-info table, then two zero words.
  using RiskCom = qel::component::Com<RiskComponent>;
  ASSERT_NE(co->com_info, nullptr);
  const auto* const com_words = static_cast<const void* const*>(co->com_info);
  EXPECT_EQ(com_words[0], &RiskComponent::iid);
  EXPECT_EQ(com_words[1], RiskCom::table.entries);
  EXPECT_EQ(com_words[2], &zyt_iid_isupporterrorinfo);
  EXPECT_EQ(com_words[3], &RiskCom::errinfo);
  EXPECT_EQ(com_words[4], nullptr);
  EXPECT_EQ(com_words[5], nullptr);
  ASSERT_NE(co->metadata_object, nullptr);
  ASSERT_NE(co->metadata, nullptr);
  EXPECT_EQ(std::memcmp(&co->metadata->class_id, &RiskComponent::class_id, 16), 0);
  // The descriptor a stub of slot k makes current names its method.
  ASSERT_EQ(co->metadata->method_count, slots + 3);
  const zyt_method_desc& open =
      co->metadata->methods[MethodTexts<RiskComponent, 6>::row.descriptor_index()];
  EXPECT_EQ(open.id, 6);
  EXPECT_EQ(std::u16string(open.name), u"OpenEnvironment");
  EXPECT_EQ(classes().live_metadata(), 1u);
  EXPECT_TRUE(logged(u"App.Risk",
                     "ZYT load component metadata - Risk: majorVersion=1, minorVersion=0, "
                     "majorUUID=5145c002-7a11-4e52-9a6b-5249534b0002, "
                     "minorUUID=5145c002-7a11-4e52-9a6b-5249534b0000"));
  EXPECT_TRUE(logged(u"App.Risk", "ZYT RETURN 0=RiskInitClassObject()"));
  // The metadata's temporary environments are ended.
  EXPECT_EQ(engine().live_environments(), 0);

  // The last release ends the class object, with its metadata and the extra
  // buffer it holds.
  co->extra_size = 48;
  co->extra = host.object()->host_alloc->alloc(host.object()->host_alloc, 48, 0);
  zyt_ctx env;
  ASSERT_EQ(engine().init_environment(&env), 0);
  int32_t count = -1;
  EXPECT_EQ(Risk::class_addref(co, &env, nullptr), 0);
  EXPECT_EQ(co->count, 2);
  EXPECT_EQ(Risk::class_release(co, &env, &count), 0);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(classes().live_metadata(), 1u);
  EXPECT_EQ(Risk::class_release(co, &env, &count), 0);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(classes().live_metadata(), 0u);
  EXPECT_TRUE(logged(u"App.Risk", "ZYT RETURN 0=RiskTermClassObject() : classObject={"));
  env.env_ops->end(&env);
  end_class(cd, nullptr);
  expect_nothing_left();
}

TEST_F(RiskClass, AClassObjectThatCannotBeMadeLeavesNothing) {
  struct Case {
    const char* what;
    std::function<void()> arrange;
    int32_t status;
    bool class_entry;
  };
  const Case cases[] = {
      {"no memory", [&] { host.faults().fail_nth(1); }, no_memory, false},
      {"metadata refused", [&] { host.faults().fail("engine.metadata", 0x1234); }, no_metadata,
       false},
      {"no type library",
       [&] { classes().remove_typelib(&qel::component::TypeLibrary<RiskComponent>::library); },
       no_metadata, false},
      {"no application logger at the load", [&] { registry().refuse(u"App.Risk"); }, no_metadata,
       false},
      {"no engine service",
       [&] {
         engine().stop_service();
         engine().remove_start_function();
       },
       no_metadata, false},
      // Metadata without the class's entry still makes the class object.
      {"no class entry", [&] { classes().set_metadata_shape(MetadataShape::without_class); }, 0,
       false},
      {"another class's entry", [&] { classes().set_metadata_shape(MetadataShape::other_class); },
       0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Data* cd = make_class_data();
    ASSERT_NE(cd, nullptr);
    const std::size_t from = lines_of(u"App.Risk");
    c.arrange();
    zyt_class_object* co = reinterpret_cast<zyt_class_object*>(&monitor);
    EXPECT_EQ(RiskInitClassObject(cd, 0, &co), c.status);
    host.faults().clear();
    registry().refuse(u"App.Risk", false);
    classes().set_metadata_shape(MetadataShape::normal);
    classes().add_typelib(&qel::component::TypeLibrary<RiskComponent>::library);
    engine().register_service();
    engine().register_start_function();
    EXPECT_TRUE(logged(u"App.Risk",
                       "ZYT RETURN " + std::to_string(c.status) + "=RiskInitClassObject()", from));
    EXPECT_FALSE(logged(u"App.Risk", "ZYT load component metadata", from));
    if (c.status != 0) {
      EXPECT_EQ(co, reinterpret_cast<zyt_class_object*>(&monitor)) << "cell left alone";
      end_class(cd, nullptr);
    } else {
      EXPECT_EQ(co->metadata, nullptr);
      EXPECT_NE(co->metadata_object, nullptr);
      // A method call on such a class makes no descriptor current and
      // does not read through the missing entry.
      zyt_ctx env;
      ASSERT_EQ(engine().init_environment(&env), 0);
      zyt_comp_ref* ref = nullptr;
      ASSERT_EQ(RiskClassNew(co, &env, &ref), 0);
      char* text = nullptr;
      env.class_method = &env;
      EXPECT_EQ(qel::riskstubs::risk_stub<18>(ref, &env, "x", &text), 3);
      EXPECT_EQ(env.class_method, nullptr);
      EXPECT_EQ(Risk::delete_by_ref(co, &env, ref), 0);
      env.env_ops->end(&env);
      end_class(cd, co);
    }
    expect_nothing_left();
  }
}

// --- Instances --------------------------------------------------------------------------------

class RiskInstances : public qel::test::ComponentInstancesFixture<RiskComponent, RiskClass> {};

TEST_F(RiskInstances, AnInstanceIsMadeWithItsHandleAndEndedWithNothingLeft) {
  HostLogger& perf = logger(u"Perf.ARM.ZYT.Risk");
  zyt_comp_ref* ref = nullptr;
  ASSERT_EQ(RiskClassNew(co, &env, &ref), 0);
  ASSERT_NE(ref, nullptr);
  expect_callers_loggers();
  EXPECT_EQ(ref->class_object, co);
  EXPECT_EQ(ref->count, 2) << "the caller's and the implementation record's";
  EXPECT_EQ(co->count, 2);
  EXPECT_EQ(classes().live_objects(), 1);
  zyt_comp* impl = ref->impl;
  ASSERT_NE(impl, nullptr);
  EXPECT_EQ(impl->impl_table, cd->impl);
  EXPECT_EQ(std::string(impl->tag, 4), "COMP");
  EXPECT_EQ(std::memcmp(&impl->class_id, &co->class_id, 16), 0);
  EXPECT_EQ(impl->class_object, co);
  EXPECT_EQ(impl->pool, env.pool);
  EXPECT_EQ(impl->pool_allocator, env.pool->allocator);
  EXPECT_EQ(impl->comp_ref, ref);
  uint64_t mark = 0;
  std::memcpy(&mark, impl->kernel_object, sizeof mark);
  EXPECT_EQ(mark, host_kernel_object_mark);
  auto* priv = static_cast<rsk_private*>(impl->private_data);
  ASSERT_NE(priv, nullptr);
  EXPECT_EQ(priv->parent, nullptr);
  ASSERT_NE(priv->handle, nullptr);
  EXPECT_NE(priv->handle->connection, nullptr);
  EXPECT_EQ(count_events(perf, zyt_arm_start), 1);
  EXPECT_EQ(count_events(perf, zyt_arm_stop), 1);
  EXPECT_TRUE(logged(u"App.Risk", "->RiskClassNew()"));
  EXPECT_TRUE(logged(u"App.Risk", "ZYT NEW Risk (compRef:"));
  EXPECT_EQ(engine().thread().enters(), engine().thread().leaves());

  EXPECT_EQ(Risk::delete_by_ref(co, &env, ref), 0);
  expect_callers_loggers();
  EXPECT_EQ(co->count, 1);
  EXPECT_EQ(classes().object_deltas(), (std::vector<int32_t>{1, -1}));
  const auto destroys = classes().destroys();
  ASSERT_EQ(destroys.size(), 1u);
  EXPECT_EQ(destroys[0].flag, 0);
  EXPECT_TRUE(logged(u"App.Risk", "ZYT RETURN Risk 0={compRef:"));
  EXPECT_EQ(classes().live_refs(), 0u);
}

// The delete by implementation record keeps the caller's reference, which the
// caller gives back itself.
TEST_F(RiskInstances, DeleteByImplementationRecordKeepsTheCallersReference) {
  zyt_comp_ref* ref = nullptr;
  ASSERT_EQ(RiskClassNew(co, &env, &ref), 0);
  EXPECT_EQ(Risk::delete_by_comp(co, &env, ref->impl), 0);
  EXPECT_EQ(classes().destroys().at(0).flag, 1);
  EXPECT_EQ(ref->count, 1);
  EXPECT_EQ(ref->impl, nullptr);
  EXPECT_EQ(classes().live_objects(), 0);
  EXPECT_EQ(co->count, 1);
  // A second destroy of the same reference finds no instance.
  EXPECT_EQ(Risk::delete_by_ref(co, &env, ref), engine_no_instance);
  EXPECT_EQ(classes().live_refs(), 0u);
}

TEST_F(RiskInstances, CompDtorSendsARequestForEachEngineEntry) {
  for (const EntryCase& c : entry_cases) {
    SCOPED_TRACE(c.what);
    const std::size_t from = classes().entry_requests().size();
    classes().set_instance_entries(c.entries);
    if (c.failing_entry != 0) classes().fail_entry(c.failing_entry, 0x4321);
    zyt_comp_ref* ref = nullptr;
    ASSERT_EQ(RiskClassNew(co, &env, &ref), 0);
    classes().set_instance_entries(0);
    EXPECT_EQ(Risk::delete_by_ref(co, &env, ref), c.result);
    classes().fail_entry(c.failing_entry, 0);
    expect_entry_requests(from, ref, c.entries, c.failing_entry);
    // Every step ran regardless.
    EXPECT_EQ(classes().live_refs(), 0u);
    EXPECT_EQ(classes().live_objects(), 0);
    EXPECT_EQ(co->count, 1);
    expect_callers_loggers();
  }
}

// Each way the making can fail undoes all of it: the cell is left alone, the
// reference is given back, the class object's count is as before.
TEST_F(RiskInstances, AnInstanceThatCannotBeMadeLeavesNothing) {
  zyt_status_rec status{0x0bad, 0, u"the status text", 15};
  struct Case {
    const char* what;
    std::function<void()> arrange;
    int32_t result;
  };
  const Case cases[] = {
      {"no class application logger", [&] { cd->head.class_app_logger = nullptr; }, 2},
      {"no class performance logger", [&] { cd->head.class_perf_logger = nullptr; }, 2},
      {"no component reference", [&] { host.faults().fail("engine.new_ref", 0x5151); }, 0x5151},
      {"no implementation record", [&] { host.faults().fail_nth(1); }, no_memory},
      // Set-status answering 0 does not turn the failure into success.
      {"set-status answers 0",
       [&] {
         classes().set_status_answer(0);
         host.faults().fail_nth(1);
       },
       no_memory},
      {"set-status answers its own",
       [&] {
         classes().set_status_answer(0x7777);
         host.faults().fail_nth(1);
       },
       0x7777},
      {"no private record", [&] { host.faults().fail_nth(2); }, no_memory},
      {"no handle", [&] { host.faults().fail_nth(3); }, 1},
  };
  zyt_logger* const app = cd->head.class_app_logger;
  zyt_logger* const perf = cd->head.class_perf_logger;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::size_t from = lines_of(u"App.Risk");
    HostLogger& perf_logger = logger(u"Perf.ARM.ZYT.Risk");
    const int starts = count_events(perf_logger, zyt_arm_start);
    const int stops = count_events(perf_logger, zyt_arm_stop);
    const uint64_t texts = engine().thread().texts_made();
    env.status = &status;
    c.arrange();
    zyt_comp_ref* ref = reinterpret_cast<zyt_comp_ref*>(&status);
    EXPECT_EQ(RiskClassNew(co, &env, &ref), c.result);
    host.faults().clear();
    host.faults().fail("engine.new_ref", 0, 0);
    classes().set_status_answer(std::nullopt);
    cd->head.class_app_logger = app;
    cd->head.class_perf_logger = perf;
    env.status = nullptr;
    EXPECT_EQ(ref, reinterpret_cast<zyt_comp_ref*>(&status)) << "cell left alone";
    expect_callers_loggers();
    EXPECT_EQ(co->count, 1);
    EXPECT_EQ(classes().live_refs(), 0u);
    EXPECT_EQ(classes().live_objects(), 0);
    // The failure is traced with the status text, which is given back.
    EXPECT_EQ(
        logged(u"App.Risk",
               "ZYT NEW Risk failed (rc:" + std::to_string(c.result) + "), text=the status text",
               from),
        c.result != 2 || std::string(c.what) == "no class performance logger");
    EXPECT_EQ(engine().thread().texts_made(), texts + 1);
    EXPECT_EQ(engine().thread().texts_made(), engine().thread().texts_freed());
    EXPECT_EQ(engine().thread().enters(), engine().thread().leaves());
    // Without a class logger no timing event is sent; otherwise a start and a stop.
    EXPECT_EQ(count_events(perf_logger, zyt_arm_start) - starts, c.result == 2 ? 0 : 1);
    EXPECT_EQ(count_events(perf_logger, zyt_arm_stop) - stops, c.result == 2 ? 0 : 1);
    EXPECT_EQ(host.pools().pools_alive(), pools);
    EXPECT_EQ(qel::kernel::Kernel::get().live(), connections);
  }
}

// The reference operations of an interface object; the last release asks
// the environment to free the object and answers what that answered.
TEST_F(RiskInstances, InterfaceReferencesCountAndTheLastReleaseFreesTheObject) {
  zyt_ctx_comp_ops ops = *env.comp_ops;
  static zyt_iface_object* freed;
  freed = nullptr;
  ops.free_iface = [](zyt_ctx*, void* iface) {
    freed = static_cast<zyt_iface_object*>(iface);
    return int32_t{0x66};
  };
  zyt_ctx own = env;
  own.comp_ops = &ops;
  zyt_iface_object iface{cd->iface_ops, nullptr, 1, 0};
  int32_t count = -1;
  EXPECT_EQ(Risk::iface_addref(&iface, &own, nullptr), 0);
  EXPECT_EQ(iface.count, 2);
  EXPECT_EQ(Risk::iface_addref(&iface, &own, &count), 0);
  EXPECT_EQ(count, 3);
  EXPECT_EQ(Risk::iface_release(&iface, &own, &count), 0);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(Risk::iface_release(&iface, &own, nullptr), 0);
  EXPECT_EQ(freed, nullptr);
  EXPECT_EQ(Risk::iface_release(&iface, &own, &count), 0x66);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(freed, &iface);
  EXPECT_EQ(reinterpret_cast<int32_t (*)()>(cd->class_ops[qel::component::op_noop])(), 0);
}

// Instances of one class made and ended on eight threads at once: the counts
// of the class object and the engine come back to where they were.
TEST_F(RiskInstances, EightThreadsMakeAndEndInstancesOfOneClass) {
  constexpr int threads = 8;
  constexpr int rounds = 12;
  std::atomic<int> failures{0};
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t)
    workers.emplace_back([&] {
      zyt_ctx own;
      if (engine().init_environment(&own) != 0) {
        ++failures;
        return;
      }
      for (int i = 0; i < rounds; ++i) {
        zyt_comp_ref* ref = nullptr;
        if (RiskClassNew(co, &own, &ref) != 0 || Risk::delete_by_ref(co, &own, ref) != 0)
          ++failures;
      }
      own.env_ops->end(&own);
    });
  for (auto& w : workers) w.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(co->count, 1);
  EXPECT_EQ(classes().refs_made(), static_cast<uint64_t>(threads * rounds));
}

}  // namespace

namespace {

// qelrsk as the host loads it: its entry makes the class data, the engine
// registers its type library and class, and instances made and ended through
// the engine's component operations leave no host block behind; ending the
// class gives back the class data and the class object too.
class RiskModule : public qel::test::RootedHostFixture {
 protected:
  RiskModule() : RootedHostFixture("risk-module") {}
  // qelrsk loaded through the loader, its class registered, an environment
  // made.
  void load() {
    ASSERT_TRUE(host.part<qel::platform::Appendages>().set_module_dir(QEL_MODULE_DIR));
    std::string problem;
    ASSERT_EQ(classes().load_module(loader, "qelrsk", problem), 0) << problem;
    risk = classes().find_class("Risk");
    ASSERT_TRUE(risk.has_value());
    ASSERT_EQ(engine().init_environment(&env), 0);
  }
  // Ends an instance as a client does, through the class's delete by reference.
  int32_t delete_by_ref(zyt_comp_ref* ref) {
    using DeleteFn = int32_t (*)(zyt_class_object*, zyt_ctx*, zyt_comp_ref*);
    zyt_class_object* co = risk->class_object;
    return reinterpret_cast<DeleteFn>(const_cast<void*>(co->ops[qel::component::op_delete_by_ref]))(
        co, &env, ref);
  }
  ComponentEngine& engine() { return host.part<ComponentEngine>(); }
  ComponentClasses& classes() { return engine().classes(); }

  qel::platform::ModuleLoader loader{host, QEL_MODULE_DIR};
  std::optional<qel::platform::ComponentClass> risk;
  zyt_ctx env{};
};

TEST_F(RiskModule, InstancesThroughTheLoaderLeaveNothing) {
  load();
  auto& engine = this->engine();
  auto& classes = engine.classes();
  const auto make_and_end = [&] {
    zyt_comp_ref* ref = nullptr;
    ASSERT_EQ(env.comp_ops->create(&env, &risk->class_id, &ref), 0);
    ASSERT_NE(ref, nullptr);
    EXPECT_EQ(classes.live_objects(), 1);
    EXPECT_EQ(delete_by_ref(ref), 0);
  };
  // The first instance leaves the session's debug context, kept for the next.
  make_and_end();
  const uint64_t blocks = host.allocator().live_blocks();
  const uint64_t pools = host.pools().pools_alive();
  for (int i = 0; i < 3; ++i) make_and_end();
  EXPECT_EQ(host.allocator().live_blocks(), blocks);
  EXPECT_EQ(host.pools().pools_alive(), pools);
  EXPECT_EQ(classes.live_refs(), 0u);
  EXPECT_EQ(classes.live_objects(), 0);
  env.env_ops->end(&env);
  classes.end_classes();
  EXPECT_EQ(host.allocator().live_blocks(), blocks - 2) << "the class data and the class object";
  EXPECT_EQ(classes.live_metadata(), 0u);
  EXPECT_EQ(engine.live_environments(), 0);
}

// The COM face of an instance of the loaded module: OpenEnvironment and
// GetEnvInfo through their entries in the COM object's table and by name
// through its IDispatch, the object released; after the class ends nothing
// is left of the calls: no host block or pool, instance reference, COM
// object, automation text or type information.
TEST_F(RiskModule, TheComFaceThroughTheLoaderLeavesNothing) {
  library("ENVS", "envs");
  ASSERT_TRUE(host.part<qel::platform::HostOptions>().set_text("RISKPATH", "C:\\envs"));
  load();
  auto& engine = this->engine();
  auto& classes = engine.classes();
  auto& automation = host.part<qel::platform::Automation>();
  const zyt_automation_calls* calls = automation.calls();
  const auto reply_text = [&](char* out) {
    const std::string text(
        out != nullptr ? out : "",
        out != nullptr ? static_cast<std::size_t>(classes.output_length(out)) : 0);
    EXPECT_TRUE(out == nullptr || classes.free_output(out));
    return text;
  };
  const auto round = [&] {
    zyt_comp_ref* ref = nullptr;
    ASSERT_EQ(env.comp_ops->create(&env, &risk->class_id, &ref), 0);
    zyt_com_object* object = engine.com_objects().make(ref);
    ASSERT_NE(object, nullptr);
    const auto at = [&](int entry) { return const_cast<void*>(object->ops[entry]); };
    // Through the entries: OpenEnvironment is number 8, GetEnvInfo number 10.
    using Open = int32_t (*)(zyt_com_object*, const char*, char**);
    using Info = int32_t (*)(zyt_com_object*, char**);
    char* out = nullptr;
    EXPECT_EQ(reinterpret_cast<Open>(at(12))(object, "ENVS.NOSUCH", &out), zyt_s_ok);
    const std::string opened = reply_text(out);
    EXPECT_NE(opened.find("NOSUCH"), std::string::npos) << opened;
    out = nullptr;
    EXPECT_EQ(reinterpret_cast<Info>(at(14))(object, &out), zyt_s_ok);
    const std::string info = reply_text(out);
    EXPECT_NE(info.find("<L "), std::string::npos) << info;
    // By name, the argument an automation text; the same replies.
    void* dispatch = nullptr;
    ASSERT_EQ(reinterpret_cast<Query>(at(0))(object, &zyt_iid_idispatch, &dispatch), zyt_s_ok);
    const auto by_name = [&](std::u16string name, const char16_t* arg) {
      zyt_olechar* names[] = {name.data()};
      int32_t dispid = 0;
      EXPECT_EQ(reinterpret_cast<Names>(at(5))(dispatch, &zyt_iid_null, names, 1, 0x0409, &dispid),
                zyt_s_ok);
      zyt_variant given{};
      given.vt = zyt_vt_bstr;
      if (arg != nullptr)
        given.bstr_val = calls->sys_alloc_string_len(arg, std::char_traits<char16_t>::length(arg));
      zyt_dispparams params{&given, nullptr, arg != nullptr ? 1u : 0u, 0};
      zyt_variant result{};
      uint32_t arg_err = 0;
      EXPECT_EQ(
          reinterpret_cast<Invoke>(at(6))(dispatch, dispid, &zyt_iid_null, 0x0409,
                                          zyt_dispatch_method, &params, &result, nullptr, &arg_err),
          zyt_s_ok);
      std::string text;
      if (result.vt == zyt_vt_bstr && result.bstr_val != nullptr)
        text = qel::platform::utf16_to_utf8(result.bstr_val);
      calls->variant_clear(&result);
      calls->variant_clear(&given);
      return text;
    };
    EXPECT_EQ(by_name(u"openenvironment", u"ENVS.NOSUCH"), opened);
    EXPECT_EQ(by_name(u"GetEnvInfo", nullptr), info);
    EXPECT_EQ(reinterpret_cast<Release>(at(2))(dispatch), 1u);
    EXPECT_EQ(reinterpret_cast<Release>(at(2))(object), 0u);
    EXPECT_EQ(delete_by_ref(ref), 0);
  };
  // The first round leaves the session's debug context, kept for the next.
  round();
  const uint64_t blocks = host.allocator().live_blocks();
  const uint64_t pools = host.pools().pools_alive();
  round();
  EXPECT_EQ(host.allocator().live_blocks(), blocks);
  EXPECT_EQ(host.pools().pools_alive(), pools);
  EXPECT_EQ(classes.live_refs(), 0u);
  EXPECT_EQ(classes.live_objects(), 0);
  EXPECT_EQ(classes.live_outputs(), 0u);
  EXPECT_EQ(engine.com_objects().live(), 0u);
  EXPECT_EQ(automation.live_texts(), 0u);
  EXPECT_EQ(automation.live_type_infos(), 0u);
  EXPECT_EQ(automation.live_type_libs(), 0u);
  env.env_ops->end(&env);
  classes.end_classes();
  EXPECT_EQ(host.allocator().live_blocks(), blocks - 2) << "the class data and the class object";
  EXPECT_EQ(classes.live_metadata(), 0u);
  EXPECT_EQ(engine.live_environments(), 0);
}

}  // namespace

namespace {

// Every method without a handler of its own answers as its row says, through
// its stub: the constant rows their status without a word, the graph
// methods 0 with no reply, the factories the engine's status, the keyword
// dispatchers without a keyword no reply. (The handler rows and SetParent
// have tests of their own; risk_every_row_test calls every row through the
// loaded module.)
template <std::size_t K, std::size_t... I>
int32_t call_with_defaults(std::index_sequence<I...>, zyt_comp_ref* ref, zyt_ctx* env,
                           void** cell) {
  using S = qel::component::Stub<RiskComponent, K>;
  if constexpr (S::has_result)
    return qel::riskstubs::risk_stub<K>(ref, env, typename S::template Arg<I>{}...,
                                        reinterpret_cast<typename S::Result>(cell));
  else
    return qel::riskstubs::risk_stub<K>(ref, env, typename S::template Arg<I>{}...);
}

TEST_F(RiskInstances, EveryMethodAnswersAsItsRowSays) {
  using qel::component::ImplKind;
  zyt_comp_ref* ref = nullptr;
  ASSERT_EQ(RiskClassNew(co, &env, &ref), 0);
  // The keyword dispatchers, with no method name: no reply, so status 1.
  const std::set<std::size_t> dispatchers = {27, 28, 29, 32, 34};
  int called = 0;
  [&]<std::size_t... K>(std::index_sequence<K...>) {
    (
        [&] {
          constexpr auto& row = RiskComponent::methods[K];
          const bool dispatcher = dispatchers.count(K) != 0;
          const bool handler =
              row.impl == ImplKind::handler || row.impl == ImplKind::handler_null_input;
          if (row.impl == ImplKind::set_parent || (handler && !dispatcher)) return;
          ++called;
          const std::size_t lines = host.log().lines().size();
          void* cell = &env;
          const int32_t status = call_with_defaults<K>(
              std::make_index_sequence<row.param_count()>{}, ref, &env, &cell);
          const auto log = host.log().lines();
          // No sub-component class is registered here: the engine's status.
          EXPECT_EQ(status, row.impl == ImplKind::returns_1 || dispatcher ? 1
                            : row.impl == ImplKind::graph_noop            ? 0
                            : row.impl == ImplKind::factory ? static_cast<int32_t>(engine_no_class)
                                                            : 3)
              << row.name;
          EXPECT_EQ(log.size(), lines) << row.name << ": " << (log.empty() ? "" : log.back());
          // No reply in the result cell, whatever the status.
          if (row.result != qel::component::ResultKind::none) {
            EXPECT_EQ(cell, nullptr) << row.name;
          }
        }(),
        ...);
  }
  (std::make_index_sequence<slots>{});
  // 5 factories, 5 dispatchers, 7 rows of status 3, 5 of status 1, 5 graph methods.
  EXPECT_EQ(called, 5 + 5 + 7 + 5 + 5);
  EXPECT_EQ(Risk::delete_by_ref(co, &env, ref), 0);
}

}  // namespace

namespace {

// The methods whose handlers are built, through their stubs: the reply is the
// handler's list XML, copied byte for byte into an output string of the
// environment inside its allocation bracket; the handle's control is free
// again afterwards.
// A request document in the form the system writes lists in.
std::string list_doc(const std::string& items) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n"
         "<L xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
         "xsi:noNamespaceSchemaLocation=\"slist.xsd\">" +
         items + "</L>";
}

class RiskRequests : public RiskInstances {
 protected:
  void SetUp() override {
    RiskInstances::SetUp();
    // Environments live in the library ENVS, on the risk path.
    library("ENVS", "envs");
    ASSERT_TRUE(host.part<qel::platform::HostOptions>().set_text("RISKPATH", "C:\\envs"));
    ASSERT_EQ(RiskClassNew(co, &env, &ref), 0);
    handle = static_cast<rsk_private*>(ref->impl->private_data)->handle;
  }
  void TearDown() override {
    EXPECT_EQ(Risk::delete_by_ref(co, &env, ref), 0);
    EXPECT_EQ(classes().live_outputs(), 0u);
    RiskInstances::TearDown();
  }
  // The reply of one text method, the output string given back.
  struct Reply {
    int32_t status;
    std::string text;
  };
  template <std::size_t K, class... A>
  Reply call(A... args) {
    char* out = reinterpret_cast<char*>(&env);
    const int32_t status = qel::riskstubs::risk_stub<K>(ref, &env, args..., &out);
    return reply_of(status, out);
  }
  // A method's status and the text it left in `out`, the output string given back.
  Reply reply_of(int32_t status, char* out) {
    Reply r{status, {}};
    if (out != nullptr) {
      const int64_t length = classes().output_length(out);
      EXPECT_GE(length, 0);
      r.text.assign(out, static_cast<std::size_t>(length));
      EXPECT_TRUE(classes().free_output(out));
    }
    EXPECT_EQ(comp_control_busy(handle->control), 0) << "the control's lock is given back";
    EXPECT_FALSE(classes().in_bracket());
    return r;
  }
  zyt_comp_ref* ref = nullptr;
  RSKAPIZYT_HANDLE* handle = nullptr;
};

TEST_F(RiskRequests, NewThenOpenEnvironmentAnswerInListXml) {
  const std::string ok = list_doc("<N n=\"status\">           0</N>");
  const auto status_doc = [](const std::string& message) {
    return list_doc("<N n=\"status\">           1</N><S n=\"message\"><![CDATA[" + message +
                    "]]></S>");
  };
  const auto same = [](std::string text) {
    // The writer's line breaks and indentation are not the reply's content.
    std::string out;
    for (char ch : text)
      if (ch != '\n') out += ch;
    for (std::size_t at; (at = out.find("  <")) != std::string::npos;) out.erase(at, 2);
    return out;
  };
  const uint64_t brackets = classes().bracket_enters();
  struct Case {
    const char* what;
    std::function<Reply()> run;
    std::string reply;
  };
  const Case cases[] = {
      {"new",
       [&] {
         return call<11>(list_doc("<S n=\"NAME\">ENVS.E1</S><S n=\"DESC\">first</S>").c_str());
       },
       ok},
      {"open what it made", [&] { return call<6>("ENVS.E1"); }, ok},
      {"open what is not there", [&] { return call<6>("ENVS.NOSUCH"); },
       status_doc("Failed to open the environment ENVS.NOSUCH.")},
      {"open without a name", [&] { return call<6>(static_cast<const char*>(nullptr)); },
       status_doc("Failed to open the environment .")},
      {"a name too long to count", [&] { return call<6>(std::string(70000, 'E').c_str()); }, {}},
      {"new without a name", [&] { return call<11>(list_doc("<S n=\"DESC\">x</S>").c_str()); },
       status_doc("No environment is given.")},
      {"malformed request", [&] { return call<11>("<L><S n="); }, status_doc("Invalid inputXML")},
      {"no request", [&] { return call<11>(static_cast<const char*>(nullptr)); },
       status_doc("Invalid inputXML")},
      {"changed mark", [&] { return call<33>(); }, ok},
      // SetCurrencyList hands its handler no input.
      {"currency list", [&] { return call<47>(); }, status_doc("Invalid inputXML")},
  };
  int calls = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Reply r = c.run();
    ++calls;
    EXPECT_EQ(r.status, 0) << "a refused request is still a reply";
    if (std::string(c.what) == "a name too long to count") {
      // Refused whole, and the message kept within its buffer.
      EXPECT_NE(r.text.find("Failed to open the environment EEEE"), std::string::npos);
      EXPECT_LT(r.text.size(), 1400u);
      continue;
    }
    EXPECT_EQ(same(r.text), same(c.reply));
  }
  EXPECT_EQ(classes().bracket_enters(), brackets + calls);
  EXPECT_EQ(reinterpret_cast<rskcon*>(handle->connection)->env_changed, 1);
}

// A method answers the same through its stub, through the forwarder of an
// interface object of the instance, late-bound through the engine's invoke
// service, whose HRESULT follows the method's status, through its entry in
// the COM table of the instance's COM object, and by name through that
// object's IDispatch with every argument an automation text.
class RiskRoads : public RiskRequests {
 protected:
  enum class Road { stub, forward, invoke, com, dispatch };

  // A method status from the HRESULT of a COM road.
  static int32_t status_of(int32_t hresult) {
    if (hresult == zyt_s_ok) return 0;
    EXPECT_GE(static_cast<uint32_t>(hresult), zyt_hresult_status_base + 1);
    return static_cast<int32_t>(static_cast<uint32_t>(hresult) - zyt_hresult_status_base);
  }
  static zyt_variant variant_of(const char* text) {
    zyt_variant v{};
    v.vt = zyt_vt_bstr;
    const std::u16string wide = qel::platform::utf8_to_utf16(text != nullptr ? text : "");
    v.bstr_val =
        mcn_automation()->sys_alloc_string_len(wide.data(), static_cast<uint32_t>(wide.size()));
    return v;
  }
  static zyt_variant variant_of(int32_t value) {
    zyt_variant v{};
    v.vt = zyt_vt_i4;
    v.l_val = value;
    return v;
  }
  static const zyt_automation_calls* mcn_automation() {
    return static_cast<const zyt_automation_calls*>(mcn_host_sys->words[host_sys_automation]);
  }

  static uint64_t word_of(const char* text) { return reinterpret_cast<uint64_t>(text); }
  static uint64_t word_of(int32_t value) { return static_cast<uint32_t>(value); }
  static int32_t type_of(const char*) { return zyt_arg_text; }
  static int32_t type_of(int32_t) { return zyt_arg_integer; }

  template <std::size_t K, class... A>
  Reply via(Road road, A... args) {
    constexpr auto index = qel::component::method_index(RiskComponent::methods, K);
    char* out = reinterpret_cast<char*>(&env);
    int32_t status = 0;
    switch (road) {
      case Road::stub: return call<K>(args...);
      case Road::forward: {
        void* cell = nullptr;
        EXPECT_EQ(env.env_ops->query_iface(ref, &env, &RiskComponent::iid, &cell), 0);
        auto* iface = static_cast<zyt_iface_object*>(cell);
        using Fn = int32_t (*)(zyt_iface_object*, zyt_ctx*, A..., char**);
        status = reinterpret_cast<Fn>(const_cast<void*>(iface->ops[index.forwarder]))(
            iface, &env, args..., &out);
        using Release = int32_t (*)(zyt_iface_object*, zyt_ctx*, int32_t*);
        reinterpret_cast<Release>(const_cast<void*>(iface->ops[1]))(iface, &env, nullptr);
        break;
      }
      case Road::invoke: {
        zyt_arg_desc d[sizeof...(A) + 1] = {
            {type_of(args), zyt_arg_in, 0, word_of(args), 0}...,
            {zyt_arg_text_out, zyt_arg_out, 0, reinterpret_cast<uint64_t>(&out), 0}};
        zyt_call_frame frame{};
        frame.comp_ref = ref;
        frame.method_number = static_cast<int16_t>(index.public_number);
        frame.caller_kind = zyt_caller_com;
        frame.arg_count = static_cast<int16_t>(sizeof...(A) + 1);
        frame.args = d;
        zyt_com_call_block block{};
        block.comp_ref = ref;
        block.frame = &frame;
        int32_t hresult = 0x1234;
        const auto service =
            reinterpret_cast<host_sys_invoke_fn>(mcn_host_sys->words[host_sys_invoke]);
        service(mcn_host_sys, 0, &block, &hresult, nullptr, nullptr);
        status = frame.result;
        EXPECT_EQ(hresult, qel::platform::hresult_of_status(status));
        break;
      }
      case Road::com: {
        zyt_com_object* object = engine().com_objects().make(ref);
        EXPECT_NE(object, nullptr);
        if (object == nullptr) return {};
        using Fn = int32_t (*)(zyt_com_object*, A..., char**);
        status = status_of(reinterpret_cast<Fn>(const_cast<void*>(object->ops[index.com_entry]))(
            object, args..., &out));
        EXPECT_EQ(reinterpret_cast<Release>(const_cast<void*>(object->ops[2]))(object), 0u);
        break;
      }
      case Road::dispatch: return by_name<K>(args...);
    }
    return reply_of(status, out);
  }

  // IDispatch: the name to its dispatch id, then the call with every
  // argument a variant, the last first; the reply text back in UTF-8.
  template <std::size_t K, class... A>
  Reply by_name(A... args) {
    zyt_com_object* object = engine().com_objects().make(ref);
    EXPECT_NE(object, nullptr);
    if (object == nullptr) return {};
    const auto table = [&](int at) { return const_cast<void*>(object->ops[at]); };
    void* dispatch = nullptr;
    EXPECT_EQ(reinterpret_cast<Query>(table(0))(object, &zyt_iid_idispatch, &dispatch), zyt_s_ok);
    std::u16string name = qel::platform::utf8_to_utf16(RiskComponent::methods[K].name);
    zyt_olechar* names[] = {name.data()};
    int32_t dispid = 0;
    EXPECT_EQ(reinterpret_cast<Names>(table(5))(dispatch, &zyt_iid_null, names, 1, 0x0409, &dispid),
              zyt_s_ok);
    zyt_variant given[sizeof...(A) + 1] = {variant_of(args)...};
    std::reverse(given, given + sizeof...(A));
    zyt_dispparams params{given, nullptr, sizeof...(A), 0};
    zyt_variant result{};
    zyt_excepinfo ex{};
    uint32_t arg_err = 0;
    const int32_t hr =
        reinterpret_cast<Invoke>(table(6))(dispatch, dispid, &zyt_iid_null, 0x0409,
                                           zyt_dispatch_method, &params, &result, &ex, &arg_err);
    const zyt_automation_calls* calls = mcn_automation();
    Reply r{hr == zyt_disp_e_exception ? status_of(ex.scode) : status_of(hr), {}};
    if (result.vt == zyt_vt_bstr && result.bstr_val != nullptr)
      r.text = qel::platform::utf16_to_utf8(result.bstr_val);
    calls->variant_clear(&result);
    for (zyt_variant& v : given) calls->variant_clear(&v);
    for (zyt_bstr text : {ex.bstr_source, ex.bstr_description, ex.bstr_help_file})
      calls->sys_free_string(text);
    EXPECT_EQ(reinterpret_cast<Release>(table(2))(dispatch), 1u);
    EXPECT_EQ(reinterpret_cast<Release>(table(2))(object), 0u);
    return r;
  }
};

TEST_F(RiskRoads, EveryRoadAnswersWhatTheStubAnswers) {
  struct Case {
    const char* what;
    std::function<Reply(Road)> run;
    int32_t status;
  };
  const Case cases[] = {
      {"new without a name",
       [&](Road r) { return via<11>(r, list_doc("<S n=\"DESC\">x</S>").c_str()); }, 0},
      {"open what is not there", [&](Road r) { return via<6>(r, "ENVS.NOSUCH"); }, 0},
      {"malformed request", [&](Road r) { return via<11>(r, "<L><S n="); }, 0},
      {"changed mark", [&](Road r) { return via<33>(r); }, 0},
      {"not implemented", [&](Road r) { return via<18>(r, "x"); }, 3},
      {"an integer", [&](Road r) { return via<39>(r, int32_t{-1}); }, 0},
      {"a graph method", [&](Road r) { return via<63>(r, "G", int32_t{-2}, int32_t{7}); }, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Reply stub = c.run(Road::stub);
    EXPECT_EQ(stub.status, c.status);
    for (const Road road : {Road::forward, Road::invoke, Road::com, Road::dispatch}) {
      SCOPED_TRACE(static_cast<int>(road));
      const Reply other = c.run(road);
      EXPECT_EQ(other.status, stub.status);
      EXPECT_EQ(other.text, stub.text);
    }
  }
  EXPECT_EQ(classes().live_ifaces(), 0u);
  EXPECT_EQ(engine().com_objects().live(), 0u);
  EXPECT_EQ(host.part<qel::platform::Automation>().live_texts(), 0u);
  EXPECT_EQ(host.part<qel::platform::Automation>().live_type_infos(), 0u);
}

// The reply is copied byte for byte into a string of exactly its length; a
// string that cannot be had answers 1 with no reply; an instance without a
// handle answers 1 without asking the handler.
TEST_F(RiskRequests, TheReplyIsCopiedExactlyOrNotAtAll) {
  char* out = reinterpret_cast<char*>(&env);
  ASSERT_EQ(qel::riskstubs::risk_stub<33>(ref, &env, &out), 0);
  const int64_t length = classes().output_length(out);
  ASSERT_GT(length, 0);
  EXPECT_EQ(std::string(out, static_cast<std::size_t>(length)).back(), '>')
      << "no terminator added";
  EXPECT_TRUE(classes().free_output(out));

  host.faults().fail("engine.alloc_string", 0x1111);
  out = reinterpret_cast<char*>(&env);
  EXPECT_EQ(qel::riskstubs::risk_stub<33>(ref, &env, &out), 1);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(env.alloc_status, 0x1111);
  EXPECT_EQ(comp_control_busy(handle->control), 0);
  EXPECT_EQ(env.flags & zyt_ctx_in_bracket, 0u);

  auto* priv = static_cast<rsk_private*>(ref->impl->private_data);
  RSKAPIZYT_HANDLE* kept = priv->handle;
  priv->handle = nullptr;
  out = reinterpret_cast<char*>(&env);
  EXPECT_EQ(qel::riskstubs::risk_stub<33>(ref, &env, &out), 1);
  EXPECT_EQ(out, nullptr);
  // The graph methods need the handle too.
  EXPECT_EQ(qel::riskstubs::risk_stub<62>(ref, &env, &out), 1);
  priv->handle = kept;
  out = reinterpret_cast<char*>(&env);
  EXPECT_EQ(qel::riskstubs::risk_stub<62>(ref, &env, &out), 0);
  EXPECT_EQ(out, nullptr) << "success with no reply stores null";
}

// Every allocation of IsCurrentEnvChanged fails once in turn: the method
// answers 1 with no text, or 0 with a whole reply (the fault-free one, or a
// refusal with status 1 in it), never 0 with an empty or cut text.
TEST_F(RiskRequests, AFailedAllocationIsNeverAnEmptyReply) {
  const Reply clean = call<9>("us");
  ASSERT_EQ(clean.status, 0);
  ASSERT_FALSE(clean.text.empty());
  int failed_calls = 0;
  const bool completed =
      qel::test::sweep_faults(host.faults(), 2000, [&](uint64_t n, bool& failed) {
        SCOPED_TRACE(testing::Message() << "allocation " << n);
        const uint64_t before = host.faults().attempts();
        const Reply r = call<9>("us");
        failed = host.faults().attempts() - before >= n;
        host.faults().clear();
        if (r.status != 0) {
          ++failed_calls;
          EXPECT_TRUE(r.text.empty());
        } else if (r.text != clean.text) {
          EXPECT_NE(r.text.find("<N n=\"status\">           1</N>"), std::string::npos) << r.text;
          EXPECT_EQ(r.text.find("<L n=\"\""), std::string::npos) << r.text;
        }
      });
  EXPECT_TRUE(completed);
  EXPECT_GE(failed_calls, 1);
}

// A handler's reply stays readable after the request has left its context,
// until the next request on the handle; the method's reply is the caller's
// own string, which later requests do not touch.
TEST_F(RiskRequests, RepliesStayReadableAsLongAsPromised) {
  int32_t length = 0;
  const char* reply = rskapi_open_environment(handle, "ENVS.NOSUCH", &length);
  ASSERT_NE(reply, nullptr);
  const std::string first(reply, static_cast<std::size_t>(length));
  call_ctx_done(handle->control, nullptr);
  EXPECT_EQ(std::string(reply, static_cast<std::size_t>(length)), first);

  char* out = nullptr;
  ASSERT_EQ(qel::riskstubs::risk_stub<6>(ref, &env, "ENVS.NOSUCH", &out), 0);
  const std::string copied(out, static_cast<std::size_t>(classes().output_length(out)));
  EXPECT_EQ(copied, first);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(call<33>().status, 0);
  EXPECT_EQ(std::string(out, copied.size()), first);
  EXPECT_TRUE(classes().free_output(out));
}

// SetParent keeps one reference on the last parent and gives it back with
// the instance.
TEST_F(RiskRequests, SetParentKeepsTheLastParent) {
  zyt_comp_ref* first = nullptr;
  zyt_comp_ref* second = nullptr;
  ASSERT_EQ(classes().new_ref(co, &first), 0);
  ASSERT_EQ(classes().new_ref(co, &second), 0);
  EXPECT_EQ(qel::riskstubs::risk_stub<0>(ref, &env, first), 0);
  EXPECT_EQ(first->count, 2);
  EXPECT_EQ(ref->impl->flags & 4u, 4u);
  EXPECT_EQ(qel::riskstubs::risk_stub<0>(ref, &env, second), 0);
  EXPECT_EQ(first->count, 1) << "the parent before is given back";
  EXPECT_EQ(second->count, 2);
  EXPECT_EQ(static_cast<rsk_private*>(ref->impl->private_data)->parent, second);
  EXPECT_EQ(classes().release_ref(first), 0);
  // The instance's end gives the parent's reference back (TearDown ends it).
  std::atomic_ref<int32_t>(second->count).fetch_sub(1);
  EXPECT_EQ(second->count, 1);
}

// The host lists a request makes (the request list with its sublists, the
// result list) go when the request ends: the connection's list context does
// not grow over many requests.
TEST_F(RiskRequests, RequestListsDoNotPileUp) {
  auto& lists = host.part<qel::platform::HostLists>();
  const std::string request =
      list_doc("<S n=\"DESC\">no name</S><L n=\"INHERIT\"><S n=\"X\">y</S></L>");
  ASSERT_EQ(call<11>(request.c_str()).status, 0);
  const std::size_t before = lists.list_count();
  for (int i = 0; i < 10000; ++i) {
    char* out = nullptr;
    ASSERT_EQ(qel::riskstubs::risk_stub<11>(ref, &env, request.c_str(), &out), 0);
    classes().free_output(out);
  }
  EXPECT_EQ(lists.list_count(), before);
}

// GetRiskreportInfo and DeleteRiskreport answer as GetObject with
// getRiskreportInfo and DeleteObject with deleteRiskreport do: a report's
// description, a name not found, a delete and a second delete.
TEST_F(RiskRequests, RiskreportMethodsAnswerAsTheirKeywords) {
  namespace ko = qel::test::kernel_objects;
  rskcon* c = reinterpret_cast<rskcon*>(handle->connection);
  for (const char* name : {"RR1", "RR2"})
    ASSERT_NE(ko::define(c, qel::kernel::ObjectKind::riskreport,
                         ko::typical(qel::kernel::ObjectKind::riskreport, name), true),
              nullptr);
  for (const char* name : {"RR1", "NOSUCH", ""}) {
    SCOPED_TRACE(name);
    const Reply by_method = call<46>(name);
    const Reply by_keyword = call<27>(name, "getRiskreportInfo");
    EXPECT_EQ(by_method.status, 0);
    EXPECT_EQ(by_method.text, by_keyword.text);
  }
  EXPECT_NE(call<46>("RR1").text.find("var.txt"), std::string::npos);

  const counted_str rr1{3, 3, "RR1"};
  const Reply deleted = call<81>("RR1");
  EXPECT_EQ(appa_riskreport_find(c, &rr1), nullptr);
  EXPECT_EQ(deleted.text, call<29>("RR2", "deleteRiskreport").text);
  EXPECT_NE(deleted.text.find("<N n=\"status\">           0</N>"), std::string::npos);
  const Reply again = call<81>("RR1");
  EXPECT_NE(again.text.find("Can't find report RR1 for deletion."), std::string::npos);
  EXPECT_EQ(again.text, call<29>("RR1", "deleteRiskreport").text);
}

// Two clients call one instance at once from two threads: the instance's
// lock takes their requests one at a time, and each gets its own reply.
TEST_F(RiskRequests, TwoThreadsOnOneInstanceAreTakenInTurn) {
  const std::string nameless = list_doc("<S n=\"DESC\">x</S>");
  // Two callers at once may hold two lock owner records, which the host
  // keeps on its free list afterwards: the second is made here.
  atomic_push(&host.object()->host_lock_owner_free, host_kernel_lock_owner_new(), 0);
  ++blocks;
  std::atomic<int> wrong{0};
  const auto client = [&](bool flag_changed) {
    zyt_ctx own;
    if (engine().init_environment(&own) != 0) {
      ++wrong;
      return;
    }
    for (int i = 0; i < 200; ++i) {
      char* out = nullptr;
      const int32_t status = flag_changed
                                 ? qel::riskstubs::risk_stub<33>(ref, &own, &out)
                                 : qel::riskstubs::risk_stub<11>(ref, &own, nameless.c_str(), &out);
      const int64_t length = out != nullptr ? classes().output_length(out) : -1;
      const std::string reply =
          length > 0 ? std::string(out, static_cast<std::size_t>(length)) : "";
      const bool refused = reply.find("No environment is given.") != std::string::npos;
      if (status != 0 || refused == flag_changed) ++wrong;
      classes().free_output(out);
    }
    own.env_ops->end(&own);
  };
  std::thread a(client, true);
  std::thread b(client, false);
  a.join();
  b.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(comp_control_busy(handle->control), 0);
}

}  // namespace

// --- Factories ----------------------------------------------------------------------------

namespace {

using qel::test::DummySub;

// What the factory tests share: a factory's call, an interface object's
// release, and the counts that must be as they were when a test ends.
class FactoryCalls : public RiskRequests {
 protected:
  // After the classes are registered: what the test must leave as it is.
  void take_counts() {
    refs = classes().live_refs();
    objects = classes().live_objects();
    // Init runs inside the factory's call: two instance locks held at once
    // take two lock owner records, which the host keeps on its free list.
    atomic_push(&host.object()->host_lock_owner_free, host_kernel_lock_owner_new(), 0);
    ++blocks;
  }
  // Nothing of a sub-component is left, and nothing was given back twice.
  void expect_counts() {
    EXPECT_EQ(classes().live_ifaces(), 0u);
    EXPECT_EQ(classes().live_refs(), refs);
    EXPECT_EQ(classes().live_objects(), objects);
    EXPECT_EQ(classes().stray_releases(), 0u);
  }
  // Factory of slot K; its status and the interface object it handed out.
  template <std::size_t K>
  std::pair<int32_t, zyt_iface_object*> make(zyt_comp_ref* risk) {
    void* iface = &env;
    const int32_t status = qel::riskstubs::risk_stub<K>(risk, &env, &iface);
    return {status, static_cast<zyt_iface_object*>(iface)};
  }
  void release(zyt_iface_object* iface) {
    using ReleaseFn = int32_t (*)(zyt_iface_object*, zyt_ctx*, int32_t*);
    EXPECT_EQ(reinterpret_cast<ReleaseFn>(const_cast<void*>(
                  iface->ops[qel::component::iface_op_release]))(iface, &env, nullptr),
              0);
  }
  // A Risk instance of the test's own has factory K make a component and
  // ends; `use` then calls the component (with the instance's handle). The
  // handle, its pool and its kernel connection last until the component's
  // last release.
  template <std::size_t K, class Use>
  void outlive_the_instance(Use use) {
    zyt_comp_ref* risk = nullptr;
    ASSERT_EQ(RiskClassNew(co, &env, &risk), 0);
    RSKAPIZYT_HANDLE* own = static_cast<rsk_private*>(risk->impl->private_data)->handle;
    const uint64_t pools_with_handle = host.pools().pools_alive();
    const std::size_t connections_with_handle = qel::kernel::Kernel::get().live();
    const auto [status, iface] = make<K>(risk);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(Risk::delete_by_ref(co, &env, risk), 0);
    EXPECT_EQ(host.pools().pools_alive(), pools_with_handle) << "the handle's pool is kept";
    EXPECT_EQ(own->holds, 1);
    use(iface, own);
    EXPECT_EQ(comp_control_busy(own->control), 0);
    release(iface);
    EXPECT_LT(host.pools().pools_alive(), pools_with_handle);
    EXPECT_LT(qel::kernel::Kernel::get().live(), connections_with_handle);
  }
  uint64_t refs = 0;
  int64_t objects = 0;
};

// The five sub-components, registered with the engine as stand-ins made from
// the component template; each factory makes one that works on the Risk
// instance's handle.
class RiskFactories : public FactoryCalls {
 protected:
  void SetUp() override {
    RiskRequests::SetUp();
    for_each_sub([&]<std::size_t I>() {
      using Sub = DummySub<I>;
      using SubClass = Component<Sub>;
      Sub::knobs.init_answer = 0;
      Sub::knobs.inits = 0;
      Sub::knobs.handle = nullptr;
      for (std::u16string_view name :
           {SubClass::Texts::app_logger.view(), SubClass::Texts::perf_logger.view()})
        logger(name);
      classes().add_typelib(&qel::component::TypeLibrary<Sub>::library);
      void* cell = nullptr;
      zyt_main_args args{&monitor, &cell};
      ASSERT_EQ(SubClass::main(&args), 0);
      ASSERT_EQ(classes().add_class(cell, 0), 0);
    });
    take_counts();
  }
  void TearDown() override {
    expect_counts();
    for_each_sub([&]<std::size_t I>() { EXPECT_EQ(DummySub<I>::knobs.instances, 0) << I; });
    classes().end_classes();
    for_each_sub([&]<std::size_t I>() {
      classes().remove_typelib(&qel::component::TypeLibrary<DummySub<I>>::library);
    });
    RiskRequests::TearDown();
  }
  template <class F>
  static void for_each_sub(F f) {
    [&]<std::size_t... I>(std::index_sequence<I...>) { (f.template operator()<I>(), ...); }
    (std::make_index_sequence<5>{});
  }
};

// Each factory hands out its own sub-component, initialised with the
// instance's handle through the Init of its stub table (slot 7 for
// CounterpartyTypes, whose slot 6 is a public method that is not built);
// the instance's reference count is as before; the caller's interface
// object alone holds the sub-component, whose last release ends it and
// gives the handle back.
TEST_F(RiskFactories, EachFactoryHandsOutItsSubComponentBoundToTheHandle) {
  const int32_t risk_count = ref->count;
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (
        [&] {
          using Sub = DummySub<I>;
          constexpr std::size_t slot = I + 1;
          SCOPED_TRACE(std::string(RiskComponent::methods[slot].name));
          const auto [status, iface] = make<slot>(ref);
          ASSERT_EQ(status, 0);
          ASSERT_NE(iface, nullptr);
          EXPECT_EQ(std::memcmp(&iface->comp_ref->class_object->class_id, &Sub::class_id, 16), 0);
          EXPECT_EQ(iface->comp_ref->count, 2) << "the interface's and the record's";
          EXPECT_EQ(Sub::knobs.inits, 1);
          EXPECT_EQ(Sub::knobs.handle, handle);
          EXPECT_EQ(Sub::knobs.instances, 1);
          EXPECT_EQ(handle->holds, 2);
          EXPECT_EQ(ref->count, risk_count);
          EXPECT_EQ(classes().live_ifaces(), 1u);
          release(iface);
          EXPECT_EQ(Sub::knobs.instances, 0);
          EXPECT_EQ(handle->holds, 1);
          EXPECT_EQ(classes().live_refs(), refs);
        }(),
        ...);
  }
  (std::make_index_sequence<5>{});
}

// A COM client is given COM objects: a factory called through its COM
// entry, or by name through IDispatch, hands out the COM object of its
// sub-component (the engine's interface object exchanged for it), whose
// last release ends the sub-component.
TEST_F(RiskFactories, ThroughTheComFaceAFactoryHandsOutTheSubComponentsComObject) {
  using Sub = DummySub<0>;
  constexpr std::size_t slot = 1;  // GetMethodsInterface, number 3
  constexpr auto index = qel::component::method_index(RiskComponent::methods, slot);
  const auto table = [](void* object, int at) {
    return const_cast<void*>((*static_cast<const void* const* const*>(object))[at]);
  };
  zyt_com_object* risk = engine().com_objects().make(ref);
  ASSERT_NE(risk, nullptr);
  const auto expect_sub = [&](void* given) {
    ASSERT_NE(given, nullptr);
    EXPECT_EQ(*static_cast<const void* const* const*>(given),
              qel::component::Com<Sub>::table.entries);
    EXPECT_EQ(classes().live_ifaces(), 0u) << "the interface object went";
    EXPECT_EQ(Sub::knobs.instances, 1);
    void* dispatch = nullptr;
    EXPECT_EQ(reinterpret_cast<Query>(table(given, 0))(given, &zyt_iid_idispatch, &dispatch),
              zyt_s_ok);
    EXPECT_EQ(dispatch, given);
    EXPECT_EQ(reinterpret_cast<Release>(table(given, 2))(dispatch), 1u);
    EXPECT_EQ(reinterpret_cast<Release>(table(given, 2))(given), 0u);
    EXPECT_EQ(Sub::knobs.instances, 0);
  };
  {
    SCOPED_TRACE("through the COM entry");
    void* given = &env;
    using Entry = int32_t (*)(zyt_com_object*, void**);
    EXPECT_EQ(reinterpret_cast<Entry>(table(risk, index.com_entry))(risk, &given), zyt_s_ok);
    expect_sub(given);
  }
  {
    SCOPED_TRACE("by name");
    char16_t name[] = u"getmethodsinterface";
    zyt_olechar* names[] = {name};
    int32_t dispid = 0;
    ASSERT_EQ(
        reinterpret_cast<Names>(table(risk, 5))(risk, &zyt_iid_null, names, 1, 0x0409, &dispid),
        zyt_s_ok);
    EXPECT_EQ(dispid, index.public_number);
    zyt_dispparams none{};
    zyt_variant result{};
    uint32_t arg_err = 0;
    ASSERT_EQ(reinterpret_cast<Invoke>(table(risk, 6))(risk, dispid, &zyt_iid_null, 0x0409,
                                                       zyt_dispatch_method, &none, &result, nullptr,
                                                       &arg_err),
              zyt_s_ok);
    ASSERT_EQ(result.vt, zyt_vt_unknown);
    EXPECT_EQ(*static_cast<const void* const* const*>(result.punk_val),
              qel::component::Com<Sub>::table.entries);
    EXPECT_EQ(Sub::knobs.instances, 1);
    // Clearing the variant is the last release.
    EXPECT_EQ(host.part<qel::platform::Automation>().calls()->variant_clear(&result), zyt_s_ok);
    EXPECT_EQ(Sub::knobs.instances, 0);
  }
  {
    SCOPED_TRACE("no COM object to give");
    host.faults().fail("engine.com.make", static_cast<int32_t>(engine_bad_request));
    void* given = &env;
    using Entry = int32_t (*)(zyt_com_object*, void**);
    EXPECT_EQ(reinterpret_cast<Entry>(table(risk, index.com_entry))(risk, &given),
              zyt_e_nointerface);
    host.faults().clear();
    EXPECT_EQ(given, nullptr);
    EXPECT_EQ(classes().live_ifaces(), 0u);
    EXPECT_EQ(Sub::knobs.instances, 0) << "the sub-component went with its interface object";
  }
  EXPECT_EQ(reinterpret_cast<Release>(table(risk, 2))(risk), 0u);
  EXPECT_EQ(engine().com_objects().live(), 0u);
}

// A factory that cannot make its sub-component answers why and leaves
// nothing: no sub-component, no interface object, no reference of it, no
// hold on the handle, the instance's count as before; nothing is released
// twice (TearDown counts).
TEST_F(RiskFactories, AFailedFactoryLeavesNothing) {
  using Sub = DummySub<2>;
  constexpr std::size_t slot = 3;  // GetInstrumentTypesInterface
  struct Case {
    const char* name;
    std::function<void()> arrange;
    int32_t status;
    int inits;
  };
  const Case cases[] = {
      {"the engine cannot make it", [&] { host.faults().fail("engine.new_ref", 0x5151); }, 0x5151,
       0},
      {"no interface", [&] { host.faults().fail("engine.query_iface", 0x6161); }, 0x6161, 0},
      {"Init fails", [&] { Sub::knobs.init_answer = 1; }, 1, 1},
      {"Init refuses", [&] { Sub::knobs.init_answer = 8; }, 8, 1},
  };
  const int32_t risk_count = ref->count;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sub::knobs.inits = 0;
    c.arrange();
    const auto [status, iface] = make<slot>(ref);
    host.faults().clear();
    Sub::knobs.init_answer = 0;
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(iface, nullptr);
    EXPECT_EQ(Sub::knobs.inits, c.inits);
    EXPECT_EQ(Sub::knobs.instances, 0);
    EXPECT_EQ(classes().live_ifaces(), 0u);
    EXPECT_EQ(classes().live_refs(), refs);
    EXPECT_EQ(classes().live_objects(), objects);
    EXPECT_EQ(classes().stray_releases(), 0u);
    EXPECT_EQ(handle->holds, 1);
    EXPECT_EQ(ref->count, risk_count);
  }
  // A class that is not registered: the engine's status.
  classes().end_classes();
  EXPECT_EQ(make<slot>(ref).first, static_cast<int32_t>(engine_no_class));
  EXPECT_EQ(classes().live_refs(), refs);
}

// A sub-component keeps working on the handle after the instance that made
// it has ended; the handle, its pool and its connection go with the
// sub-component's end.
TEST_F(RiskFactories, ASubComponentOutlivesTheInstanceThatMadeIt) {
  using Sub = DummySub<3>;
  outlive_the_instance<4>([&](zyt_iface_object* iface, RSKAPIZYT_HANDLE* own) {
    EXPECT_EQ(Sub::knobs.handle, own);
    char* out = reinterpret_cast<char*>(&env);
    constexpr auto touch = qel::component::stub<Sub, 0>;
    EXPECT_EQ(touch(iface->comp_ref, &env, &out), 0);
    EXPECT_EQ(reinterpret_cast<rskcon*>(own->connection)->env_changed, 1);
  });
}

}  // namespace

namespace {

// The instance and a sub-component it handed out call on one handle from
// two threads at once: the handle's control takes their requests one at a
// time, and every request of both is answered.
TEST_F(RiskFactories, TwoComponentsOnOneHandleAreTakenInTurn) {
  using Sub = DummySub<2>;
  const auto [status, iface] = make<3>(ref);
  ASSERT_EQ(status, 0);
  // Two callers at once may hold two more lock owner records.
  atomic_push(&host.object()->host_lock_owner_free, host_kernel_lock_owner_new(), 0);
  ++blocks;
  std::atomic<int> wrong{0};
  const auto client = [&](bool risk) {
    zyt_ctx own;
    if (engine().init_environment(&own) != 0) {
      ++wrong;
      return;
    }
    constexpr auto touch = qel::component::stub<Sub, 0>;
    for (int i = 0; i < 200; ++i) {
      char* out = nullptr;
      const int32_t answer = risk ? qel::riskstubs::risk_stub<33>(ref, &own, &out)
                                  : touch(iface->comp_ref, &own, &out);
      if (answer != 0 || (risk && out == nullptr)) ++wrong;
      if (out != nullptr) classes().free_output(out);
    }
    own.env_ops->end(&own);
  };
  std::thread a(client, true);
  std::thread b(client, false);
  a.join();
  b.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(comp_control_busy(handle->control), 0);
  release(iface);
}

}  // namespace

namespace {

// The five sub-components from their own modules (the real ones, not the
// stand-ins), made by the factories of a Risk instance.
class RiskModuleFactories : public FactoryCalls {
 protected:
  void SetUp() override {
    RiskRequests::SetUp();
    for (const auto& [module, sub] : modules) {
      const std::u16string name(sub.name.begin(), sub.name.end());
      logger(u"App." + name);
      logger(u"Perf.ARM.ZYT." + name);
      std::string problem;
      ASSERT_EQ(classes().load_module(loader, module, problem), 0) << module << ": " << problem;
    }
    take_counts();
  }
  void TearDown() override {
    expect_counts();
    classes().end_classes();
    RiskRequests::TearDown();
  }
  // A method of one text through the interface object's forwarder (its
  // public number - 1), as an in-process caller makes it.
  Reply forward(zyt_iface_object* iface, int public_number, const char* argument) {
    using Fn = int32_t (*)(zyt_iface_object*, zyt_ctx*, const char*, char**);
    char* out = reinterpret_cast<char*>(&env);
    const int32_t status = reinterpret_cast<Fn>(const_cast<void*>(iface->ops[public_number - 1]))(
        iface, &env, argument, &out);
    return reply_of(status, out);
  }

  // The module of each entry of the sub-component table.
  const std::pair<const char*, const qel::riskcomp::SubComponent&> modules[5] = {
      {"qeltrn", qel::riskcomp::subcomponents[0]},  {"qelpds", qel::riskcomp::subcomponents[1]},
      {"qelitp", qel::riskcomp::subcomponents[2]},  {"qelcpty", qel::riskcomp::subcomponents[3]},
      {"qelrkmt", qel::riskcomp::subcomponents[4]},
  };
  qel::platform::ModuleLoader loader{host, QEL_MODULE_DIR};
};

// Each factory makes its component from the component's module and calls
// its Init through the stub table (slot 7 for CounterpartyTypes, 6 for the
// others) with the instance's handle: the component holds the handle, the
// instance's count is as before, and the component answers through the
// interface object, CounterpartyTypes' Count over appendage B; its last
// release gives the handle back. Methods answers GetEntry of a method the
// kernel does not have with its document.
TEST_F(RiskModuleFactories, EachFactoryMakesItsComponentFromItsModule) {
  const int32_t risk_count = ref->count;
  const auto check = [&]<std::size_t Slot>(std::integral_constant<std::size_t, Slot>) {
    const qel::riskcomp::SubComponent& sub = qel::riskcomp::subcomponents[Slot - 1];
    SCOPED_TRACE(std::string(sub.name));
    const auto [status, iface] = make<Slot>(ref);
    EXPECT_EQ(ref->count, risk_count);
    ASSERT_EQ(status, 0);
    ASSERT_NE(iface, nullptr);
    zyt_class_object* sub_class = iface->comp_ref->class_object;
    EXPECT_EQ(std::memcmp(&sub_class->class_id, &sub.class_id, 16), 0);
    EXPECT_EQ(sub_class->invoker_table[2 + sub.init_slot], nullptr) << "Init has no invoker";
    EXPECT_EQ(iface->comp_ref->count, 2) << "the interface's and the record's";
    EXPECT_EQ(handle->holds, 2) << "Init ran and kept the handle";
    if (sub.name == "Methods") {
      // GetEntry (public number 3): the document of a method not found.
      const Reply entry = forward(iface, 3, "NOSUCH");
      EXPECT_EQ(entry.status, 0);
      EXPECT_NE(entry.text.find("<errormsg><![CDATA[Unable to find method NOSUCH.]]>"),
                std::string::npos)
          << entry.text;
      release(iface);
      EXPECT_EQ(handle->holds, 1);
      EXPECT_EQ(classes().live_refs(), refs);
      return;
    }
    // Defaults (public number 5) answers through the module's forwarder,
    // stub and adapter; PortfolioDataSources' takes two texts.
    const Reply defaults =
        sub.name == "PortfolioDataSources"
            ? [&] {
                using Fn = int32_t (*)(zyt_iface_object*, zyt_ctx*, const char*, const char*,
                                       char**);
                char* out = nullptr;
                const int32_t s = reinterpret_cast<Fn>(const_cast<void*>(iface->ops[4]))(
                    iface, &env, "TDATA", "ENV", &out);
                return reply_of(s, out);
              }()
            : forward(iface, 5, "ENV");
    EXPECT_EQ(defaults.status, 0);
    EXPECT_EQ(defaults.text, "DefaultS");
    if (sub.name == "CounterpartyTypes") {
      // GetWEVScoringModelNames (number 9): 0, and null in the cell.
      const Reply wev = forward(iface, 9, "ENV");
      EXPECT_EQ(wev.status, 0);
      EXPECT_EQ(wev.text, "");
      // Count (number 3) reaches appendage B on the instance's control:
      // no counterparty part yet, so status 0 and the number 0.
      const Reply count = forward(iface, 3, "ENV");
      EXPECT_EQ(count.status, 0);
      EXPECT_NE(count.text.find(R"(<N n="status">           0</N>)"), std::string::npos)
          << count.text;
      EXPECT_NE(count.text.find("<N>           0</N>"), std::string::npos) << count.text;
    }
    release(iface);
    EXPECT_EQ(handle->holds, 1);
    EXPECT_EQ(classes().live_refs(), refs);
  };
  [&]<std::size_t... S>(std::index_sequence<S...>) {
    (check(std::integral_constant<std::size_t, S + 1>{}), ...);
  }
  (std::make_index_sequence<5>{});
}

// Every allocation of a factory's call failing in turn, the logic data's
// among them: each failure answers a status and leaves no component, no
// interface object, no hold on the handle and no stray release.
TEST_F(RiskModuleFactories, AComponentThatCannotBeMadeLeavesNothing) {
  const int32_t risk_count = ref->count;
  bool no_memory_seen = false;
  const bool ended = qel::test::sweep_faults(host.faults(), 200, [&](uint64_t n, bool& failed) {
    SCOPED_TRACE(n);
    const auto [status, iface] = make<4>(ref);  // GetCounterpartyTypesInterface
    host.faults().clear();
    if (status == 0) {
      ASSERT_NE(iface, nullptr);
      release(iface);
    } else {
      failed = true;
      no_memory_seen |= status == static_cast<int32_t>(0x80000803u);
      EXPECT_EQ(iface, nullptr);
    }
    EXPECT_EQ(handle->holds, 1);
    EXPECT_EQ(ref->count, risk_count);
    EXPECT_EQ(classes().live_ifaces(), 0u);
    EXPECT_EQ(classes().live_refs(), refs);
    EXPECT_EQ(classes().live_objects(), objects);
    EXPECT_EQ(classes().stray_releases(), 0u);
  });
  EXPECT_TRUE(ended);
  EXPECT_TRUE(no_memory_seen) << "the component's own allocations failed too";
}

// A component keeps answering on the handle after the Risk instance that
// made it has ended; the handle, its pool and its kernel connection go with
// the component's end.
TEST_F(RiskModuleFactories, AComponentOutlivesTheInstanceThatMadeIt) {
  // GetMitigationTypesInterface; its Defaults (public number 5).
  outlive_the_instance<5>([&](zyt_iface_object* iface, RSKAPIZYT_HANDLE*) {
    const Reply r = forward(iface, 5, "ENV");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.text, "DefaultS");
  });
}

}  // namespace

namespace {

// The Risk instance saves its environment in place (appendage B's part
// saves) while a component it made saves one part through appendage B, from
// two threads on one handle: the handle's control takes them one at a time,
// so no two threads are ever inside the kernel's slots of the handle's
// connection at once, and every call of both is answered.
TEST_F(RiskModuleFactories, TwoThreadsNeverMeetInsideTheKernel) {
  ASSERT_EQ(call<11>(list_doc("<S n=\"NAME\">ENVS.E1</S><S n=\"DESC\">first</S>").c_str()).status,
            0);
  ASSERT_EQ(call<6>("ENVS.E1").status, 0);
  const auto [status, iface] = make<4>(ref);  // GetCounterpartyTypesInterface
  ASSERT_EQ(status, 0);
  zyt_comp* component = iface->comp_ref->impl;
  // Two callers at once may hold two more lock owner records.
  atomic_push(&host.object()->host_lock_owner_free, host_kernel_lock_owner_new(), 0);
  ++blocks;
  auto& overlap = qel::kernel::SlotOverlap::get();
  overlap.clear();
  overlap.enable(true);
  std::atomic<int> wrong{0};
  // An operation whose appendage-B slot enters the kernel's slots: the
  // counterparty part saved.
  const auto save_part = [](const void*, call_ctx* ctx, int32_t* length) {
    appb_status* s =
        appb_stub_save_counterparty_environment(static_cast<appb_control*>(ctx->appb_control));
    return comp_reply(ctx, nullptr, s, length);
  };
  const auto client = [&](bool risk) {
    zyt_ctx own;
    if (engine().init_environment(&own) != 0) {
      ++wrong;
      return;
    }
    for (int i = 0; i < (risk ? 20 : 100); ++i) {
      char* out = nullptr;
      const int32_t answer =
          risk ? qel::riskstubs::risk_stub<7>(ref, &own, "ENVS.E1", &out)
               : qel::typecomps::run_operation(component, &own, save_part, nullptr, &out);
      if (answer != 0 || out == nullptr) ++wrong;
      if (out != nullptr) {
        const std::string text(out, static_cast<std::size_t>(classes().output_length(out)));
        if (text.find(R"(<N n="status">           0</N>)") == std::string::npos) ++wrong;
        classes().free_output(out);
      }
    }
    own.env_ops->end(&own);
  };
  std::thread a(client, true);
  std::thread b(client, false);
  a.join();
  b.join();
  overlap.enable(false);
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_GT(overlap.entries(), 0u) << "the kernel's slots were called on the connection";
  EXPECT_EQ(overlap.overlaps(), 0u);
  overlap.clear();
  EXPECT_EQ(comp_control_busy(handle->control), 0);
  release(iface);
}

// Two Methods instances of one Risk instance share the handle's output text:
// one after the other, each client keeps its own answer; from two threads,
// with Risk saving the environment on a third, the handle's lock takes them
// in turn, so every answer is whole and its own, and no two threads meet
// inside the kernel.
TEST_F(RiskModuleFactories, TwoThreadsOfTwoMethodsInstancesTakeTurns) {
  ASSERT_EQ(call<11>(list_doc("<S n=\"NAME\">ENVS.E1</S>").c_str()).status, 0);
  ASSERT_EQ(call<6>("ENVS.E1").status, 0);
  const auto [status_a, methods_a] = make<1>(ref);
  const auto [status_b, methods_b] = make<1>(ref);
  ASSERT_EQ(status_a, 0);
  ASSERT_EQ(status_b, 0);
  rskcon* c = reinterpret_cast<rskcon*>(handle->connection);
  for (const char* name : {"TA", "TB"}) {
    const counted_str n{2, 2, name}, d{4, 4, "test"};
    rsk_entry* e = nullptr;
    ASSERT_EQ(appa_action_create(c, &e, &n, &d, 'P', 0), 0);
  }
  // GetEntry is public number 3, SaveEntry 7. TA's source is long (28 KB),
  // so that copying its answer takes a while.
  const std::string save_b =
      "<method name=\"TB\"><qelcode><![CDATA[method TB;\n  y = (1);\nendmethod;]]></qelcode></method>";
  std::string long_source = "method TA;\n";
  for (int i = 0; i < 1500; ++i) long_source += "  x" + std::to_string(i) + " = f(" + std::to_string(i) + ");\n";
  long_source += "endmethod;";
  ASSERT_EQ(forward(methods_a, 7, ("<method name=\"TA\"><qelcode><![CDATA[" + long_source +
                                   "]]></qelcode></method>").c_str())
                .status,
            0);
  const Reply first_a = forward(methods_a, 3, "TA");
  const Reply first_b = forward(methods_b, 7, save_b.c_str());
  ASSERT_EQ(first_a.status, 0);
  ASSERT_EQ(first_b.status, 0);
  EXPECT_NE(first_a.text.find("<method name=\"TA\""), std::string::npos) << first_a.text;
  EXPECT_NE(first_b.text.find("<method name=\"TB\""), std::string::npos) << first_b.text;
  EXPECT_NE(first_b.text.find("y = (1);"), std::string::npos) << first_b.text;
  EXPECT_NE(first_b.text.find("<syntax valid=\"true\"/>"), std::string::npos) << first_b.text;

  // Three callers at once may hold three more lock owner records.
  for (int i = 0; i < 2; ++i) {
    atomic_push(&host.object()->host_lock_owner_free, host_kernel_lock_owner_new(), 0);
    ++blocks;
  }
  auto& overlap = qel::kernel::SlotOverlap::get();
  overlap.clear();
  overlap.enable(true);
  std::atomic<int> wrong{0};
  const auto client = [&](int who) {
    zyt_ctx own;
    if (engine().init_environment(&own) != 0) {
      ++wrong;
      return;
    }
    using Fn = int32_t (*)(zyt_iface_object*, zyt_ctx*, const char*, char**);
    for (int i = 0; i < (who == 0 ? 20 : 100); ++i) {
      char* out = nullptr;
      int32_t answer = 0;
      if (who == 0) {
        answer = qel::riskstubs::risk_stub<7>(ref, &own, "ENVS.E1", &out);
      } else {
        zyt_iface_object* iface = who == 1 ? methods_a : methods_b;
        const int number = who == 1 ? 3 : 7;
        answer = reinterpret_cast<Fn>(const_cast<void*>(iface->ops[number - 1]))(
            iface, &own, who == 1 ? "TA" : save_b.c_str(), &out);
      }
      if (answer != 0 || out == nullptr) ++wrong;
      if (out != nullptr) {
        const std::string text(out, static_cast<std::size_t>(classes().output_length(out)));
        const bool right = who == 0   ? text.find(R"(<N n="status">           0</N>)") != std::string::npos
                           : who == 1 ? text == first_a.text
                                      : text == first_b.text;
        if (!right && wrong++ < 3) ADD_FAILURE() << who << ": " << text.substr(0, 300);
        classes().free_output(out);
      }
    }
    own.env_ops->end(&own);
  };
  std::thread risk(client, 0);
  std::thread a(client, 1);
  std::thread b(client, 2);
  risk.join();
  a.join();
  b.join();
  overlap.enable(false);
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_GT(overlap.entries(), 0u);
  EXPECT_EQ(overlap.overlaps(), 0u);
  overlap.clear();
  EXPECT_EQ(comp_control_busy(handle->control), 0);
  release(methods_a);
  release(methods_b);
}

}  // namespace

namespace {

// The whole system on one handle from three threads at once, the kernel's
// call log and a slot fault set: a Risk method, a type component's method
// and a Methods method, each answering from the kernel, while a fourth
// thread makes and ends Risk instances of their own connections. Every call
// is answered as expected (the faulted ones as a report not found, exactly
// as many as the fault takes), and no two threads are ever inside the
// kernel's slots of the handle's connection at once.
class SystemThreads : public RiskModuleFactories {};

TEST_F(SystemThreads, ThreeCallersOnOneHandleAndInstancesMadeBeside) {
  namespace ko = qel::test::kernel_objects;
  using qel::kernel::CallLog;
  using qel::kernel::SlotFaults;
  constexpr int calls = 10000;
  constexpr int instances = 100;
  // appa_riskreport_find (381/171): only GetRiskreportInfo calls it here.
  constexpr unsigned find_vector = 381, find_slot = 171;
  constexpr uint64_t fault_after = 1000, faulted = 25;
  rskcon* c = reinterpret_cast<rskcon*>(handle->connection);
  ASSERT_NE(ko::define(c, qel::kernel::ObjectKind::riskreport,
                       ko::typical(qel::kernel::ObjectKind::riskreport, "RR1"), true),
            nullptr);
  const counted_str n{2, 2, "TA"}, d{4, 4, "test"};
  rsk_entry* e = nullptr;
  ASSERT_EQ(appa_action_create(c, &e, &n, &d, 'P', 0), 0);
  const auto [status_m, methods] = make<1>(ref);  // GetMethodsInterface
  const auto [status_t, types] = make<4>(ref);    // GetCounterpartyTypesInterface
  ASSERT_EQ(status_m, 0);
  ASSERT_EQ(status_t, 0);
  // The answers each caller must get every time, taken one at a time first.
  const Reply report = call<46>("RR1");
  const Reply entry = forward(methods, 3, "TA");
  const Reply count = forward(types, 3, "ENV");
  ASSERT_EQ(report.status, 0);
  ASSERT_EQ(entry.status, 0);
  ASSERT_EQ(count.status, 0);
  ASSERT_NE(report.text.find("var.txt"), std::string::npos) << report.text;
  ASSERT_NE(entry.text.find("<method name=\"TA\""), std::string::npos) << entry.text;
  ASSERT_NE(count.text.find(R"(<N n="status">           0</N>)"), std::string::npos) << count.text;
  const Reply not_found = [&] {
    SlotFaults::get().on(find_vector, find_slot, qel::kernel::FaultValue::failure());
    const Reply r = call<46>("RR1");
    SlotFaults::get().clear();
    return r;
  }();
  ASSERT_EQ(not_found.status, 0);
  ASSERT_NE(not_found.text, report.text);

  // Four callers at once may hold four lock owner records.
  for (int i = 0; i < 3; ++i) {
    atomic_push(&host.object()->host_lock_owner_free, host_kernel_lock_owner_new(), 0);
    ++blocks;
  }
  auto& log = CallLog::get();
  log.clear();
  log.enable(true);
  SlotFaults::get().on(find_vector, find_slot, qel::kernel::FaultValue::failure(), fault_after,
                       faulted);
  auto& overlap = qel::kernel::SlotOverlap::get();
  overlap.clear();
  overlap.enable(true);
  const std::size_t connections = qel::kernel::Kernel::get().live();
  std::atomic<int> wrong{0}, answered{0}, reports_not_found{0}, made{0};
  const auto note_wrong = [&](const char* who, const std::string& text) {
    if (wrong++ < 3) ADD_FAILURE() << who << ": " << text.substr(0, 300);
  };
  // who: 0 Risk, 1 Methods, 2 CounterpartyTypes.
  const auto caller = [&](int who) {
    zyt_ctx own;
    if (engine().init_environment(&own) != 0) {
      ++wrong;
      return;
    }
    using Fn = int32_t (*)(zyt_iface_object*, zyt_ctx*, const char*, char**);
    for (int i = 0; i < calls; ++i) {
      char* out = nullptr;
      int32_t status = 0;
      if (who == 0) {
        status = qel::riskstubs::risk_stub<46>(ref, &own, "RR1", &out);
      } else {
        zyt_iface_object* iface = who == 1 ? methods : types;
        status = reinterpret_cast<Fn>(const_cast<void*>(iface->ops[2]))(
            iface, &own, who == 1 ? "TA" : "ENV", &out);
      }
      if (status != 0 || out == nullptr) {
        note_wrong("no answer", std::to_string(status));
        if (out != nullptr) classes().free_output(out);
        continue;
      }
      const std::string text(out, static_cast<std::size_t>(classes().output_length(out)));
      classes().free_output(out);
      const std::string& expected = who == 0 ? report.text : who == 1 ? entry.text : count.text;
      if (who == 0 && text == not_found.text)
        ++reports_not_found;
      else if (text != expected)
        note_wrong(who == 0 ? "Risk" : who == 1 ? "Methods" : "CounterpartyTypes", text);
      ++answered;
    }
    own.env_ops->end(&own);
  };
  const auto maker = [&] {
    zyt_ctx own;
    if (engine().init_environment(&own) != 0) {
      ++wrong;
      return;
    }
    for (int i = 0; i < instances; ++i) {
      zyt_comp_ref* other = nullptr;
      if (RiskClassNew(co, &own, &other) != 0) {
        note_wrong("a Risk instance", "not made");
        continue;
      }
      if (static_cast<rsk_private*>(other->impl->private_data)->handle->connection ==
          handle->connection)
        note_wrong("a Risk instance", "shares the handle's connection");
      if (Risk::delete_by_ref(co, &own, other) != 0) note_wrong("a Risk instance", "not ended");
      ++made;
    }
    own.env_ops->end(&own);
  };
  std::vector<std::thread> threads;
  for (int who = 0; who < 3; ++who) threads.emplace_back(caller, who);
  threads.emplace_back(maker);
  for (std::thread& t : threads) t.join();
  overlap.enable(false);
  SlotFaults::get().clear();
  log.enable(false);

  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(answered.load(), 3 * calls);
  EXPECT_EQ(reports_not_found.load(), static_cast<int>(faulted));
  EXPECT_EQ(made.load(), instances);
  EXPECT_EQ(log.count(find_vector, find_slot), static_cast<std::size_t>(calls));
  std::size_t faulted_in_log = 0;
  for (const qel::kernel::SlotCall& call : log.calls_of(find_vector, find_slot))
    faulted_in_log += call.faulted ? 1 : 0;
  EXPECT_EQ(faulted_in_log, faulted);
  EXPECT_GT(overlap.entries(), static_cast<uint64_t>(calls)) << "the kernel's slots were called";
  EXPECT_EQ(overlap.overlaps(), 0u);
  EXPECT_EQ(qel::kernel::Kernel::get().live(), connections) << "every instance's connection ended";
  overlap.clear();
  log.clear();
  EXPECT_EQ(comp_control_busy(handle->control), 0);
  release(methods);
  release(types);
}

}  // namespace
