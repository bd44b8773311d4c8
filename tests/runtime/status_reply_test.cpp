// The reply document and the conversions between property lists and host
// lists.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "platform/host/lists/host_lists.h"
#include "src/runtime/status_reply.h"
#include "tests/support/host_fixture.h"

namespace {
namespace status_reply_test {

using qel::platform::HostLists;
using qel::platform::SlistValue;

const std::string head =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n"
    "<L xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
    "xsi:noNamespaceSchemaLocation=\"slist.xsd\">\n";

class Reply : public qel::test::HostFixture {
 protected:
  void SetUp() override {
    HostFixture::SetUp();
    ctx.result_pool = pool;
    // The buffer is asked for with size 0, so no reply here can count on room reserved in advance.
    ctx.output = sbuf_new_sized(pool, 0);
  }
  // The text is cut by the returned length, not by its terminating zero. The length starts at -1,
  // so a call that leaves it unset turns into a huge size and std::string throws instead of
  // comparing some chance text.
  std::string reply(plist* result, int32_t status, const char* message) {
    int32_t length = -1;
    const char* text = plist_status_xml(result, status, message, &ctx, &length);
    return std::string(text, static_cast<size_t>(length));
  }
  call_ctx ctx{};
};

TEST_F(Reply, Shapes) {
  plist* one = plist_new(pool);
  plist_add_str(one, "a", "x");
  struct Case {
    plist* result;
    int32_t status;
    const char* message;
    std::string body;
  };
  // The message item depends on the status alone: status 0 drops even a given message, and any
  // other status writes one, as nil when the text is null. The list differs between null and
  // empty: a null result leaves no element, while an empty list still leaves a nil one.
  const Case cases[] = {
      {one, 0, "ignored when the status is 0",
       "  <N n=\"status\">           0</N>\n  <L n=\"\">\n    <S n=\"a\"><![CDATA[x]]></S>\n  </L>\n"},
      {nullptr, 1, nullptr, "  <N n=\"status\">           1</N>\n  <S n=\"message\" xsi:nil=\"true\" />\n"},
      {plist_new(pool), 1, "it failed",
       "  <N n=\"status\">           1</N>\n  <S n=\"message\"><![CDATA[it failed]]></S>\n"
       "  <L n=\"\" xsi:nil=\"true\" />\n"},
      {nullptr, 0, nullptr, "  <N n=\"status\">           0</N>\n"},
  };
  for (const Case& c : cases) {
    // Replies append to the buffer, so without the reset the second case would be compared with
    // the first reply in front of it.
    sbuf_reset(ctx.output);
    EXPECT_EQ(reply(c.result, c.status, c.message), head + c.body + "</L>");
  }
  // A second reply in one request follows the first in the same buffer.
  sbuf_reset(ctx.output);
  const std::string first = reply(nullptr, 0, nullptr);
  // The returned text starts at the beginning of the buffer and the length covers both replies,
  // which is why the first reply must reappear as a prefix.
  const std::string both = reply(nullptr, 2, "again");
  EXPECT_EQ(both.substr(0, first.size()), first);
  EXPECT_GT(both.size(), first.size());
}

TEST_F(Reply, NoReplyWhenItCannotBeWritten) {
  int32_t length = -1;
  // Only the pool is set here and the output buffer stays null. The caller still gets an empty
  // string and a length of 0 in place of the -1.
  call_ctx no_buffer{};
  no_buffer.result_pool = pool;
  EXPECT_STREQ(plist_status_xml(nullptr, 0, nullptr, &no_buffer, &length), "");
  EXPECT_EQ(length, 0);

  plist* big = plist_new(pool);
  for (int i = 0; i < 100; ++i) plist_add_str(big, "row", "a text long enough to need growth");
  // A hundred rows cannot fit in 8 bytes, so writing them must allocate. The fault is armed only
  // once the list and the buffer exist, so that it strikes while the reply is written.
  ctx.output = sbuf_new_sized(pool, 8);
  host.faults().fail_nth(4);
  EXPECT_STREQ(plist_status_xml(big, 0, nullptr, &ctx, &length), "");
  EXPECT_EQ(length, 0);
}

TEST_F(Reply, StatusItemsAndInheritanceNames) {
  plist* list = plist_new(pool);
  plist_set_status(list, 0, "unused");
  EXPECT_EQ(plist_count(list), 1);
  // The list already holds status 0, yet looking the name up must now give 3 and not the earlier
  // value.
  plist_set_status(list, 3, "bad");
  EXPECT_EQ(plist_item_num(plist_find(list, "status")), 3);
  counted_str* m = plist_item_counted(plist_find(list, "message"));
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(std::string(m->text, m->length), "bad");
  plist_add_status(nullptr, nullptr);
  for (auto [code, text] : {std::pair{1, "New"}, {2, "Inherit"}, {3, "Overwrite"}, {0, "*unknown*"},
                            {4, "*unknown*"}})
    EXPECT_STREQ(inhtype_name(code), text);
}

class HostListConversion : public qel::test::HostFixture {
 protected:
  HostLists& lists() { return host.part<HostLists>(); }
  SLIST* make() { return lists().create(nullptr, 84); }
  void add(SLIST* l, const char* name, char kind, SlistValue v) {
    // Position -1 puts the item at the end; the checks by index rely on that. A named item passes
    // length -1 and an unnamed one length 0. A failed ASSERT leaves only this helper, so the
    // calling test goes on.
    ASSERT_EQ(lists().insert(l, -1, name, name ? -1 : 0, kind, v), 0) << kind;
  }
};

TEST_F(HostListConversion, EveryKindBecomesAnItem) {
  SLIST* inner = make();
  add(inner, "x", 'S', {.whole = 3});
  SLIST* l = make();
  add(l, "n", 'N', {.num = 2.5});
  add(l, "i", 'I', {.whole = 7});
  add(l, "s", 'S', {.whole = -4});
  // 200 does not fit a signed byte, where it would read as -56, so this value shows whether the
  // byte is taken as unsigned.
  add(l, "b", 'B', {.whole = 200});
  add(l, "c", 'C', {.text = "ab", .text_length = 2});
  add(l, "p", 'P', {.text = "pic", .text_length = 3});
  add(l, "d", '$', {.text = "12", .text_length = 2});
  add(l, "t", 'T', {.text = "tt", .text_length = 2});
  // A sublist is stored by its id and not by its address, so the inner list has to exist before
  // these two items are added.
  add(l, "l", 'L', {.whole = inner->id});
  add(l, "o", 'O', {.whole = inner->id});
  add(l, nullptr, 'N', {.num = 1});

  int32_t failed = -1;
  plist* target = plist_from_slist(l, plist_new(pool), &failed);
  EXPECT_EQ(failed, 0);
  ASSERT_EQ(plist_count(target), 11);
  EXPECT_EQ(plist_item_num(plist_find(target, "n")), 2.5);
  EXPECT_EQ(plist_item_num(plist_find(target, "i")), 7);
  EXPECT_EQ(plist_item_num(plist_find(target, "s")), -4);
  EXPECT_EQ(plist_item_num(plist_find(target, "b")), 200);
  for (auto [name, text] : {std::pair{"c", "ab"}, {"p", "pic"}, {"d", "12"}, {"t", "tt"}})
    EXPECT_STREQ(static_cast<const char*>(plist_item_value(plist_find(target, name))), text);
  for (const char* name : {"l", "o"}) {
    auto* sub = static_cast<plist*>(plist_item_value(plist_find(target, name)));
    ASSERT_NE(sub, nullptr);
    EXPECT_EQ(plist_item_num(plist_find(sub, "x")), 3);
  }
  // Eleven items were added and the unnamed one came last, so it sits at index 10 with an empty
  // name.
  EXPECT_EQ(plist_item_name(plist_item_at(target, 10))->length, 0);
  // The walk leaves the host list on its last item.
  EXPECT_EQ(l->current_index, 10);
}

TEST_F(HostListConversion, UnknownIdGivesAnEmptySublistAndCopyFailureIsReported) {
  SLIST* l = make();
  SLIST* doomed = make();
  add(l, "gone", 'L', {.whole = doomed->id});
  add(l, "c", 'C', {.text = "text", .text_length = 4});
  // The list is deleted after the item took its id, which leaves the item with an id that no
  // longer leads to a list. The conversion counts that as an empty sublist and not as a failure.
  ASSERT_EQ(lists().delete_id(doomed->id, 0), 0);
  int32_t failed = -1;
  plist* target = plist_from_slist(l, plist_new(pool), &failed);
  EXPECT_EQ(failed, 0);
  auto* sub = static_cast<plist*>(plist_item_value(plist_find(target, "gone")));
  ASSERT_NE(sub, nullptr);
  EXPECT_EQ(plist_count(sub), 0);

  // Each allocation of the conversion fails in turn: the conversion says so.
  for (uint64_t n = 1;; ++n) {
    // The target is made before the fault is armed, so n counts allocations of the conversion
    // only. The loop ends at the first n beyond the last allocation, when nothing fails any more.
    plist* t = plist_new(pool);
    host.faults().fail_nth(n);
    plist_from_slist(l, t, &failed);
    host.faults().clear();
    if (failed == 0) break;
    // The source has two items, so a conversion that reports failure must not have delivered both.
    EXPECT_LT(plist_count(t), 2) << n;
  }
}

TEST_F(HostListConversion, AListHoldingItselfFailsInsteadOfRecursingForever) {
  SLIST* l = make();
  add(l, "me", 'L', {.whole = l->id});
  int32_t failed = -1;
  plist* target = plist_new(pool);
  // The target comes back even on failure, so only the flag tells the caller that the result is
  // incomplete.
  EXPECT_EQ(plist_from_slist(l, target, &failed), target);
  EXPECT_EQ(failed, 1);
}

TEST_F(HostListConversion, ListsConvertToHostLists) {
  plist* list = plist_new(pool);
  plist_add_num(list, "n", 1.5);
  plist_add_str(list, "s", "text");
  plist_add_str(list, "empty", nullptr);
  const counted_str c{3, 2, "cc"};
  plist_add_counted(list, "skipped", &c);
  plist* sub = plist_new(pool);
  plist_add_num(sub, "deep", 3);
  plist_add_list(list, "sub", sub);

  SLIST* out = make();
  int32_t failed = -1;
  EXPECT_EQ(plist_to_slist(list, out, nullptr, &failed), out);
  EXPECT_EQ(failed, 0);
  // Five items went in and four arrive: the counted string is left out without setting the failure
  // flag, while the null string is kept and comes back as an empty text.
  ASSERT_EQ(out->count, 4);
  // And back again.
  plist* back = plist_from_slist(out, plist_new(pool), &failed);
  EXPECT_EQ(plist_item_num(plist_find(back, "n")), 1.5);
  EXPECT_STREQ(static_cast<const char*>(plist_item_value(plist_find(back, "s"))), "text");
  EXPECT_STREQ(static_cast<const char*>(plist_item_value(plist_find(back, "empty"))), "");
  EXPECT_TRUE(plist_item_is_empty(plist_find(back, "skipped")));
  auto* back_sub = static_cast<plist*>(plist_item_value(plist_find(back, "sub")));
  ASSERT_NE(back_sub, nullptr);
  EXPECT_EQ(plist_item_num(plist_find(back_sub, "deep")), 3);

  // A host service that refuses stops the conversion with its message.
  host.set_service(232, 76, +[](void*, const char*, int32_t, int32_t, const char*, int32_t) -> int32_t {
    return 1;
  });
  SLIST* partial = make();
  plist_to_slist(list, partial, nullptr, &failed);
  EXPECT_EQ(failed, 1);
  // The number is inserted before the refused string, so it alone remains and the items after the
  // string are missing too.
  EXPECT_EQ(partial->count, 1);
  EXPECT_TRUE(host.log().contains("ERROR: Attempt to insert STRING failed."));
}

}  // namespace status_reply_test
}  // namespace
