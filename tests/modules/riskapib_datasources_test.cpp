// Portfolio data sources through the real qelriskb over the platform's
// kernel, each case for both kinds where they share it: set and get with
// mappings, columns and default variables; the counterparty variable names;
// warnings that do not stop a set; delete and its refusal; replace, which
// puts the new one where the old one was listed; failed allocations of both;
// the transaction-data names; bad input. The kernel allocator's live count shows what was left.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "abi/appendage_b_records.h"
#include "abi/host_services.h"
#include "platform/host/files/paths.h"
#include "platform/host/modules/appendages.h"
#include "platform/kernel/call_log.h"
#include "platform/kernel/connection.h"
#include "src/runtime/host_services.h"
#include "tests/support/fault_sweep.h"
#include "tests/support/risk_api_fixture.h"

namespace {
namespace riskapib_datasources_test {

namespace fs = std::filesystem;
using qel::kernel::Kernel;
using qel::kernel::PartKind;

struct Kind {
  const char* label;
  PartKind part;
  int32_t kind;
  uint32_t not_found, undefined, refused, not_created;
  unsigned remove_slot, delete_slot;
};
const Kind kinds[] = {
    {"counterparty", PartKind::counterparty, 1, 0x823fc008u, 0x823fc007u, 0x823fc00au, 0x823fc00cu,
     308, 295},
    {"mitigation", PartKind::mitigation, 2, 0x823fc012u, 0x823fc011u, 0x823fc014u, 0x823fc016u, 309,
     296},
};

std::string text(const counted_str* cs) {
  return cs != nullptr && cs->text != nullptr ? std::string(cs->text, cs->length) : "";
}

struct Spec {
  std::string name, location = "MYLIB.POSITIONS", desc, classname;
  std::vector<std::pair<std::string, std::string>> variables;  // name, column
  std::optional<int32_t> count = std::nullopt;                 // else the number of variables
  bool null_variable = false;                                  // one entry of the names array null
};

struct Read {
  std::string name, desc, classname, location, dataset, memname;
  int32_t kind = 0, inhtype = 0;
  std::map<std::string, std::string> columns;  // variable -> column
};

class RiskApiDataSources : public qel::test::RiskApiFixture {
 protected:
  RiskApiDataSources() : RiskApiFixture("appb-data") {}

  // Variables X and Y, CPTYID, defaults D1 (mappable) and D2 (not), and NOMAP
  // that may not be mapped.
  void define(PartKind part) {
    auto& parts = conn->parts();
    for (const char* v : {"X", "Y", "CPTYID", "CPTYTYPE"})
      ASSERT_NE(parts.define_variable(part, v, true, false), nullptr);
    ASSERT_NE(parts.define_variable(part, "D1", true, true), nullptr);
    ASSERT_NE(parts.define_variable(part, "D2", false, true), nullptr);
    ASSERT_NE(parts.define_variable(part, "NOMAP", false, false), nullptr);
  }

  Outcome set(const Kind& k, const Spec& spec) {
    std::vector<std::string> owned;
    owned.reserve(2 * spec.variables.size() + 4);
    auto keep = [&](const std::string& s) -> counted_str {
      owned.push_back(s);
      const std::string& t = owned.back();
      return {static_cast<uint16_t>(t.size()), static_cast<uint16_t>(t.size()), t.c_str()};
    };
    counted_str name = keep(spec.name), location = keep(spec.location), desc = keep(spec.desc),
                classname = keep(spec.classname);
    std::vector<counted_str> names, columns;
    names.reserve(spec.variables.size());
    columns.reserve(spec.variables.size());
    for (const auto& [v, col] : spec.variables) {
      names.push_back(keep(v));
      columns.push_back(keep(col));
    }
    std::vector<counted_str*> name_ptrs, column_ptrs;
    for (std::size_t i = 0; i < names.size(); ++i) {
      name_ptrs.push_back(&names[i]);
      column_ptrs.push_back(&columns[i]);
    }
    if (spec.null_variable && !name_ptrs.empty()) name_ptrs.back() = nullptr;
    appb_data_source r;
    (k.part == PartKind::counterparty ? appb_init_cpty_data_attributes
                                      : appb_init_mitigation_data_attributes)(&r);
    r.name = &name;
    r.location = &location;
    r.desc = &desc;
    r.classname = spec.classname.empty() ? nullptr : &classname;
    r.variables_count = spec.count.value_or(static_cast<int32_t>(names.size()));
    r.variables = name_ptrs.empty() ? nullptr : name_ptrs.data();
    r.columns = column_ptrs.empty() ? nullptr : column_ptrs.data();
    return finish(k.part == PartKind::counterparty ? setCptyDataAttributes(control, &r)
                                                   : setMitigationDataAttributes(control, &r));
  }

