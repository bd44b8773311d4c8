// Component engine: the service's registry objects and knobs as module code
// finds them (vector 30 slot 167), the descriptor, its interface and its
// environment template, environments made and ended (balance and misuse),
// reports, the engine object's initialisation, and the extension module
// "zytvxen" loaded through host_sys word 9 with its operations 22 and 29.
#include "platform/engine/component_engine.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstring>
#include <string>
#include <vector>

#include "platform/boot/assembled_host.h"
#include "platform/engine/engine_status.h"
#include "platform/host/log/journals.h"
#include "platform/host/modules/extensions.h"
#include "platform/host/tasks/registry.h"
#include "src/runtime/host_services.h"
#include "tests/support/host_fixture.h"

namespace {

using qel::platform::CallRecorder;
using qel::platform::ComponentEngine;
using qel::platform::EngineReport;
using qel::platform::HostExtensions;
using qel::platform::HostJournals;
using qel::platform::StandaloneStart;
namespace engine_status = qel::platform;

// The tests reach the engine through the host's own lookups, word table and operation records
// wherever module code would, and use the engine's C++ methods for knobs, counters and expected
// values.
class Engine : public qel::test::HostFixture {
 protected:
  ComponentEngine& engine() { return host.part<ComponentEngine>(); }

  // A lookup of a host object the way module code makes it.
  void* lookup(const char* name, int32_t* status = nullptr) {
    // The pointer comes back only when the call answers 0, so a failed lookup reads as null
    // whatever was left in the output. A test that needs to know why it failed passes a status
    // pointer as well.
    void* out = nullptr;
    const int32_t rc =
        host_util_registry_find(0, name, static_cast<int32_t>(std::strlen(name)), &out, nullptr);
    if (status != nullptr) *status = rc;
    return rc == 0 ? out : nullptr;
  }

  // An environment as module code copies it from the descriptor, with the
  // default context taken from the interface's operation 26.
  zyt_ctx copy_from_template(zyt_service_desc* desc) {
    // Needs a descriptor with a live interface, because the last assignment calls through it.
    // Returned by value: the finished environment may sit at another address than the one it was
    // built at, and it still has to end properly.
    zyt_ctx env;
    std::memcpy(&env, desc->env_template, sizeof env);
    env.class_method = env.iface_method = env.reserved20 = nullptr;
    // The template carries the engine's pool, so this is the clearing that changes the copy. The
    // three words above are null in the template already.
    env.pool = nullptr;
    env.service_value = desc->env_value;
    // This is the only call into the engine in the helper. The copying itself cannot be noticed,
    // so the count of live environments, which goes up by one for each use of this helper, can
    // only follow from here.
    env.default_context = desc->iface->ops->default_context(desc->iface->ops, desc->iface);
    return env;
  }

