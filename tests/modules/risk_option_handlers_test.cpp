// The option, trace, environment-name and search-path keywords of GetLists
// and SetObject, called through their dispatchers over the platform's kernel
// and store.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "platform/host/files/librefs.h"
#include "platform/host/files/quser_library.h"
#include "platform/kernel/call_log.h"
#include "platform/store/catalog.h"
#include "src/riskreq/rskapi_handlers.h"
#include "src/riskreq/rskapi_options.h"
#include "src/riskreq/rskobj_dispatch.h"
#include "src/runtime/host_services.h"
#include "tests/support/risk_handler_fixture.h"

namespace {

using qel::kernel::CallLog;
using qel::kernel::FaultValue;
using qel::kernel::SlotFaults;
using qel::test::HandlerReply;
using Outline = std::vector<std::string>;

class OptionHandlers : public qel::test::RiskHandlerFixture {
 protected:
  OptionHandlers() : RiskHandlerFixture("option-handlers") {}

  void TearDown() override {
    SlotFaults::get().clear();
    CallLog::get().enable(false);
    CallLog::get().clear();
    qel::store::catalog_fail_next_rename(0);
    RiskHandlerFixture::TearDown();
  }

  // A SetObject keyword with a request of these items; a GetLists keyword.
  HandlerReply set(const char* keyword, const std::string& items) {
    const std::string doc = list_doc(items);
    return call(rskobj_dispatch_set, doc.c_str(), keyword);
  }
  HandlerReply get(const char* keyword) { return call(rskobj_dispatch_lists, keyword); }

