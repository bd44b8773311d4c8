// The compile of an action by the kernel's method parser, and its build: the
// parser's environment over the editor's own engine (both kernel appendages
// loaded by the editor, its engine ended at the close and only then), each
// answer of the parser judged into a result, a position and messages (plain
// lines of the kernel's line language, and forced answers for the rows plain
// text cannot reach), the work buffer sized for the header and the longest
// line, the build's flags and argument list, the messages of a result, and
// nothing left behind: no host list, text object, host block or connection.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "abi/host_editor.h"
#include "abi/host_services.h"
#include "platform/host/editor/editor.h"
#include "platform/host/lists/list_model.h"
#include "platform/host/text/message_catalog.h"
#include "platform/kernel/call_log.h"
#include "platform/kernel/connection.h"
#include "src/routines/acte/acte.h"
#include "src/routines/acte/acte_text.h"
#include "tests/support/catalog_lookups.h"
#include "tests/support/expect_traps.h"
#include "tests/support/rooted_host_fixture.h"

namespace acte_compile_tests {

using qel::kernel::CallLog;
using qel::kernel::FaultValue;
using qel::kernel::Kernel;
using qel::kernel::SlotFaults;
using qel::platform::catalog_message;

// The catalog look-ups (0/95) of a test.
qel::test::CatalogLookups* g_lookups = nullptr;

// The lines fed to the parser (A211), the header first.
struct Fed {
  std::string line;
  int32_t kind = 0;
  int32_t flags = 0;
};
std::vector<Fed> g_fed;
using Feed = int32_t (*)(appa_parser*, const char*, int32_t, int32_t);
Feed g_feed = nullptr;
int32_t recording_feed(appa_parser* p, const char* line, int32_t kind, int32_t flags) {
  g_fed.push_back({line, kind, flags});
  return g_feed(p, line, kind, flags);
}

// The statistics service (139/17), with the failed count forced when a test
// sets one.
using StatCount = int32_t (*)(int32_t, const rsk_parser_stats*);
StatCount g_stat = nullptr;
int32_t g_forced_failed = -1;
const rsk_parser_stats* g_stats_asked = nullptr;
int32_t forcing_stat(int32_t letter, const rsk_parser_stats* stats) {
  g_stats_asked = stats;
  if (letter == 'f' && g_forced_failed >= 0) return g_forced_failed;
  return g_stat(letter, stats);
}

std::vector<std::string> fed_lines() {
  std::vector<std::string> lines;
  for (const Fed& f : g_fed) lines.push_back(f.line);
  return lines;
}

std::string text_of(const counted_str* cs) {
  return cs != nullptr && cs->text != nullptr ? std::string(cs->text, cs->length) : std::string();
}

std::string pad(std::string line) {
  line.resize(acte_message_line_size, ' ');
  return line;
}

class ActeCompile : public qel::test::RootedHostFixture {
 protected:
  ActeCompile() : RootedHostFixture("acte-compile") {}

  void SetUp() override {
    RootedHostFixture::SetUp();
    editor = &host.part<qel::platform::Editor>();
    lists = &host.part<qel::platform::HostLists>();
    connections = Kernel::get().live();
    list_count = lists->list_count();
    host_blocks = host.allocator().live_blocks();
    g_lookups = &lookups.emplace(host);
    g_stat = reinterpret_cast<StatCount>(host.service(139, 17));
    host.set_service(139, 17, &forcing_stat);
    g_forced_failed = -1;
    g_fed.clear();
    set_action("ACT1", "An action", "T");
  }
  void TearDown() override {
    acte_env_close(&env, nullptr);
    SlotFaults::get().clear();
    CallLog::get().enable(false);
    CallLog::get().clear();
    for (host_text* t : texts) EXPECT_EQ(host_text_free(t), 0);
    if (rec.varlist != nullptr) lists->delete_list(rec.varlist, 0);
    lookups.reset();
    g_lookups = nullptr;
    host.set_service(139, 17, g_stat);
    if (g_feed != nullptr) host.set_service(381, 211, g_feed);
    g_feed = nullptr;
    g_fed.clear();
    EXPECT_EQ(editor->live_texts(), 0u);
    EXPECT_EQ(Kernel::get().live(), connections);
    EXPECT_EQ(Kernel::get().last_leak(), 0u);
    EXPECT_EQ(lists->list_count(), list_count);
    EXPECT_EQ(host.allocator().live_blocks(), host_blocks);
    RootedHostFixture::TearDown();
  }

