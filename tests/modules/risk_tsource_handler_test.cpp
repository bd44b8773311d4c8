// setTsourceInfo through the real appendage B and kernel: each data set filed
// by what its upper-case name is (a counterparty data source, a mitigation
// data source, else transaction data) under the name as given; the source's
// name taken out of both parts' tables first; appendage B's own text for a
// data set it refuses, with nothing stored; a failure that leaves no text
// never answered as success; a source without data sets; the source read
// back, and read by another process after the save; the handle's pool and
// the kernel's memory where they were after many calls; bad input refused
// before anything is defined. Also the slot that takes a name out of a
// part's table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "abi/appendage_b_records.h"
#include "abi/host_services.h"
#include "abi/htab.h"
#include "platform/host/memory/pools.h"
#include "platform/kernel/call_log.h"
#include "platform/kernel/connection.h"
#include "platform/kernel/parts.h"
#include "src/riskreq/rskapi_handlers.h"
#include "src/riskreq/rskobj_dispatch.h"
#include "src/riskreq/rskobj_tsource.h"
#include "src/runtime/host_services.h"
#include "tests/support/risk_handler_fixture.h"

namespace {

using qel::kernel::CallLog;
using qel::kernel::PartKind;
using qel::kernel::SlotFaults;
using qel::test::HandlerReply;

counted_str cs(const std::string& s) {
  const auto n = static_cast<uint16_t>(s.size());
  return counted_str{n, n, s.c_str()};
}

class TsourceHandler : public qel::test::RiskHandlerFixture {
 protected:
  TsourceHandler() : RiskHandlerFixture("risk-tsource") {}

  void TearDown() override {
    CallLog::get().enable(false);
    CallLog::get().clear();
    SlotFaults::get().clear();
    RiskHandlerFixture::TearDown();
  }

  qel::kernel::Connection& kernel() { return *qel::kernel::Kernel::get().find(connection()); }

  // A data source of the part, set through appendage B.
  void data_source(bool cpty, const std::string& name) {
    auto& parts = kernel().parts();
    const PartKind kind = cpty ? PartKind::counterparty : PartKind::mitigation;
    ASSERT_EQ(parts.init(kind, 0), 0);
    ASSERT_NE(parts.define_variable(kind, "X", true, false), nullptr);
    const std::string location = "L.M";
    counted_str n = cs(name), l = cs(location);
    appb_data_source r{};
    r.name = &n;
    r.location = &l;
    auto* control = static_cast<appb_control*>(handle->appb_control);
    appb_status* s =
        cpty ? setCptyDataAttributes(control, &r) : setMitigationDataAttributes(control, &r);
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(s->rc, 0);
    appb_release_status(control, s);
  }
  // A transaction-data entry of the kernel, stored.
  void tdata(const std::string& name) {
    rskcon* c = connection();
    rsk_entry* e = nullptr;
    const std::string member = "C:\\data\\trades.qel7bdat", cls = "SWAP", desc = "trades";
    const counted_str n = cs(name), d = cs(desc), k = cs(cls), m = cs(member);
    ASSERT_EQ(appa_tdata_create(c, &e, &n, &d, 1, &k, &m, 0, 0), 0);
    ASSERT_NE(e, nullptr);
    ASSERT_EQ(appc_entry_save(c, e, 0), 0);
  }
  // CPDS of the counterparty part, MTDS of the mitigation part, TDATA TRADES.
  void sources() {
    data_source(true, "CPDS");
    data_source(true, "CPDS2");
    data_source(false, "MTDS");
    tdata("TRADES");
  }

  static std::string input(const std::string& name, const std::vector<std::string>& data_sets,
                           bool with_list = true) {
    std::string items = "<S n=\"NAME\">" + name + "</S><S n=\"DESC\">positions</S>";
    if (with_list) {
      items += "<L n=\"DATASETS\">";
      for (const std::string& d : data_sets) items += "<S>" + d + "</S>";
      items += "</L>";
    }
    return list_doc(items);
  }
  HandlerReply set(const std::string& doc) {
    return call(rskobj_dispatch_set_create, 0, doc.c_str(), "setTsourceInfo");
  }