  static std::string text(const std::string& name, const std::string& value) {
    return "<S n=\"" + name + "\"><![CDATA[" + value + "]]></S>";
  }
  static std::string texts(const std::vector<std::string>& values) {
    std::string out;
    for (const std::string& v : values) out += "<S><![CDATA[" + v + "]]></S>";
    return out;
  }
  // Log lines holding `what`.
  std::size_t log_lines_with(const std::string& what) {
    std::size_t n = 0;
    for (const std::string& line : host.log().lines()) n += line.find(what) != std::string::npos;
    return n;
  }
};

// --- Debug, run and trace options --------------------------------------------------

// The sixteen switches in the order setDebugOptions reads them.
const char* const kDebugKeys[] = {"DEBUG",  "DEBUGD", "DEBUGA", "DEBUGC", "DEBUGF", "DEBUGG",
                                  "DEBUGM", "DEBUGO", "DEBUGP", "DEBUGR", "DEBUGX", "DEBUGAF",
                                  "DEBUGE", "DEBUGT", "DEBUGV", "TIMER"};

// A switch's place: rskcon.debug by the storage order, or the timer.
int32_t& switch_of(rskcon* c, const std::string& key) {
  static const std::map<std::string, int> index = {
      {"DEBUG", 0},   {"DEBUGA", 1},  {"DEBUGC", 2},  {"DEBUGD", 3},  {"DEBUGE", 4},
      {"DEBUGF", 5},  {"DEBUGG", 6},  {"DEBUGM", 7},  {"DEBUGO", 8},  {"DEBUGP", 9},
      {"DEBUGR", 10}, {"DEBUGT", 11}, {"DEBUGV", 12}, {"DEBUGX", 13}, {"DEBUGAF", 14}};
  return key == "TIMER" ? c->timer : c->debug[index.at(key)];
}

// setDebugOptions reads the sixteen keys in order and sets each switch as it
// reads it; the first key missing stops the update (those set before keep
// their new values) with the "debug" message for DEBUG and the "debugd" one
// for any later key. Numbers are truncated toward zero within the int32
// range; a nil number is 0.
TEST_F(OptionHandlers, DebugOptionsTable) {
  constexpr int32_t kBefore = 77;
  constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
  constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> items;  // key, number ("nil": nil form)
    int status;
    const char* message;
    std::map<std::string, int32_t> after;  // switches that change
  };
  // Every key, numbered 1 to 16 in reading order, with some replaced.
  const auto all = [](std::map<std::string, std::string> replaced = {}) {
    std::vector<std::pair<std::string, std::string>> items;
    int n = 0;
    for (const char* key : kDebugKeys) {
      ++n;
      items.emplace_back(key, replaced.count(key) ? replaced[key] : std::to_string(n));
    }
    return items;
  };
  const auto all_after = [](std::map<std::string, int32_t> replaced = {}) {
    std::map<std::string, int32_t> after;
    int n = 0;
    for (const char* key : kDebugKeys) {
      ++n;
      after[key] = replaced.count(key) ? replaced[key] : n;
    }
    return after;
  };
  const auto reversed = [](std::vector<std::pair<std::string, std::string>> items) {
    return decltype(items)(items.rbegin(), items.rend());
  };
  const Case cases[] = {
      {"all sixteen", all(), 0, "", all_after()},
      {"DEBUG only", {{"DEBUG", "1"}}, 1, "Cannot get debugd options", {{"DEBUG", 1}}},
      {"none", {}, 1, "Cannot get debug options", {}},
      {"DEBUG missing, the others there",
       {{"DEBUGD", "2"}, {"DEBUGA", "3"}, {"TIMER", "4"}},
       1,
       "Cannot get debug options",
       {}},
      {"the read stops at DEBUGC",
       {{"DEBUG", "1"}, {"DEBUGD", "2"}, {"DEBUGA", "2.9"}, {"DEBUGF", "5"}},
       1,
       "Cannot get debugd options",
       {{"DEBUG", 1}, {"DEBUGD", 2}, {"DEBUGA", 2}}},
      {"DEBUGA 2.9", all({{"DEBUGA", "2.9"}}), 0, "", all_after({{"DEBUGA", 2}})},
      {"DEBUGA -2.9", all({{"DEBUGA", "-2.9"}}), 0, "", all_after({{"DEBUGA", -2}})},
      {"a nil number", all({{"DEBUGC", "nil"}}), 0, "", all_after({{"DEBUGC", 0}})},
      {"1e12 and -1e12", all({{"DEBUGM", "1e12"}, {"TIMER", "-1e12"}}), 0, "",
       all_after({{"DEBUGM", kMax}, {"TIMER", kMin}})},
      {"keys in another order", reversed(all()), 0, "", all_after()},
  };
  rskcon* c = connection();
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    for (const char* key : kDebugKeys) switch_of(c, key) = kBefore;
    std::string items;
    Outline echoed;
    for (const auto& [key, number] : k.items) {
      items += number == "nil" ? "<N n=\"" + key + "\" xsi:nil=\"true\" />"
                               : "<N n=\"" + key + "\">" + number + "</N>";
      echoed.push_back("N " + key + "=");
    }
    const HandlerReply r = set("setDebugOptions", items);
    ASSERT_TRUE(r.replied);
    EXPECT_EQ(r.status, k.status);
    EXPECT_EQ(r.message, k.message);
    for (const char* key : kDebugKeys)
      EXPECT_EQ(switch_of(c, key), k.after.count(key) ? k.after.at(key) : kBefore) << key;
    // Success echoes the request's items; a failure sends no result.
    Outline names;
    for (std::string line : r.outline()) names.push_back(line.substr(0, line.find('=') + 1));
    EXPECT_EQ(names, k.status == 0 ? echoed : Outline{});
  }
  const HandlerReply bad = call(rskobj_dispatch_set, "<L><N n=", "setDebugOptions");
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.message, "Invalid inputXML");
}

// The run and static trace options are set and read back whole, each apart
// from the other; the kernel's refusal answers the keyword's message and no
// result.
TEST_F(OptionHandlers, TraceOptionsSetAndReadBack) {
  const std::string run = "<N n=\"LEVEL\">3</N>" + text("FILE", "run.txt") + "<L n=\"SUB\">" +
                          texts({"a", "b"}) + "</L>";
  const Outline run_outline = {"N LEVEL=3", "S FILE=run.txt", "L SUB", "  S =a", "  S =b"};
  const HandlerReply set_run = set("setRunTraceOptions", run);
  EXPECT_EQ(set_run.status, 0) << set_run.message;
  EXPECT_EQ(set_run.outline(), run_outline);
  EXPECT_EQ(get("getRunTraceOptions").outline(), run_outline);
  EXPECT_TRUE(get("getStaticTraceOptions").outline().empty());
  const HandlerReply set_static = set("setStaticTraceOptions", text("WHAT", "ALL"));
  EXPECT_EQ(set_static.status, 0);
  EXPECT_EQ(get("getStaticTraceOptions").outline(), (Outline{"S WHAT=ALL"}));
  EXPECT_EQ(get("getRunTraceOptions").outline(), set_run.outline());

  struct Refusal {
    const char* keyword;
    unsigned slot;
    const char* message;
    bool setter;
  };
  const Refusal refusals[] = {
      {"setRunTraceOptions", 99, "ERROR: Error encounter in setting the trace options list.", true},
      {"setStaticTraceOptions", 105,
       "ERROR: Error encounter in setting the static trace options list.", true},
      {"getRunTraceOptions", 98, "ERROR: Error encounter in creating the trace options list.",
       false},
      {"getStaticTraceOptions", 104,
       "ERROR: Error encounter in creating the static trace options list.", false},
  };
  for (const Refusal& k : refusals) {
    SCOPED_TRACE(k.keyword);
    SlotFaults::get().on(383, k.slot, FaultValue::number(1));
    const HandlerReply r = k.setter ? set(k.keyword, text("X", "y")) : get(k.keyword);
    SlotFaults::get().clear();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.message, k.message);
    EXPECT_TRUE(r.outline().empty());
  }
  // The refused sets changed nothing.
  EXPECT_EQ(get("getRunTraceOptions").outline(), set_run.outline());
  EXPECT_EQ(get("getStaticTraceOptions").outline(), (Outline{"S WHAT=ALL"}));
}