  void set_action(const std::string& name, const std::string& desc, const std::string& kind) {
    rec.name.length = static_cast<int16_t>(name.size());
    std::memset(rec.name.name, ' ', sizeof rec.name.name);
    std::memcpy(rec.name.name, name.data(), name.size());
    rec.desc_length = static_cast<int16_t>(desc.size());
    std::memset(rec.desc, ' ', sizeof rec.desc);
    std::memcpy(rec.desc, desc.data(), desc.size());
    std::memcpy(rec.kind_text, kind.data(), kind.size());
    rec.kind = {40, static_cast<uint16_t>(kind.size()), rec.kind_text};
  }

  // The editor's start: the appendages, its own engine, the parser; the
  // record's message buffers are the parser's. The feeds are recorded.
  void start() {
    ASSERT_EQ(action_env_open(1, &env, nullptr, nullptr), 0);
    ASSERT_NE(env.state, nullptr);
    rec.build_msg = &env.state->build_msg;
    rec.log_msg = &env.state->log_msg;
    g_feed = reinterpret_cast<Feed>(host.service(381, 211));
    host.set_service(381, 211, &recording_feed);
  }

  host_text* new_text(const std::vector<std::string>& lines) {
    host_text_create_rec record{};
    record.size = host_text_create_size;
    host_text* text = host_text_new(&record);
    EXPECT_NE(text, nullptr);
    texts.push_back(text);
    EXPECT_EQ(host_text_rewind(text, -2), 0);
    for (const std::string& l : lines)
      EXPECT_EQ(host_text_add_line(text, l.data(), 0, static_cast<int32_t>(l.size()), 0, 0), 0);
    return text;
  }

  // The numbers of table 598 looked up since the last clear, in order.
  static std::vector<int32_t> looked_up(int32_t table = 598) {
    return g_lookups->numbers(table);
  }

  struct Outcome {
    int32_t result = 0;
    int32_t position = 0;
    std::vector<int32_t> messages;
    std::vector<std::string> fed;
  };
  Outcome compile(const std::vector<std::string>& lines, int32_t flags = 0) {
    host_text* text = new_text(lines);
    g_lookups->clear();
    g_fed.clear();
    Outcome o;
    o.result = action_compile(&env, text, &rec, flags);
    o.position = rec.compile_position;
    o.messages = looked_up();
    o.fed = fed_lines();
    return o;
  }

  std::string header() const {
    const char* word = acte_kind_word(rec.kind_text[0]);
    return catalog_message(668, 7965, int32_t{rec.name.length}, rec.name.name,
                           int32_t{rec.desc_length}, rec.desc,
                           static_cast<int32_t>(std::strlen(word)), word);
  }

