// The kernel's name lists and name fields, and the copies of the records a
// slot is handed that the call log keeps: a name list holds copies of the
// names in order and gives every block back when freed; a refused add
// leaves the list as it was; a name field holds a short name inline and an
// interned copy of a longer one; the call log of a run shows the very bytes
// of the run-control record and portfolio block and the names of its lists,
// and its line shows the names.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "abi/host_services.h"
#include "platform/kernel/call_log.h"
#include "platform/kernel/connection.h"
#include "platform/kernel/slot.h"
#include "src/runtime/host_services.h"
#include "tests/support/kernel_env_fixture.h"

namespace {

using qel::kernel::CallLog;
using qel::kernel::Kernel;
using qel::kernel::SlotCall;
using qel::kernel::SlotFaults;

// Slots of a test's own behind the kernel's wrapper: they answer 0 and keep
// nothing.
int32_t run_stand_in(rskcon*, void*, double, const char*, const counted_str*, const counted_str*,
                     void*, void*, int32_t, int32_t, void*, const char*) {
  return 0;
}
int32_t filter_stand_in(rskcon*, void*, void*) { return 0; }
using RunSlot = qel::kernel::KernelSlot<qel::svc::appa_project_execute, &run_stand_in>;
using FilterSlot = qel::kernel::KernelSlot<qel::svc::appa_instfile_filter, &filter_stand_in>;

class KernelNameLists : public qel::test::KernelConnectionFixture {
 protected:
  KernelNameLists() : KernelConnectionFixture("kernel-name-lists") {}
  void TearDown() override {
    CallLog::get().enable(false);
    CallLog::get().clear();
    SlotFaults::get().clear();
    KernelConnectionFixture::TearDown();
  }
  uint64_t live_blocks() { return Kernel::get().find(c)->allocator().live_blocks(); }