// setRunOptions answers 0 for any request that parses, whatever the kernel
// answers, echoing it; the kernel keeps its numbers and texts.
TEST_F(OptionHandlers, RunOptionsAlwaysAnswerZero) {
  const std::string items = "<N n=\"SEED\">42</N>" + text("MODE", "fast") + "<L n=\"SUB\" />";
  const HandlerReply r = set("setRunOptions", items);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.outline(), (Outline{"N SEED=42", "S MODE=fast", "L SUB"}));
  EXPECT_EQ(connection()->options->run_options.count, 2u);
  SlotFaults::get().on(383, 62, FaultValue::number(1));
  const HandlerReply refused = set("setRunOptions", text("MODE", "slow"));
  SlotFaults::get().clear();
  EXPECT_EQ(refused.status, 0);
  EXPECT_EQ(refused.outline(), (Outline{"S MODE=slow"}));
  EXPECT_EQ(set("setRunOptions", "").status, 0);
  const HandlerReply bad = call(rskobj_dispatch_set, "not xml", "setRunOptions");
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.message, "Invalid inputXML");
}

// Environment options set in the working environment are echoed, read back
// (numbers and texts), stored by SaveEnvironmentAs and read by a new
// connection that opens the environment.
TEST_F(OptionHandlers, EnvironmentOptionsOutliveTheConnection) {
  ASSERT_NO_FATAL_FAILURE(make_env("ENVS.OPTS"));
  ASSERT_EQ(call(rskapi_open_environment, "ENVS.OPTS").status, 0);
  EXPECT_TRUE(get("getEnvOptions").outline().empty());
  const std::string items =
      "<N n=\"HORIZON\">10</N>" + text("BASE", "EUR") + "<L n=\"SUB\">" + texts({"x"}) + "</L>";
  const HandlerReply r = set("setEnvOptions", items);
  EXPECT_EQ(r.status, 0) << r.message;
  EXPECT_EQ(r.outline(), (Outline{"N HORIZON=10", "S BASE=EUR", "L SUB", "  S =x"}));
  const Outline kept = {"N HORIZON=10", "S BASE=EUR"};
  EXPECT_EQ(get("getEnvOptions").outline(), kept);
  EXPECT_EQ(call(rskapi_save_environment_as, "ENVS.OPTS2").status, 0);
  ASSERT_NO_FATAL_FAILURE(reconnect());
  EXPECT_TRUE(get("getEnvOptions").outline().empty());
  ASSERT_EQ(call(rskapi_open_environment, "ENVS.OPTS2").status, 0);
  EXPECT_EQ(get("getEnvOptions").outline(), kept);
  // The environment saved from stays as it was.
  ASSERT_EQ(call(rskapi_open_environment, "ENVS.OPTS").status, 0);
  EXPECT_TRUE(get("getEnvOptions").outline().empty());

  SlotFaults::get().on(383, 60, FaultValue::number(1));
  const HandlerReply refused = get("getEnvOptions");
  SlotFaults::get().clear();
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.message, "Error encounter in creating the environment option list.");
}

// --- Environment names ------------------------------------------------------------

