// The counterparty and mitigation parts through the kernel's slots, as
// appendage B drives them: the part made once; types made, inheriting,
// filed, replaced and freed; data sources with their mapping entries, class
// names, removal and delete; and every block the kernel or the caller made
// for an object back with the allocator when the object goes, or when the
// connection ends with objects still filed.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "abi/appendage_b_records.h"
#include "abi/host_services.h"
#include "abi/htab.h"
#include "platform/host/files/paths.h"
#include "platform/kernel/connection.h"
#include "src/runtime/host_services.h"
#include "tests/support/rooted_host_fixture.h"

namespace {

namespace fs = std::filesystem;
using qel::kernel::Connection;
using qel::kernel::Kernel;
using qel::kernel::PartKind;

// Exercises the kernel's slots for the counterparty and mitigation parts on a new connection for
// each test, weighing each step by the allocator's count of live blocks. A test makes the part
// first, then hands over names and action records allocated with the connection's own allocator,
// so that the kernel can free them later. Counts taken before and after a free or a delete show
// what an object held. What a test leaves behind on purpose is judged in the teardown, which ends
// the connection and expects no block to remain.
class KernelParts : public qel::test::RootedHostFixture {
 protected:
  KernelParts() : RootedHostFixture("kernel-parts") {}
  // The order matters: the appendage is loaded before the engine starts, and the kernel can look
  // the connection up only once the engine has filled c. A failure before that leaves c null.
  void SetUp() override {
    RootedHostFixture::SetUp();
    ASSERT_EQ(host_kernel_appendage_load(0xE017D, "QELRISKA", 1), 0);
    ASSERT_EQ(appa_engine_init(&c, 1, nullptr, nullptr), 0);
    conn = Kernel::get().find(c);
    ASSERT_NE(conn, nullptr);
  }
  // Runs after a failed set-up too, hence the null test. The leak is asked of the kernel and not
  // of conn, because the connection has ended by then.
  void TearDown() override {
    if (c != nullptr) {
      EXPECT_EQ(appa_engine_term(c), 0);
      EXPECT_EQ(Kernel::get().last_leak(), 0u) << "blocks left when the connection ended";
    }
    RootedHostFixture::TearDown();
  }
  // Counts blocks, not bytes, so two objects of the same shape weigh the same whatever the length
  // of their texts.
  uint64_t live() { return conn->allocator().live_blocks(); }

  // What appendage B hands over: an engine copy of a text, and an action
  // record naming an action.
  char* engine_text(const std::string& text) {
    // One byte more than the text, for the terminator that c_str() supplies: "CORP" takes 5 bytes.
    auto* p = static_cast<char*>(c->allocator->alloc(c->allocator, text.size() + 1, 0x2000));
    std::memcpy(p, text.c_str(), text.size() + 1);
    return p;
  }
  // Makes two blocks, the record and its name. Only the name is filled in, and its length leaves
  // out the terminator: "SCORE1" gives 6. A type created with the record takes over both blocks.
  appb_action_rec* action(const std::string& name) {
    auto* a = static_cast<appb_action_rec*>(c->allocator->alloc(c->allocator, 200, 0x2002));
    a->name.text = engine_text(name);
    a->name.length = static_cast<uint16_t>(name.size());
    return a;
  }
  // Zeroed but for the marker and the time. The default time of 0 counts as none given, so a type
  // made with it is stamped with the current time.
  static appb_type_props props(double modified = 0) {
    appb_type_props p{};
    p.marker = appb_type_props_marker;
    p.modified = modified;
    return p;
  }
  // Borrows the text without copying it, so the text must outlive the result and must not be null.
  // "CORP" gives 4 in both length fields.
  static counted_str cs(const char* text) {
    return {static_cast<uint16_t>(std::strlen(text)), static_cast<uint16_t>(std::strlen(text)),
            text};
  }
  // Goes by the length and not by a terminator; a null text reads as empty.
  static std::string text_of(const counted_str& s) {
    return s.text != nullptr ? std::string(s.text, s.length) : std::string();
  }

