// Data sets of transaction sources through the real qelriskb: a counterparty
// or mitigation data source recorded under its transaction source, names
// upper-cased in place over their counted length only, a known transaction
// source keeping its earlier data sets, the messages of each refusal (into
// the caller's buffer without passing its size), and a copy that cannot be
// made reported as such.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "abi/appendage_b_records.h"
#include "abi/host_services.h"
#include "abi/htab.h"
#include "platform/host/files/paths.h"
#include "platform/host/memory/pools.h"
#include "platform/host/modules/appendages.h"
#include "platform/kernel/connection.h"
#include "platform/kernel/slot.h"
#include "src/runtime/host_services.h"
#include "tests/support/fault_sweep.h"
#include "tests/support/risk_api_fixture.h"

namespace {

namespace fs = std::filesystem;
using qel::kernel::Kernel;
using qel::kernel::PartKind;

std::string text(const counted_str& s) {
  return s.text != nullptr ? std::string(s.text, s.length) : "";
}

class RiskApiTransactionSources : public qel::test::RiskApiFixture {
 protected:
  RiskApiTransactionSources() : RiskApiFixture("appb-tsources") {}

  // A data source of the part, set through the module.
  void source(bool cpty, const std::string& name) {
    auto& parts = conn->parts();
    const PartKind kind = cpty ? PartKind::counterparty : PartKind::mitigation;
    ASSERT_EQ(parts.init(kind, 0), 0);
    ASSERT_NE(parts.define_variable(kind, "X", true, false), nullptr);
    const std::string location = "L.M";
    counted_str n{static_cast<uint16_t>(name.size()), static_cast<uint16_t>(name.size()),
                  name.c_str()};
    counted_str l{3, 3, location.c_str()};
    appb_data_source r{};
    r.name = &n;
    r.location = &l;
    appb_status* s =
        cpty ? setCptyDataAttributes(control, &r) : setMitigationDataAttributes(control, &r);
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(s->rc, 0);
    appb_release_status(control, s);
  }

  // A counted text over a buffer of the test's (the slots write into it).
  struct Buffer {
    std::vector<char> bytes;
    counted_str cs{};
    explicit Buffer(const std::string& value, std::size_t room = 0) {
      bytes.assign(value.begin(), value.end());
      bytes.resize(std::max(room, value.size()) + 1, '#');  // one guard byte
      cs = {static_cast<uint16_t>(std::max(room, value.size())),
            static_cast<uint16_t>(value.size()), bytes.data()};
    }
  };