  Outcome get(const Kind& k, const std::string& source, Read* out) {
    const counted_str name{static_cast<uint16_t>(source.size()),
                           static_cast<uint16_t>(source.size()), source.c_str()};
    appb_data_source* r = nullptr;
    appb_status* s = k.part == PartKind::counterparty
                         ? getCptyDataAttributes(control, &name, &r)
                         : getMitigationDataAttributes(control, &name, &r);
    if (s != nullptr && s->rc == 0 && r != nullptr) {
      *out = Read{};
      out->name = text(r->name);
      out->desc = text(r->desc);
      out->classname = text(r->classname);
      out->location = text(r->location);
      out->dataset = text(r->dataset);
      out->memname = text(r->memname);
      out->kind = r->kind;
      out->inhtype = r->inhtype;
      for (int32_t i = 0; i < r->variables_count; ++i)
        out->columns[text(r->variables[i])] = text(r->columns[i]);
    }
    return finish(s);
  }

  int32_t count(const Kind& k) {
    int32_t n = -1;
    EXPECT_EQ(finish(k.part == PartKind::counterparty ? getCptyDataCount(control, &n)
                                                      : getMitigationDataCount(control, &n))
                  .rc,
              0);
    return n;
  }

  Outcome remove(const Kind& k, const std::string& source) {
    const counted_str name{static_cast<uint16_t>(source.size()),
                           static_cast<uint16_t>(source.size()), source.c_str()};
    return finish(k.part == PartKind::counterparty ? deleteCptyData(control, &name)
                                                   : deleteMitigationData(control, &name));
  }

  htab* sources(const Kind& k) {
    return k.part == PartKind::counterparty ? c->cpty_part->datasrcs : c->mitig_part->datasrcs;
  }

  // A copy in engine memory, as the transaction-source slots file names.
  char* engine_copy(const char* s) {
    auto* p = static_cast<char*>(c->allocator->alloc(c->allocator, std::strlen(s) + 1, 0x2000));
    std::strcpy(p, s);
    return p;
  }

  // The transaction source TS of the part, listing the data source `name` as
  // the transaction-source slots file it (`*key`: the name it is listed
  // under); its data-set table.
  htab* listing(const Kind& k, const char* name, const char** key) {
    htab* tsources =
        k.part == PartKind::counterparty ? c->cpty_part->tsources : c->mitig_part->tsources;
    htab* sets = htab_new_str_nocase(c->table_pool, 0, 0);
    char* listed = engine_copy(name);
    EXPECT_EQ(htab_insert(sets, listed, htab_find(sources(k), name)), 0);
    EXPECT_EQ(htab_insert(tsources, engine_copy("TS"), sets), 0);
    if (key != nullptr) *key = listed;
    return sets;
  }

  static const void* first_key(htab* table) {
    htab_iter* it = htab_iter_new(table);
    const void* key = htab_iter_first_key(it);
    htab_iter_free(it);
    return key;
  }