  // Null until the engine has started; the teardown relies on this to know whether there is a
  // connection to end.
  rskcon* c = nullptr;
  // Borrowed from the kernel and usable only until the connection ends; the tests never free it.
  Connection* conn = nullptr;
};

TEST_F(KernelParts, EachPartIsMadeOnceWithItsTables) {
  EXPECT_EQ(c->cpty_part, nullptr);
  ASSERT_EQ(appa_cpty_connection_init(c, 10), 0);
  ASSERT_NE(c->cpty_part, nullptr);
  EXPECT_EQ(c->cpty_kind, rsk_part_present);
  // Kept to compare addresses after the second initialisation: a part built anew would strand
  // pointers already taken into the first.
  rsk_cpty_part* part = c->cpty_part;
  EXPECT_NE(part->vardefs, nullptr);
  EXPECT_NE(part->defaults, nullptr);
  EXPECT_NE(part->tsources, nullptr);
  EXPECT_EQ(appa_cpty_connection_init(c, 10), 0);
  EXPECT_EQ(c->cpty_part, part) << "made once";
  EXPECT_EQ(c->mitig_part, nullptr) << "each part on its own";
  ASSERT_EQ(appa_mit_connection_init(c, 0), 0);
  EXPECT_EQ(c->mitig_kind, rsk_part_present);
  EXPECT_EQ(appa_cpty_connection_init(nullptr, 0), 1) << "no connection";
}

// A type takes over the action record it is given; a replaced type, a freed
// one and the types alive when the connection ends all go with every block.
TEST_F(KernelParts, TypesAreFiledReplacedAndFreedWithEverythingTheyHold) {
  // Both kinds run on one connection, so the second pass starts with the two types the first left
  // alive.
  for (const PartKind kind : {PartKind::counterparty, PartKind::mitigation}) {
    const bool cpty = kind == PartKind::counterparty;
    SCOPED_TRACE(cpty ? "counterparty" : "mitigation");
    ASSERT_EQ(cpty ? appa_cpty_connection_init(c, 0) : appa_mit_connection_init(c, 0), 0);
    // Taken in each pass, after the part is made, so that neither the part's own blocks nor the
    // earlier pass's leftovers count against the types.
    const uint64_t before = live();
    // Gives both kinds one shape; only the counterparty slot takes the two model texts. These and
    // the properties are locals, so a type must not point at them once the lambda returns.
    auto make = [&](const char* name, const char* act) {
      appb_type_props p = props();
      const counted_str model = cs("MODEL1"), model2 = cs("");
      return cpty ? appa_cptytype_create(c->allocator, c->table_pool, name, action(act), &model,
                                         &model2, "a description", &p, 2, c, c->temp_env)
                  : appa_mittype_create(c->allocator, c->table_pool, name, action(act),
                                        "a description", &p, 2, c, c->temp_env);
    };
    auto add = [&](void* t) { return cpty ? appa_cptytype_add(c, t) : appa_mittype_add(c, t); };
    auto release = [&](void* t) {
      return cpty ? appa_cptytype_free(c->allocator, t) : appa_mittype_free(c->allocator, t);
    };
    void* first = make("CORP", "SCORE1");
    ASSERT_NE(first, nullptr);
    // The cast holds for both kinds only while the name stays the first member of each type
    // record.
    const auto* as_name = static_cast<const counted_str*>(first);
    EXPECT_EQ(text_of(*as_name), "CORP") << "a type begins with its name";
    ASSERT_EQ(add(first), 0);
    htab* types = cpty ? c->cpty_part->types : c->mitig_part->types;
    ASSERT_NE(types, nullptr);
    EXPECT_EQ(htab_find(types, "corp"), first) << "filed under its name, case-blind";
    // The weight with one type filed. The second type is built from the same pieces, so after the
    // replacement the count matches only if the first was freed whole; from then on first must not
    // be followed.
    const uint64_t one_type = live();

    void* second = make("Corp", "SCORE2");
    ASSERT_NE(second, nullptr);
    ASSERT_EQ(add(second), 0);
    EXPECT_EQ(htab_count(types), 1);
    EXPECT_EQ(htab_find(types, "CORP"), second) << "the replacement";
    EXPECT_EQ(live(), one_type) << "the replaced type went with all it held";

    // Removed from its table and freed, as a delete does.
    htab_remove(types, "CORP");
    // Freed only after it left the table, which would otherwise keep a pointer to a dead type. The
    // slot does not unfile it for the caller.
    EXPECT_EQ(release(second), 0);
    EXPECT_EQ(live(), before);
    EXPECT_NE(release(second), 0) << "a type freed already";

    // One unfiled and one filed left for the end of the connection.
    ASSERT_NE(make("LEFT", "A"), nullptr);
    // Nothing here checks these two types; the leak count in the teardown does.
    ASSERT_EQ(add(make("FILED", "B")), 0);
  }
  // An address that was never a type has to be refused, not freed.
  int not_a_type = 0;
  EXPECT_NE(appa_cptytype_free(c->allocator, &not_a_type), 0);
}

TEST_F(KernelParts, ATypeWithoutItsModificationTimeIsStampedNow) {
  ASSERT_EQ(appa_cpty_connection_init(c, 0), 0);
  // Frozen so that the time read on the next line equals the one stamped later inside the create
  // slot.
  host.os().freeze_clock(1800000000);
  const double now = host.os().datetime();
  // Zero and the host's missing value both count as no time and give the frozen time; 12345 is
  // kept as given.
  for (const double given : {0.0, host.missing_value(), 12345.0}) {
    appb_type_props p = props(given);
    const counted_str none{};
    auto* t = static_cast<rsk_cpty_type*>(appa_cptytype_create(
        c->allocator, c->table_pool, "T", nullptr, &none, &none, nullptr, &p, 0, c, c->temp_env));
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->modified, given == 12345.0 ? 12345.0 : now) << given;
    EXPECT_EQ(t->inhtype, 1);
    EXPECT_EQ(t->action, nullptr);
    EXPECT_EQ(appa_cptytype_free(c->allocator, t), 0);
  }
  host.os().thaw_clock();
}

