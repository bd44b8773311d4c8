// Logger registry of host_sys word 31: one logger per exact name, refused
// names and bad arguments answer null, lookups are counted, and the logger
// handed out is the registry's recording HostLogger.
#include "platform/engine/logger_registry.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/engine/component_engine.h"
#include "tests/support/host_fixture.h"

namespace {

using qel::platform::ComponentEngine;
using qel::platform::HostLogger;
using qel::platform::LoggerRegistry;

// Lookups go through the host_sys word, as a module would make them, while registry() reaches the
// same registry from the owner's side for its counters and settings.
class Loggers : public qel::test::HostFixture {
 protected:
  LoggerRegistry& registry() { return host.part<ComponentEngine>().loggers(); }
  zyt_logger_registry* word31() {
    return static_cast<zyt_logger_registry*>(
        host.object()->host_sys->words[host_sys_logger_registry]);
  }
  // The length is passed explicitly, so a name with a zero inside arrives whole: "Perf.ARM", a
  // zero and "x" make 10 units, not 8.
  zyt_logger* find(const std::u16string& name) {
    return word31()->find(word31(), name.data(), static_cast<int64_t>(name.size()));
  }
};

TEST_F(Loggers, SameNameSameLoggerOtherNamesOthers) {
  ASSERT_EQ(word31(), registry().object());
  zyt_logger* perf = find(u"Perf.ARM");
  ASSERT_NE(perf, nullptr);
  EXPECT_EQ(find(u"Perf.ARM"), perf);

  // Names are compared exactly: case, length and every unit count.
  const std::u16string others[] = {u"perf.arm", u"Perf.AR", u"Perf.ARM ", u"Perf.ARN",
                                   std::u16string(u"Perf.ARM\0x", 10)};
  for (const std::u16string& other : others) {
    zyt_logger* logger = find(other);
    ASSERT_NE(logger, nullptr);
    EXPECT_NE(logger, perf) << std::string(other.begin(), other.end());
  }
  // The loop compares each name only with perf; this total shows the five others also got separate
  // loggers, 1 + 5 = 6. Repeated lookups count as well, 2 + 5 = 7.
  EXPECT_EQ(registry().loggers(), 1u + std::size(others));
  EXPECT_EQ(registry().lookups(), 2u + std::size(others));

  HostLogger* behind = registry().logger(u"Perf.ARM");
  ASSERT_NE(behind, nullptr);
  EXPECT_EQ(behind->object(), perf);
  EXPECT_EQ(HostLogger::from_object(perf), behind);
  // Asking the registry directly does not create a logger, so a name never looked up gives null.
  EXPECT_EQ(registry().logger(u"never asked"), nullptr);
}

TEST_F(Loggers, BadArgumentsAnswerNullAndAreCounted) {
  const char16_t name[] = u"App.Trace";
  struct Case {
    const char* what;
    const char16_t* name;
    int64_t length;
  };
  // The last length is far beyond the array, so it has to be rejected before any of the name is
  // read.
  const Case cases[] = {
      {"null name", nullptr, 9},
      {"length 0", name, 0},
      {"negative length", name, -1},
      {"length over the limit", name, LoggerRegistry::max_name_chars + 1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(word31()->find(word31(), c.name, c.length), nullptr) << c.what;
  EXPECT_EQ(word31()->find(nullptr, name, 9), nullptr) << "no registry: not a lookup";
  // The four bad calls count as lookups though they fail; the call without a registry does not.
  EXPECT_EQ(registry().lookups(), std::size(cases));
  EXPECT_EQ(registry().loggers(), 0u);
}

TEST_F(Loggers, RefusedNameAnswersNullUntilAllowedAgain) {
  zyt_logger* before = find(u"App.Trace");
  ASSERT_NE(before, nullptr);
  // Refusing a name hides its existing logger but does not discard it, so lifting the refusal
  // brings back the same pointer.
  registry().refuse(u"App.Trace");
  EXPECT_EQ(find(u"App.Trace"), nullptr);
  EXPECT_NE(find(u"App.Trace2"), nullptr) << "only the exact name is refused";
  registry().refuse(u"App.Trace", false);
  EXPECT_EQ(find(u"App.Trace"), before) << "the same logger as before the refusal";

  registry().refuse(u"Fresh");
  EXPECT_EQ(find(u"Fresh"), nullptr);
  EXPECT_EQ(registry().logger(u"Fresh"), nullptr) << "a refused name makes no logger";
}

TEST_F(Loggers, LoggerHandedOutRecordsWhatItIsGiven) {
  zyt_logger* logger = find(u"App");
  ASSERT_NE(logger, nullptr);
  // The lookup above must come first, since logger() would otherwise give null here. With the
  // threshold at 3, level 2 is off and level 3 is on.
  registry().logger(u"App")->set_enabled_from(3);
  EXPECT_EQ(logger->ops->enabled(logger, 2), 0);
  EXPECT_NE(logger->ops->enabled(logger, 3), 0);
  // Both questions count, including the one answered with 0.
  EXPECT_EQ(registry().logger(u"App")->level_tests(), 2);
}

}  // namespace