  // The caller owns the returned object and has to hand it back through its own release, or the
  // count of live extensions stays up. A length of -1 stands for a name that ends at its null
  // character.
  host_extension* load(const char16_t* name, int64_t length) {
    // The word table holds untyped entries, so each one needs its function type put back before it
    // can be called.
    auto fn = reinterpret_cast<host_extension_load_fn>(
        host.object()->host_sys->words[host_sys_module_load_wide]);
    return fn(host.object()->host_sys, name, length, nullptr);
  }
};

// The operation takes a va_list, so this wrapper turns a plain argument list into one. It finds
// the operation in the environment itself: a block handed in here needs a usable comp_ops even
// when the engine is expected to refuse it.
int32_t report(zyt_ctx* env, int32_t code, void* value, ...) {
  va_list args;
  va_start(args, value);
  const int32_t rc = env->comp_ops->report(env, code, value, args);
  // After the callee has read from it the list is in an unspecified state, so it is ended here and
  // not used again.
  va_end(args);
  return rc;
}

// Operation 6 of the status object: the text of a code without insertions.
int32_t text_of(host_status_obj* status, int64_t code, char16_t* buffer, int64_t capacity,
                int64_t* length, ...) {
  va_list args;
  // Insertions would begin after the length pointer, the last named parameter. The one caller
  // passes none, so the list is empty.
  va_start(args, length);
  const int32_t rc = status->text(status, code, buffer, capacity, length, args);
  va_end(args);
  return rc;
}

// --- Registry objects and the service knobs ------------------------------------------

TEST_F(Engine, ServiceStatesAsModuleLookupsSeeThem) {
  // Both addresses are read once, before any state changes, so the table also demands that
  // stopping and registering again brings back the same descriptor and the same start function.
  void* const desc = engine().descriptor();
  void* const start = reinterpret_cast<void*>(ComponentEngine::start_function());
  struct Case {
    const char* what;
    void (*apply)(ComponentEngine&);
    void* service;
    void* down;
    void* start;
  };
  // The rows are one running sequence, not separate setups: each starts from the state the row
  // before left. The start function removed in the fourth row is therefore still missing in the
  // two after it and returns only in the last, where the service is still marked down.
  const Case cases[] = {
      {"installed", [](ComponentEngine&) {}, desc, nullptr, start},
      {"marked down", [](ComponentEngine& e) { e.mark_service_down(); }, nullptr, desc, start},
      {"stopped", [](ComponentEngine& e) { e.stop_service(); }, nullptr, nullptr, start},
      {"start function gone",
       [](ComponentEngine& e) { e.remove_start_function(); }, nullptr, nullptr, nullptr},
      {"registered again", [](ComponentEngine& e) { e.register_service(); }, desc, nullptr,
       nullptr},
      {"down again", [](ComponentEngine& e) { e.mark_service_down(); }, nullptr, desc, nullptr},
      {"start function back",
       [](ComponentEngine& e) { e.register_start_function(); }, nullptr, desc, start},
  };
  for (const Case& c : cases) {
    c.apply(engine());
    int32_t status = 0;
    EXPECT_EQ(lookup(zyt_service_name, &status), c.service) << c.what;
    // The status tells a service that is absent from a lookup that failed in another way, which
    // the null pointer alone would not.
    EXPECT_EQ(status, c.service != nullptr ? 0 : qel::platform::registry_not_found) << c.what;
    EXPECT_EQ(lookup(zyt_service_down_name), c.down) << c.what;
    EXPECT_EQ(lookup(zyt_service_start_name), c.start) << c.what;
  }
}

TEST_F(Engine, StartFunctionFoundInTheRegistryRestartsTheService) {
  struct Case {
    const char* what;
    // 0 plans no fault; another value is both the planned failure and the status the start
    // function must hand on unchanged.
    int32_t failure;
    bool without_service;
    int32_t result;
    bool registered;
  };
  // A start can go wrong in two ways. It may answer a failure, as with 0x1234, or it may answer 0
  // and still leave no service registered, so a caller cannot take the 0 alone as proof and has to
  // look the service up again.
  const Case cases[] = {
      {"starts", 0, false, 0, true},
      {"fails with a chosen status", 0x1234, false, 0x1234, false},
      {"answers 0 without the service", 0, true, 0, false},
  };
  uint64_t calls = 0;
  for (const Case& c : cases) {
    // Each round begins from a stopped service, so a descriptor found afterwards was registered by
    // this round's start.
    engine().stop_service();
    // A plan made this way is used up by one start: the third row plans nothing and gets 0,
    // although the second failed.
    if (c.failure != 0) host.faults().fail("engine.start", c.failure);
    // Set in every round, also to false, so that no row inherits the setting of another.
    engine().start_without_service(c.without_service);
    auto start = reinterpret_cast<zyt_service_start_fn>(lookup(zyt_service_start_name));
    ASSERT_NE(start, nullptr) << c.what;
    EXPECT_EQ(start(), c.result) << c.what;
    // Failed starts count too: the counter goes 1, 2, 3 over the three rows.
    EXPECT_EQ(engine().start_calls(), ++calls) << c.what;
    EXPECT_EQ(lookup(zyt_service_name), c.registered ? engine().descriptor() : nullptr) << c.what;
    // A start that fails does not mark the service down; both names are simply absent.
    EXPECT_EQ(lookup(zyt_service_down_name), nullptr) << c.what;
  }
}

// --- Descriptor, interface and template ----------------------------------------------

TEST_F(Engine, DescriptorTemplateLeadsToTheEnginesRecords) {
  // The ASSERT checks stand before the lines that follow the same pointer, so a missing record
  // ends the test with a message instead of a crash.
  zyt_service_desc* desc = engine().descriptor();
  ASSERT_NE(desc->iface, nullptr);
  ASSERT_NE(desc->iface->ops, nullptr);
  EXPECT_EQ(desc->env_value, ComponentEngine::env_value);

  // A bare copy, without the changes copy_from_template makes, so the pool and the null words
  // checked below are the template's own.
  zyt_ctx proto;
  std::memcpy(&proto, desc->env_template, sizeof proto);
  EXPECT_NE(proto.ops, nullptr);
  ASSERT_NE(proto.env_ops, nullptr);
  EXPECT_NE(proto.env_ops->end, nullptr);
  ASSERT_NE(proto.comp_ops, nullptr);
  EXPECT_NE(proto.comp_ops->report, nullptr);
  ASSERT_EQ(proto.engine, engine().engine_record());
  EXPECT_EQ(proto.engine->thread_object, engine().thread_object());
  ASSERT_NE(proto.report_record, nullptr);
  // Module code takes the value for its reports from the first entry of this record, which is how
  // the reports test further down gets it.
  EXPECT_EQ(proto.report_record[0], engine().report_value());
  EXPECT_EQ(proto.service_value, ComponentEngine::env_value);
  // The component words: status operations, pool, text service, engine link.
  ASSERT_NE(proto.status_ops, nullptr);
  EXPECT_NE(proto.status_ops->set_status, nullptr);
  ASSERT_NE(proto.pool, nullptr);
  EXPECT_EQ(proto.pool->allocator, host.object()->host_alloc);
  EXPECT_EQ(proto.text_service, engine().thread().text_service());
  ASSERT_NE(proto.engine_link, nullptr);
  EXPECT_EQ(proto.engine_link->call_handle, engine().target().handle());
  EXPECT_NE(proto.engine_link->post, nullptr);
  for (void* word : {proto.class_method, proto.iface_method, proto.reserved20})
    EXPECT_EQ(word, nullptr);
  // The values module code passes on must be told apart.
  EXPECT_NE(engine().thread_object(), engine().report_value());
}

TEST_F(Engine, DefaultContextComesFromOperation26AndFollowsTheKnob) {
  zyt_service_desc* desc = engine().descriptor();
  auto op26 = desc->iface->ops->default_context;
  EXPECT_EQ(op26(desc->iface->ops, desc->iface), engine().engine_record());
  // Only the address of this variable matters, as something different from the engine record that
  // is the answer until the knob is set.
  int other = 0;
  engine().set_default_context(&other);
  // The operation was fetched before the knob changed and gives the new answer, so the context is
  // read at each call and not fixed when the pointer is taken.
  EXPECT_EQ(op26(desc->iface->ops, desc->iface), &other);
  EXPECT_EQ(engine().default_context_calls(), 2u);
}

// --- Environments ------------------------------------------------------------------------

TEST_F(Engine, TemplateEnvironmentsBalanceWhenEnded) {
  zyt_service_desc* desc = engine().descriptor();
  // A growing vector may move its elements, so these environments can change address between being
  // made and being ended. The balance still has to come out, which means an environment is known
  // by what it contains and not by where it lies.
  std::vector<zyt_ctx> envs;
  for (int i = 0; i < 3; ++i) envs.push_back(copy_from_template(desc));
  EXPECT_EQ(engine().live_environments(), 3);
  // The loop runs by reference so that the stored blocks are ended, not copies of them.
  for (zyt_ctx& env : envs) env.env_ops->end(&env);
  EXPECT_EQ(engine().live_environments(), 0);
  EXPECT_EQ(engine().environments_made(), 3u);
  EXPECT_EQ(engine().environments_ended(), 3u);
  EXPECT_EQ(engine().environment_misuses(), 0u);
}

TEST_F(Engine, EndingTwiceOrEndingForeignBlocksIsCountedAndIgnored) {
  zyt_ctx env = copy_from_template(engine().descriptor());
  // The operation is kept apart because the blocks below cannot all supply it: the zeroed one has
  // no table, and null has nothing to read.
  auto end = env.env_ops->end;
  end(&env);
  ASSERT_EQ(engine().live_environments(), 0);

  zyt_ctx zeroed{};
  zyt_ctx forged;  // stamped live, with a serial no engine has
  std::memcpy(&forged, engine().descriptor()->env_template, sizeof forged);
  // The rest of the block is a true copy of the template, so the serial is the one thing that can
  // give it away.
  forged.reserved4[1] = reinterpret_cast<void*>(uintptr_t{0xFFFFFFFFu});
  struct Case {
    const char* what;
    zyt_ctx* block;
  };
  const Case cases[] = {
      {"ended already", &env},
      {"zeroed block", &zeroed},
      {"stamp of no engine", &forged},
      {"null", nullptr},
  };
  uint64_t misuses = 0;
  for (const Case& c : cases) {
    // Each bad block must add exactly one misuse and leave the other two counters alone. The ended
    // count stays at 1, from the proper end at the top.
    end(c.block);
    EXPECT_EQ(engine().environment_misuses(), ++misuses) << c.what;
    EXPECT_EQ(engine().live_environments(), 0) << c.what;
    EXPECT_EQ(engine().environments_ended(), 1u) << c.what;
  }
}

TEST_F(Engine, ReportsRecordCodeAndValueOfLiveEnvironmentsOnly) {
  zyt_ctx env = copy_from_template(engine().descriptor());
  // The two reports carry different values, the report value here and the engine's thread object
  // next, so the records below show that each value arrives with its own code.
  EXPECT_EQ(report(&env, 17, env.report_record[0], 1, 2), 0);
  EXPECT_EQ(report(&env, 18, env.engine->thread_object), 0);

  zyt_ctx zeroed{};
  // An all-zero block has no operation table and the helper calls through it, so the table is
  // borrowed. The refusal then comes from the engine's check of the block.
  zeroed.comp_ops = env.comp_ops;
  EXPECT_EQ(report(&zeroed, 19, nullptr), engine_status::engine_not_an_environment);
  env.env_ops->end(&env);
  // The helper still reads the table out of the ended block, so ending an environment has to leave
  // that word usable while making the block no longer count as live.
  EXPECT_EQ(report(&env, 20, nullptr), engine_status::engine_not_an_environment);
  EXPECT_EQ(engine().environment_misuses(), 2u);

  const auto reports = engine().reports();
  // Four reports were made and two are kept: the refused codes 19 and 20 count as misuses and
  // leave no record.
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0].code, 17);
  EXPECT_EQ(reports[0].value, engine().report_value());
  EXPECT_EQ(reports[0].env, &env);
  EXPECT_EQ(reports[1].code, 18);
  EXPECT_EQ(reports[1].value, engine().thread_object());
}