  qel::platform::Editor* editor = nullptr;
  qel::platform::HostLists* lists = nullptr;
  std::size_t connections = 0;
  std::size_t list_count = 0;
  std::optional<qel::test::CatalogLookups> lookups;
  uint64_t host_blocks = 0;
  acte_env env{};
  acte_rec rec{};
  std::vector<host_text*> texts;
};

// Lines of n statements "sK = K;".
std::vector<std::string> statements(int n) {
  std::vector<std::string> lines;
  for (int k = 1; k <= n; ++k)
    lines.push_back("s" + std::to_string(k) + " = " + std::to_string(k) + ";");
  return lines;
}

const std::string kClose = acte_closing_line;
const std::string kQuit = acte_quit_line;

// The answer table through A210-A212: the header (line 0) first, then the
// lines, then "endmethod;" and, when that is answered 0, the quit line. A
// forced answer (a slot fault on A211) names its feed: the header is feed 0,
// line k feed k.
TEST_F(ActeCompile, EachParserAnswerGivesItsResultPositionAndMessages) {
  struct Force {
    uint64_t feed;
    int64_t answer;
  };
  struct Case {
    const char* what;
    std::vector<std::string> lines;
    std::vector<Force> forced;
    int32_t result;
    int32_t position;
    std::vector<int32_t> messages;     // of table 598, in order
    std::vector<std::string> closing;  // fed after the lines
    std::size_t lines_fed;             // source lines fed
  };
  const std::vector<std::string> ten = statements(10);
  std::vector<std::string> twelve;
  for (int k = 1; k <= 12; ++k) twelve.push_back(std::string(39, k < 10 ? 'a' : 'b') + ";");
  const Case cases[] = {
      // Plain lines of the kernel's language.
      {"compiled", statements(2), {}, 0, 2, {}, {kClose, kQuit}, 2},
      {"an unbalanced statement on line 3",
       {"x = 1;", "y = 2;", "z = f((1);", "w = 3;"},
       {},
       -993,
       3 * 256 + 6,
       {},
       {},
       3},
      {"the text closes the method itself: -2 on line 3, the closing line -2 too",
       {"x = 1;", "endmethod;", "endmethod;", "y = 2;"},
       {},
       1,
       3,
       {7943},
       {kClose},
       3},
      {"stop; on the last line", {"x = 1;", "stop;"}, {}, -991, 2 * 256 + 5, {7944}, {}, 2},
      {"nothing compiled", {"* a comment", "// another"}, {}, -993, 2, {7948}, {kClose, kQuit}, 2},
      {"a line over 4096 characters",
       {"x = 1;", std::string(5000, 'x') + ";"},
       {},
       -993,
       -1,
       {},
       {},
       2},
      // Forced answers.
      {"-2 on line 3 of 10", ten, {{3, -2}}, 1, 3, {7943}, {kClose, kQuit}, 3},
      {"-1 on the last line, 12 lines of 40", twelve, {{12, -1}}, -991, 3112, {7944}, {}, 12},
      {"-1 in the middle is ignored", statements(3), {{2, -1}}, 0, 3, {}, {kClose, kQuit}, 3},
      {"-3", statements(3), {{2, -3}}, -993, 0, {}, {}, 2},
      {"-7", statements(3), {{2, -7}}, -993, -1, {}, {}, 2},
      {"a position", statements(3), {{2, 1234}}, -993, 1234, {}, {}, 2},
      {"the closing line answered -2: no quit line",
       statements(2),
       {{3, -2}},
       0,
       2,
       {},
       {kClose},
       2},
      {"the closing line answered -1",
       statements(2),
       {{3, -1}},
       1,
       2 * 256 + 10,
       {7944},
       {kClose},
       2},
      {"the quit line answered 0",
       statements(2),
       {{4, 0}},
       -993,
       2,
       {7945, 7946},
       {kClose, kQuit},
       2},
      {"the quit line answered a position",
       statements(2),
       {{4, 777}},
       -993,
       777,
       {},
       {kClose, kQuit},
       2},
      {"the quit line answered -3", statements(2), {{4, -3}}, -993, 0, {}, {kClose, kQuit}, 2},
  };
  start();
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    SlotFaults::get().clear();
    for (const Force& f : k.forced)
      SlotFaults::get().on(381, 211, FaultValue::number(f.answer), f.feed, 1);
    const uint64_t blocks = host.allocator().live_blocks();
    const Outcome o = compile(k.lines);
    EXPECT_EQ(o.result, k.result);
    EXPECT_EQ(o.position, k.position);
    EXPECT_EQ(o.messages, k.messages);
    std::vector<std::string> fed = {header()};
    for (std::size_t i = 0; i < k.lines_fed; ++i) fed.push_back(k.lines[i]);
    fed.insert(fed.end(), k.closing.begin(), k.closing.end());
    EXPECT_EQ(o.fed, fed);
    // The work buffer is given back on every path.
    EXPECT_EQ(host.allocator().live_blocks(), blocks);
  }
}

// The messages carry their values: the line where the method ended, and the
// number of failed statements after "nothing compiled".
TEST_F(ActeCompile, MessagesCarryTheLineAndTheFailedCount) {
  start();
  SlotFaults::get().on(381, 211, FaultValue::number(-2), 3, 1);
  EXPECT_EQ(compile(statements(10)).result, 1);
  EXPECT_EQ(text_of(rec.build_msg), catalog_message(598, 7943, 3));

  g_forced_failed = 2;
  const Outcome o = compile({"* nothing but a comment"});
  EXPECT_EQ(o.result, -993);
  EXPECT_EQ(o.messages, (std::vector<int32_t>{7948, 7949}));
  EXPECT_EQ(text_of(rec.build_msg),
            catalog_message(598, 7948) + "\n" + catalog_message(598, 7949, 2));
  EXPECT_EQ(g_stats_asked, &env.state->stats);

  // A failed count alone turns a compile into errors.
  const Outcome failed = compile(statements(2));
  EXPECT_EQ(failed.result, -993);
  EXPECT_EQ(failed.messages, (std::vector<int32_t>{7949}));
}