// A child takes the parent's variables (not twice) and a copy of its name,
// which outlives the parent.
TEST_F(KernelParts, InheritingCopiesTheVariablesAndTheParentsName) {
  ASSERT_EQ(appa_cpty_connection_init(c, 0), 0);
  Connection& connection = *conn;
  rsk_part_var* id =
      connection.parts().define_variable(PartKind::counterparty, "CPTYID", true, true);
  rsk_part_var* rating =
      connection.parts().define_variable(PartKind::counterparty, "RATING", true, false);
  ASSERT_NE(id, nullptr);
  ASSERT_NE(rating, nullptr);
  // Compares addresses, not letters: the column shares the name's text, so that text must be
  // released once only.
  EXPECT_EQ(id->column.text, id->name.text) << "a definition's column is its name";
  appb_type_props p = props();
  const counted_str none{};
  auto* parent = static_cast<rsk_cpty_type*>(appa_cptytype_create(
      c->allocator, c->table_pool, "PARENT", nullptr, &none, &none, nullptr, &p, 2, c, nullptr));
  auto* child = static_cast<rsk_cpty_type*>(appa_cptytype_create(
      c->allocator, c->table_pool, "CHILD", nullptr, &none, &none, nullptr, &p, 2, c, nullptr));
  ASSERT_NE(parent, nullptr);
  ASSERT_NE(child, nullptr);
  // Filing a definition does not raise var_count, so the test keeps the two in step by hand. The
  // table holds a pointer to the part's definition, not a copy.
  for (rsk_part_var* v : {id, rating}) {
    ASSERT_EQ(htab_insert(parent->vars, v->name.text, v), 0);
    ++parent->var_count;
  }
  // The child holds CPTYID beforehand: inheriting CPTYID and RATING must bring its count to 2, not
  // 3.
  ASSERT_EQ(htab_insert(child->vars, id->name.text, id), 0);
  child->var_count = 1;
  ASSERT_EQ(appa_cptytype_inherit(parent, child), 0);
  EXPECT_EQ(child->var_count, 2) << "CPTYID held already";
  EXPECT_EQ(htab_find(child->vars, "RATING"), rating);
  EXPECT_NE(child->super.text, parent->name.text) << "a copy";
  // Freed before the child's copy is read, so that a text shared with the parent would show. The
  // definitions both types point at belong to the part and stay.
  EXPECT_EQ(appa_cptytype_free(c->allocator, parent), 0);
  EXPECT_EQ(text_of(child->super), "PARENT");
  EXPECT_NE(appa_cptytype_inherit(child, child), 0) << "itself";
  EXPECT_EQ(appa_cptytype_free(c->allocator, child), 0);
}

