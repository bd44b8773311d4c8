// The qelriskg context: the list tree init builds (twelve lists under the
// root, seven under DISPLAY, COORDS and HLIST each under two names), release
// and free leaving no list behind, a creation that fails at any allocation
// leaving nothing once freed, the code-to-message table and the digit count.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/host/lists/host_lists.h"
#include "platform/host/modules/routines.h"
#include "src/displays/riskg/context.h"
#include "src/runtime/host_services.h"
#include "tests/support/fault_sweep.h"
#include "tests/support/host_fixture.h"

namespace {

using qel::platform::HostLists;
using qel::platform::HostRoutines;

// The fixture gives the tests two views of the host: the list context that the routines under test
// work in, and the number of lists alive. The tests compare counts rather than naming lists, so a
// leaked list shows even when nothing points to it any more.
class RskgContext : public qel::test::HostFixture {
 protected:
  slist_ctx* ctx() { return host.part<HostRoutines>().context(); }
  std::size_t lists() { return host.part<HostLists>().list_count(); }

  // The names of a list's items, in order, and the ids of their sublists.
  static std::vector<std::pair<std::string, int32_t>> items(SLIST* list) {
    // Ids are collected beside the names because equal ids are how an alias shows: two entries
    // with one id lead to the same list, whatever their names.
    std::vector<std::pair<std::string, int32_t>> out;
    for (int32_t i = 1; i <= list->count; ++i) {
      const char* name = nullptr;
      int16_t length = 0;
      int32_t id = 0;
      EXPECT_EQ(host_slist_name_at(list, i, &name, &length), 0);
      EXPECT_EQ(host_slist_get_list_at(list, i, &id), 0);
      out.emplace_back(std::string(name, static_cast<std::size_t>(length)), id);
    }
    return out;
  }
};

TEST_F(RskgContext, InitBuildsTheTreeWithCoordsAndHlistUnderTwoNames) {
  const std::size_t before = lists();
  mcn_ctx_holder holder{};
  ASSERT_EQ(rskg_context_create(ctx(), &holder), 0);
  auto* c = static_cast<rskg_context*>(holder.context);
  ASSERT_NE(c, nullptr);
  // One root, twelve lists under it and seven under DISPLAY make 20. The two DATA entries add
  // nothing to the count, since they reuse the ids of COORDS and HLIST.
  EXPECT_EQ(lists() - before, 20u) << "the root and nineteen named lists";

  using Items = std::vector<std::pair<std::string, int32_t>>;
  EXPECT_EQ(items(c->root),
            (Items{{"EXCLVARS", c->exclvars->id}, {"DISPVARS", c->dispvars->id},
                   {"CCVARS", c->ccvars->id}, {"BYVARS", c->byvars->id},
                   {"BYINFO", c->byinfo->id}, {"BYGRPINFO", c->bygrpinfo->id},
                   {"PSEUDOMAP", c->pseudomap->id}, {"BYGROUP", c->bygroup->id},
                   {"BYSELECT", c->byselect->id}, {"CCSELECT", c->ccselect->id},
                   {"WIDGETS", c->widgets->id}, {"DISPLAY", c->display->id}}));
  EXPECT_EQ(items(c->display),
            (Items{{"DATALIST", c->datalist->id}, {"COORDS", c->coords->id},
                   {"DATALIST2", c->datalist2->id}, {"HLIST", c->hlist->id},
                   {"VLIST", c->vlist->id}, {"STATS", c->stats->id}, {"LIMITS", c->limits->id}}));
  EXPECT_EQ(items(c->datalist), (Items{{"DATA", c->coords->id}}));
  EXPECT_EQ(items(c->datalist2), (Items{{"DATA", c->hlist->id}}));

  // Filling COORDS fills DATALIST's DATA: one list.
  ASSERT_EQ(host_slist_insert_int(c->coords, 7, -1, "X", 1), 0);
  int32_t data = 0;
  // The lookup goes through DATALIST by name, and the id it yields is resolved afresh. The count
  // of 1 is the item inserted through c->coords, so the alias holds for contents as well as for
  // ids.
  ASSERT_EQ(host_slist_get_list(c->datalist, "DATA", 4, 1, 1, &data, 0), 0);
  EXPECT_EQ(host_slist_from_id(data, ctx())->count, 1);

  // Release drops the lists and clears their pointers but leaves the context itself, which is
  // still read below. The later free must therefore cope with a context whose lists are already
  // gone, and also with a null context.
  rskg_release_lists(ctx(), c);
  EXPECT_EQ(c->root, nullptr);
  EXPECT_EQ(c->coords, nullptr);
  EXPECT_EQ(lists(), before) << "the aliased lists are freed once";
  rskg_context_free(ctx(), c);
  rskg_context_free(ctx(), nullptr);
}

TEST_F(RskgContext, ACreationThatFailsLeavesNothingOnceFreed) {
  const std::size_t before = lists();
  // The sweep calls the body repeatedly and learns through `failed` whether the creation was hit.
  // The body must leave the list count where it started, or the next round would begin from a
  // wrong baseline.
  const bool finished = qel::test::sweep_faults(host.faults(), 200, [&](uint64_t, bool& failed) {
    mcn_ctx_holder holder{};
    const int32_t rc = rskg_context_create(ctx(), &holder);
    // Faults are switched off before the clean-up, so that an armed failure can hit the creation
    // but not the freeing or the counting.
    host.faults().clear();
    failed = rc != 0;
    if (failed) {
      EXPECT_EQ(rc, rskg_list_failed);
    }
    // The holder is freed after a failure too: whatever was built by then is reached through
    // holder.context, which may still be null.
    rskg_context_free(ctx(), static_cast<rskg_context*>(holder.context));
    EXPECT_EQ(lists(), before);
  });
  EXPECT_TRUE(finished);
}

// Codes 0 and 110 carry no message. Code 100 and codes without an entry of their own, such as 4,
// 9999 and -999, share the fallback 7019.
TEST(RskgCodes, MessagesAndDigits) {
  const struct {
    int32_t code, message;
  } cases[] = {{0, 0},       {110, 0},     {1, 7003},   {2, 7013},   {3, 7014},   {5, 7015},
               {9, 7007},    {50, 7020},   {51, 7021},  {120, 7008}, {130, 7005}, {140, 7004},
               {150, 7002},  {160, 7001},  {170, 7000}, {180, 7006}, {100, 7019}, {9999, 7019},
               {-999, 7019}, {4, 7019}};
  for (const auto& c : cases) EXPECT_EQ(rskg_code_message(c.code, 0), c.message) << c.code;
  const struct {
    int64_t n;
    int32_t digits;
  } widths[] = {{0, 1}, {9, 1}, {10, 2}, {99, 2}, {100, 3}, {999, 3}, {1000, 4}, {-12, 2},
                {999999999999, 12}, {1000000000000, 13}};
  // Zero counts as one digit and a sign is not counted, so -12 gives 2. The last two widths lie
  // past the 32-bit range.
  for (const auto& w : widths) EXPECT_EQ(rskg_digits(w.n), w.digits) << w.n;
  // Row names as "%*i" writes them.
  const struct {
    int32_t width, number;
    const char* name;
  } names[] = {{2, 1, " 1"}, {2, 12, "12"}, {1, 0, "0"}, {1, 123, "123"}, {0, 7, "7"},
               {6, 2147483647, "2147483647"}, {15, 42, "             42"}};
  for (const auto& n : names) {
    char out[16];
    // The buffer starts full of 'x', so a missing terminator would make the string compare
    // unequal. Its 16 bytes just take the widest case, 15 characters and the terminator. A number
    // wider than its width is written whole: width 1 and 123 give "123".
    std::memset(out, 'x', sizeof out);
    EXPECT_EQ(rskg_row_name(out, n.width, n.number), static_cast<int32_t>(std::strlen(n.name)));
    EXPECT_STREQ(out, n.name) << n.width << " " << n.number;
  }
}

}  // namespace