  // The data sets a part files under the source, in upper case, sorted.
  std::vector<std::string> filed(bool cpty, const char* source) {
    rskcon* c = connection();
    htab* tsources = cpty ? c->cpty_part->tsources : c->mitig_part->tsources;
    auto* sets = static_cast<htab*>(htab_find(tsources, source));
    std::vector<std::string> out;
    if (sets == nullptr) return out;
    htab_iter iter{sets, 0, -1, nullptr};
    for (void* v = htab_iter_first(&iter); v != nullptr; v = htab_iter_next(&iter))
      out.emplace_back(static_cast<const char*>(htab_iter_key(&iter)));
    std::sort(out.begin(), out.end());
    return out;
  }
  // The TDATA names chained to the source's object.
  std::vector<std::string> chained(const char* source) {
    const std::string name(source);
    const counted_str n = cs(name);
    rsk_entry* e = appa_tsource_find(connection(), &n);
    if (e == nullptr) return {"(no source)"};
    auto* t = static_cast<rsk_tsource*>(appc_entry_object(connection(), e, 0));
    std::vector<std::string> out;
    for (const rsk_link* l = t != nullptr ? t->tdata : nullptr; l != nullptr; l = l->next) {
      const auto* td = static_cast<const rsk_entry*>(l->item);
      out.emplace_back(td->name.text, td->name.length);
    }
    return out;
  }
  // The DATASETS of getTsourceInfo, sorted.
  std::vector<std::string> read_back(const char* source) {
    const HandlerReply r = call(rskobj_dispatch_get, source, "getTsourceInfo");
    std::vector<std::string> out;
    if (r.status != 0) return {"status " + std::to_string(r.status) + ": " + r.message};
    const std::vector<std::string> o = r.outline();
    auto at = std::find(o.begin(), o.end(), "L DATASETS");
    if (at == o.end()) return {"(no DATASETS)"};
    for (++at; at != o.end() && at->rfind("  ", 0) == 0; ++at)
      out.push_back(at->substr(at->find('=') + 1));
    std::sort(out.begin(), out.end());
    return out;
  }
};

TEST_F(TsourceHandler, EachDataSetIsFiledByWhatItsUpperCaseNameIs) {
  sources();
  CallLog::get().clear();
  CallLog::get().enable(true);
  const HandlerReply r = set(input("src1", {"cpds", "mtds", "trades"}));
  CallLog::get().enable(false);
  ASSERT_EQ(r.status, 0) << r.message;
  EXPECT_EQ(filed(true, "SRC1"), std::vector<std::string>{"CPDS"});
  EXPECT_EQ(filed(false, "SRC1"), std::vector<std::string>{"MTDS"});
  EXPECT_EQ(chained("SRC1"), std::vector<std::string>{"TRADES"});
  // Transaction data is added under the name as it was given.
  const auto adds = CallLog::get().calls_of(381, 143);
  ASSERT_EQ(adds.size(), 1u);
  EXPECT_EQ(adds[0].arguments.at(2), "'trades'(6)");
  // Defined once, stored once with the current definition.
  const auto saves = CallLog::get().calls_of(383, 53);
  ASSERT_EQ(saves.size(), 1u);
  EXPECT_EQ(saves[0].arguments.at(2), "0");
  EXPECT_EQ(read_back("SRC1"), (std::vector<std::string>{"CPDS", "MTDS", "TRADES"}));
}

// A data set appendage B refuses answers its text as it stands, whatever the
// data sets after it answer, and stores nothing.
TEST_F(TsourceHandler, ARefusedDataSetAnswersAppendageBsTextAndStoresNothing) {
  sources();
  CallLog::get().clear();
  CallLog::get().enable(true);
  const HandlerReply r = set(input("src1", {"cpds", "nosuch", "mtds"}));
  CallLog::get().enable(false);
  EXPECT_EQ(r.status, 1);
  // The counterparty slot upper-cased the source's name before the refusal.
  EXPECT_EQ(r.message,
            "The transaction data of data set nosuch could not be added to transaction source "
            "SRC1.");
  EXPECT_EQ(CallLog::get().count(383, 53), 0u);
  // The data sets after it were still filed.
  EXPECT_EQ(filed(false, "SRC1"), std::vector<std::string>{"MTDS"});
}

TEST_F(TsourceHandler, TheSourcesNameLeavesBothPartsBeforeItsDataSetsAreFiled) {
  sources();
  ASSERT_EQ(set(input("src1", {"cpds", "mtds"})).status, 0);
  ASSERT_EQ(filed(true, "SRC1"), std::vector<std::string>{"CPDS"});
  ASSERT_EQ(filed(false, "SRC1"), std::vector<std::string>{"MTDS"});
  const HandlerReply r = set(input("Src1", {"trades"}));
  ASSERT_EQ(r.status, 0) << r.message;
  rskcon* c = connection();
  EXPECT_EQ(htab_find(c->cpty_part->tsources, "SRC1"), nullptr);
  EXPECT_EQ(htab_find(c->mitig_part->tsources, "SRC1"), nullptr);
  EXPECT_EQ(read_back("SRC1"), std::vector<std::string>{"TRADES"});
}

TEST_F(TsourceHandler, WithoutDataSetsTheSourceIsDefinedAndStored) {
  for (const bool with_list : {false, true}) {
    SCOPED_TRACE(with_list ? "an empty DATASETS" : "no DATASETS");
    CallLog::get().clear();
    CallLog::get().enable(true);
    const HandlerReply r = set(input("bare", {}, with_list));
    CallLog::get().enable(false);
    ASSERT_EQ(r.status, 0) << r.message;
    EXPECT_EQ(CallLog::get().count(383, 53), 1u);
    const HandlerReply got = call(rskobj_dispatch_get, "BARE", "getTsourceInfo");
    EXPECT_EQ(got.status, 0) << got.message;
    EXPECT_TRUE(got.has('S', "DESC", "positions")) << got.xml;
  }
}

TEST_F(TsourceHandler, AnotherProcessFindsTheSavedSourceWithItsDataSets) {
  make_env("ENVS.TS1");
  sources();
  ASSERT_EQ(set(input("src1", {"cpds", "mtds", "trades"})).status, 0);
  const HandlerReply saved = call(rskapi_save_environment_as, "");
  ASSERT_EQ(saved.status, 0) << saved.message;
  EXPECT_TRUE(ended_well(in_another_process([&] {
    if (call(rskapi_open_environment, "ENVS.TS1").status != 0) return false;
    return read_back("SRC1") == std::vector<std::string>{"CPDS", "MTDS", "TRADES"};
  })));
}

// The list and the error text live in the call's pool: the handle's pool,
// which lives as long as the instance, and the kernel's memory stay where
// they were however often a source is set again.
TEST_F(TsourceHandler, ManyCallsLeaveTheHandlesPoolAndTheKernelsMemoryWhereTheyWere) {
  sources();
  const std::string doc = input("src1", {"cpds", "mtds", "trades"});
  ASSERT_EQ(set(doc).status, 0);
  const auto* pool = qel::platform::HostPool::from(handle->pool);
  const uint64_t bytes = pool->live_bytes(), blocks = pool->live_blocks();
  const uint64_t engine_blocks = kernel().allocator().live_blocks();
  // The store is not what is measured: its write answers at once.
  SlotFaults::get().on(383, 53, qel::kernel::FaultValue::number(0), 0, 10000);
  for (int i = 0; i < 10000; ++i) {
    int32_t length = 0;
    const char* text = setTsourceInfo(handle, 0, doc.c_str(), &length);
    ASSERT_NE(text, nullptr);
    call_ctx_done(handle->control, nullptr);
  }
  SlotFaults::get().clear();
  EXPECT_EQ(pool->live_bytes(), bytes);
  EXPECT_EQ(pool->live_blocks(), blocks);
  EXPECT_EQ(kernel().allocator().live_blocks(), engine_blocks);
  EXPECT_EQ(read_back("SRC1"), (std::vector<std::string>{"CPDS", "MTDS", "TRADES"}));
}

// Bad input answers a message and reaches neither the kernel's define nor
// appendage B; a null input answers the empty text.
TEST_F(TsourceHandler, BadInputIsRefusedBeforeAnythingIsDefined) {
  sources();
  struct Case {
    const char* why;
    std::string doc;
    const char* says;
  };
  const std::string ds = "<L n=\"DATASETS\"><S>cpds</S></L>";
  const Case cases[] = {
      {"malformed", "<L><S n=\"NAME\">src1</S>", "Invalid inputXML"},
      {"no NAME", list_doc(ds), "Error in input."},
      {"an empty NAME", list_doc("<S n=\"NAME\"></S>" + ds), "Error in input."},
      {"a NAME of 33", list_doc("<S n=\"NAME\">" + std::string(33, 'N') + "</S>" + ds),
       "Error in input."},
      {"a NAME of 70,000", list_doc("<S n=\"NAME\">" + std::string(70000, 'N') + "</S>" + ds),
       "Error in input."},
      {"a NAME that is a list", list_doc("<L n=\"NAME\"><S>x</S></L>" + ds), "Error in input."},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.why);
    CallLog::get().clear();
    CallLog::get().enable(true);
    const HandlerReply r = set(k.doc);
    CallLog::get().enable(false);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.message, k.says);
    EXPECT_EQ(CallLog::get().count(383, 53), 0u);
    EXPECT_EQ(CallLog::get().count(381, 311), 0u);
    EXPECT_EQ(htab_count(connection()->cpty_part->tsources), 0);
  }

  int32_t length = -1;
  const char* text = setTsourceInfo(handle, 0, nullptr, &length);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(length, 0);
  call_ctx_done(handle->control, nullptr);
}