// getEnvNameList walks from the working environment depth first: what it
// inherits (E3 was opened: E3 -> E2 -> E1, so E1 then E2), then the working
// environment itself, named and placed as GetEnvInfo's TEMPNAME and TEMPPATH.
TEST_F(OptionHandlers, EnvironmentNamesDepthFirst) {
  ASSERT_NO_FATAL_FAILURE(make_env("ENVS.E1"));
  ASSERT_NO_FATAL_FAILURE(make_env("ENVS.E2", "<L n=\"INHERIT\">" + texts({"ENVS.E1"}) + "</L>"));
  ASSERT_NO_FATAL_FAILURE(make_env("ENVS.E3", "<L n=\"INHERIT\">" + texts({"ENVS.E2"}) + "</L>"));
  ASSERT_EQ(call(rskapi_open_environment, "ENVS.E3").status, 0);
  // The working environment as GetEnvInfo shows it: "S NAME=PATH".
  const auto working = [&] {
    std::string name, path;
    for (const std::string& line : call(rskapi_get_env_info).outline()) {
      if (line.rfind("S TEMPNAME=", 0) == 0) name = line.substr(11);
      if (line.rfind("S TEMPPATH=", 0) == 0) path = line.substr(11);
    }
    EXPECT_FALSE(name.empty());
    return "S " + name + "=" + path;
  };
  const HandlerReply r = get("getEnvNameList");
  EXPECT_EQ(r.status, 0) << r.message;
  EXPECT_EQ(r.outline(), (Outline{"S E1=C:\\envs", "S E2=C:\\envs", working()}));
  // Nothing open: the working environment alone.
  ASSERT_NO_FATAL_FAILURE(reconnect());
  EXPECT_EQ(get("getEnvNameList").outline(), (Outline{working()}));
}

// Inherited chains that go round in memory (the kernel refuses them at
// open, so the test lays them into the records) answer the failure message,
// as does a chain deeper than the bound; a parent met twice on two paths is
// no cycle.
TEST_F(OptionHandlers, EnvironmentNamesRefuseCyclesAndDepth) {
  ASSERT_NO_FATAL_FAILURE(make_env("ENVS.E1"));
  ASSERT_NO_FATAL_FAILURE(make_env("ENVS.E2", "<L n=\"INHERIT\">" + texts({"ENVS.E1"}) + "</L>"));
  ASSERT_NO_FATAL_FAILURE(make_env("ENVS.E3", "<L n=\"INHERIT\">" + texts({"ENVS.E2"}) + "</L>"));
  ASSERT_EQ(call(rskapi_open_environment, "ENVS.E3").status, 0);
  rsk_env* t = connection()->temp_env;
  ASSERT_EQ(t->inherited_count, 1);
  rsk_env* e2 = t->inherited->env;
  ASSERT_EQ(e2->inherited_count, 1);
  rsk_env* e1 = e2->inherited->env;
  ASSERT_EQ(e1->inherited_count, 0);
  const std::string failure = "Fail to retrieve name list for the environment.";

  // E1 inherits E2 again, and then itself.
  rsk_inherit_link back{};
  back.env = e2;
  e1->inherited = &back;
  e1->inherited_count = 1;
  HandlerReply r = get("getEnvNameList");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.message, failure);
  EXPECT_TRUE(r.outline().empty());
  back.env = e1;
  r = get("getEnvNameList");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.message, failure);
  e1->inherited = nullptr;
  e1->inherited_count = 0;
  EXPECT_EQ(get("getEnvNameList").status, 0);

  // Records laid out by the test: a diamond, a chain at the depth bound and
  // one beyond it.
  auto& lists = connection()->list_ctx;
  const auto names = [&](const rsk_env* top, int32_t* status) {
    SLIST* list = nullptr;
    EXPECT_NE(host_slist_create(&list, lists, 84), 0);
    *status = qel::riskreq::env_names_fill(top, list);
    int32_t n = list->count;
    host_slist_delete(list, 1, lists);
    return n;
  };
  constexpr int kLevels = qel::riskreq::max_env_depth + 2;
  std::vector<rsk_env> records(kLevels);
  std::vector<rsk_inherit_link> links(kLevels);
  for (int i = 0; i < kLevels; ++i) {
    records[i].name_length = 1;
    records[i].name[0] = 'A';
  }
  // records[i] inherits records[i + 1], up to `levels` levels above records[0].
  const auto chain = [&](int levels) {
    for (int i = 0; i < kLevels; ++i) {
      records[i].inherited = i < levels ? &links[i] : nullptr;
      records[i].inherited_count = i < levels ? 1 : 0;
      links[i].env = i + 1 < kLevels ? &records[i + 1] : nullptr;
    }
  };
  int32_t status = -1;
  chain(qel::riskreq::max_env_depth);
  EXPECT_EQ(names(&records[0], &status), qel::riskreq::max_env_depth + 1);
  EXPECT_EQ(status, 0);
  chain(qel::riskreq::max_env_depth + 1);
  names(&records[0], &status);
  EXPECT_EQ(status, 1);
  // A diamond: 0 inherits 1 and 2, both inherit 3, listed under each.
  chain(0);
  rsk_inherit_link second{};
  links[0].env = &records[1];
  links[0].next = &second;
  second.env = &records[2];
  records[0].inherited = &links[0];
  records[0].inherited_count = 2;
  records[1].inherited = &links[1];
  records[1].inherited_count = 1;
  links[1].env = &records[3];
  records[2].inherited = &links[2];
  records[2].inherited_count = 1;
  links[2].env = &records[3];
  EXPECT_EQ(names(&records[0], &status), 5);
  EXPECT_EQ(status, 0);
}

