// The host's routine tables (vector 0 slot 77): tables kept per module data
// value as copies, refusals of bad tables and on request, replacement, lookup
// of entries by slot and typed calls through them, reached directly and
// through the module's service stub. Also the two host services that the
// registration and engine paths report through: diagnostic lines (197/6) and
// status reports (0/132).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/host/text/format_services.h"
#include "platform/host/modules/function_tables.h"
#include "src/runtime/host_services.h"
#include "tests/support/host_fixture.h"

namespace {

using qel::platform::function_table_bad_count;
using qel::platform::function_table_max_entries;
using qel::platform::function_table_null;
using qel::platform::FunctionTables;

// The three sample functions differ in signature and result, so an entry that lands in the wrong
// slot shows up as a different address or a wrong answer.
int32_t add(int32_t a, int32_t b) { return a + b; }
double scale(double x, int32_t n) { return x * n; }
// touch returns nothing, so its argument is kept here as the trace of a call. A test sets it to 0
// first and can then tell a call that ran from one that did not.
int g_touched = 0;
void touch(int value) { g_touched = value; }

// Tables store plain void* entries, so the signature is lost here and a caller has to name it
// again to make a call. The cast needs a platform where function pointers fit in a void*.
void* address(auto* fn) { return reinterpret_cast<void*>(fn); }

class FunctionTablesTest : public qel::test::HostFixture {
 protected:
  FunctionTables& tables() { return host.part<FunctionTables>(); }
  // Only the addresses of these matter: each stands for one module's data and is the key its table
  // is kept under.
  int data_a = 0, data_b = 0, data_c = 0;
  int task = 0;
};

TEST_F(FunctionTablesTest, KeepsACopyPerModuleData) {
  void* entries_a[3] = {address(&add), address(&scale), address(&touch)};
  void* entries_b[1] = {address(&touch)};
  // Source and destination may be the same array, which the other tests here also rely on.
  EXPECT_EQ(tables().register_table(entries_a, entries_a, 3, &task, &data_a), 0);
  // A null task is accepted; the table is found by its module data alone.
  EXPECT_EQ(tables().register_table(entries_b, entries_b, 1, nullptr, &data_b), 0);
  entries_a[0] = nullptr;  // the host keeps its own copy

  // A separate destination table receives the entries.
  void* destination[3] = {};
  void* const source[3] = {address(&touch), address(&add), address(&scale)};
  EXPECT_EQ(tables().register_table(source, destination, 3, &task, &data_c), 0);
  EXPECT_EQ(std::vector<void*>(destination, destination + 3),
            std::vector<void*>(source, source + 3));

  const auto a = tables().find(&data_a);
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(a->task, &task);
  // Slot 0 still holds add although entries_a[0] was set to null after the registration.
  EXPECT_EQ(a->entries, (std::vector<void*>{address(&add), address(&scale), address(&touch)}));
  const auto b = tables().find(&data_b);
  ASSERT_TRUE(b.has_value());
  EXPECT_EQ(b->entries, std::vector<void*>{address(&touch)});
  EXPECT_EQ(tables().size(), 3u);
  // The two counts agree only so far: size() counts the tables held, while registrations() counts
  // requests, including refused ones.
  EXPECT_EQ(tables().registrations(), 3u);

  // A second registration for the same data replaces the first.
  void* again[2] = {address(&scale), address(&add)};
  EXPECT_EQ(tables().register_table(again, again, 2, &task, &data_a), 0);
  EXPECT_EQ(tables().find(&data_a)->entries, (std::vector<void*>{address(&scale), address(&add)}));
  // data_a already had a table, so the new one takes its place and the count stays at 3 instead of
  // rising to 4.
  EXPECT_EQ(tables().size(), 3u);

  // forget answers whether there was a table to drop, so the same call gives true and then false.
  EXPECT_TRUE(tables().forget(&data_a));
  EXPECT_FALSE(tables().forget(&data_a));
  EXPECT_FALSE(tables().find(&data_a).has_value());
  EXPECT_EQ(tables().size(), 2u);  // b and c
}

TEST_F(FunctionTablesTest, RefusesBadTablesAndKeepsNothing) {
  // One entry more than the limit, so the same array serves both the case just above the limit and
  // the case exactly at it.
  std::vector<void*> big(function_table_max_entries + 1, address(&add));
  void* one[1] = {address(&add)};
  struct Case {
    const char* what;
    void* const* source;
    void** destination;
    int32_t count;
    int32_t result;
  };
  const Case cases[] = {
      {"null source", nullptr, one, 1, function_table_null},
      {"null destination", one, nullptr, 1, function_table_null},
      {"count 0", one, one, 0, function_table_bad_count},
      {"negative count", one, one, -1, function_table_bad_count},
      {"above the limit", big.data(), big.data(), function_table_max_entries + 1,
       function_table_bad_count},
      {"at the limit", big.data(), big.data(), function_table_max_entries, 0},
      {"one entry", one, one, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Drops what an earlier case may have kept, so that the lookup below speaks for this case
    // alone. The answer is ignored because there is often nothing to drop.
    tables().forget(&data_a);
    EXPECT_EQ(tables().register_table(c.source, c.destination, c.count, &task, &data_a), c.result);
    const auto kept = tables().find(&data_a);
    EXPECT_EQ(kept.has_value(), c.result == 0);
    if (kept) {
      EXPECT_EQ(kept->entries.size(), static_cast<std::size_t>(c.count));
    }
  }
}

TEST_F(FunctionTablesTest, RefusesTheNextRegistrationOnRequest) {
  void* one[1] = {address(&add)};
  // The value given here becomes the answer of the next registration, and that table is not kept
  // even though it is well formed.
  tables().refuse_next(-5);
  EXPECT_EQ(tables().register_table(one, one, 1, &task, &data_a), -5);
  EXPECT_FALSE(tables().find(&data_a).has_value());
  EXPECT_EQ(tables().register_table(one, one, 1, &task, &data_a), 0) << "only the next one";

  tables().refuse_next(-9);
  // The later request overwrites the pending -9, so the registration below goes through.
  tables().refuse_next(0);
  EXPECT_EQ(tables().register_table(one, one, 1, &task, &data_b), 0) << "0 clears the request";
  // The refused call counts too: one answered -5, one kept for data_a and one kept for data_b make
  // 3.
  EXPECT_EQ(tables().registrations(), 3u);
}

TEST_F(FunctionTablesTest, EntriesBySlotAndTypedCalls) {
  // A null entry inside a table is allowed; it is a null table pointer that gets refused.
  void* entries[4] = {address(&add), address(&scale), nullptr, address(&touch)};
  ASSERT_EQ(tables().register_table(entries, entries, 4, &task, &data_a), 0);

  struct Case {
    const void* data;
    int32_t slot;
    void* entry;
  };
  // Slot 2 is empty and slot 4 is past the end, yet both give null, so entry() alone does not tell
  // the two apart. Slot -1 checks that a negative index is refused rather than used.
  const Case cases[] = {
      {&data_a, 0, address(&add)}, {&data_a, 1, address(&scale)}, {&data_a, 2, nullptr},
      {&data_a, 3, address(&touch)}, {&data_a, 4, nullptr},      {&data_a, -1, nullptr},
      {&data_b, 0, nullptr},
  };
  for (const Case& c : cases)
    EXPECT_EQ(tables().entry(c.data, c.slot), c.entry) << "slot " << c.slot;

  // The template arguments are the return type followed by the parameter types. They must match
  // the function really in that slot, since the table holds only its address. The result is an
  // optional, so an empty one would not equal 42.
  EXPECT_EQ((tables().call<int32_t, int32_t, int32_t>(&data_a, 0, 40, 2)), 42);
  EXPECT_EQ((tables().call<double, double, int32_t>(&data_a, 1, 1.5, 4)), 6.0);
  g_touched = 0;
  // Even a void call gives back something with has_value(), which is how a caller learns whether
  // the function ran.
  EXPECT_TRUE((tables().call<void, int>(&data_a, 3, 99).has_value()));
  EXPECT_EQ(g_touched, 99);
  // An empty slot, a slot beyond the table and an unknown module call nothing.
  EXPECT_FALSE((tables().call<int32_t, int32_t, int32_t>(&data_a, 2, 1, 1).has_value()));
  EXPECT_FALSE((tables().call<void, int>(&data_a, 4, 5).has_value()));
  EXPECT_FALSE((tables().call<void, int>(&data_b, 0, 5).has_value()));
  // Still 99: had either of the two touch calls gone through, it would be 5.
  EXPECT_EQ(g_touched, 99);
}

TEST_F(FunctionTablesTest, ReachedThroughTheServiceStub) {
  EXPECT_TRUE(host.provides(0, 77));
  void* entries[2] = {address(&add), address(&scale)};
  EXPECT_EQ(xyidv2g(entries, entries, 2, &task, &data_a), 0);
  // The table registered through the stub is found in the host's own tables, so both ways share
  // one state.
  EXPECT_EQ(tables().find(&data_a)->task, &task);
  tables().refuse_next(-5);
  EXPECT_EQ(xyidv2g(entries, entries, 2, &task, &data_b), -5);
  // The requested -5 was used up by the call before, so this one gets the answer for a null
  // source.
  EXPECT_EQ(xyidv2g(nullptr, entries, 2, &task, &data_b), function_table_null);
  // One table kept, one refusal on request and one null source: each of them counts.
  EXPECT_EQ(tables().registrations(), 3u);
}

TEST_F(FunctionTablesTest, DiagnosticLinesAndStatusReportsReachTheLog) {
  ASSERT_TRUE(host.provides(197, 6));
  ASSERT_TRUE(host.provides(0, 132));
  host_diag_printf("rsofptr: bad return code %li from xyidv2g.", -5L);
  host_diag_printf("%s has %d entries", "table", 12);
  // The first two values do not fit in a positive int32_t, so they are written unsigned and cast
  // to keep their bits. They have texts of their own, while the third falls back to its
  // hexadecimal form.
  const std::vector<int32_t> statuses = {static_cast<int32_t>(0x80003031u),
                                         static_cast<int32_t>(0xc003c841u),
                                         static_cast<int32_t>(0x12345678u)};
  for (int32_t status : statuses) host_kernel_rc_report(status);

  const auto lines = host.log().lines();
  // The log may already hold other lines, so only the last five are compared: two diagnostics and
  // three statuses. With fewer than five, end() - 5 would point before the beginning.
  ASSERT_GE(lines.size(), 5u);
  const std::vector<std::string> tail(lines.end() - 5, lines.end());
  EXPECT_EQ(tail, (std::vector<std::string>{
                      "rsofptr: bad return code -5 from xyidv2g.",
                      "table has 12 entries",
                      "No host object of that name.",
                      "The service could not be started.",
                      "Status 0x12345678.",
                  }));
}

}  // namespace