// Each compile starts with both buffers empty, hands flag bit 0 and the kind
// letter with every line, drops trailing blanks, and feeds the header with
// the kind word of the action's kind.
TEST_F(ActeCompile, LinesGoWithTheKindLetterAndFlagBitZeroWithoutTrailingBlanks) {
  start();
  set_action("PRC", "Prices", "price");
  rec.build_msg->length = 0;
  const Outcome o = compile({"x = (;", "y = 1;   "}, 3);
  EXPECT_EQ(o.result, -993);
  ASSERT_FALSE(g_fed.empty());
  EXPECT_EQ(g_fed.front().line, header());
  EXPECT_NE(g_fed.front().line.find("PRICE"), std::string::npos);
  for (const Fed& f : g_fed) {
    EXPECT_EQ(f.kind, 'p');
    EXPECT_EQ(f.flags, 1);
  }
  // Bit 0 copies the parser's message into the log as well.
  EXPECT_GT(rec.log_msg->length, 0);

  const Outcome again = compile({"x = 1;   ", "y = 2;"}, 2);
  EXPECT_EQ(again.result, 0);
  EXPECT_EQ(again.fed, (std::vector<std::string>{header(), "x = 1;", "y = 2;", kClose, kQuit}));
  for (const Fed& f : g_fed) EXPECT_EQ(f.flags, 0);
  EXPECT_EQ(rec.build_msg->length, 0);
  EXPECT_EQ(rec.log_msg->length, 0);
}

// An empty text: -997 and no line fed; no memory for the work buffer: -999
// with its message, and nothing left.
TEST_F(ActeCompile, AnEmptyTextAndNoMemory) {
  start();
  const Outcome empty = compile({});
  EXPECT_EQ(empty.result, -997);
  EXPECT_TRUE(empty.fed.empty());

  host_text* text = new_text(statements(2));
  g_lookups->clear();
  host.faults().fail_nth(1);
  EXPECT_EQ(action_compile(&env, text, &rec, 0), -999);
  host.faults().clear();
  EXPECT_EQ(looked_up(), (std::vector<int32_t>{7942}));
  EXPECT_TRUE(g_fed.empty());
}

// The work buffer holds the whole header and the longest line with its NUL:
// a header of the longest name and description (312 characters, as long as
// the old sizing of name + description + 24 allowed, without the NUL), and a
// line of 10,000 characters after a short one.
TEST_F(ActeCompile, TheWorkBufferHoldsTheWholeHeaderAndTheLongestLine) {
  start();
  set_action(std::string(32, 'N'), std::string(256, 'D'), "J");
  const std::string full = header();
  ASSERT_EQ(full.size(), 32u + 256u + 24u);
  const std::string wide = "//" + std::string(9998, 'c');
  const Outcome o = compile({"x = 1;", wide, "y = 2;"});
  ASSERT_GE(o.fed.size(), 3u);
  EXPECT_EQ(o.fed[0], full);
  EXPECT_EQ(o.fed[2], wide);
  EXPECT_EQ(o.fed[2].size(), 10000u);
  // Over the parser's longest line: a failure without a position.
  EXPECT_EQ(o.result, -993);
  EXPECT_EQ(o.position, -1);
}