// --- The search path --------------------------------------------------------------

class SearchPaths : public OptionHandlers {
 protected:
  void SetUp() override {
    OptionHandlers::SetUp();
    for (const char* name : {"liba", "libb", "libc"}) {
      std::string libref = name;
      for (char& ch : libref) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
      library(libref, name);
    }
    ASSERT_EQ(host.part<qel::platform::QelUserLibrary>().assign(), 0);
  }

  HandlerReply set_paths(const std::vector<std::string>& paths) {
    return set("setSearchPaths", texts(paths));
  }
  // getSearchPaths in another process, which reads the kept path afresh.
  bool next_process_sees(const Outline& expected) {
    return ended_well(
        in_another_process([&] { return get("getSearchPaths").outline() == expected; }));
  }

  const std::vector<std::string> three = {"C:\\liba", "C:\\libb", "C:\\libc"};
  const Outline three_outline = {"S LIBA=C:\\liba", "S LIBB=C:\\libb", "S LIBC=C:\\libc"};
};

// The path a user sets is kept: the next process starts with it.
TEST_F(SearchPaths, KeptForTheNextProcess) {
  EXPECT_EQ(get("getSearchPaths").outline(), (Outline{"S ENVS=C:\\envs"}));
  ASSERT_TRUE(ended_well(in_another_process([&] { return set_paths(three).status == 0; })));
  EXPECT_TRUE(next_process_sees(three_outline));
  // This process's connection keeps the path it started with until it sets one.
  EXPECT_EQ(get("getSearchPaths").outline(), (Outline{"S ENVS=C:\\envs"}));
  CallLog::get().enable(true);
  const HandlerReply r = set_paths(three);
  EXPECT_EQ(r.status, 0) << r.message;
  EXPECT_TRUE(r.outline().empty());
  // Kept, then looked up again.
  std::vector<std::string> order;
  for (const auto& call : CallLog::get().calls())
    if (call.slot == 79 || call.slot == 16) order.push_back(call.name);
  EXPECT_EQ(order, (std::vector<std::string>{"appc_searchpaths_commit", "appc_env_refresh"}));
  EXPECT_EQ(get("getSearchPaths").outline(), three_outline);
}

// A set with a position that fails (a directory that is not there, an item
// that is no text), wherever it stands, is refused: the previous path is put
// back, in this process and the next, and nothing is kept.
TEST_F(SearchPaths, ARefusedSetLeavesThePreviousPath) {
  ASSERT_EQ(set_paths(three).status, 0);
  struct Case {
    const char* what;
    std::string items;
    std::size_t adds;  // A158 calls of the request, the three put back included
  };
  const Case cases[] = {
      {"the middle missing", texts({"C:\\liba", "C:\\missing", "C:\\libc"}), 3 + 3},
      {"the last missing", texts({"C:\\liba", "C:\\libb", "C:\\missing"}), 3 + 3},
      {"the first missing", texts({"C:\\missing", "C:\\libb", "C:\\libc"}), 3 + 3},
      {"a number in the middle", texts({"C:\\liba"}) + "<N>1</N>" + texts({"C:\\libc"}), 2 + 3},
  };
  CallLog::get().enable(true);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    CallLog::get().clear();
    const HandlerReply r = set("setSearchPaths", k.items);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.message, "ERROR in adding search paths.");
    EXPECT_EQ(CallLog::get().count(381, 158), k.adds);
    EXPECT_EQ(CallLog::get().count(383, 79), 0u);
    EXPECT_EQ(get("getSearchPaths").outline(), three_outline);
    EXPECT_TRUE(next_process_sees(three_outline));
  }
}

