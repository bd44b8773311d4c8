// Counterparty and mitigation types through the real qelriskb over the
// platform's kernel, each case run for both families: set and get, names
// with their range rules, inheritance against default variables, replace and
// delete, failures that leave nothing behind (the kernel allocator's live
// count back where it was), and bad input.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "abi/appendage_b_records.h"
#include "abi/host_services.h"
#include "platform/host/files/paths.h"
#include "platform/host/modules/appendages.h"
#include "platform/kernel/call_log.h"
#include "platform/kernel/connection.h"
#include "src/runtime/host_services.h"
#include "tests/support/risk_api_fixture.h"

namespace {

namespace fs = std::filesystem;
using qel::kernel::Kernel;
using qel::kernel::PartKind;

// One family's slots and records, as the tests drive them.
struct Family {
  const char* label;
  PartKind kind;
  uint32_t not_found, inherited, refused, not_created, undefined;
  // The two slots are where the tests force a failure with SlotFaults: free_slot while a type is
  // deleted, add_slot while a new one is filed. A wrong number here would leave the fault unused
  // and the failure tests would see a success.
  unsigned free_slot, add_slot;
};
// The order matters: the mitigation row is addressed as families[1] where a test needs that family
// alone.
const Family families[] = {
    {"counterparty", PartKind::counterparty, 0x823fc003u, 0x823fc004u, 0x823fc005u, 0x823fc006u,
     0x823fc007u, 262, 290},
    {"mitigation", PartKind::mitigation, 0x823fc00du, 0x823fc00eu, 0x823fc00fu, 0x823fc010u,
     0x823fc011u, 271, 272},
};

// The fields both records share, in one shape.
struct TypeSpec {
  // action is the member whose name differs between the records: set puts it in score for a
  // counterparty type and in mitigate for a mitigation type. An empty super or action is passed as
  // a null pointer, while an empty name or desc is passed as a string of length 0.
  std::string name, super, desc, action;
  std::vector<std::string> variables;
  double modified = 0;
};

// What get copies out of a record. A failed get leaves the view as it was, so a test has to check
// the return code before it looks at the fields.
struct TypeView {
  std::string name, super, desc, action;
  std::vector<std::string> variables;
  double modified = 0;
  int32_t inhtype = 0;
};

// Copies by the stored length, without relying on a terminator. A null string and a null text both
// read as "", so a test can't tell an absent value from an empty one.
std::string text(const counted_str* cs) {
  return cs != nullptr && cs->text != nullptr ? std::string(cs->text, cs->length) : "";
}

// Each helper takes the Family and picks the matching entry point, so one test body serves both
// record types. The helpers hand the returned status to finish, which turns it into an Outcome
// with rc and message.
class RiskApiTypes : public qel::test::RiskApiFixture {
 protected:
  RiskApiTypes() : RiskApiFixture("appb-types") {}

  // The part with variables X, Y (defaults D1, D2, and one not mappable).
  void define_variables(PartKind kind) {
    // Has to run before a set that names X or Y. The ASSERTs here end this helper but not the
    // calling test, which would go on with variables missing.
    auto& parts = conn->parts();
    for (const char* v : {"X", "Y"})
      ASSERT_NE(parts.define_variable(kind, v, true, false), nullptr);
    // The last argument is what sets these two apart from X and Y: the tests expect D1 and D2 in a
    // new type that names neither.
    for (const char* v : {"D1", "D2"})
      ASSERT_NE(parts.define_variable(kind, v, true, true), nullptr);
  }