// The closing copies the build messages into the caller's buffer (A212) and
// ends the engine the editor made: the connection count is back, A10 ran once.
TEST_F(ActeCompile, TheCloseCopiesTheMessagesAndEndsTheEditorsEngine) {
  CallLog::get().enable(true);
  start();
  EXPECT_EQ(Kernel::get().live(), connections + 1);
  EXPECT_EQ(acte_env_owns_engine(&env), 1);
  EXPECT_EQ(compile({"x = (1;"}).result, -993);
  const std::string built = text_of(rec.build_msg);
  ASSERT_FALSE(built.empty());
  char bytes[512];
  counted_str out{sizeof bytes, 0, bytes};
  EXPECT_EQ(acte_env_close(&env, &out), 0);
  EXPECT_EQ(std::string(bytes, out.length), built);
  EXPECT_EQ(env.state, nullptr);
  EXPECT_EQ(env.conn, nullptr);
  EXPECT_EQ(Kernel::get().live(), connections);
  EXPECT_EQ(CallLog::get().count(381, 10), 1u);
  EXPECT_EQ(acte_env_close(&env, nullptr), 0);  // again: nothing more ends
  EXPECT_EQ(CallLog::get().count(381, 10), 1u);
}

// An engine the caller gave is never ended by the editor.
TEST_F(ActeCompile, AGivenEngineOutlivesTheEditor) {
  ASSERT_EQ(host_kernel_appendage_load(acte_appendage_a_id, "QELRISKA", 1), 0);
  rskcon* given = nullptr;
  ASSERT_EQ(appa_engine_init(&given, 1, nullptr, nullptr), 0);
  ASSERT_EQ(action_env_open(1, &env, given, nullptr), 0);
  EXPECT_EQ(env.conn, given);
  EXPECT_EQ(acte_env_owns_engine(&env), 0);
  EXPECT_EQ(acte_env_close(&env, nullptr), 0);
  EXPECT_NE(Kernel::get().find(given), nullptr);
  EXPECT_EQ(Kernel::get().live(), connections + 1);
  EXPECT_EQ(appa_engine_term(given), 0);

  // The editor's own engine given to a second record belongs to the first.
  start();
  acte_env second{};
  ASSERT_EQ(action_env_open(1, &second, env.conn, nullptr), 0);
  EXPECT_EQ(acte_env_owns_engine(&second), 0);
  EXPECT_EQ(acte_env_close(&second, nullptr), 0);
  EXPECT_EQ(Kernel::get().live(), connections + 1);
  EXPECT_EQ(acte_env_close(&env, nullptr), 0);
  EXPECT_EQ(Kernel::get().live(), connections);
}

// The failures of the opening: each answers -992 with its message when a
// buffer was given, writes the diagnostic line only then, and leaves no
// connection behind (an engine made just before a failed parser start is
// ended at once; a failed load comes before any connection).
TEST_F(ActeCompile, AFailedOpeningAnswers992AndLeavesNoConnection) {
  struct Case {
    const char* what;
    const char* load_fault;  // a fault point of the host, or null
    unsigned slot;           // a failing kernel slot, or 0
    int32_t message;
    bool diagnostic;
  };
  const Case cases[] = {
      {"appendage A not loaded", "appendage.load.e017d", 0, 7938, true},
      {"appendage C not loaded", "appendage.load.e017f", 0, 7938, true},
      {"no engine", nullptr, 2, 7947, false},
      {"no parser", nullptr, 210, 7939, true},
  };
  for (const Case& k : cases) {
    for (const bool buffer : {true, false}) {
      SCOPED_TRACE(std::string(k.what) + (buffer ? ", a buffer" : ", no buffer"));
      if (k.load_fault != nullptr) host.faults().fail(k.load_fault, -1);
      if (k.slot != 0) SlotFaults::get().on(381, k.slot, FaultValue::number(7), 0, 1);
      host.log().clear();
      g_lookups->clear();
      CallLog::get().enable(true);
      CallLog::get().clear();
      char bytes[200];
      counted_str messages{sizeof bytes, 0, bytes};
      acte_env e{};
      EXPECT_EQ(action_env_open(1, &e, nullptr, buffer ? &messages : nullptr), -992);
      EXPECT_EQ(Kernel::get().live(), connections);
      EXPECT_EQ(e.conn, nullptr);
      // A failed load comes before any connection is asked for.
      EXPECT_EQ(CallLog::get().count(381, 2), k.load_fault != nullptr ? 0u : 1u);
      EXPECT_EQ(looked_up(), buffer ? std::vector<int32_t>{k.message} : std::vector<int32_t>{});
      EXPECT_EQ(text_of(&messages), buffer ? catalog_message(598, k.message) : "");
      EXPECT_EQ(host.log().contains("QELACTE:"), buffer && k.diagnostic);
      if (buffer && k.diagnostic) {
        EXPECT_TRUE(host.log().contains("QELACTE:" + catalog_message(598, k.message)));
      }
      host.faults().clear();
      SlotFaults::get().clear();
    }
  }
}