// Records are kept once switched on and up to their capacity; the ones
// beyond it are counted, not kept.
TEST_F(Engine, ReportsAreRecordedWhenSwitchedOnUpToTheCapacity) {
  zyt_ctx env = copy_from_template(engine().descriptor());
  // Recording is already on in the fixture's host, as the test above relies on, so it has to be
  // switched off first.
  engine().record_calls(false);
  EXPECT_EQ(report(&env, 1, nullptr), 0);
  EXPECT_TRUE(engine().reports().empty());

  engine().record_calls(true);
  constexpr std::size_t capacity = CallRecorder<EngineReport>::default_capacity;
  // The codes count up from 0, so the records show which ones were kept: 0 to capacity - 1, while
  // the last three are dropped and the earliest are not overwritten.
  for (std::size_t i = 0; i < capacity + 3; ++i)
    ASSERT_EQ(report(&env, static_cast<int32_t>(i), nullptr), 0) << i;
  const std::vector<EngineReport> reports = engine().reports();
  ASSERT_EQ(reports.size(), capacity);
  EXPECT_EQ(reports.front().code, 0);
  EXPECT_EQ(reports.back().code, static_cast<int32_t>(capacity - 1));
  // Exactly 3, so the report made while recording was off does not count as dropped.
  EXPECT_EQ(engine().dropped_calls(), 3u);
  env.env_ops->end(&env);
}