  int32_t add(bool cpty, Buffer& ts, Buffer& ds, counted_str* message = nullptr) {
    return cpty ? appb_stub_tsource_add_cdata(c, &ts.cs, nullptr, &ds.cs, message)
                : appb_stub_tsource_add_mdata(c, &ts.cs, nullptr, &ds.cs, message);
  }
  htab* tsources(bool cpty) { return cpty ? c->cpty_part->tsources : c->mitig_part->tsources; }
};

TEST_F(RiskApiTransactionSources, ADataSourceIsRecordedUnderItsTransactionSource) {
  for (const bool cpty : {true, false}) {
    SCOPED_TRACE(cpty ? "counterparty" : "mitigation");
    source(cpty, "DS1");
    source(cpty, "DS2");
    // Names upper-cased in place over their counted length only.
    Buffer ts("ts1xyz"), ds("ds1");
    ts.cs.length = 3;
    ASSERT_EQ(add(cpty, ts, ds), 0);
    EXPECT_EQ(std::string(ts.bytes.data(), 6), "TS1xyz");
    EXPECT_EQ(text(ds.cs), "DS1");
    auto* sets = static_cast<htab*>(htab_find(tsources(cpty), "TS1"));
    ASSERT_NE(sets, nullptr);
    void* ds1 = htab_find(cpty ? c->cpty_part->datasrcs : c->mitig_part->datasrcs, "DS1");
    EXPECT_EQ(htab_find(sets, "DS1"), ds1);

    // Again, and a second data set: the transaction source keeps its table
    // and its name; only the new data set's name is copied.
    const uint64_t before = conn->allocator().live_blocks();
    Buffer ts_again("TS1"), ds_again("DS1"), ds2("Ds2");
    EXPECT_EQ(add(cpty, ts_again, ds_again), 0);
    EXPECT_EQ(conn->allocator().live_blocks(), before) << "nothing new for a known pair";
    EXPECT_EQ(add(cpty, ts_again, ds2), 0);
    EXPECT_EQ(conn->allocator().live_blocks(), before + 1);
    EXPECT_EQ(htab_find(tsources(cpty), "TS1"), sets);
    EXPECT_EQ(htab_count(sets), 2);
    EXPECT_EQ(htab_count(tsources(cpty)), 1);
  }
}

// Each refusal answers 1 with its message, also in the caller's buffer, cut
// to its size.
TEST_F(RiskApiTransactionSources, RefusalsAreReportedWithinTheCallersBuffer) {
  source(true, "DS1");
  struct Case {
    const char* why;
    const char* tsource;  // null: no record
    const char* data_set;
    bool cpty;
    const char* says;
  };
  const Case cases[] = {
      {"no transaction-source name", nullptr, "DS1", true, "transaction source has no name"},
      {"an empty counterparty one", "", "DS1", true, "transaction source has no name"},
      {"an empty mitigation one", "", "DS1", false, "transaction source has no name"},
      {"not a data source", "ts9", "NOPE", true, "NOPE is not a data source"},
      {"no mitigation part", "ts9", "DS1", false, "DS1 is not a data source"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.why);
    host.log().clear();
    Buffer ts(k.tsource != nullptr ? k.tsource : ""), ds(k.data_set), message("", 200);
    message.cs.length = 0;
    const int32_t rc =
        k.tsource == nullptr
            ? (k.cpty ? appb_stub_tsource_add_cdata(c, nullptr, nullptr, &ds.cs, &message.cs)
                      : appb_stub_tsource_add_mdata(c, nullptr, nullptr, &ds.cs, &message.cs))
            : add(k.cpty, ts, ds, &message.cs);
    EXPECT_EQ(rc, 1);
    EXPECT_NE(text(message.cs).find(k.says), std::string::npos) << text(message.cs);
    EXPECT_TRUE(host.log().contains(k.says));
  }
  EXPECT_EQ(htab_find(tsources(true), ""), nullptr) << "nothing filed under an empty name";
  // A buffer too small for the message: filled to its size, not past it.
  Buffer ts("ts9"), ds("NOPE"), small("", 12);
  small.cs.length = 0;
  EXPECT_EQ(add(true, ts, ds, &small.cs), 1);
  EXPECT_EQ(small.cs.length, 12);
  EXPECT_EQ(small.bytes[12], '#') << "nothing past the buffer";
}

TEST_F(RiskApiTransactionSources, ANameThatCannotBeCopiedIsReported) {
  source(true, "DS1");
  source(true, "DS2");
  Buffer ts("TS"), ds1("DS1"), ds2("DS2"), message("", 200);
  ASSERT_EQ(add(true, ts, ds1), 0);
  conn->allocator().fail_nth(1);  // the copy of DS2's name
  EXPECT_EQ(add(true, ts, ds2, &message.cs), 1);
  conn->allocator().fail_nth(0);
  EXPECT_NE(text(message.cs).find("no memory"), std::string::npos) << text(message.cs);
  auto* sets = static_cast<htab*>(htab_find(c->cpty_part->tsources, "TS"));
  ASSERT_NE(sets, nullptr);
  EXPECT_EQ(htab_count(sets), 1) << "the earlier data set kept";
}

// Every allocation of an add to a new transaction source fails once in turn,
// the host's (the tables, in the connection's table pool) and the kernel's
// (the names filed): the transaction source is filed with what it lists, or
// not at all, and then nothing made for it is left.
TEST_F(RiskApiTransactionSources, FailedAllocationsOfANewSourceLeaveNothingStranded) {
  source(true, "DS1");
  void* ds1 = htab_find(c->cpty_part->datasrcs, "DS1");
  const auto* table_pool = qel::platform::HostPool::from(c->table_pool);
  int runs = 0;
  auto sweep = [&](auto& plan) {
    int refused = 0;
    const bool completed = qel::test::sweep_faults(plan, 200, [&](uint64_t n, bool& failed) {
      SCOPED_TRACE(testing::Message() << "allocation " << n);
      const std::string name = "TS" + std::to_string(++runs);
      Buffer ts(name), ds("DS1");
      const uint64_t kernel_blocks = live(), table_blocks = table_pool->live_blocks();
      const uint64_t from = plan.attempts();
      const int32_t rc = add(true, ts, ds);
      failed = plan.attempts() - from >= n;
      plan.fail_nth(0);
      if (!failed) {
        EXPECT_EQ(rc, 0);
      }
      auto* sets = static_cast<htab*>(htab_find(tsources(true), name.c_str()));
      if (sets == nullptr) {
        ++refused;
        EXPECT_EQ(rc, 1);
        EXPECT_EQ(live(), kernel_blocks) << "no name left behind";
        EXPECT_EQ(table_pool->live_blocks(), table_blocks) << "no table left behind";
        return;
      }
      EXPECT_EQ(rc, htab_count(sets) == 1 ? 0 : 1);
      EXPECT_EQ(live(), kernel_blocks + 1 + static_cast<uint64_t>(htab_count(sets)))
          << "its name and those of its data sets";
      if (htab_count(sets) == 1) {
        EXPECT_EQ(htab_find(sets, "DS1"), ds1);
      }
    });
    EXPECT_TRUE(completed);
    EXPECT_GE(refused, 1);
  };
  {
    SCOPED_TRACE("host");
    sweep(host.faults());
  }
  {
    SCOPED_TRACE("kernel");
    sweep(conn->allocator());
  }
}

// Transaction data goes into the source's object through the engine, once;
// data sets the engine does not know are reported twice (not found, then not
// added) with the counted names only, and the engine's refusal is the result.
TEST_F(RiskApiTransactionSources, TransactionDataIsAddedToTheSourcesObject) {
  const counted_str td1{3, 3, "TD1"}, none{0, 0, ""}, ts_name{3, 3, "TS1"};
  ASSERT_EQ(appa_tdata_create(c, nullptr, &td1, &none, 1, &none, &none, 0, 0), 0);
  rsk_entry* entry = nullptr;
  ASSERT_EQ(appa_tsource_define(c, &entry, &ts_name, &none, 0), 0);
  auto* object = static_cast<rsk_tsource*>(entry->object);

  Buffer ts("TS1"), ds("td1"), message("", 200);
  message.cs.length = 0;
  EXPECT_EQ(appb_stub_tsource_add_tdata(c, &ts.cs, nullptr, &ds.cs, object, &message.cs), 0);
  EXPECT_EQ(appb_stub_tsource_add_tdata(c, &ts.cs, nullptr, &ds.cs, object, nullptr), 0);
  EXPECT_EQ(object->tdata_count, 1);
  EXPECT_EQ(message.cs.length, 0) << text(message.cs);
  EXPECT_EQ(text(ts.cs), "TS1") << "names are not changed";
  EXPECT_EQ(text(ds.cs), "td1");

  // Names whose text goes on past their count.
  host.log().clear();
  Buffer ts_long("TS1abc"), unknown("TD9xyz");
  ts_long.cs.length = 3;
  unknown.cs.length = 3;
  EXPECT_EQ(appb_stub_tsource_add_tdata(c, &ts_long.cs, nullptr, &unknown.cs, object, &message.cs),
            1);
  EXPECT_TRUE(
      host.log().contains("There is no transaction data for data set TD9 "
                          "(transaction source TS1)."));
  EXPECT_EQ(text(message.cs),
            "The transaction data of data set TD9 could not be added to transaction source TS1.")
      << "the later message replaces the earlier";
  EXPECT_EQ(object->tdata_count, 1);

  // The engine's refusal: its value when above 1, else 1; messages stay
  // within a small buffer.
  struct Case {
    int64_t refusal;
    int32_t result;
  };
  for (const Case& k : {Case{5, 5}, Case{-3, 1}, Case{1, 1}}) {
    SCOPED_TRACE(k.refusal);
    Buffer small("", 12);
    small.cs.length = 0;
    qel::kernel::SlotFaults::get().on(381, 143, qel::kernel::FaultValue::number(k.refusal));
    EXPECT_EQ(appb_stub_tsource_add_tdata(c, &ts.cs, nullptr, &ds.cs, object, &small.cs), k.result);
    qel::kernel::SlotFaults::get().clear();
    EXPECT_EQ(small.cs.length, 12);
    EXPECT_EQ(small.bytes[12], '#') << "nothing past the buffer";
  }
}

}  // namespace