// Appendage A alone does not serve vector 383: the editor's argument list
// (C100) would trap. The editor's opening loads C beside A, in a process
// where no risk instance loaded anything: its own connection (A2), C100
// served, and the connection count back after the close.
TEST_F(ActeCompile, TheEditorLoadsBothAppendagesOverItsOwnConnection) {
  ASSERT_FALSE(host.provides(381, 2));
  ASSERT_FALSE(host.provides(383, 100));
  ASSERT_EQ(host_kernel_appendage_load(acte_appendage_a_id, "QELRISKA", 1), 0);
  {
    qel::test::ExpectTraps traps;
    host.log().clear();
    appa_parser none{};
    EXPECT_EQ(appc_parser_args_list(&none, nullptr, nullptr, 0, nullptr), -1);
    EXPECT_TRUE(host.log().contains("kernel slot C/100 appc_parser_args_list is not provided"));
  }
  CallLog::get().enable(true);
  start();
  EXPECT_TRUE(host.provides(383, 100));
  EXPECT_EQ(Kernel::get().live(), connections + 1);
  EXPECT_EQ(CallLog::get().count(381, 2), 1u);

  rec.varlist = lists->create(env.conn->list_ctx, 0);
  ASSERT_NE(rec.varlist, nullptr);
  host_text* text = new_text({"arg RATE num;", "arg LABEL char;", "r = RATE;"});
  EXPECT_EQ(acte_build(nullptr, nullptr, nullptr, text, &rec, &env, 0), 0);
  const auto args = CallLog::get().calls_of(383, 100);
  ASSERT_EQ(args.size(), 1u);
  ASSERT_GE(args[0].arguments.size(), 4u);
  EXPECT_EQ(args[0].arguments[2], "null");
  EXPECT_EQ(args[0].arguments[3], "0");
  EXPECT_EQ(args[0].result, "2");
  EXPECT_EQ(lists->find(rec.varlist, "RATE", 4, 1, 1), 1);
  EXPECT_EQ(lists->find(rec.varlist, "LABEL", 5, 1, 1), 2);
  EXPECT_EQ(lists->item_at(rec.varlist, 3), nullptr);

  // Built again with one argument: the list holds this build's alone.
  host_text* again = new_text({"arg SPREAD num;", "s = SPREAD;"});
  EXPECT_EQ(acte_build(nullptr, nullptr, nullptr, again, &rec, &env, 0), 0);
  EXPECT_EQ(lists->find(rec.varlist, "SPREAD", 6, 1, 1), 1);
  EXPECT_EQ(lists->item_at(rec.varlist, 2), nullptr);

  EXPECT_EQ(acte_env_close(&env, nullptr), 0);
  EXPECT_EQ(Kernel::get().live(), connections);
}

// The build: a compiled text clears the not-built flag, sets the not-saved
// flag and resets the text's changed state; a failed one sets not-built and
// leaves the rest; an empty one answers -997 with its message in the buffer
// and the message line, without reaching the parser.
TEST_F(ActeCompile, TheBuildSetsTheFlagsOfItsOutcome) {
  struct Case {
    const char* what;
    std::vector<std::string> lines;
    int32_t answer;
    uint8_t not_built, not_saved;
    int32_t changed;  // 224/10 mode 0 afterwards
  };
  const Case cases[] = {
      {"compiled", {"x = 1;"}, 0, 0, 1, 0},
      {"errors", {"x = (1;"}, 0, 1, 0, 1},
      {"empty", {}, -997, 1, 0, 1},
  };
  start();
  slist_ctx ctx{};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    rec.not_built = 1;
    rec.not_saved = 0;
    host_text* text = new_text(k.lines);
    ASSERT_EQ(host_edit_modified(text, 1), 0);
    CallLog::get().enable(true);
    CallLog::get().clear();
    g_lookups->clear();
    std::memset(ctx.message, '#', sizeof ctx.message);
    EXPECT_EQ(acte_build(nullptr, &ctx, nullptr, text, &rec, &env, 0), k.answer);
    EXPECT_EQ(rec.not_built, k.not_built);
    EXPECT_EQ(rec.not_saved, k.not_saved);
    EXPECT_EQ(host_edit_modified(text, 0), k.changed);
    if (k.answer == -997) {
      EXPECT_EQ(looked_up(667), std::vector<int32_t>{1114});
      EXPECT_EQ(text_of(rec.build_msg), catalog_message(667, 1114));
      EXPECT_EQ(std::string(ctx.message, sizeof ctx.message), pad(catalog_message(667, 1114)));
      EXPECT_EQ(CallLog::get().count(381, 210) + CallLog::get().count(381, 211), 0u);
    } else {
      EXPECT_EQ(std::string(ctx.message, sizeof ctx.message), std::string(200, '#'));
    }
  }
}