// A host that no test switched on keeps no records, however much module code calls.
TEST(EngineRecords, NoneAreKeptUntilSwitchedOn) {
  // Built directly and not through the fixture, whose host has recording on already.
  qel::platform::AssembledHost host;
  ComponentEngine& engine = host.part<ComponentEngine>();
  zyt_service_desc* desc = engine.descriptor();
  zyt_ctx env;
  // No operation 26 here: the bare copy is enough for a report to be accepted.
  std::memcpy(&env, desc->env_template, sizeof env);
  host_os_table* os = host.os().table();
  EXPECT_EQ(report(&env, 5, nullptr), 0);
  EXPECT_EQ(os->decommit(nullptr, 0x1000, 0x4000), 1);
  EXPECT_TRUE(engine.reports().empty());
  // Calls made while recording is off are not counted as dropped; that count is for records beyond
  // the capacity.
  EXPECT_EQ(engine.dropped_calls(), 0u);
  EXPECT_TRUE(host.os().memory_calls().empty());

  engine.record_calls(true);
  host.os().record_calls(true);
  EXPECT_EQ(report(&env, 6, nullptr), 0);
  EXPECT_EQ(os->decommit(nullptr, 0x2000, 0x4000), 1);
  // Only the call made after the switch is there, with code 6 and below size 0x2000; the earlier
  // ones are not added later.
  ASSERT_EQ(engine.reports().size(), 1u);
  EXPECT_EQ(engine.reports()[0].code, 6);
  ASSERT_EQ(host.os().memory_calls().size(), 1u);
  EXPECT_EQ(host.os().memory_calls()[0].size, 0x2000u);
}

