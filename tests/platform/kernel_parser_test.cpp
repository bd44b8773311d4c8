// The method parser: the answer of each kind of line, a method object's
// lines checked through A206 with its own parser record, the arguments it
// declares listed through C100, and the state's life (made once per record,
// emptied by each check, freed on request and with the connection), and the
// action editor's record through A210 to A212.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/host/lists/list_model.h"
#include "platform/kernel/def.h"
#include "platform/kernel/parser.h"
#include "tests/support/kernel_env_fixture.h"

namespace {

using qel::kernel::Connection;
using qel::kernel::Def;
using qel::kernel::DefItem;
using qel::kernel::Kernel;
using qel::kernel::Parser;

// A method object built by hand over lines the test keeps.
struct Method {
  explicit Method(std::vector<std::string> text) : lines(std::move(text)) {
    for (const std::string& l : lines)
      table.push_back(
          {static_cast<uint16_t>(l.size() + 1), static_cast<uint16_t>(l.size()), l.c_str()});
    record.lines = table.data();
    record.line_count = static_cast<int32_t>(table.size());
  }
  std::vector<std::string> lines;
  std::vector<counted_str> table;
  rsk_method record{};
};

int32_t at(int32_t line, int32_t column) { return line * 256 + column; }

std::string build_messages(const rsk_method& m) {
  const counted_str& cs = m.parser.state->build_msg;
  return cs.text != nullptr ? std::string(cs.text, cs.length) : std::string();
}

class KernelParser : public qel::test::KernelEnvFixture {
 protected:
  KernelParser() : KernelEnvFixture("kernel-parser") {}
  void SetUp() override {
    KernelEnvFixture::SetUp();
    c = start();
    ASSERT_NE(c, nullptr);
    conn = Kernel::get().find(c);
  }
  // C100 into a new list: the count and what the list holds.
  std::pair<int32_t, Def> args(appa_parser* p, const char* name) {
    auto& lists = host.part<qel::platform::HostLists>();
    SLIST* list = lists.create(c->list_ctx, 0);
    const int32_t n = appc_parser_args_list(p, c->list_ctx, name,
                                            name != nullptr ? int32_t(std::strlen(name)) : 0, list);
    Def def;
    EXPECT_EQ(Def::from_list(lists, list, &def), 0);
    lists.delete_list(list, 0);
    return {n, def};
  }