// An interactive build that fails: the build is announced, the result's
// message goes to the message line and stays there after the dialog (which
// blanks the line), the dialog's text says where the build stopped, with its
// title and buttons, and the buffer is empty after.
TEST_F(ActeCompile, AnInteractiveBuildThatFailsSaysWhereItStopped) {
  struct Case {
    const char* what;
    std::vector<std::string> lines;
    int64_t forced;          // the answer to line 2, or 0 for the parser's own
    int32_t result;          // of the compile (with its messages to the log)
    std::string line;        // the message line
    int32_t dialog_message;  // 667, the dialog's text
  };
  const int32_t n = rec.name.length;
  const char* name = rec.name.name;
  const Case cases[] = {
      {"at a position",
       {"x = 1;", "y = (;"},
       0,
       7931,
       catalog_message(598, 7934, 2 * 256 + 5, n, name),
       1173},
      {"stopped at the last line",
       {"x = 1;", "stop;", "y = 2;"},
       0,
       7931,
       catalog_message(598, 7934, 3 * 256 + 6, n, name),
       1173},
      {"without a position",
       {"x = 1;", "y = 2;"},
       -7,
       7932,
       catalog_message(598, 7935, n, name),
       1174},
  };
  start();
  slist_ctx ctx{};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    host_text* text = new_text(k.lines);
    SlotFaults::get().clear();
    if (k.forced != 0) SlotFaults::get().on(381, 211, FaultValue::number(k.forced), 2, 1);
    g_lookups->clear();
    EXPECT_EQ(acte_build(nullptr, &ctx, nullptr, text, &rec, &env, 1), 0);
    EXPECT_EQ(rec.not_built, 1);
    EXPECT_EQ(looked_up(667), (std::vector<int32_t>{1113, k.dialog_message, 1160, 1150}));
    const std::vector<int32_t> logged = looked_up(598);
    EXPECT_NE(std::find(logged.begin(), logged.end(), k.result), logged.end());
    EXPECT_EQ(std::string(ctx.message, sizeof ctx.message), pad(k.line));
    EXPECT_EQ(rec.build_msg->length, 0);
  }
}