TEST_F(Engine, EngineObjectInitialisesBlocksOfAtLeast200Bytes) {
  zyt_engine* eng = engine().engine();
  ASSERT_NE(eng->ops, nullptr);
  // A context of the test's own shows that env_init fills in the current default context and not
  // the engine record.
  int context = 0;
  engine().set_default_context(&context);
  struct Case {
    int64_t size;
    int32_t result;
  };
  // The sizes stand on both sides of each limit: 199 is one byte short and 200 just fits, while
  // zero, a negative size and one byte over the maximum must be refused as well.
  const Case cases[] = {
      {199, engine_status::engine_bad_block},
      {200, 0},
      {208, 0},
      {0, engine_status::engine_bad_block},
      {-208, engine_status::engine_bad_block},
      {ComponentEngine::max_env_block + 1, engine_status::engine_bad_block},
  };
  int64_t made = 0;
  for (const Case& c : cases) {
    // The fill pattern makes each written byte show. A refused size must be turned away before
    // anything is written, since the size named in a refused row need not match this 256-byte
    // buffer.
    std::vector<uint8_t> block(256, 0xAA);
    EXPECT_EQ(eng->ops->env_init(eng, block.data(), c.size, nullptr), c.result) << c.size;
    if (c.result != 0) {
      EXPECT_EQ(block, std::vector<uint8_t>(256, 0xAA)) << c.size << ": block untouched";
      continue;
    }
    ++made;
    zyt_ctx env;
    std::memcpy(&env, block.data(), sizeof env);
    zyt_ctx expected;
    std::memcpy(&expected, engine().descriptor()->env_template, sizeof expected);
    // The default context is the one word in which the result may differ from the template.
    expected.default_context = &context;
    EXPECT_EQ(std::memcmp(&env, &expected, sizeof env), 0) << c.size;
    // For size 208 the bytes from zyt_ctx_size to 207 must be zero, and those from 208 to 255 must
    // still hold 0xAA.
    for (int64_t i = zyt_ctx_size; i < c.size; ++i) EXPECT_EQ(block[i], 0) << c.size << "@" << i;
    for (std::size_t i = c.size; i < block.size(); ++i)
      ASSERT_EQ(block[i], 0xAA) << c.size << "@" << i << ": beyond the block";
    EXPECT_EQ(engine().live_environments(), made);
    // The block itself is ended, not the local copy, and before the next row, so the live count is
    // at most 1 at a time.
    env.env_ops->end(reinterpret_cast<zyt_ctx*>(block.data()));
    --made;
  }
  EXPECT_EQ(eng->ops->env_init(eng, nullptr, 208, nullptr), engine_status::engine_bad_block);
  EXPECT_EQ(engine().live_environments(), 0);
  // Only the rows with 200 and 208 made an environment; the refused ones did not count.
  EXPECT_EQ(engine().environments_made(), 2u);
}