  static std::vector<std::string> names(void* head) {
    std::vector<std::string> out;
    for (auto* n = static_cast<rsk_name_node*>(head); n != nullptr; n = n->next)
      out.emplace_back(n->text, static_cast<std::size_t>(n->length));
    return out;
  }
};

TEST_F(KernelNameLists, AListHoldsCopiesInOrderAndFreesEveryBlock) {
  const uint64_t before = live_blocks();
  void* head = nullptr;
  void* tail = nullptr;
  std::string name = "RATES";
  ASSERT_EQ(appa_namelist_add(c, &head, &tail, name.data(), 5), 0);
  name = "XXXXX";  // the list holds its own copy
  ASSERT_EQ(appa_namelist_add(c, &head, &tail, "PRICES", 6), 0);
  ASSERT_EQ(appa_namelist_add(c, &head, &tail, "MKT", 3), 0);
  EXPECT_EQ(names(head), (std::vector<std::string>{"RATES", "PRICES", "MKT"}));
  EXPECT_EQ(tail, static_cast<rsk_name_node*>(head)->next->next);
  EXPECT_EQ(static_cast<rsk_name_node*>(tail)->text[3], '\0');

  appa_namelist_free(c, &head, &tail);
  EXPECT_EQ(head, nullptr);
  EXPECT_EQ(tail, nullptr);
  EXPECT_EQ(live_blocks(), before);
  // Freeing an empty list is harmless.
  appa_namelist_free(c, &head, &tail);
  EXPECT_EQ(live_blocks(), before);
}

TEST_F(KernelNameLists, ARefusedAddLeavesTheListAsItWas) {
  void* head = nullptr;
  void* tail = nullptr;
  ASSERT_EQ(appa_namelist_add(c, &head, &tail, "A", 1), 0);
  const uint64_t before = live_blocks();
  struct Case {
    void** head;
    void** tail;
    const char* text;
    int32_t length;
  };
  const Case cases[] = {
      {nullptr, &tail, "B", 1}, {&head, nullptr, "B", 1}, {&head, &tail, "B", -1},
      {&head, &tail, nullptr, 3}};
  for (const Case& k : cases) EXPECT_NE(appa_namelist_add(c, k.head, k.tail, k.text, k.length), 0);
  SlotFaults::get().on(381, 109, qel::kernel::FaultValue::failure());
  EXPECT_NE(appa_namelist_add(c, &head, &tail, "B", 1), 0);
  EXPECT_EQ(names(head), std::vector<std::string>{"A"});
  EXPECT_EQ(live_blocks(), before);
  // An empty name is a name.
  ASSERT_EQ(appa_namelist_add(c, &head, &tail, nullptr, 0), 0);
  EXPECT_EQ(names(head), (std::vector<std::string>{"A", ""}));
  appa_namelist_free(c, &head, &tail);
}

TEST_F(KernelNameLists, ANameFieldHoldsShortNamesInlineAndInternsLongOnes) {
  rsk_name_field field{};
  const std::string at24(24, 'F'), at25(25, 'G'), long_name(70000, 'H');
  ASSERT_EQ(appa_name_field_set(c, &field, at24.data(), 24), 0);
  EXPECT_EQ(field.name.text, field.inline_text);
  EXPECT_EQ(std::string(field.name.text, field.name.length), at24);

  ASSERT_EQ(appa_name_field_set(c, &field, at25.data(), 25), 0);
  EXPECT_NE(field.name.text, field.inline_text);
  EXPECT_EQ(std::string(field.name.text, field.name.length), at25);
  const char* first = field.name.text;
  rsk_name_field other{};
  ASSERT_EQ(appa_name_field_set(c, &other, at25.data(), 25), 0);
  EXPECT_EQ(other.name.text, first) << "one copy of a name";

  ASSERT_EQ(appa_name_field_set(c, &field, "", 0), 0);
  EXPECT_EQ(field.name.length, 0);
  // Refused: the field keeps the name it had.
  ASSERT_EQ(appa_name_field_set(c, &field, "KEPT", 4), 0);
  EXPECT_NE(appa_name_field_set(c, &field, long_name.data(), 70000), 0);
  EXPECT_NE(appa_name_field_set(c, &field, "X", -1), 0);
  EXPECT_NE(appa_name_field_set(c, nullptr, "X", 1), 0);
  EXPECT_EQ(std::string(field.name.text, field.name.length), "KEPT");
}

TEST_F(KernelNameLists, TheCallLogCopiesWhatARunIsHanded) {
  rsk_portfolio portfolio{};
  portfolio.name = qel::test::counted("BOOK");
  portfolio.word_3c = portfolio.word_40 = portfolio.word_48 = 1;
  rsk_run_control control{};
  control.word_00 = 4;
  control.byte_2c = 1;
  control.portfolio = &portfolio;
  void* head = nullptr;
  void* tail = nullptr;
  ASSERT_EQ(appa_namelist_add(c, &head, &tail, "MKT", 3), 0);
  ASSERT_EQ(appa_namelist_add(c, &head, &tail, "CURVES", 6), 0);
  const counted_str out = qel::test::counted("OUT"), path = qel::test::counted("");

  CallLog::get().enable(true);
  EXPECT_EQ(RunSlot::call(c, nullptr, 1.0, "USD", &out, &path, nullptr, head, 0, 0, &control,
                          "        "),
            0);
  control.word_00 = 99;  // after the call: the copy keeps what was handed
  const std::vector<SlotCall> calls = CallLog::get().calls_of(381, 177);
  ASSERT_EQ(calls.size(), 1u);
  const auto* rc = calls[0].record("run_control");
  const auto* pb = calls[0].record("portfolio");
  const auto* in = calls[0].record("input_names");
  ASSERT_TRUE(rc != nullptr && pb != nullptr && in != nullptr);
  ASSERT_EQ(rc->bytes.size(), 80u);
  EXPECT_EQ(rc->bytes[0], 4);
  EXPECT_EQ(rc->bytes[0x2c], 1);
  ASSERT_EQ(pb->bytes.size(), 976u);
  EXPECT_EQ(std::memcmp(pb->bytes.data(), &portfolio, 976), 0);
  EXPECT_EQ(in->texts, (std::vector<std::string>{"MKT", "CURVES"}));
  EXPECT_NE(qel::kernel::call_line(calls[0]).find("{input_names: 'MKT' 'CURVES'} -> 0"),
            std::string::npos)
      << qel::kernel::call_line(calls[0]);

  // A filter chain shows its names from the head.
  rsk_filter_node a{}, b{};
  ASSERT_EQ(appa_name_field_set(c, &a.name, "A", 1), 0);
  ASSERT_EQ(appa_name_field_set(c, &b.name, "B", 1), 0);
  b.next = &a;
  // A fault answers in place of the slot; the copies are made all the same.
  SlotFaults::get().on(381, 194, qel::kernel::FaultValue::number(5));
  EXPECT_EQ(FilterSlot::call(c, nullptr, &b), 5);
  const std::vector<SlotCall> filters = CallLog::get().calls_of(381, 194);
  ASSERT_EQ(filters.size(), 1u);
  ASSERT_NE(filters[0].record("filters"), nullptr);
  EXPECT_EQ(filters[0].record("filters")->texts, (std::vector<std::string>{"B", "A"}));
  appa_namelist_free(c, &head, &tail);
}

}  // namespace