// The messages of a result, to the log and to the message line.
TEST_F(ActeCompile, EachResultHasItsMessages) {
  set_action("ACT9", "", "T");
  char log_text[16] = "LOG TEXT", build_text[16] = "BUILD TEXT";
  counted_str log_buffer{16, 8, log_text}, build_buffer{16, 10, build_text};
  rec.log_msg = &log_buffer;
  rec.build_msg = &build_buffer;
  const int32_t name_length = 4;
  const char* name = rec.name.name;
  struct Case {
    const char* what;
    int32_t result;
    int32_t position;
    uint16_t log_length;
    std::vector<int32_t> logged;        // table 598, in order (the line's number last)
    std::vector<std::string> verbatim;  // log lines between the first and the last message
    std::string line;                   // empty: the line is left as it was
  };
  const Case cases[] = {
      {"compiled", 0, 4, 8, {7941, 7930}, {}, catalog_message(598, 7930, name_length, name)},
      {"ended early", 1, 4, 8, {7941, 7930}, {}, catalog_message(598, 7930, name_length, name)},
      {"errors at a position",
       -993,
       774,
       8,
       {7931, 7933, 7934},
       {},
       catalog_message(598, 7934, 774, name_length, name)},
      {"errors without a position",
       -993,
       -1,
       8,
       {7932, 7933, 7935},
       {},
       catalog_message(598, 7935, name_length, name)},
      {"stopped at the last line",
       -991,
       3112,
       8,
       {7931, 7933, 7934},
       {"LOG TEXT", "BUILD TEXT"},
       catalog_message(598, 7934, 3112, name_length, name)},
      {"stopped, an empty log",
       -991,
       0,
       0,
       {7932, 7933, 7935},
       {"BUILD TEXT"},
       catalog_message(598, 7935, name_length, name)},
      {"no parser", -992, 0, 8, {7936, 7937}, {}, catalog_message(598, 7937, name_length, name)},
      {"no lines", -997, 0, 8, {}, {}, ""},
      {"no memory", -999, 0, 8, {}, {}, ""},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    rec.compile_position = k.position;
    log_buffer.length = k.log_length;
    char line[acte_message_line_size];
    std::memset(line, '#', sizeof line);
    host.log().clear();
    g_lookups->clear();
    acte_build_message(k.result, &rec, line);
    EXPECT_EQ(looked_up(), k.logged);
    EXPECT_EQ(std::string(line, sizeof line), k.line.empty() ? std::string(200, '#') : pad(k.line));
    const std::vector<std::string> lines = host.log().lines();
    if (k.logged.empty()) {
      EXPECT_TRUE(lines.empty());
      continue;
    }
    // The texts come after the first message and before "messages follow".
    std::vector<std::string> between;
    for (std::size_t i = 1; i + 1 < lines.size(); ++i) between.push_back(lines[i]);
    if (k.result == -993 || k.result == -991) {
      EXPECT_EQ(between, k.verbatim);
    }
  }
}

// A buffer's whole text goes to the log, also when it fills its capacity;
// nothing is written into the buffer.
TEST_F(ActeCompile, AFullBufferIsLoggedWhole) {
  char log_text[9] = "ABCDEFGH";
  char build_text[5] = "IJKL";
  counted_str log_buffer{8, 8, log_text}, build_buffer{4, 4, build_text};
  rec.log_msg = &log_buffer;
  rec.build_msg = &build_buffer;
  host.log().clear();
  acte_build_message(-991, &rec, nullptr);
  const std::vector<std::string> lines = host.log().lines();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[1], "ABCDEFGH");
  EXPECT_EQ(lines[2], "IJKL");
  EXPECT_STREQ(log_text, "ABCDEFGH");
  EXPECT_STREQ(build_text, "IJKL");
}

// Messages appended to one buffer: each on a line of its own, within the
// capacity; none without a buffer or into a full one.
TEST_F(ActeCompile, AppendedMessagesAreLinesWithinTheCapacity) {
  const std::string first = catalog_message(598, 7948);
  const std::string second = catalog_message(598, 7949, 2);
  struct Case {
    const char* what;
    uint16_t size;
    std::string expected;
  };
  const Case cases[] = {
      {"room enough", 200, first + "\n" + second},
      {"the second cut", static_cast<uint16_t>(first.size() + 5),
       first + "\n" + second.substr(0, 4)},
      {"no room after the first", static_cast<uint16_t>(first.size()), first},
      {"the first cut", 6, first.substr(0, 6)},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    std::string bytes(256, '#');
    counted_str buffer{k.size, 0, bytes.data()};
    acte_append_message(&buffer, nullptr, 598, 7948);
    acte_append_message(&buffer, nullptr, 598, 7949, 2);
    EXPECT_EQ(text_of(&buffer), k.expected);
    EXPECT_EQ(bytes.substr(k.size), std::string(256 - k.size, '#'));
  }
  acte_append_message(nullptr, nullptr, 598, 7948);  // no buffer: nothing
}

TEST(ActeKindWord, EachKindLetterHasItsWord) {
  const std::pair<char, const char*> cases[] = {
      {'I', "INPUT"}, {'i', "INPUT"},   {'P', "PRICE"},   {'p', "PRICE"}, {'T', "TRANS"},
      {'t', "TRANS"}, {'J', "PROJECT"}, {'j', "PROJECT"}, {'X', "NONE"},  {' ', "NONE"}};
  for (const auto& [letter, word] : cases) EXPECT_STREQ(acte_kind_word(letter), word) << letter;
}

}  // namespace acte_compile_tests