// --- The extension module ------------------------------------------------------------------

TEST_F(Engine, ExtensionLoadsThroughWord9AndIsReleased) {
  HostExtensions& extensions = host.part<HostExtensions>();
  // The checks compare with this starting count, so they hold whatever other extensions the host
  // has loaded.
  const uint64_t before = extensions.live();
  auto* a = reinterpret_cast<zyt_vxen_module*>(load(zyt_vxen_name, zyt_vxen_name_length));
  // The same module is found by a name in capitals and without a given length, so the match does
  // not depend on case.
  auto* b = reinterpret_cast<zyt_vxen_module*>(load(u"ZYTVXEN", -1));
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(a, b) << "each load makes its own object";
  EXPECT_EQ(extensions.live(), before + 2);
  EXPECT_EQ(a->engine(a, nullptr, nullptr, host.status().object()), engine().engine());
  // The status object is optional when the request succeeds. Both module objects lead to the one
  // engine of the host.
  EXPECT_EQ(b->engine(b, nullptr, nullptr, nullptr), engine().engine());
  EXPECT_EQ(engine().engine_requests(), 2u);
  a->release(a);
  b->release(b);
  EXPECT_EQ(extensions.live(), before);
}

TEST_F(Engine, WithheldEngineRaisesOnTheStatusObjectWhenGiven) {
  auto* m = reinterpret_cast<zyt_vxen_module*>(load(zyt_vxen_name, zyt_vxen_name_length));
  ASSERT_NE(m, nullptr);
  // With these counts the first two requests fail and the third, at the end of the test, gets the
  // engine again.
  host.faults().fail("engine.module_engine", engine_status::engine_unavailable, 1, 2);
  host.status().clear_calls();
  EXPECT_EQ(m->engine(m, nullptr, nullptr, nullptr), nullptr);
  // Without a status object the failure shows only in the null result; nothing is raised elsewhere
  // in its place.
  EXPECT_TRUE(host.status().calls().empty());
  EXPECT_EQ(m->engine(m, nullptr, nullptr, host.status().object()), nullptr);
  const auto calls = host.status().calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].op, 7);
  EXPECT_EQ(calls[0].level, 4);
  EXPECT_EQ(static_cast<int32_t>(calls[0].code), engine_status::engine_unavailable);
  EXPECT_EQ(calls[0].text, u"The component engine is not available.");
  EXPECT_EQ(m->engine(m, nullptr, nullptr, host.status().object()), engine().engine());
  m->release(m);
}