// A data source owns the engine name, the class name and its mapping
// entries' columns; the part's definitions in its table stay the part's;
// the names transaction sources are filed under go with the connection.
TEST_F(KernelParts, DataSourcesGoWithTheirMappingsAndAreRemovedFromTransactionSources) {
  ASSERT_EQ(appa_cpty_connection_init(c, 0), 0);
  rsk_part_var* id = conn->parts().define_variable(PartKind::counterparty, "CPTYID", true, true);
  ASSERT_NE(id, nullptr);
  rsk_cpty_part* part = c->cpty_part;
  part->datasrcs = htab_new_str_nocase(c->table_pool, 100, 0);
  ASSERT_NE(part->datasrcs, nullptr);
  rsk_part_var* rating =
      conn->parts().define_variable(PartKind::counterparty, "RATING", true, true);
  ASSERT_NE(rating, nullptr);
  // Taken once the definitions and the table exist, so that what is added from here on is the data
  // source's and the transaction source's.
  const uint64_t before = live();

  appb_type_props p = props();
  const counted_str desc = cs("counterparties"), location = cs("mylib.cpty");
  char* name = engine_text("CDS1");
  auto* d = static_cast<rsk_part_datasrc*>(appa_cptydata_create(
      c, c->allocator, c->table_pool, name, &desc, &location, 0, &p, c->temp_env, 0));
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->name.text, name) << "the engine copy is the data source's";
  EXPECT_EQ(text_of(d->location), "mylib.cpty");
  // The library is upper-cased and blank-padded to 8, "mylib" giving MYLIB and three blanks, while
  // the member keeps its case. The field is read by its fixed width.
  EXPECT_EQ(std::string(d->loc.libref, 8), "MYLIB   ");
  EXPECT_EQ(text_of(d->loc.member), "cpty");
  // The class name.
  auto* block = static_cast<appb_classname*>(c->allocator->alloc(c->allocator, 48, 0x2000));
  EXPECT_EQ(appa_classname_set(c, block, "CORP", 4), 0);
  EXPECT_EQ(text_of(block->name), "CORP");
  // The limit is 32: 33 is the first length refused, and the next call shows that the block can
  // still be set afterwards.
  EXPECT_NE(appa_classname_set(c, block, std::string(33, 'X').c_str(), 33), 0) << "too long";
  EXPECT_EQ(appa_classname_set(c, block, std::string(32, 'X').c_str(), 32), 0);
  // From here the block belongs to the data source and is freed with it.
  d->classname = block;
  // One mapping with a column of its own, and a default definition.
  auto* m = static_cast<rsk_part_var*>(
      appa_cptydata_var_create(c, c->allocator, id, "CPTYID", 6, 1, 2, 3, nullptr));
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(text_of(m->name), "CPTYID");
  EXPECT_EQ(m->word2, 2);
  const std::string column = "counterpartyid";
  m->column.text = engine_text(column);
  m->column.length = static_cast<uint16_t>(column.size());
  ASSERT_EQ(htab_insert(d->vars, m->name.text, m), 0);
  // The same table now mixes a mapping the data source owns with a definition it only points at.
  // The delete has to tell them apart, or it would free the part's RATING.
  ASSERT_EQ(htab_insert(d->vars, rating->name.text, rating), 0);
  ASSERT_EQ(htab_insert(part->datasrcs, d->name.text, d), 0);
  // A transaction source that lists the data source, under B's copy of the
  // name.
  htab* sets = htab_new_str_nocase(c->table_pool, 0, 0);
  // The key is a block of its own, apart from the data source's name, and has to be freed when the
  // entry is removed.
  ASSERT_EQ(htab_insert(sets, engine_text("CDS1"), d), 0);
  ASSERT_EQ(htab_insert(part->tsources, engine_text("TS1"), sets), 0);
  const uint64_t key_of_ts1 = 1;

  const counted_str missing = cs("NOPE"), named = cs("cds1");
  EXPECT_NE(appa_cptydata_remove(c, "NOPE", &missing), 0);
  // The order is remove, then delete: a data source still filed is refused, since tables would be
  // left pointing at it. Removing only unfiles it; the delete frees it.
  EXPECT_NE(appa_cptydata_delete(c, "CDS1", &named), 0) << "not removed yet";
  ASSERT_EQ(appa_cptydata_remove(c, "CDS1", &named), 0);
  EXPECT_EQ(htab_find(part->datasrcs, "CDS1"), nullptr);
  EXPECT_EQ(htab_count(sets), 0) << "no transaction source points at it";
  ASSERT_EQ(appa_cptydata_delete(c, "CDS1", &named), 0);
  EXPECT_EQ(htab_find(part->vardefs, "RATING"), rating) << "the part's definition stays";
  // The name, class name, mapping, column and the CDS1 key are all back, which leaves before + 1
  // for the TS1 key.
  EXPECT_EQ(live(), before + key_of_ts1)
      << "only the transaction source's own name is left, which goes with the connection";
  EXPECT_NE(appa_cptydata_delete(c, "CDS1", &named), 0) << "gone";
}

