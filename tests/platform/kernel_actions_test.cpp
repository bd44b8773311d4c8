// The action slots: C102 in both calling shapes (the entry's source a block
// of exactly its length, rebuilt with each definition), C121 taking entries
// back from action_free, A181 handing an entry over without freeing or
// blanking it, A205 with the whole method or its object only, and the
// method parser line by line through A210 and A211.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/host/lists/list_model.h"
#include "platform/kernel/call_log.h"
#include "platform/kernel/def.h"
#include "platform/kernel/parser.h"
#include "tests/support/kernel_env_fixture.h"
#include "tests/support/kernel_objects_fixture.h"

namespace {

using qel::kernel::Connection;
using qel::kernel::Def;
using qel::kernel::Kernel;
using qel::test::counted;
namespace objects = qel::test::kernel_objects;

class KernelActions : public qel::test::KernelFreesFixture {
 protected:
  KernelActions() : KernelFreesFixture("kernel-actions") {}
  // The definition as a host list of the connection's context.
  SLIST* list_of(const Def& def) {
    auto& lists = host.part<qel::platform::HostLists>();
    SLIST* l = lists.create(c->list_ctx, 0);
    EXPECT_EQ(def.to_list(lists, l), 0);
    made.push_back(l);
    return l;
  }
  rsk_entry* create(const std::string& name) {
    const counted_str n = counted(name);
    rsk_entry* e = nullptr;
    EXPECT_EQ(appc_entry_create(c, &c->objects->actions, &n, &n, c->temp_env, 1, &n, 24, &e), 0);
    return e;
  }
  // What setMethod's delete does after the kernel let the entry go.
  void recycle(rsk_entry* e) {
    if (e->props.head.size > 0)
      c->allocator->free(c->allocator, const_cast<char*>(e->props.head.text), e->props.head.size,
                         0);
    std::memset(e, 0, sizeof *e);
    e->link = c->kernel_rec->action_free;
    c->kernel_rec->action_free = e;
  }
  // A finder's answer for a name.
  rsk_entry* find(std::string_view name) {
    const counted_str n = counted(name);
    return appa_action_find(c, &n);
  }
  static std::string source_of(const rsk_entry* e) {
    return e->props.head.text != nullptr ? std::string(e->props.head.text, e->props.head.length)
                                         : std::string();
  }

  std::vector<SLIST*> made;
};

TEST_F(KernelActions, FromListInBothShapesRebuildsTheEntrysSourceAndTheLines) {
  // The first shape: created by NAME, the entry through `out`.
  rsk_entry* out = nullptr;
  SLIST* first = list_of(objects::action("M1", 'T', "one", {"a = 1;", "b = (2);"}));
  ASSERT_EQ(appc_action_from_list(c, first, c->list_ctx, 0, 0, &out, nullptr), 0);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(source_of(out), "a = 1;\nb = (2);\n");
  EXPECT_EQ(out->props.head.size, out->props.head.length);
  EXPECT_EQ(conn->allocator().size_of(out->props.head.text), 16u);
  auto* m = static_cast<rsk_method*>(appc_entry_object(c, out, 0));
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->line_count, 2);

  // The second shape: into the entry C121 made; staged, since nothing else
  // stores it.
  rsk_entry* target = create("M2");
  ASSERT_NE(target, nullptr);
  EXPECT_EQ(target->props.head.text, nullptr);
  SLIST* second = list_of(objects::action("M2", 'P', "two", {"x = 1;"}));
  ASSERT_EQ(appc_action_from_list(c, second, c->list_ctx, 0, 0, nullptr, target), 0);
  EXPECT_EQ(source_of(target), "x = 1;\n");
  EXPECT_EQ(conn->allocator().size_of(target->props.head.text), 7u);
  ASSERT_NE(target->object, nullptr);
  EXPECT_EQ(static_cast<rsk_method*>(target->object)->kind, 'P');
  EXPECT_TRUE(layer(c).read("M2", "RAZE24").has_value());

