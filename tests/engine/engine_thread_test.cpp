// The engine thread object as the method stubs use it through an environment
// of the engine: enter and leave, status texts freed through the memory
// object, trace records with their appends, and what environments carry.
#include "platform/engine/engine_thread.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>

#include "platform/engine/component_engine.h"
#include "platform/engine/engine_status.h"
#include "platform/host/host_status.h"
#include "tests/support/host_fixture.h"

namespace {

using qel::platform::ComponentEngine;
using qel::platform::EngineThread;
using qel::platform::utf16_to_utf8;

// Each test gets its own env, filled by the engine before the body and ended after it. Calls under
// test go through the pointers env carries, as a stub makes them, while counts() reads the
// counters the engine keeps on the other side of those calls.
class EngineThreadTest : public qel::test::HostFixture {
 protected:
  void SetUp() override {
    HostFixture::SetUp();
    // The base set-up has to come first because engine() looks the engine up in the host. A failed
    // assert here skips the test body, but TearDown still runs.
    ASSERT_EQ(engine().init_environment(&env), 0);
  }
  void TearDown() override {
    // After a failed set-up env_ops can still be null, and then there is nothing to end. The live
    // count is checked before the base tear-down because engine() still needs the host.
    if (env.env_ops != nullptr) env.env_ops->end(&env);
    EXPECT_EQ(engine().live_environments(), 0);
    HostFixture::TearDown();
  }
  ComponentEngine& engine() { return host.part<ComponentEngine>(); }
  EngineThread& counts() { return engine().thread(); }
  // The thread object as a stub finds it.
  zyt_engine_thread* thread() { return static_cast<zyt_engine_thread*>(env.engine->thread_object); }
  // The text printed for %p differs between C libraries, null included, so expected strings are
  // built with the same format instead of being spelled out.
  static std::string pointer_text(const void* p) {
    char text[32];
    std::snprintf(text, sizeof text, "%p", p);
    return text;
  }
  zyt_ctx env{};
};

TEST_F(EngineThreadTest, EnvironmentsCarryTheAppendsAndTheMemoryObject) {
  EXPECT_EQ(engine().live_environments(), 1);
  ASSERT_NE(env.ops, nullptr);
  EXPECT_NE(env.ops->add_int, nullptr);
  EXPECT_NE(env.ops->add_object, nullptr);
  EXPECT_NE(env.ops->add_text, nullptr);
  // The other slots answer that they are not provided.
  auto other = reinterpret_cast<int32_t (*)()>(env.ops->reserved[0]);
  EXPECT_EQ(other(), qel::platform::engine_unsupported_operation);
  EXPECT_EQ(env.memory, counts().memory());
  EXPECT_EQ(env.status, nullptr);
  EXPECT_EQ(env.text_service, counts().text_service());
  EXPECT_EQ(env.app_logger, nullptr);
  EXPECT_EQ(env.perf_logger, nullptr);
  // The template the modules copy carries the same words.
  zyt_ctx copy;
  // A plain copy of the template's words never passes through init_environment, yet it must point
  // at the same ops and memory object as env does.
  std::memcpy(&copy, engine().descriptor()->env_template, sizeof copy);
  EXPECT_EQ(copy.ops, env.ops);
  EXPECT_EQ(copy.memory, env.memory);
  EXPECT_EQ(copy.status, nullptr);

  EXPECT_EQ(thread(), engine().thread_object());
  EXPECT_EQ(thread()->stats, engine().thread().stats());
  thread()->release(thread());  // does nothing
  EXPECT_EQ(thread(), counts().object());
}

TEST_F(EngineThreadTest, EnterAndLeaveAreCountedAndEnterCanBeRefused) {
  EXPECT_EQ(thread()->enter(thread(), &env), 1);
  thread()->leave(thread(), &env);
  EXPECT_EQ(thread()->enter(thread(), &env), 1);
  counts().refuse_enter(true);
  EXPECT_EQ(thread()->enter(thread(), &env), 0);
  counts().refuse_enter(false);
  EXPECT_EQ(thread()->enter(thread(), &env), 1);
  thread()->leave(thread(), &env);
  // The refused enter counts too: four calls answered 1, 1, 0, 1 give 4. Leaves count separately
  // and need not match, here 2.
  EXPECT_EQ(counts().enters(), 4u);
  EXPECT_EQ(counts().leaves(), 2u);
}

TEST_F(EngineThreadTest, StatusTextsRoundTripAndAreFreedOnce) {
  const char16_t long_text[] = u"disk full on volume";
  // A record with text yields exactly the given length, so 4 units of the long text give "disk".
  // With null text the code is printed as eight hex digits, 7 becoming 0x00000007, and the
  // record's length, even 55, is ignored.
  struct Case {
    zyt_status_rec rec;
    std::u16string want;
  } cases[] = {
      {{0x10, 0, u"disk full", 9}, u"disk full"},
      {{0x10, 0, long_text, 4}, u"disk"},  // the length, not the terminating zero
      {{0x10, 0, u"", 0}, u""},
      {{static_cast<int32_t>(0x80001234u), 0, nullptr, 0}, u"status 0x80001234"},
      {{7, 0, nullptr, 55}, u"status 0x00000007"},
  };
  for (Case& c : cases) {
    // Starting at -1 makes a call that never writes the length fail, even in the empty text case
    // where 0 is expected.
    int64_t length = -1;
    const char16_t* text = thread()->status_text(&env, thread(), nullptr, &c.rec, &length);
    ASSERT_NE(text, nullptr) << utf16_to_utf8(c.want);
    EXPECT_EQ(length, static_cast<int64_t>(c.want.size()));
    EXPECT_EQ(std::u16string(text), c.want);  // also ends in a zero
    // The result must be a copy of its own, since it is handed to free below while the record's
    // text is a literal or a local array.
    EXPECT_NE(static_cast<const void*>(text), static_cast<const void*>(c.rec.text));
    env.memory->free(env.memory, text);
  }
  int64_t length = -1;
  // A null record gives no text, but the length is still written, as 0.
  EXPECT_EQ(thread()->status_text(&env, thread(), nullptr, nullptr, &length), nullptr);
  EXPECT_EQ(length, 0);
  // Freeing null counts neither as a freed text nor as a bad free, so the totals below stay at
  // five and zero.
  env.memory->free(env.memory, nullptr);
  EXPECT_EQ(counts().texts_made(), std::size(cases));
  EXPECT_EQ(counts().texts_freed(), std::size(cases));
  EXPECT_EQ(counts().bad_frees(), 0u);
}

TEST_F(EngineThreadTest, SecondFreeOfATextIsRefused) {
  zyt_status_rec rec{1, 0, u"x", 1};
  int64_t length = 0;
  const char16_t* text = thread()->status_text(&env, thread(), nullptr, &rec, &length);
  env.memory->free(env.memory, text);
  env.memory->free(env.memory, text);
  // An address that status_text never handed out is refused like the repeated free, which makes
  // two bad frees beside the one good one.
  env.memory->free(env.memory, &rec);
  EXPECT_EQ(counts().texts_freed(), 1u);
  EXPECT_EQ(counts().bad_frees(), 2u);
}

TEST_F(EngineThreadTest, TraceRecordIsStartedAndAppendedByteForByte) {
  int comp_ref = 0;
  const char* file_name = "a.txt";
  const char* no_text = nullptr;
  const char* accented = "\xC3\xA9t\xC3\xA9";  // "été"
  int32_t type = -42;
  int object = 0;
  const char16_t format[] = u"ZYT CALL {compRef:%p}->Risk::CheckFile():";
  zyt_trace_rec rec{};
  // The size less one leaves out the terminating zero, as lengths count only the text's own units.
  ASSERT_EQ(thread()->trace_start(&env, thread(), &rec, format, std::size(format) - 1, &comp_ref),
            0);
  EXPECT_NE(rec.engine_word, nullptr);
  EXPECT_EQ(utf16_to_utf8(rec.text),
            "ZYT CALL {compRef:" + pointer_text(&comp_ref) + "}->Risk::CheckFile():");
  // Text and int values are passed by address, so add_text gets a pointer to the char pointer.
  // add_object instead takes the object pointer itself and prints it.
  EXPECT_EQ(env.ops->add_text(&env, &rec, u" fileName=", 10, &file_name), 0);
  EXPECT_EQ(env.ops->add_int(&env, &rec, u" type=", 6, &type), 0);
  EXPECT_EQ(env.ops->add_object(&env, &rec, u" obj=", 5, &object), 0);
  // The argument is a valid address holding a null pointer, which is written as "(null)". A null
  // object further down prints the way %p prints null.
  EXPECT_EQ(env.ops->add_text(&env, &rec, u" note=", 6, &no_text), 0);
  EXPECT_EQ(env.ops->add_text(&env, &rec, u" place=", 7, &accented), 0);
  EXPECT_EQ(env.ops->add_object(&env, &rec, u" none=", 6, nullptr), 0);
  EXPECT_EQ(utf16_to_utf8(rec.text),
            "ZYT CALL {compRef:" + pointer_text(&comp_ref) +
                "}->Risk::CheckFile(): fileName=a.txt type=-42 obj=" + pointer_text(&object) +
                " note=(null) place=\xC3\xA9t\xC3\xA9 none=" + pointer_text(nullptr));
  EXPECT_EQ(counts().traces_started(), 1u);

  // The next record on the thread reuses the buffer the longer text left.
  const char16_t* first_text = rec.text;
  zyt_trace_rec next{};
  ASSERT_EQ(thread()->trace_start(&env, thread(), &next, u"call %p", 7, nullptr), 0);
  // Both records now point at one buffer, so the first record's text is gone once the next trace
  // starts and must be checked before that.
  EXPECT_EQ(next.text, first_text);
  EXPECT_EQ(utf16_to_utf8(next.text), "call " + pointer_text(nullptr));
  int32_t max = 2147483647;
  EXPECT_EQ(env.ops->add_int(&env, &next, u" n=", 3, &max), 0);
  EXPECT_EQ(utf16_to_utf8(next.text), "call " + pointer_text(nullptr) + " n=2147483647");
}

TEST_F(EngineThreadTest, FailedStartTouchesNothingAndAppendsAreRefused) {
  int value = 5;
  counts().fail_trace_start(0x4321);
  zyt_trace_rec rec{};
  // The code set by fail_trace_start comes back unchanged, and the record keeps the nulls it was
  // initialised with.
  EXPECT_EQ(thread()->trace_start(&env, thread(), &rec, u"x %p", 4, &value), 0x4321);
  EXPECT_EQ(rec.engine_word, nullptr);
  EXPECT_EQ(rec.text, nullptr);
  EXPECT_EQ(counts().traces_started(), 0u);
  // A record that was never started takes no appends.
  EXPECT_NE(env.ops->add_int(&env, &rec, u" v=", 3, &value), 0);
  EXPECT_EQ(rec.text, nullptr);

  counts().fail_trace_start(0);
  // With the forced failure cleared by 0, the bad request answers come from the arguments
  // themselves: first a null format, then a null record.
  EXPECT_EQ(thread()->trace_start(&env, thread(), &rec, nullptr, 0, &value),
            qel::platform::engine_bad_request);
  EXPECT_EQ(thread()->trace_start(&env, thread(), nullptr, u"x", 1, &value),
            qel::platform::engine_bad_request);
  // Earlier failed starts do not spoil a record; the same one can still be started.
  EXPECT_EQ(thread()->trace_start(&env, thread(), &rec, u"x %p", 4, &value), 0);
  EXPECT_EQ(utf16_to_utf8(rec.text), "x " + pointer_text(&value));
}

}  // namespace