  // Builds the family's record from spec and sets it. Names, texts and the pointer array are views
  // into spec and into locals of this call, so they are valid until it returns and no longer.
  Outcome set(const Family& f, const TypeSpec& spec) {
    const counted_str name = cs(spec.name), super = cs(spec.super), desc = cs(spec.desc),
                      action = cs(spec.action);
    // The strings are all in place before an address is taken. Taking pointers in the first loop
    // would leave them dangling as soon as push_back moved the vector's storage.
    std::vector<counted_str> vars;
    for (const std::string& v : spec.variables) vars.push_back(cs(v));
    std::vector<counted_str*> var_ptrs;
    for (counted_str& v : vars) var_ptrs.push_back(&v);
    if (f.kind == PartKind::counterparty) {
      appb_counterparty_type r;
      // The record is an uninitialised local, so the init call has to come before the assignments;
      // it covers the fields that are not set below.
      appb_init_counterparty_type_attributes(&r);
      r.name = const_cast<counted_str*>(&name);
      // No parent is expressed as a null pointer, not as a name of length 0. The ORPHAN case
      // relies on the difference: there a name is given, but no type has it.
      r.super = spec.super.empty() ? nullptr : const_cast<counted_str*>(&super);
      r.desc = const_cast<counted_str*>(&desc);
      r.score = spec.action.empty() ? nullptr : const_cast<counted_str*>(&action);
      r.variables = var_ptrs.data();
      // With no variables the count is 0 and the array pointer may be null, since data() of an
      // empty vector gives no usable address.
      r.variables_count = static_cast<int32_t>(var_ptrs.size());
      r.modified = spec.modified;
      return finish(setCounterpartyTypeAttributes(control, &r));
    }
    appb_mitigation_type r;
    appb_init_mitigation_type_attributes(&r);
    r.name = const_cast<counted_str*>(&name);
    r.super = spec.super.empty() ? nullptr : const_cast<counted_str*>(&super);
    r.desc = const_cast<counted_str*>(&desc);
    r.mitigate = spec.action.empty() ? nullptr : const_cast<counted_str*>(&action);
    r.variables = var_ptrs.data();
    r.variables_count = static_cast<int32_t>(var_ptrs.size());
    r.modified = spec.modified;
    return finish(setMitigationTypeAttributes(control, &r));
  }

  Outcome get(const Family& f, const std::string& type_name, TypeView* out) {
    const counted_str name = cs(type_name);
    // Generic over the record type, because both records use the same names for these fields. The
    // action stays outside, as it is score in one and mitigate in the other.
    auto fill = [&](auto* r) {
      out->name = text(r->name);
      out->super = text(r->super);
      out->desc = text(r->desc);
      out->modified = r->modified;
      out->inhtype = r->inhtype;
      // Tests reuse one view for several gets; without the clear, the variables of the type read
      // before would still be in the list.
      out->variables.clear();
      for (int32_t i = 0; i < r->variables_count; ++i)
        out->variables.push_back(text(r->variables[i]));
    };
    if (f.kind == PartKind::counterparty) {
      appb_counterparty_type* r = nullptr;
      appb_status* s = getCounterpartyTypeAttributes(control, &name, &r);
      // r is still null when the call fails, so it is read only after a status with rc 0. The
      // texts are copied here, before finish is given the status.
      if (s != nullptr && s->rc == 0) {
        fill(r);
        out->action = text(r->score);
      }
      return finish(s);
    }
    appb_mitigation_type* r = nullptr;
    appb_status* s = getMitigationTypeAttributes(control, &name, &r);
    if (s != nullptr && s->rc == 0) {
      fill(r);
      out->action = text(r->mitigate);
    }
    return finish(s);
  }

  int32_t count(const Family& f) {
    // Starts at -1 so that a call that leaves the count unwritten can't pass for an answer of 0.
    int32_t n = -1;
    appb_status* s = f.kind == PartKind::counterparty ? getCounterpartyTypeCount(control, &n)
                                                      : getMitigationTypeCount(control, &n);
    EXPECT_EQ(finish(s).rc, 0);
    return n;
  }

  std::vector<std::string> names(const Family& f, int32_t start, int32_t end) {
    counted_str** list = nullptr;
    // With -1 as the start value the copying loop does not run if the call wrote no count, so a
    // null list is not read.
    int32_t n = -1;
    appb_status* s = f.kind == PartKind::counterparty
                         ? getCounterpartyTypeNames(control, start, end, &list, &n)
                         : getMitigationTypeNames(control, start, end, &list, &n);
    std::vector<std::string> out;
    for (int32_t i = 0; i < n; ++i) out.push_back(text(list[i]));
    EXPECT_EQ(finish(s).rc, 0);
    return out;
  }

  Outcome remove(const Family& f, const std::string& type_name) {
    const counted_str name = cs(type_name);
    return finish(f.kind == PartKind::counterparty ? deleteCounterpartyType(control, &name)
                                                   : deleteMitigationType(control, &name));
  }

  // Reaches into the part's hash table for the stored type itself, which lets a test change what
  // the set records can't express, such as inhtype. The part must exist, because its pointer is
  // followed without a check; the result is null if the name is not filed.
  void* object(const Family& f, const char* name) {
    htab* types = f.kind == PartKind::counterparty ? c->cpty_part->types : c->mitig_part->types;
    return htab_find(types, name);
  }