  // A new definition replaces the source: the old block goes with its
  // length, nothing more stays live.
  const uint64_t live = conn->allocator().live_blocks();
  SLIST* third = list_of(objects::action("M2", 'P', "two", {"x = 2;", "y = 3;"}));
  ASSERT_EQ(appc_action_from_list(c, third, c->list_ctx, 0, 0, nullptr, target), 0);
  EXPECT_EQ(source_of(target), "x = 2;\ny = 3;\n");
  EXPECT_EQ(conn->allocator().live_blocks(), live + 1);  // one line more

  // A list of another name, or one that does not convert, changes nothing.
  SLIST* other = list_of(objects::action("M3", 'P', "", {"z;"}));
  EXPECT_NE(appc_action_from_list(c, other, c->list_ctx, 0, 0, nullptr, target), 0);
  Def broken({qel::kernel::DefItem::make_text("NAME", "M2"),
              qel::kernel::DefItem::make_list(
                  "CODESEGMENT", {qel::kernel::DefItem::make_text("STMTTEXT", "not a list")})});
  EXPECT_NE(appc_action_from_list(c, list_of(broken), c->list_ctx, 0, 0, nullptr, target), 0);
  EXPECT_EQ(source_of(target), "x = 2;\ny = 3;\n");
  // A source over 32,767 bytes does not fit the entry's length.
  EXPECT_NE(appc_action_from_list(
                c,
                list_of(objects::action("BIG", 'T', "",
                                        std::vector<std::string>(4, std::string(9000, 'x') + ";"))),
                c->list_ctx, 0, 0, &out, nullptr),
            0);
  EXPECT_EQ(find("BIG"), nullptr);
}

TEST_F(KernelActions, AnEntryHandedOverAndRecycledIsTakenBackFromTheFreeList) {
  rsk_entry* e = create("OLD");
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->inhtype, rsk_inh_new);
  EXPECT_EQ(e->env, c->temp_env);
  EXPECT_EQ(create("OLD"), e);  // the existing entry of that name
  SLIST* l = list_of(objects::action("OLD", 'T', "", {"a = 1;"}));
  ASSERT_EQ(appc_action_from_list(c, l, c->list_ctx, 0, 0, nullptr, e), 0);
  const uint64_t live = conn->allocator().live_blocks();

  // A181: unlinked and no longer the kernel's, but neither freed nor blanked.
  const counted_str name = counted("OLD");
  ASSERT_EQ(appa_entry_list_remove(c, &c->objects->actions, &name), 0);
  EXPECT_EQ(appa_action_find(c, &name), nullptr);
  EXPECT_EQ(std::string(e->name.text, e->name.length), "OLD");
  EXPECT_EQ(source_of(e), "a = 1;\n");
  EXPECT_NE(appa_entry_list_remove(c, &c->objects->actions, &name), 0);
  EXPECT_FALSE(layer(c).read("OLD", "RAZE24").has_value());
  recycle(e);
  // The object and its lines went; the source went with its length.
  EXPECT_LT(conn->allocator().live_blocks(), live);

  // C121 takes the recycled record first.
  rsk_entry* again = create("NEW");
  EXPECT_EQ(again, e);
  EXPECT_EQ(c->kernel_rec->action_free, nullptr);
  EXPECT_EQ(std::string(again->name.text, again->name.length), "NEW");
  EXPECT_EQ(find("NEW"), again);

  // Unusable names and other lists make nothing.
  rsk_entry* none = nullptr;
  for (const std::string& bad : {std::string(), std::string(33, 'N')}) {
    const counted_str n = counted(bad);
    EXPECT_NE(appc_entry_create(c, &c->objects->actions, &n, &n, c->temp_env, 1, &n, 24, &none), 0);
    EXPECT_EQ(none, nullptr);
  }
  const counted_str n = counted("X");
  EXPECT_NE(appc_entry_create(c, &c->objects->filters, &n, &n, c->temp_env, 1, &n, 24, &none), 0);
  const counted_str fresh = counted("NEW");
  EXPECT_NE(appa_entry_list_remove(c, &c->objects->filters, &fresh), 0);
}