  rskcon* c = nullptr;
  Connection* conn = nullptr;
};

TEST_F(KernelParser, EachKindOfLineGetsItsAnswer) {
  struct Case {
    const char* what;
    std::vector<std::string> lines;  // fed in order; the last one's answer is checked
    int32_t answer;
  };
  const std::string long_line(qel::kernel::parser_longest_line + 1, 'x');
  const std::string longest_line(qel::kernel::parser_longest_line, 'x');
  const Case cases[] = {
      {"empty", {"   "}, 0},
      {"comment", {"* a comment (unbalanced"}, 0},
      {"line comment", {"  // also \" one"}, 0},
      {"method open", {R"(method M1 "desc" kind=T;)"}, 0},
      {"second method open", {"method M1;", "method M2;"}, at(1, 1)},
      // A method line fed first is line 0; any other first line is line 1.
      {"after a first method line", {"method M;", "x = 1;", "y = (;"}, at(2, 5)},
      {"after a method line not first", {"* c", "method M;", "y = (;"}, at(3, 5)},
      {"a first line that only begins with method", {"methodical = (;"}, at(1, 14)},
      {"continued", {"x = f(1,"}, 0},
      {"continued and closed", {"x = f(1,", "      2);"}, 0},
      {"balanced", {R"(y = g("(", (2));)"}, 0},
      {"unbalanced parenthesis", {"y = g((2);"}, at(1, 6)},
      {"closing too many", {"  y = 2);"}, at(1, 8)},
      {"unbalanced quote", {R"(s = "abc;)"}, at(1, 5)},
      {"unbalanced over two lines", {"x = f(1,", "2;"}, at(1, 6)},
      {"arg num", {"arg RATE num;"}, 0},
      {"arg char", {"ARG CCY CHAR;"}, 0},
      {"arg of no type", {"arg RATE float;"}, at(1, 1)},
      {"stop", {"stop;"}, -1},
      {"after stop", {"stop;", "y = ((;"}, -1},
      {"endmethod closes", {"method M;", "endmethod;"}, 0},
      {"endmethod, none open, complete", {"x = 1;", "endmethod;"}, -2},
      {"endmethod, none open, a failure before", {"x = (;", "endmethod;"}, -3},
      {"quit, complete", {"method M;", "x = 1;", "endmethod;", ";_q_U_i_T_;"}, -2},
      {"quit, a statement open", {"x = 1", ";_q_U_i_T_;"}, -3},
      {"quit, the method open", {"method M;", ";_q_U_i_T_;"}, -3},
      {"quit after a failure", {"x = 1;", "y = (;", "z = );", ";_q_U_i_T_;"}, at(2, 5)},
      {"after quit", {";_q_U_i_T_;", "x = 1;"}, -3},
      {"a line over 4096 characters", {long_line}, -4},
      {"a line of 4096 characters", {longest_line}, 0},
  };
  Parser& parser = conn->parser();
  appa_parser p{};
  for (const Case& k : cases) {
    ASSERT_EQ(parser.init(&p), 0);
    int32_t answer = 0;
    for (const std::string& line : k.lines) answer = parser.feed(&p, line, 0);
    EXPECT_EQ(answer, k.answer) << k.what;
  }
  parser.release(&p);
  EXPECT_EQ(p.state, nullptr);
  appa_parser none{};
  EXPECT_EQ(parser.feed(&none, "x = 1;", 0), -3);
}

TEST_F(KernelParser, AMethodObjectIsCheckedWithItsOwnParserRecord) {
  struct Case {
    const char* what;
    std::vector<std::string> lines;
    int32_t answer;
    int32_t compiled, failed;
  };
  const Case cases[] = {
      {"complete",
       {"* rates", R"(method PRICEIT "Prices it" kind=P;)", "arg RATE num;", "arg CCY char;",
        "value = rate * (1 +", "   spread);", "endmethod;"},
       0,
       3,
       0},
      {"no lines", {}, 0, 0, 0},
      {"first failure wins", {"method M;", "a = (1;", "b = 2);", "endmethod;"}, at(1, 5), 0, 2},
      {"method left open", {"x = 1;", "method M;", "y = 2;"}, at(2, 1), 2, 0},
      {"statement left open", {"method M;", "y = 2", "endmethod"}, at(1, 1), 0, 0},
      {"stopped", {"x = 1;", "stop;", "y = ((;"}, 0, 1, 0},
  };
  for (const Case& k : cases) {
    Method m(k.lines);
    EXPECT_EQ(appa_action_parse(c, &m.record, 0), k.answer) << k.what;
    ASSERT_NE(m.record.parser.state, nullptr) << k.what;
    EXPECT_EQ(m.record.parser.conn, c);
    EXPECT_EQ(m.record.parser.state->stats.compiled, k.compiled) << k.what;
    EXPECT_EQ(m.record.parser.state->stats.failed, k.failed) << k.what;
    qel::kernel::release_parser_state(*conn, &m.record);
  }
  Method failing({"method M;", "a = (1;", "b = 2);", "endmethod;"});
  ASSERT_EQ(appa_action_parse(c, &failing.record, 0), at(1, 5));
  EXPECT_EQ(build_messages(failing.record),
            "line 1 column 5: unbalanced parentheses\nline 2 column 6: unbalanced parentheses\n");
  qel::kernel::release_parser_state(*conn, &failing.record);

  EXPECT_EQ(appa_action_parse(c, nullptr, 0), -1);
  Method broken({"x = 1;"});
  broken.record.lines = nullptr;
  EXPECT_EQ(appa_action_parse(c, &broken.record, 0), -1);
}

TEST_F(KernelParser, TheDeclaredArgumentsAreListedInOrder) {
  Method m({R"(method PriceIt "Prices it" kind=P;)", "arg RATE num;", "x = 1;", "  arg CCY CHAR;",
            "endmethod;"});
  ASSERT_EQ(appa_action_parse(c, &m.record, 0), 0);
  const Def want({DefItem::make_text("RATE", "NUM"), DefItem::make_text("CCY", "CHAR")});
  struct Case {
    const char* name;
    int32_t count;
  };
  const Case cases[] = {{"PriceIt", 2}, {"PRICEIT", 2}, {nullptr, 2}, {"OTHER", -1}};
  for (const Case& k : cases) {
    const auto [n, def] = args(&m.record.parser, k.name);
    EXPECT_EQ(n, k.count) << (k.name ? k.name : "(null)");
    EXPECT_EQ(def, k.count > 0 ? want : Def()) << (k.name ? k.name : "(null)");
  }

  // A second check on the same record reuses its state and empties it.
  rsk_parser_state* state = m.record.parser.state;
  Method again({"arg ONLY num;"});
  again.record.parser = m.record.parser;
  ASSERT_EQ(appa_action_parse(c, &again.record, 0), 0);
  EXPECT_EQ(again.record.parser.state, state);
  const auto [n, def] = args(&again.record.parser, "ANY");  // no method line: any name
  EXPECT_EQ(n, 1);
  EXPECT_EQ(def, Def({DefItem::make_text("ONLY", "NUM")}));

  // Without a state, or with a connection that is not live, nothing is listed.
  appa_parser fresh{c, nullptr, {}};
  EXPECT_LT(args(&fresh, nullptr).first, 0);
  appa_parser dead = again.record.parser;
  dead.conn = reinterpret_cast<rskcon*>(&fresh);
  EXPECT_LT(args(&dead, nullptr).first, 0);
  EXPECT_LT(appc_parser_args_list(nullptr, c->list_ctx, nullptr, 0, nullptr), 0);
  EXPECT_LT(appc_parser_args_list(&again.record.parser, c->list_ctx, nullptr, 0, nullptr), 0);

  // Released, the record has no state and its block is back with the
  // allocator; the connection's end frees states never released.
  const uint64_t live = conn->allocator().live_blocks();
  qel::kernel::release_parser_state(*conn, &again.record);
  EXPECT_EQ(again.record.parser.state, nullptr);
  EXPECT_EQ(conn->allocator().live_blocks(), live - 1);
  EXPECT_LT(args(&again.record.parser, nullptr).first, 0);
  Method kept({"arg KEPT char;"});
  ASSERT_EQ(appa_action_parse(c, &kept.record, 0), 0);
}

// The action editor's record through the slots: A210 again keeps the state
// block, so the message texts it points to (+0x240, +0xa50) stay valid; what
// it writes into the build text stays and the parser's messages follow it;
// the header it feeds first is line 0, so a position names its own line.
TEST_F(KernelParser, AnEditorsRecordKeepsItsStateAcrossChecks) {
  appa_parser env{};
  env.conn = c;
  ASSERT_EQ(appa_parser_init(&env), 0);
  rsk_parser_state* const state = env.state;
  ASSERT_NE(state, nullptr);
  counted_str* const build = &state->build_msg;
  counted_str* const log = &state->log_msg;
  const char* const build_text = build->text;
  const char* const log_text = log->text;
  const uint64_t blocks = conn->allocator().live_blocks();
  const char* const source[] = {R"(method M "A method" kind=TRANS;)", "x = 1;", "y = f((2);",
                                "endmethod;"};
  const std::string message = "line 2 column 6: unbalanced parentheses\n";
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    ASSERT_EQ(appa_parser_init(&env), 0);
    EXPECT_EQ(env.state, state);
    EXPECT_EQ(build->text, build_text);
    EXPECT_EQ(log->text, log_text);
    EXPECT_EQ(build->length, 0);
    EXPECT_EQ(log->length, 0);
    EXPECT_EQ(conn->allocator().live_blocks(), blocks);
    // The editor's own message first, written where the text ends.
    std::memcpy(const_cast<char*>(build->text), "editor;", 7);
    build->length = 7;
    int32_t answer = 0;
    for (const char* line : source)
      if (const int32_t r = appa_parser_feed(&env, line, 'T', 1); r != 0) answer = r;
    EXPECT_EQ(answer, at(2, 6));
    EXPECT_EQ(std::string(build->text, build->length), "editor;" + message);
    EXPECT_EQ(std::string(log->text, log->length), message);
  }
  // A full text takes no more and stays within its bytes.
  build->length = build->size;
  EXPECT_EQ(appa_parser_feed(&env, "z = (;", 'T', 0), at(4, 5));
  EXPECT_EQ(build->length, build->size);
  EXPECT_EQ(appa_parser_term(&env, nullptr), 0);
  EXPECT_EQ(conn->allocator().live_blocks(), blocks - 1);
}

// A212 copies the build messages into the caller's text, at most its size
// and nothing beyond, frees the state and leaves the record without one.
TEST_F(KernelParser, TheEndCopiesTheBuildMessagesWithinTheSizeAndFreesTheState) {
  const std::string message = "line 1 column 5: unbalanced parentheses\n";
  struct Case {
    const char* what;
    bool buffer;
    uint16_t size;
    std::string copied;
  };
  const Case cases[] = {
      {"no text", false, 0, ""},
      {"a small size cuts", true, 10, message.substr(0, 10)},
      {"no room", true, 0, ""},
      {"room enough", true, 200, message},
  };
  for (const Case& k : cases) {
    const uint64_t blocks = conn->allocator().live_blocks();
    appa_parser env{};
    env.conn = c;
    ASSERT_EQ(appa_parser_init(&env), 0);
    EXPECT_EQ(appa_parser_feed(&env, "x = (1;", 'T', 0), at(1, 5));
    char bytes[256];
    std::memset(bytes, '#', sizeof bytes);
    counted_str out{k.size, 99, bytes};
    EXPECT_EQ(appa_parser_term(&env, k.buffer ? &out : nullptr), 0) << k.what;
    EXPECT_EQ(env.state, nullptr) << k.what;
    EXPECT_EQ(conn->allocator().live_blocks(), blocks) << k.what;
    if (k.buffer) {
      EXPECT_EQ(std::string(bytes, out.length), k.copied) << k.what;
      EXPECT_EQ(bytes[out.length], '#') << k.what;
    }
  }
  // No state: nothing copied. No live connection: refused, the state word
  // cleared (the state went with its connection).
  char bytes[8];
  counted_str out{8, 5, bytes};
  appa_parser none{};
  none.conn = c;
  EXPECT_EQ(appa_parser_term(&none, &out), 0);
  EXPECT_EQ(out.length, 0);
  appa_parser dead{};
  dead.conn = reinterpret_cast<rskcon*>(&none);
  dead.state = reinterpret_cast<rsk_parser_state*>(&none);
  out.length = 5;
  EXPECT_NE(appa_parser_term(&dead, &out), 0);
  EXPECT_EQ(dead.state, nullptr);
  EXPECT_EQ(out.length, 0);
  EXPECT_NE(appa_parser_term(nullptr, nullptr), 0);
}

// The statistics the parser keeps at its state + 16 are what the host's
// 139/17 counts by letter ('s' compiled, 'f' failed) for an editor's build;
// another letter, or no block, is refused.
TEST_F(KernelParser, TheHostCountsTheStatisticsAtTheStatePlus16) {
  struct Case {
    const char* what;
    std::vector<std::string> lines;
    int32_t compiled, failed;
  };
  const Case cases[] = {
      {"nothing fed", {}, 0, 0},
      {"comments only", {"* a comment", "// another"}, 0, 0},
      {"two statements", {"x = 1;", "y = f(x,", "2);"}, 2, 0},
      {"one of three failed", {"x = 1;", "y = (;", "z = 3;"}, 2, 1},
      {"two failed", {"y = (;", "z = );"}, 0, 2},
  };
  Parser& parser = conn->parser();
  appa_parser p{};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    ASSERT_EQ(parser.init(&p), 0);
    for (const std::string& line : k.lines) parser.feed(&p, line, 0);
    const auto* stats =
        reinterpret_cast<const rsk_parser_stats*>(reinterpret_cast<const char*>(p.state) + 16);
    EXPECT_EQ(host_stat_count('s', stats), k.compiled);
    EXPECT_EQ(host_stat_count('f', stats), k.failed);
    EXPECT_LT(host_stat_count('S', stats), 0);
    EXPECT_LT(host_stat_count('x', stats), 0);
  }
  EXPECT_LT(host_stat_count('s', nullptr), 0);
  parser.release(&p);
}

}  // namespace