// A source whose object cannot be had is refused before appendage B is
// asked to file anything into it.
TEST_F(TsourceHandler, ASourceWithoutItsObjectIsRefused) {
  sources();
  SlotFaults::get().on(383, 56, qel::kernel::FaultValue::failure());
  CallLog::get().clear();
  CallLog::get().enable(true);
  const HandlerReply r = set(input("src1", {"cpds", "trades"}));
  CallLog::get().enable(false);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.message, "Error in input.");
  EXPECT_EQ(CallLog::get().count(381, 143), 0u);
  EXPECT_EQ(CallLog::get().count(381, 88), 0u);
  EXPECT_EQ(CallLog::get().count(383, 53), 0u);
  EXPECT_TRUE(filed(true, "SRC1").empty());
}

// A311 takes a name out by the table's case-blind rule; from a part's table
// of transaction sources the name and the data-set table filed with it go
// too, and nothing else does.
TEST_F(TsourceHandler, TheHashRemoveSlotTakesANameOutOfAPartsTable) {
  sources();
  auto& alloc = kernel().allocator();
  const uint64_t before = alloc.live_blocks();
  std::string ts = "src2", d = "cpds";
  counted_str t_cs = cs(ts), d_cs = cs(d);
  ASSERT_EQ(appb_stub_tsource_add_cdata(connection(), &t_cs, nullptr, &d_cs, nullptr), 0);
  ASSERT_GT(alloc.live_blocks(), before);
  htab* tsources = connection()->cpty_part->tsources;
  EXPECT_EQ(appa_hash_remove(tsources, "Src2xyz", 4), 0);
  EXPECT_EQ(htab_find(tsources, "SRC2"), nullptr);
  EXPECT_EQ(alloc.live_blocks(), before);
  EXPECT_EQ(appa_hash_remove(tsources, "SRC2", 4), 1);
  EXPECT_EQ(appa_hash_remove(nullptr, "SRC2", 4), 1);
  EXPECT_EQ(appa_hash_remove(tsources, "SRC2", 0), 1);

  // Any other table: the key goes, the value stays the caller's.
  htab* other = htab_new_str_nocase(handle->pool, 0, 0);
  ASSERT_NE(other, nullptr);
  int value = 7;
  ASSERT_EQ(htab_insert(other, "KEY", &value), 0);
  EXPECT_EQ(appa_hash_remove(other, "key", 3), 0);
  EXPECT_EQ(htab_count(other), 0);
  EXPECT_EQ(value, 7);
  EXPECT_EQ(alloc.live_blocks(), before);
  htab_free(other);
}

}  // namespace