  // The data sets of a transaction source as the part would be stored.
  std::vector<std::string> stored_listing(const Kind& k, const std::string& tsource) {
    std::vector<std::string> names;
    const qel::kernel::Def def = conn->parts().to_def(k.part);
    if (const auto* list = def.list("TSOURCES"))
      for (const qel::kernel::DefItem& t : *list)
        if (t.name && *t.name == tsource)
          for (const qel::kernel::DefItem& n : t.items) names.push_back(n.str);
    return names;
  }
};

TEST_F(RiskApiDataSources, ASetDataSourceReadsBackWithItsMappingsAndDefaults) {
  for (const Kind& k : kinds) {
    SCOPED_TRACE(k.label);
    define(k.part);
    const Outcome o =
        set(k, {"DS1", "mylib.positions", "the positions", "", {{"X", "COLX"}, {"y", ""}}});
    ASSERT_EQ(o.rc, 0) << o.message;
    Read r;
    ASSERT_EQ(get(k, "ds1", &r).rc, 0);
    EXPECT_EQ(r.name, "DS1");
    EXPECT_EQ(r.kind, k.kind);
    EXPECT_EQ(r.desc, "the positions");
    EXPECT_EQ(r.location, "mylib.positions");
    EXPECT_EQ(r.dataset, "MYLIB");
    EXPECT_EQ(r.memname, "positions");
    // Y mapped under its definition, its column as the caller named it; the
    // mappable default with its own name as the column; D2 may not be mapped.
    const std::map<std::string, std::string> want = {{"X", "COLX"}, {"Y", "y"}, {"D1", "D1"}};
    EXPECT_EQ(r.columns, want);
    EXPECT_EQ(count(k), 1);
    EXPECT_EQ(k.part == PartKind::counterparty ? c->cpty_changed : c->mitig_changed, 1);
  }
}

TEST_F(RiskApiDataSources, WithNoVariablesOnlyTheMappableDefaultsAreMapped) {
  for (const Kind& k : kinds) {
    SCOPED_TRACE(k.label);
    define(k.part);
    ASSERT_EQ(set(k, {"DS0", "WORK.A", "", "", {}}).rc, 0);
    Read r;
    ASSERT_EQ(get(k, "DS0", &r).rc, 0);
    EXPECT_EQ(r.columns, (std::map<std::string, std::string>{{"D1", "D1"}}));
  }
}

// The counterparty names COUNTERPARTYID and COUNTERPARTYTYPE, in any case,
// are the engine's CPTYID and CPTYTYPE; the column keeps the caller's name.
// A mitigation data source takes them as they are.
TEST_F(RiskApiDataSources, CounterpartyVariableNamesAreTheEnginesOwn) {
  define(PartKind::counterparty);
  ASSERT_EQ(
      set(kinds[0], {"C1", "L.M", "", "", {{"counterpartyid", ""}, {"CounterPartyType", "T"}}}).rc,
      0);
  Read r;
  ASSERT_EQ(get(kinds[0], "C1", &r).rc, 0);
  EXPECT_EQ(r.columns, (std::map<std::string, std::string>{
                           {"CPTYID", "counterpartyid"}, {"CPTYTYPE", "T"}, {"D1", "D1"}}));
  define(PartKind::mitigation);
  const Outcome o = set(kinds[1], {"M1", "L.M", "", "", {{"counterpartyid", ""}}});
  ASSERT_EQ(o.rc, 0);
  EXPECT_NE(o.message.find("counterpartyid"), std::string::npos)
      << "not a mitigation variable: a warning naming it as given" << o.message;
}

// Warnings (no such variable, not mappable, a class that names no type) are
// in the message of a set that still succeeds; a variable named twice is
// mapped once and its second column copy goes back.
TEST_F(RiskApiDataSources, WarningsDoNotStopASetAndRepeatsAreMappedOnce) {
  for (const Kind& k : kinds) {
    SCOPED_TRACE(k.label);
    define(k.part);
    const Outcome o =
        set(k, {"W", "L.M", "", "NOTYPE", {{"NOVAR", ""}, {"NOMAP", ""}, {"X", "A"}, {"x", "B"}}});
    ASSERT_EQ(o.rc, 0) << o.message;
    for (const char* word : {"NOVAR", "NOMAP", "NOTYPE"})
      EXPECT_NE(o.message.find(word), std::string::npos) << word << ": " << o.message;
    Read r;
    ASSERT_EQ(get(k, "W", &r).rc, 0);
    EXPECT_EQ(r.classname, "NOTYPE");
    EXPECT_EQ(r.columns, (std::map<std::string, std::string>{{"X", "A"}, {"D1", "D1"}}));
    const uint64_t with_one = live();
    ASSERT_EQ(remove(k, "W").rc, 0);
    ASSERT_EQ(set(k, {"W", "L.M", "", "NOTYPE", {{"X", "A"}}}).rc, 0);
    EXPECT_EQ(live(), with_one) << "the repeated variable's column copy went back";
  }
}

// A data source replaced by a set keeps its places: a transaction source that
// listed it lists the new one under the same name, and the part stores it so;
// the old one goes with all it held. A delete drops the listing with its name.
TEST_F(RiskApiDataSources, AReplaceTakesTheOldOnesPlacesAndADeleteDropsThem) {
  for (const Kind& k : kinds) {
    SCOPED_TRACE(k.label);
    define(k.part);
    const uint64_t bare = live();
    ASSERT_EQ(set(k, {"R", "L.ONE", "", "", {{"X", ""}}}).rc, 0);
    const char* key = nullptr;
    htab* sets = listing(k, "R", &key);
    const uint64_t with_one = live();
    ASSERT_EQ(set(k, {"r", "L.TWO", "changed", "", {{"Y", ""}}}).rc, 0);
    EXPECT_EQ(count(k), 1);
    void* now = htab_find(sources(k), "R");
    ASSERT_EQ(htab_count(sets), 1) << "the transaction source still lists it";
    EXPECT_EQ(htab_find(sets, "R"), now);
    EXPECT_EQ(first_key(sets), key) << "under the name it was listed under";
    Read r;
    ASSERT_EQ(get(k, "R", &r).rc, 0);
    EXPECT_EQ(r.memname, "TWO");
    EXPECT_EQ(r.desc, "changed");
    EXPECT_EQ(live(), with_one) << "the old one went, with all it held";
    EXPECT_EQ(stored_listing(k, "TS"), std::vector<std::string>{"R"}) << "and is stored so";

    ASSERT_EQ(remove(k, "R").rc, 0);
    EXPECT_EQ(htab_count(sets), 0);
    EXPECT_EQ(stored_listing(k, "TS"), std::vector<std::string>{});
    EXPECT_EQ(live(), bare + 1) << "only the transaction source's own name is left";
  }
}

// A data source set over an inherited one overwrites it at once (INHTYPE 3),
// as the open of its environment finds it after a save; a set over an
// overwritten one keeps it so, and one over a data source of its own makes a
// new one.
TEST_F(RiskApiDataSources, ASetOverAnInheritedOneOverwritesIt) {
  for (const Kind& k : kinds) {
    SCOPED_TRACE(k.label);
    define(k.part);
    ASSERT_EQ(set(k, {"INH", "L.ONE", "", "", {}}).rc, 0);
    ASSERT_EQ(set(k, {"OWN", "L.ONE", "", "", {}}).rc, 0);
    static_cast<rsk_part_datasrc*>(htab_find(sources(k), "INH"))->inhtype = 2;
    struct Case {
      const char* name;
      int32_t inhtype;
    };
    for (const Case& one : {Case{"inh", 3}, Case{"INH", 3}, Case{"own", 1}}) {
      SCOPED_TRACE(one.name);
      ASSERT_EQ(set(k, {one.name, "L.TWO", "", "", {}}).rc, 0);
      Read r;
      ASSERT_EQ(get(k, one.name, &r).rc, 0);
      EXPECT_EQ(r.memname, "TWO");
      EXPECT_EQ(r.inhtype, one.inhtype);
    }
  }
}

// Every allocation of a replace and of a delete fails once in turn, the
// host's (call pools, tables and their walks) and the kernel's (records and
// texts): a refused one leaves the old data source filed, listed and whole, a
// replace that goes through leaves the new one in both places, and a delete
// leaves it in neither. Nothing is freed twice or left behind.
TEST_F(RiskApiDataSources, FailedAllocationsOfAReplaceOrADeleteLoseNothing) {
  for (const Kind& k : kinds) {
    SCOPED_TRACE(k.label);
    define(k.part);
    const uint64_t bare = live();
    const Spec spec = {"R", "L.ONE", "the one", "", {{"X", "A"}, {"Y", ""}}};
    htab* sets = nullptr;
    // A delete allocates nothing of the kernel's: it only frees.
    auto sweep = [&](auto& plan, bool replace, bool refusals) {
      if (htab_find(sources(k), "R") == nullptr) {
        ASSERT_EQ(set(k, spec).rc, 0);
        if (sets == nullptr)
          sets = listing(k, "R", nullptr);
        else
          ASSERT_EQ(htab_insert(sets, engine_copy("R"), htab_find(sources(k), "R")), 0);
      }
      const uint64_t whole = live();
      int refused = 0;
      const bool completed = qel::test::sweep_faults(plan, 600, [&](uint64_t n, bool& failed) {
        SCOPED_TRACE(testing::Message()
                     << (replace ? "replace" : "delete") << ", allocation " << n);
        void* was = htab_find(sources(k), "R");
        const uint64_t from = plan.attempts();
        const Outcome o = replace ? set(k, spec) : remove(k, "R");
        failed = plan.attempts() - from >= n;
        plan.fail_nth(0);
        if (!failed) {
          EXPECT_EQ(o.rc, 0) << o.message;
        }
        refused += o.rc != 0;
        void* now = htab_find(sources(k), "R");
        if (o.rc != 0) {
          EXPECT_EQ(now, was) << "the old one kept";
          EXPECT_EQ(live(), whole);
        } else if (replace) {
          EXPECT_NE(now, was);
          EXPECT_EQ(live(), whole);
        } else {
          EXPECT_EQ(now, nullptr);
          EXPECT_EQ(live(), bare + 1);
        }
        EXPECT_EQ(count(k), now != nullptr ? 1 : 0);
        EXPECT_EQ(htab_count(sets), now != nullptr ? 1 : 0);
        EXPECT_EQ(htab_find(sets, "R"), now) << "listed: the one filed, and only it";
      });
      EXPECT_TRUE(completed);
      EXPECT_EQ(refused > 0, refusals);
    };
    for (const bool replace : {true, false}) {
      {
        SCOPED_TRACE("host");
        sweep(host.faults(), replace, true);
      }
      {
        SCOPED_TRACE("kernel");
        sweep(conn->allocator(), replace, replace);
      }
    }
  }
}

TEST_F(RiskApiDataSources, DeleteRemovesThenFreesAndARefusalStopsBoth) {
  for (const Kind& k : kinds) {
    SCOPED_TRACE(k.label);
    define(k.part);
    const uint64_t empty = live();
    ASSERT_EQ(set(k, {"D", "L.M", "", "", {{"X", "c"}}}).rc, 0);
    const Outcome missing = remove(k, "NOPE");
    EXPECT_EQ(missing.rc, 1);
    EXPECT_NE(missing.message.find("NOPE"), std::string::npos);

    auto& log = qel::kernel::CallLog::get();
    log.clear();
    log.enable(true);
    qel::kernel::SlotFaults::get().on(381, k.remove_slot, qel::kernel::FaultValue::number(1));
    const Outcome refused = remove(k, "D");
    qel::kernel::SlotFaults::get().clear();
    EXPECT_EQ(refused.rc, 1);
    EXPECT_NE(refused.message.find("D"), std::string::npos);
    EXPECT_EQ(log.count(381, k.delete_slot), 0u) << "no second step after a refused first";
    EXPECT_EQ(count(k), 1);

    c->env_changed = 0;
    ASSERT_EQ(remove(k, "d").rc, 0);
    EXPECT_EQ(log.count(381, k.delete_slot), 1u);
    EXPECT_EQ(count(k), 0);
    EXPECT_EQ(c->env_changed, 1);
    EXPECT_EQ(live(), empty);
  }
}

// A bad variable entry fails the set and frees what was made; the
// preconditions refuse before anything is made.
TEST_F(RiskApiDataSources, BadInputIsRefusedAndLeavesNothing) {
  for (const Kind& k : kinds) {
    SCOPED_TRACE(k.label);
    const Outcome no_part = set(k, {"P", "L.M", "", "", {}});
    EXPECT_EQ(no_part.rc, 1) << "no part yet";
    define(k.part);
    const uint64_t before = live();
    const Outcome bad_entry =
        set(k, {"B", "L.M", "", "", {{"X", ""}, {"Y", ""}}, std::nullopt, true});
    EXPECT_EQ(bad_entry.rc, 1);
    EXPECT_NE(bad_entry.message.find("B"), std::string::npos) << bad_entry.message;
    EXPECT_EQ(live(), before);
    EXPECT_EQ(count(k), 0);
    const std::string op =
        k.part == PartKind::counterparty ? "setCptyDataAttributes" : "setMitigationDataAttributes";
    struct Case {
      const char* why;
      Spec spec;
    };
    const Case cases[] = {
        {"no name", {"", "L.M", "", "", {}, std::nullopt, false}},
        {"no location", {"N", "", "", "", {}, std::nullopt, false}},
        {"a negative count", {"N", "L.M", "", "", {}, -2, false}},
        {"a count without names", {"N", "L.M", "", "", {}, 2, false}},
    };
    for (const Case& bad : cases) {
      const Outcome o = set(k, bad.spec);
      EXPECT_EQ(o.rc, 1) << bad.why;
      EXPECT_NE(o.message.find(op), std::string::npos) << bad.why << ": " << o.message;
    }
    const Outcome none =
        finish(k.part == PartKind::counterparty ? setCptyDataAttributes(control, nullptr)
                                                : setMitigationDataAttributes(control, nullptr));
    EXPECT_EQ(none.rc, 1);
    EXPECT_EQ(live(), before);
  }
}

// The transaction data is listed in the order it was defined, under the
// range rules of the names shape.
TEST_F(RiskApiDataSources, TransactionDataNamesInChainOrder) {
  const char* order[] = {"TD_C", "TD_A", "TD_B"};
  for (const char* name : order) {
    const counted_str n{4, 4, name}, none{0, 0, ""};
    rsk_entry* entry = nullptr;
    ASSERT_EQ(appa_tdata_create(c, &entry, &n, &none, 1, &none, &none, 0, 0), 0);
  }
  int32_t n = -1;
  EXPECT_EQ(finish(getInstrumentDataSourceCount(control, &n)).rc, 0);
  EXPECT_EQ(n, 3);
  for (const qel::test::NamesRange& k : qel::test::names_ranges()) {
    counted_str** list = nullptr;
    int32_t got = -1;
    appb_status* s = getInstrumentDataNames(control, k.start, k.end, &list, &got);
    std::vector<std::string> seen, want;
    for (int32_t i = 0; i < got; ++i) seen.push_back(text(list[i]));
    for (std::size_t i : k.picks) want.push_back(order[i]);
    EXPECT_EQ(seen, want) << k.start << ".." << k.end;
    EXPECT_EQ(finish(s).rc, 0);
  }
}

}  // namespace riskapib_datasources_test
}  // namespace