// Module code may hand an operation a null record: it answers its failure and
// changes nothing.
TEST_F(Engine, OperationsOnANullRecordAnswerTheirFailure) {
  zyt_service_desc* desc = engine().descriptor();
  EXPECT_EQ(desc->iface->ops->default_context(desc->iface->ops, nullptr), nullptr);
  EXPECT_EQ(engine().default_context_calls(), 0u);
  zyt_engine* eng = engine().engine();
  std::vector<uint8_t> block(256, 0xAA);
  // The block and its size would be accepted, so the null engine is the only thing left to refuse.
  EXPECT_EQ(eng->ops->env_init(nullptr, block.data(), 208, nullptr),
            engine_status::engine_bad_request);
  EXPECT_EQ(block, std::vector<uint8_t>(256, 0xAA));

  const uint64_t loaded = host.part<HostExtensions>().live();
  auto* m = reinterpret_cast<zyt_vxen_module*>(load(zyt_vxen_name, zyt_vxen_name_length));
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->engine(nullptr, nullptr, nullptr, host.status().object()), nullptr);
  EXPECT_EQ(m->start(nullptr, 65001, nullptr, nullptr), engine_status::engine_bad_request);
  m->release(nullptr);
  // Releasing null must not take down the module that supplied the operation, so it is still
  // counted until its proper release below.
  EXPECT_EQ(host.part<HostExtensions>().live(), loaded + 1);
  // Calls on a null record are refused before they are counted or recorded, so the counters look
  // as if nothing had been asked.
  EXPECT_EQ(engine().engine_requests(), 0u);
  EXPECT_TRUE(engine().standalone_starts().empty());
  EXPECT_EQ(engine().environments_made(), 0u);
  m->release(m);
  EXPECT_EQ(host.part<HostExtensions>().live(), loaded);
}

class Standalone : public Engine {
 protected:
  // The record and the system object bound to it are kept together, because the bound object needs
  // its record for as long as a journal uses it.
  struct Event {
    host_event record{};
    host_sys_event object{};
  };
  void bind(Event& e) {
    // The record is initialised before the object is bound to it. A failed ASSERT here leaves only
    // this helper, not the test that called it.
    host_kernel_event_init(&e.record);
    ASSERT_EQ(host_kernel_event_create(&e.object, &e.record), 0);
  }
  host_journal* open_bound(Event& e) {
    auto open = reinterpret_cast<host_journal_open_event_fn>(
        host.object()->host_sys->words[host_sys_journal_open_event]);
    // Only the event entry is filled in. The block lives until this function returns, while the
    // event it points to has to outlive the journal.
    const host_journal_event_block block{nullptr, &e.object, nullptr, nullptr};
    return open(host.object()->host_sys, &block, nullptr, nullptr);
  }
};