  // A view that owns nothing: the string must outlive it. Both length fields are 16 bits wide, so
  // a string longer than 65535 characters would have its length cut.
  static counted_str cs(const std::string& s) {
    return {static_cast<uint16_t>(s.size()), static_cast<uint16_t>(s.size()), s.c_str()};
  }
  static counted_str cs(std::string&&) = delete;  // a view of a temporary would dangle
};

TEST_F(RiskApiTypes, ASetTypeReadsBackWithItsVariablesAndDefaults) {
  // With the clock frozen, the time stamped by the set and the time read in the check below are
  // the same value.
  host.os().freeze_clock(1800000000);
  for (const Family& f : families) {
    SCOPED_TRACE(f.label);
    define_variables(f.kind);
    // Three entries but one variable: the empty one is skipped and "x" is X again. With D1 and D2
    // added, the type ends up with three variables.
    ASSERT_EQ(set(f, {"CORP", "", "Corporates", "SCORE1", {"X", "", "x"}, 0}).rc, 0);
    TypeView v;
    // Set as CORP and read as corp: the lookup ignores case, and the name comes back as it was
    // set.
    ASSERT_EQ(get(f, "corp", &v).rc, 0);
    EXPECT_EQ(v.name, "CORP");
    EXPECT_EQ(v.desc, "Corporates");
    EXPECT_EQ(v.action, "SCORE1");
    EXPECT_EQ(v.super, "");
    EXPECT_EQ(v.inhtype, 1);
    EXPECT_EQ(v.modified, host.os().datetime()) << "0 means now";
    std::vector<std::string> vars = v.variables;
    // Sorted because the order in which a type holds its variables is not part of what is tested.
    std::sort(vars.begin(), vars.end());
    EXPECT_EQ(vars, (std::vector<std::string>{"D1", "D2", "X"}))
        << "given (once, an empty entry skipped) and the defaults";
    EXPECT_EQ(count(f), 1);
    EXPECT_EQ(f.kind == PartKind::counterparty ? c->cpty_changed : c->mitig_changed, 1);
    EXPECT_EQ(c->env_changed, 1);
  }
}

// A parent found gives its variables and no defaults; a SUPER that names no
// type gives the defaults.
TEST_F(RiskApiTypes, AParentGivesItsVariablesInPlaceOfTheDefaults) {
  for (const Family& f : families) {
    SCOPED_TRACE(f.label);
    define_variables(f.kind);
    ASSERT_EQ(set(f, {"PARENT", "", "", "", {"Y"}, 12345}).rc, 0);
    // The parent has to be there first. PARENT holds Y, D1 and D2; CHILD takes those three and
    // adds X, which makes four. The lower-case "parent" comes back as PARENT, the spelling of the
    // type that was found.
    ASSERT_EQ(set(f, {"CHILD", "parent", "", "", {"X"}, 0}).rc, 0);
    ASSERT_EQ(set(f, {"ORPHAN", "NOSUCH", "", "", {}, 0}).rc, 0);
    TypeView v;
    ASSERT_EQ(get(f, "CHILD", &v).rc, 0);
    std::sort(v.variables.begin(), v.variables.end());
    EXPECT_EQ(v.super, "PARENT");
    EXPECT_EQ(v.variables, (std::vector<std::string>{"D1", "D2", "X", "Y"}))
        << "the parent's (its own and its defaults) and its own, no default of its own";
    ASSERT_EQ(get(f, "ORPHAN", &v).rc, 0);
    std::sort(v.variables.begin(), v.variables.end());
    EXPECT_EQ(v.variables, (std::vector<std::string>{"D1", "D2"}));
    ASSERT_EQ(get(f, "PARENT", &v).rc, 0);
    EXPECT_EQ(v.modified, 12345);
  }
}

TEST_F(RiskApiTypes, NamesFollowTheRangeRules) {
  for (const Family& f : families) {
    SCOPED_TRACE(f.label);
    define_variables(f.kind);
    for (const char* n : {"A", "B", "C"}) ASSERT_EQ(set(f, {n, "", "", "", {}, 0}).rc, 0);
    // The full listing serves as the reference, so the test does not depend on the order in which
    // the kernel lists A, B and C.
    const std::vector<std::string> all = names(f, 0, -1);
    ASSERT_EQ(all.size(), 3u);
    for (const qel::test::NamesRange& k : qel::test::names_ranges()) {
      std::vector<std::string> want;
      // picks holds zero-based positions in the full listing, whatever numbering start and end
      // follow.
      for (std::size_t i : k.picks) want.push_back(all[i]);
      EXPECT_EQ(names(f, k.start, k.end), want) << k.start << ".." << k.end;
    }
  }
}

// Without the part, or (mitigation) a part whose kind is not 55, nothing is
// counted or listed.
TEST_F(RiskApiTypes, WithoutAPartThereIsNothingToCountOrList) {
  for (const Family& f : families) {
    SCOPED_TRACE(f.label);
    // No variable has been defined for either family at this point, so neither part exists yet.
    EXPECT_EQ(count(f), 0);
    EXPECT_TRUE(names(f, 0, -1).empty());
    TypeView v;
    const Outcome missing = get(f, "CORP", &v);
    EXPECT_EQ(missing.rc, 1);
    EXPECT_NE(missing.message.find("CORP"), std::string::npos) << missing.message;
  }
  define_variables(PartKind::mitigation);
  ASSERT_EQ(set(families[1], {"GUAR", "", "", "", {}, 0}).rc, 0);
  // The type stays filed while the kind is changed; the count drops to 0 and returns to 1 once the
  // kind is restored, which shows that the check looks at the kind and not at the table.
  c->mitig_kind = 0;
  EXPECT_EQ(count(families[1]), 0);
  c->mitig_kind = rsk_part_present;
  EXPECT_EQ(count(families[1]), 1);
}

TEST_F(RiskApiTypes, ReplaceAndDeleteLeaveNothingBehind) {
  for (const Family& f : families) {
    SCOPED_TRACE(f.label);
    define_variables(f.kind);
    // Taken after the variables were defined, so their allocations belong to the base count and
    // don't disturb the comparison after the delete.
    const uint64_t empty = live();
    ASSERT_EQ(set(f, {"CORP", "", "one", "SCORE1", {"X"}, 0}).rc, 0);
    const uint64_t one = live();
    // The replacement has the same make-up as the first type: one description, one action and one
    // named variable. The live counts can therefore be compared directly, and a higher one would
    // mean that part of the old type was kept.
    ASSERT_EQ(set(f, {"Corp", "", "two", "SCORE2", {"Y"}, 0}).rc, 0);
    EXPECT_EQ(count(f), 1);
    EXPECT_EQ(live(), one) << "the replaced type went";
    TypeView v;
    ASSERT_EQ(get(f, "CORP", &v).rc, 0);
    EXPECT_EQ(v.desc, "two");

    const Outcome absent = remove(f, "NOPE");
    EXPECT_EQ(absent.rc, 1);
    EXPECT_NE(absent.message.find("NOPE"), std::string::npos);
    EXPECT_EQ(remove(f, "corp").rc, 0);
    EXPECT_EQ(count(f), 0);
    EXPECT_EQ(live(), empty);
  }
}

TEST_F(RiskApiTypes, AnInheritedTypeIsNotDeleted) {
  for (const Family& f : families) {
    SCOPED_TRACE(f.label);
    define_variables(f.kind);
    ASSERT_EQ(set(f, {"BANK", "", "", "", {}, 0}).rc, 0);
    auto* t = static_cast<char*>(object(f, "BANK"));
    ASSERT_NE(t, nullptr);
    // inhtype may lie at a different offset in the two structures, so the address is worked out
    // from the family's own one.
    int32_t* inhtype = reinterpret_cast<int32_t*>(t + (f.kind == PartKind::counterparty
                                                           ? offsetof(rsk_cpty_type, inhtype)
                                                           : offsetof(rsk_mitig_type, inhtype)));
    *inhtype = 2;
    // The set above marked the environment changed. Cleared here, the flag shows whether the
    // refused delete touched it.
    c->env_changed = 0;
    const Outcome refused = remove(f, "BANK");
    EXPECT_EQ(refused.rc, 1);
    EXPECT_NE(refused.message.find("BANK"), std::string::npos) << refused.message;
    EXPECT_EQ(count(f), 1);
    EXPECT_EQ(c->env_changed, 0) << "nothing changed";
  }
}

// A type set over an inherited one overwrites it at once (INHTYPE 3), as the
// open of its environment finds it after a save; a set over an overwritten
// one keeps it overwritten, and one over a type of its own makes a new one.
TEST_F(RiskApiTypes, ASetOverAnInheritedTypeOverwritesIt) {
  for (const Family& f : families) {
    SCOPED_TRACE(f.label);
    define_variables(f.kind);
    ASSERT_EQ(set(f, {"BANK", "", "", "", {}, 0}).rc, 0);
    ASSERT_EQ(set(f, {"CORP", "", "", "", {}, 0}).rc, 0);
    auto* t = static_cast<char*>(object(f, "BANK"));
    ASSERT_NE(t, nullptr);
    *reinterpret_cast<int32_t*>(t + (f.kind == PartKind::counterparty
                                         ? offsetof(rsk_cpty_type, inhtype)
                                         : offsetof(rsk_mitig_type, inhtype))) = 2;
    struct Case {
      const char* name;
      int32_t inhtype;
    };
    // The order of the cases is part of the test. Bank finds 2 and makes it 3, BANK then finds the
    // 3 and keeps it, and corp replaces a type of its own, which stays at 1.
    for (const Case& k : {Case{"Bank", 3}, Case{"BANK", 3}, Case{"corp", 1}}) {
      SCOPED_TRACE(k.name);
      ASSERT_EQ(set(f, {k.name, "", "again", "", {}, 0}).rc, 0);
      TypeView v;
      ASSERT_EQ(get(f, k.name, &v).rc, 0);
      EXPECT_EQ(v.desc, "again");
      EXPECT_EQ(v.inhtype, k.inhtype);
    }
  }
}

// A delete whose free is refused reports it, but the type is out of the
// table: the part is marked changed, so the next save knows.
TEST_F(RiskApiTypes, ARefusedFreeStillMarksThePartChanged) {
  for (const Family& f : families) {
    SCOPED_TRACE(f.label);
    define_variables(f.kind);
    ASSERT_EQ(set(f, {"T1", "", "", "", {}, 0}).rc, 0);
    // The set has raised these flags already, so they are cleared to let the delete alone account
    // for the values checked below.
    c->env_changed = c->cpty_changed = c->mitig_changed = 0;
    qel::kernel::SlotFaults::get().on(381, f.free_slot, qel::kernel::FaultValue::number(1));
    const Outcome o = remove(f, "T1");
    // Cleared before the checks, so that the fault can't reach the count below or the next
    // family's calls.
    qel::kernel::SlotFaults::get().clear();
    EXPECT_EQ(o.rc, 1);
    EXPECT_NE(o.message.find("T1"), std::string::npos) << o.message;
    EXPECT_EQ(count(f), 0);
    EXPECT_EQ(c->env_changed, 1);
    EXPECT_EQ(f.kind == PartKind::counterparty ? c->cpty_changed : c->mitig_changed, 1);
  }
}

// A set that fails once the type was made frees it and the action record it
// was given: an undefined variable, a refused filing.
TEST_F(RiskApiTypes, AFailedSetLeavesNothingBehind) {
  for (const Family& f : families) {
    SCOPED_TRACE(f.label);
    define_variables(f.kind);
    const uint64_t before = live();
    // X is valid and comes first, so the failure arrives when the type already holds a variable.
    // ACT is given so that there is an action record to free as well.
    const Outcome undefined = set(f, {"T1", "", "", "ACT", {"X", "NOVAR"}, 0});
    EXPECT_EQ(undefined.rc, 1);
    EXPECT_NE(undefined.message.find("NOVAR"), std::string::npos) << undefined.message;
    EXPECT_EQ(live(), before);
    // This time the variables are fine and the fault hits the last stage, where the finished type
    // is put into the table.
    qel::kernel::SlotFaults::get().on(381, f.add_slot, qel::kernel::FaultValue::number(1));
    const Outcome unfiled = set(f, {"T2", "", "", "ACT", {"X"}, 0});
    qel::kernel::SlotFaults::get().clear();
    EXPECT_EQ(unfiled.rc, 1);
    EXPECT_NE(unfiled.message.find("T2"), std::string::npos) << unfiled.message;
    EXPECT_EQ(live(), before);
    EXPECT_EQ(count(f), 0);
  }
}

// Bad input: no record, names of 0, 32 and 33 characters, repeated
// variables, a null name array entry.
TEST_F(RiskApiTypes, BadInputIsRefusedWithItsReason) {
  for (const Family& f : families) {
    SCOPED_TRACE(f.label);
    define_variables(f.kind);
    const Outcome none =
        finish(f.kind == PartKind::counterparty ? setCounterpartyTypeAttributes(control, nullptr)
                                                : setMitigationTypeAttributes(control, nullptr));
    EXPECT_EQ(none.rc, 1);
    EXPECT_NE(none.message.find(f.kind == PartKind::counterparty ? "setCounterpartyTypeAttributes"
                                                                 : "setMitigationTypeAttributes"),
              std::string::npos)
        << none.message;
    EXPECT_EQ(set(f, {"", "", "", "", {}, 0}).rc, 1);
    // The longest name accepted. X is named three times, twice in the same spelling and once in
    // lower case, to show that repeats are dropped and not refused.
    EXPECT_EQ(set(f, {std::string(32, 'L'), "", "", "", {"X", "X", "x"}, 0}).rc, 0);
    TypeView v;
    ASSERT_EQ(get(f, std::string(32, 'L'), &v).rc, 0);
    EXPECT_EQ(v.variables.size(), 3u) << "X once, with the two defaults";
    const Outcome too_long = set(f, {std::string(33, 'L'), "", "", "", {}, 0});
    EXPECT_EQ(too_long.rc, 1) << "the kernel makes no type of a 33-character name";
    EXPECT_EQ(get(f, std::string(33, 'L'), &v).rc, 1);
    // Only the 32-character name was filed; the empty one and the 33-character one left no entry.
    EXPECT_EQ(count(f), 1);
    // Passed in the mitigation call alone: that one lacks just the count pointer, while the
    // counterparty call lacks both output pointers.
    counted_str** list = nullptr;
    EXPECT_EQ(finish(f.kind == PartKind::counterparty
                         ? getCounterpartyTypeNames(control, 0, -1, nullptr, nullptr)
                         : getMitigationTypeNames(control, 0, -1, &list, nullptr))
                  .rc,
              1);
  }
}

// A variable of the part's kind that the kernel was given as setVariable
// gives it is one of the part's definitions: a type may name it, and a
// default variable goes into every new type without a parent.
TEST_F(RiskApiTypes, AVariableSetIntoThePartIsOneATypeMayName) {
  for (const Family& f : families) {
    SCOPED_TRACE(f.label);
    const bool cpty = f.kind == PartKind::counterparty;
    // The names differ by family because both rounds define their variables on the same
    // connection.
    const std::string score = cpty ? "CSCORE" : "MSCORE", base = cpty ? "CBASE" : "MBASE";
    // The same set is repeated below once the variable is in the part, so this refusal shows that
    // part_set is what makes the name usable.
    EXPECT_EQ(set(f, {"RATED", "", "", "", {score}, 0}).rc, 1) << "not a variable yet";

    // Gives back null if the variable could not be defined, which leaves it to the ASSERTs below
    // to stop the test. The flags go onto the variable before it is handed to the part.
    auto make = [&](const std::string& name, uint8_t part_flags) {
      rsk_var* var = conn->objects().define_variable(name, cpty ? 11 : 12);
      if (var != nullptr) var->part_var_flags = part_flags;
      return var;
    };
    // A named string is needed because cs refuses temporaries, and passing f.label directly would
    // create one.
    const std::string role_text = f.label;
    auto part_set = [&](const std::string& name, rsk_var* var) {
      const counted_str n = cs(name), label = cs(name), role = cs(role_text);
      return cpty ? appa_cptyvar_set(c, &n, &label, &role, 1, var)
                  : appa_mitvar_set(c, &n, &label, &role, 1, var);
    };
    rsk_var* score_var = make(score, 0);
    // The flag 0x01 is the one difference between the two variables, and it makes this one a
    // default: it is expected in RATED although the set does not name it.
    rsk_var* base_var = make(base, 0x01);
    ASSERT_NE(score_var, nullptr);
    ASSERT_NE(base_var, nullptr);
    ASSERT_EQ(part_set(score, score_var), 0);
    ASSERT_EQ(part_set(base, base_var), 0);

    ASSERT_EQ(set(f, {"RATED", "", "", "", {score}, 0}).rc, 0);
    TypeView v;
    ASSERT_EQ(get(f, "RATED", &v).rc, 0);
    std::sort(v.variables.begin(), v.variables.end());
    // Written in sorted order, as the B of the base name comes before the S of the score name in
    // both families.
    EXPECT_EQ(v.variables, (std::vector<std::string>{base, score}))
        << "the one named and the default";
  }
}

}  // namespace