// An unfiled data source freed after a failed set, and one left filed for
// the end of the connection.
TEST_F(KernelParts, UnfiledAndFiledDataSourcesLeaveNothing) {
  ASSERT_EQ(appa_mit_connection_init(c, 0), 0);
  rsk_part_var* def = conn->parts().define_variable(PartKind::mitigation, "HAIRCUT", true, false);
  const uint64_t before = live();
  appb_type_props p = props();
  const counted_str desc = cs(""), location = cs("COLL");
  for (const bool filed : {false, true}) {
    auto* d = static_cast<rsk_part_datasrc*>(
        appa_mitdata_create(c, c->allocator, c->table_pool, engine_text(filed ? "KEPT" : "FAILED"),
                            &desc, &location, 0, &p, nullptr, 0));
    ASSERT_NE(d, nullptr);
    // COLL has no dot, so the library falls back to WORK, padded with four blanks.
    EXPECT_EQ(std::string(d->loc.libref, 8), "WORK    ") << "a one-level name";
    auto* m = static_cast<rsk_part_var*>(
        appa_mitdata_var_create(c, c->allocator, def, "HAIRCUT", 7, 0, 0, 0, nullptr));
    ASSERT_NE(m, nullptr);
    // Copies the pointer, so column and name share one text, unlike a mapping with a column of its
    // own; freeing the mapping must release it once.
    m->column = m->name;
    ASSERT_EQ(htab_insert(d->vars, m->name.text, m), 0);
    if (!filed) {
      // One call takes the data source with the mapping still in its table, and the count returns
      // to where it began.
      EXPECT_EQ(appa_mitdata_free(c->allocator, d), 0);
      EXPECT_EQ(live(), before);
    }
  }
  // Empty but not null. The name passed with it is a literal, not an engine copy, so a refused
  // create must not free it.
  const counted_str bad_location = cs("");
  EXPECT_EQ(appa_mitdata_create(c, c->allocator, c->table_pool, "X", &desc, &bad_location, 0, &p,
                                nullptr, 0),
            nullptr)
      << "a location is required";
}

TEST_F(KernelParts, EachPartHasOneSaveEntry) {
  // No initialisation comes first: asking for the entry has to make the part as well, since the
  // part is read through just below.
  rsk_entry* cpty = appa_cptypart_entry(c, c->allocator);
  ASSERT_NE(cpty, nullptr);
  EXPECT_EQ(appa_cptypart_entry(c, c->allocator), cpty);
  EXPECT_EQ(c->cpty_part->save_entry, cpty);
  EXPECT_EQ(text_of(cpty->catalog_name), "CPTYPART");
  // The member name fills its 8 characters, so it is read by width and not up to a terminator.
  EXPECT_EQ(std::string(cpty->member, 8), "COUNTERP");
  rsk_entry* mitig = appa_mitpart_entry(c, c->allocator);
  ASSERT_NE(mitig, nullptr);
  EXPECT_NE(mitig, cpty);
  EXPECT_EQ(std::string(mitig->member, 8), "MITIGATE");
}

}  // namespace