TEST_F(Standalone, StartChecksItsEventAndJournals) {
  HostJournals& journals = host.part<HostJournals>();
  // The last event is never passed to bind, so its object stays zeroed; it serves both as a bad
  // main event and as the event of a bad journal.
  Event main_event, events[3], unbound;
  bind(main_event);
  host_journal* good[3];
  for (int i = 0; i < 3; ++i) {
    bind(events[i]);
    good[i] = open_bound(events[i]);
    ASSERT_NE(good[i], nullptr);
  }
  host_journal* plain = journals.create("plain");
  // Opened on the same event as good[0], so the rows that still pass good[0] also show that
  // closing one journal leaves another on that event in order.
  host_journal* closed = open_bound(events[0]);
  // The pointer is kept after the close only as input for a row of the table; the test does not
  // read through it again.
  closed->close(closed);
  host_journal* unbound_journal = open_bound(unbound);  // its event was never bound

  auto* m = reinterpret_cast<zyt_vxen_module*>(load(zyt_vxen_name, zyt_vxen_name_length));
  ASSERT_NE(m, nullptr);
  struct Case {
    const char* what;
    host_sys_event* main;
    int replaced;  // which journal is replaced, -1 none
    host_journal* replacement;
    bool null_array;
    int32_t failure;
    int32_t result;
  };
  // Each bad row changes one thing in a start that would otherwise succeed, and the replaced
  // journal sits at index 0, 1 or 2 in turn, so a check that skipped a position would show.
  const Case cases[] = {
      {"all live and bound", &main_event.object, -1, nullptr, false, 0, 0},
      {"main event null", nullptr, -1, nullptr, false, 0, engine_status::engine_bad_context},
      {"main event unbound", &unbound.object, -1, nullptr, false, 0,
       engine_status::engine_bad_context},
      {"journal without event", &main_event.object, 1, plain, false, 0,
       engine_status::engine_bad_context},
      {"closed journal", &main_event.object, 2, closed, false, 0,
       engine_status::engine_bad_context},
      {"journal of an unbound event", &main_event.object, 0, unbound_journal, false, 0,
       engine_status::engine_bad_context},
      {"null journal", &main_event.object, 0, nullptr, false, 0, engine_status::engine_bad_context},
      {"no journal array", &main_event.object, -1, nullptr, true, 0,
       engine_status::engine_bad_context},
      {"planned fault fails a good start", &main_event.object, -1, nullptr, false, 0x4321, 0x4321},
  };
  for (const Case& c : cases) {
    // Rebuilt for each row, so a replacement does not carry over into the next.
    host_journal* list[3] = {good[0], good[1], good[2]};
    if (c.replaced >= 0) list[c.replaced] = c.replacement;
    if (c.failure != 0) host.faults().fail("engine.standalone_start", c.failure);
    EXPECT_EQ(m->start(m, 65001, c.main, c.null_array ? nullptr : list), c.result) << c.what;
  }
  const std::vector<StandaloneStart> starts = engine().standalone_starts();
  // Refused starts are recorded as well, in the order they were made, so index i here belongs to
  // row i of the table.
  ASSERT_EQ(starts.size(), std::size(cases));
  EXPECT_EQ(starts[0].encoding, 65001u);
  EXPECT_EQ(starts[0].main_event, &main_event.object);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(starts[0].journals[i], good[i]);
  // Row 3 put the journal without an event at index 1: the record shows what was passed in, not a
  // corrected list.
  EXPECT_EQ(starts[3].journals[1], plain);
  for (std::size_t i = 0; i < starts.size(); ++i) EXPECT_EQ(starts[i].result, cases[i].result);

  m->release(m);
  // The engine does not take over the journals it was started with. The caller closes them, and
  // the count of 0 below shows that none is left.
  for (host_journal* j : good) j->close(j);
  plain->close(plain);
  unbound_journal->close(unbound_journal);
  EXPECT_EQ(journals.live(), 0u);
}

// --- Installation ----------------------------------------------------------------------------

TEST_F(Engine, InstalledIntoTheHostsSystemServicesAndStatusTexts) {
  host_sys_obj* sys = host.object()->host_sys;
  // The host's words must be the very objects the engine part hands out, so that settings made
  // through the part show up for module code.
  EXPECT_EQ(sys->words[host_sys_engine_thread_state], engine().thread_state().object());
  EXPECT_EQ(sys->words[host_sys_logger_registry], engine().loggers().object());
  EXPECT_TRUE(host.part<HostExtensions>().knows(u"zytvxen"));
  // The engine's statuses read as their rows of the host's status table.
  const int32_t engine_statuses[] = {
      engine_bad_block,          engine_bad_journal,
      engine_bad_request,        engine_request_not_supported,
      engine_unavailable,        engine_bad_context,
      engine_convert_failed,     engine_no_host,
      engine_not_an_environment, engine_unsupported_operation,
      engine_request_failed,
  };
  // Each code is looked up in the table and also turned into text by the status object, and the
  // two must agree, so a status that has no row is noticed here.
  for (int32_t code : engine_statuses) {
    const qel::host_status_row* row = qel::host_status_find(code);
    ASSERT_NE(row, nullptr) << std::hex << code;
    char16_t buffer[128];
    int64_t length = 0;
    EXPECT_EQ(text_of(host.status().object(), code, buffer, std::size(buffer), &length), 0)
        << std::hex << code;
    // The string is built from the reported length and not up to a null character, so a wrong
    // length fails as well as a wrong text.
    EXPECT_EQ(std::u16string(buffer, length), row->text16) << std::hex << code;
  }
}

}  // namespace