// An empty list is refused before anything changes.
TEST_F(SearchPaths, AnEmptyListIsRefusedWithoutChange) {
  ASSERT_EQ(set_paths(three).status, 0);
  CallLog::get().enable(true);
  CallLog::get().clear();
  const HandlerReply r = set("setSearchPaths", "");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.message, "At least one search path must be specified.");
  EXPECT_EQ(CallLog::get().count(381, 159), 0u);
  EXPECT_EQ(get("getSearchPaths").outline(), three_outline);
  const HandlerReply bad = call(rskobj_dispatch_set, "<L>", "setSearchPaths");
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.message, "Invalid inputXML");
  EXPECT_EQ(get("getSearchPaths").outline(), three_outline);
}

// A library of the previous path whose directory went is left out when the
// path is put back, with one line in the host log.
TEST_F(SearchPaths, APreviousLibraryThatWentIsLeftOut) {
  std::filesystem::create_directories(root / "C" / "gone");
  ASSERT_EQ(set_paths({"C:\\liba", "C:\\gone", "C:\\libc"}).status, 0);
  std::filesystem::remove_all(root / "C" / "gone");
  const HandlerReply r = set_paths({"C:\\missing"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(get("getSearchPaths").outline(), (Outline{"S LIBA=C:\\liba", "S LIBC=C:\\libc"}));
  EXPECT_EQ(log_lines_with("C:\\gone"), 1u);
}

// A path that cannot be kept is still set for this connection; the kernel
// says so in one log line naming QELUSER.PROFILE.
TEST_F(SearchPaths, APathNotKeptIsSaidOnce) {
  struct Case {
    const char* what;
    std::function<void()> arrange;
  };
  const Case cases[] = {
      {"QELUSER read-only",
       [&] {
         auto& librefs = host.part<qel::platform::HostLibrefs>();
         ASSERT_EQ(librefs.clear("QELUSER"), 0);
         ASSERT_EQ(
             librefs.assign("QELUSER", "Q:\\QELUSER", {}, qel::platform::host_libref_read_only), 0);
       }},
      {"the first write fails",
       [&] {
         auto& librefs = host.part<qel::platform::HostLibrefs>();
         ASSERT_EQ(librefs.clear("QELUSER"), 0);
         ASSERT_EQ(librefs.assign("QELUSER", "Q:\\QELUSER"), 0);
         qel::store::catalog_fail_next_rename(EIO);
       }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    k.arrange();
    const std::size_t before = log_lines_with("QELUSER.PROFILE");
    const HandlerReply r = set_paths(three);
    qel::store::catalog_fail_next_rename(0);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(log_lines_with("QELUSER.PROFILE"), before + 1);
    EXPECT_EQ(get("getSearchPaths").outline(), three_outline);
    EXPECT_FALSE(std::filesystem::exists(root / "Q" / "QELUSER" / "profile.qel7bcat"));
  }
  EXPECT_TRUE(std::filesystem::is_empty(root / "Q" / "QELUSER"));
}

// getSearchPaths names each library by its libref without blanks; an item
// that cannot be inserted (a path text longer than a host list holds, laid
// into the chain by the test) ends the request without a reply.
TEST_F(SearchPaths, ListingAnswersNoReplyWhenAnItemCannotGoIn) {
  rskcon* c = connection();
  const std::string long_path(40000, 'x');
  rsk_searchlib extra{};
  extra.path = {static_cast<uint16_t>(long_path.size()), static_cast<uint16_t>(long_path.size()),
                long_path.c_str()};
  std::memcpy(extra.libref, "LONG    ", 8);
  rsk_searchlib* last = c->search_libs;
  ASSERT_NE(last, nullptr);
  while (last->next != nullptr) last = last->next;
  last->next = &extra;
  const HandlerReply r = get("getSearchPaths");
  last->next = nullptr;
  EXPECT_FALSE(r.replied);
  EXPECT_EQ(get("getSearchPaths").outline(), (Outline{"S ENVS=C:\\envs"}));
}

}  // namespace