TEST_F(KernelActions, DeleteTakesTheWholeMethodOrOnlyItsObject) {
  rsk_entry* whole =
      objects::define(c, objects::ObjectKind::action, objects::action("WHOLE", 'T'), true);
  rsk_entry* part =
      objects::define(c, objects::ObjectKind::action, objects::action("PART", 'T'), true);
  ASSERT_NE(whole, nullptr);
  ASSERT_NE(part, nullptr);
  // The entry's own type: the object only; the entry keeps its definition.
  EXPECT_EQ(appa_action_delete(c, part->object, 0, part->inhtype), 0);
  EXPECT_EQ(part->object, nullptr);
  EXPECT_EQ(find("PART"), part);
  EXPECT_NE(appc_entry_object(c, part, 0), nullptr);
  // 0: the method goes, as a delete of its entry.
  EXPECT_EQ(appa_action_delete(c, whole->object, 0, 0), 0);
  EXPECT_EQ(find("WHOLE"), nullptr);
  // Not a method object of the connection.
  rsk_method stray{};
  EXPECT_NE(appa_action_delete(c, &stray, 0, 0), 0);
  EXPECT_NE(appa_action_delete(c, nullptr, 0, 1), 0);
}

TEST_F(KernelActions, TheParserSlotsAnswerLineByLine) {
  struct Case {
    const char* what;
    std::vector<std::string> lines;  // the quit line is fed after them
    std::vector<int32_t> answers;    // one per line, then the quit line's
  };
  const Case cases[] = {
      {"valid",
       {"method M \"d\" kind=TRANS;", "x = (1 + 2);", "* note", "arg R num;", "endmethod;"},
       {0, 0, 0, 0, 0, qel::kernel::parser_complete}},
      {"unbalanced",
       {"method M \"d\" kind=TRANS;", "x = (1;", "endmethod;"},
       {0, 1 * 256 + 5, 0, 1 * 256 + 5}},  // the method line fed first is line 0
  };
  appa_parser p{};
  p.conn = c;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    ASSERT_EQ(appa_parser_init(&p), 0);
    std::vector<int32_t> got;
    for (const std::string& line : k.lines)
      got.push_back(appa_parser_feed(&p, line.c_str(), 'T', 1));
    got.push_back(appa_parser_feed(&p, ";_q_U_i_T_;", 'T', 1));
    EXPECT_EQ(got, k.answers);
  }
  // A record whose first word is no live connection is refused.
  appa_parser stranger{};
  EXPECT_NE(appa_parser_init(&stranger), 0);
  EXPECT_EQ(appa_parser_feed(&stranger, "x;", 'T', 1), qel::kernel::parser_open);
  conn->parser().release(&p);
}

// A slot fault answers one chosen feed in the parser's place (the third
// here); the feeds around it are the parser's own.
TEST_F(KernelActions, AForcedAnswerTakesTheChosenFeedOnly) {
  using qel::kernel::FaultValue;
  using qel::kernel::SlotFaults;
  appa_parser p{};
  p.conn = c;
  ASSERT_EQ(appa_parser_init(&p), 0);
  SlotFaults::get().on(381, 211, FaultValue::number(-7), 2, 1);
  std::vector<int32_t> got;
  for (const char* line : {"method M;", "x = 1;", "y = 2;", "z = 3;", "endmethod;", ";_q_U_i_T_;"})
    got.push_back(appa_parser_feed(&p, line, 'T', 0));
  SlotFaults::get().clear();
  EXPECT_EQ(got, (std::vector<int32_t>{0, 0, -7, 0, 0, qel::kernel::parser_complete}));
  EXPECT_EQ(appa_parser_term(&p, nullptr), 0);
}

}  // namespace
