// Variables defined, stored and loaded again through the kernel's slots: a
// define from a definition list that replaces in place and refuses, changing
// nothing, what the tables do not know; the list written back and defined
// again unchanged; a variable staged, saved and found by another process
// that opens the environment; inherited variables, the nearer environment
// winning; a delete that tombstones the stored copy and drops the types'
// defaults and the transaction data's mappings that name the variable; and
// stored types and transaction data that keep their variables.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <bit>
#include <cmath>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "abi/host_services.h"
#include "abi/host_store.h"
#include "platform/host/lists/list_model.h"
#include "platform/kernel/connection.h"
#include "platform/kernel/def.h"
#include "platform/kernel/directory.h"
#include "platform/kernel/objects.h"
#include "platform/kernel/variables.h"
#include "platform/store/catalog.h"
#include "tests/support/kernel_env_fixture.h"

namespace {

using qel::kernel::Def;
using qel::kernel::DefItem;
using qel::kernel::Kernel;
using qel::kernel::Variables;
using qel::store::CatalogMode;
using qel::test::counted;
using I = DefItem;

std::string text_of(const counted_str& cs) {
  return cs.text != nullptr ? std::string(cs.text, cs.length) : std::string();
}

// A definition list as a client fills the template in, every item given.
Def variable(const std::string& name, const std::string& kind = "TRANSACTION",
             const std::string& role = "POSITION", const std::string& type = "NUM",
             const std::string& label = "a label") {
  const double missing = std::bit_cast<double>(qel::host_missing_value_bits);
  return Def({I::make_text("OBJTYPE", "VARIABLE"), I::make_text("KIND", kind),
              I::make_text("NAME", name),          I::make_text("LABEL", label),
              I::make_text("TYPE", type),          I::make_text("ROLE", role),
              I::make_text("FORMAT", ""),          I::make_number("LENGTH", 8),
              I::make_number("DIMENSION", 0),      I::make_number("DROP", 0),
              I::make_text("CURRENCY", ""),        I::make_text("FROMCUR", ""),
              I::make_number("MATURITY", missing), I::make_text("MUNIT", ""),
              I::make_text("MLEVEL", ""),          I::make_text("REFNAME1", ""),
              I::make_text("REFNAME2", ""),        I::make_text("CATEGORY", ""),
              I::make_number("SCALE", 0),          I::make_text("QELNAME", "")});
}

class KernelVariablesStore : public qel::test::KernelConnectionFixture {
 protected:
  KernelVariablesStore() : KernelConnectionFixture("kernel-vars-store") {}

  static qel::kernel::Connection& conn(rskcon* r) { return *Kernel::get().find(r); }
  qel::platform::HostLists& lists() { return host.part<qel::platform::HostLists>(); }

  // A new list of the connection holding the definition.
  SLIST* list_of(rskcon* r, const Def& def) {
    SLIST* list = lists().create(r->list_ctx, 0);
    EXPECT_NE(list, nullptr);
    if (list != nullptr) {
      EXPECT_EQ(def.to_list(lists(), list), 0);
    }
    return list;
  }
  Def def_of(const SLIST* list) {
    Def def;
    EXPECT_EQ(Def::from_list(lists(), list, &def), 0);
    return def;
  }
  // C111 with the definition, owned by T.
  int32_t define(rskcon* r, const Def& def, rsk_var** out) {
    SLIST* list = list_of(r, def);
    const int32_t result = appc_var_from_list(r, list, r->list_ctx, 0, 0, out, r->temp_env);
    lists().delete_list(list, 0);
    return result;
  }
  rsk_var* defined(rskcon* r, const Def& def) {
    rsk_var* var = nullptr;
    EXPECT_EQ(define(r, def, &var), 0) << def.text("NAME").value_or("");
    return var;
  }
  static rsk_var* find(rskcon* r, const std::string& name) {
    const counted_str n = counted(name);
    return appa_var_find(r, &n);
  }
  // The definition C109 writes.
  std::optional<Def> listed(rskcon* r, rsk_var* var) {
    SLIST* list = lists().create(r->list_ctx, 0);
    if (appc_var_to_list(r, var, list, r->list_ctx, 0, 0) != 0) {
      lists().delete_list(list, 0);
      return std::nullopt;
    }
    Def def = def_of(list);
    lists().delete_list(list, 0);
    return def;
  }
  // The user variables of the directory, in chain order.
  static std::vector<std::string> user_variables(rskcon* r) {
    std::vector<std::string> names;
    for (const rsk_link* l = r->var_chain; l != nullptr; l = l->next) {
      const auto* v = static_cast<const rsk_var*>(l->item);
      if (v->system_mark != 1) names.push_back(text_of(v->name));
    }
    return names;
  }
  // An environment written straight into its catalog: a header inheriting
  // `parents` and the variables given.
  void environment(const std::string& name, const std::vector<std::string>& parents,
                   const std::vector<Def>& variables) {
    qel::store::CatalogOptions replace;
    replace.replace = true;
    ASSERT_EQ(qel::store::Catalog::create(envs, name, replace), 0);
    auto cat = qel::store::Catalog::open(envs, name, CatalogMode::write);
    ASSERT_EQ(cat.status, 0);
    std::vector<DefItem> inherit;
    for (const std::string& p : parents) inherit.push_back(I::make_text(std::nullopt, p));
    const Def header({I::make_list("INHERIT", std::move(inherit))});
    ASSERT_EQ(cat.value->write_items("INHERIT", "ENVIRONM", "", header.to_items()), 0);
    for (const Def& v : variables)
      ASSERT_EQ(cat.value->write_items(Variables::entry_name(*v.text("NAME")), "VARIABLE", "",
                                       v.to_items()),
                0);
  }
  // Runs `work` in a forked process; whether it answered true there.
  static bool in_another_process(const std::function<bool()>& work) {
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(work() ? 0 : 3);
    int wstatus = 0;
    return pid > 0 && ::waitpid(pid, &wstatus, 0) == pid && WIFEXITED(wstatus) &&
           WEXITSTATUS(wstatus) == 0;
  }
  // A connection of its own in a forked process, that opens the environment.
  static rskcon* open_fresh(const std::string& env) {
    rskcon* r = nullptr;
    if (appa_engine_init(&r, 1, nullptr, nullptr) != 0 || r == nullptr) return nullptr;
    return open(r, env) == 0 ? r : nullptr;
  }
};

// A define makes the variable with the fields its items set, and replaces a
// known one in the same record; what the tables do not know, an unusable
// name, a reserved or a system variable's name is refused with nothing
// changed (the known variable, the chains, the caller's list).
TEST_F(KernelVariablesStore, DefineSetsTheRecordReplacesInPlaceAndRefusesChangingNothing) {
  Def first = variable("Rate1", "RISKFACTOR", "INTEREST", "CURVE", "One rate");
  first.set_text("CATEGORY", "Rates");
  first.set_text("CURRENCY", "EUR");
  first.set_text("FROMCUR", "USD");
  first.set_number("MATURITY", 2.5);
  first.set_number("DIMENSION", 12);
  first.set_number("DROP", 1);
  rsk_var* var = defined(c, first);
  ASSERT_NE(var, nullptr);
  EXPECT_EQ(find(c, "RATE1"), var);
  EXPECT_EQ(text_of(var->name), "Rate1");
  EXPECT_EQ(var->kind, 2);
  EXPECT_EQ(var->role, 311);
  EXPECT_EQ(var->type_code, 60);
  EXPECT_EQ(var->storage, 2);
  EXPECT_EQ(var->text_width, 8);
  EXPECT_EQ(text_of(var->props.head), "One rate");
  EXPECT_EQ(std::string(var->group, var->group_length), "Rates");
  EXPECT_EQ(std::string(var->currency1, 3), "EUR");
  EXPECT_EQ(std::string(var->currency2, 3), "USD");
  EXPECT_EQ(var->maturity, 2.5);
  EXPECT_EQ(var->dim_limit, 12);
  EXPECT_EQ(var->kind_flags & 0x08, 0);
  EXPECT_EQ(var->list_flags & 0x20, 0x20) << "DROP";
  EXPECT_EQ(var->part_var_flags, 0);
  EXPECT_EQ(var->env, c->temp_env);
  EXPECT_EQ(var->objtype, 12);
  EXPECT_EQ(var->inhtype, rsk_inh_new);
  ASSERT_NE(var->props.def, nullptr);
  EXPECT_EQ(*static_cast<const Def*>(var->props.def), first);

  // A replace: the same record, every field from the new definition; the
  // caller's list as it was.
  const Def second = variable("RATE1", "TRANSACTION", "POSITION", "CHAR", "Now a field");
  SLIST* list = list_of(c, second);
  rsk_var* out = nullptr;
  ASSERT_EQ(appc_var_from_list(c, list, c->list_ctx, 0, 0, &out, c->temp_env), 0);
  EXPECT_EQ(def_of(list), second);
  lists().delete_list(list, 0);
  EXPECT_EQ(out, var);
  EXPECT_EQ(text_of(var->name), "RATE1");
  EXPECT_EQ(var->kind, 3);
  EXPECT_EQ(var->role, 10);
  EXPECT_EQ(var->storage, 3);
  EXPECT_EQ(var->kind_flags & 0x08, 0x08);
  EXPECT_EQ(var->list_flags & 0x20, 0);
  EXPECT_EQ(var->group_length, 0);
  EXPECT_EQ(text_of(var->props.head), "Now a field");
  EXPECT_EQ(user_variables(c), std::vector<std::string>{"RATE1"});

  // A variable that counts as a system one (system mark 1).
  rsk_var* marked = conn(c).objects().define_variable("SYSV", 3);
  ASSERT_NE(marked, nullptr);
  marked->system_mark = 1;

  const std::optional<Def> before = listed(c, var);
  ASSERT_TRUE(before);
  const std::vector<std::string> names = user_variables(c);
  struct Case {
    const char* what;
    Def def;
  };
  Def no_name = second;
  no_name.remove("NAME");
  const Case refused[] = {
      {"an unknown kind word", variable("RATE1", "NOKIND")},
      {"an unknown role word", variable("RATE1", "TRANSACTION", "NOROLE")},
      {"an unknown type word", variable("RATE1", "TRANSACTION", "POSITION", "NOTYPE")},
      {"a type of another kind", variable("RATE1", "TRANSACTION", "POSITION", "CURVE")},
      {"a role of another kind", variable("RATE1", "TRANSACTION", "INTEREST")},
      {"a 65-character name", variable(std::string(65, 'N'))},
      {"an empty name", variable("")},
      {"no name", no_name},
      {"a reserved name", variable("_OBS_")},
      {"a system variable's name", variable("instid")},
      {"a variable marked system", variable("SYSV")},
  };
  for (const Case& k : refused) {
    SCOPED_TRACE(k.what);
    rsk_var* untouched = reinterpret_cast<rsk_var*>(0x1);
    EXPECT_NE(define(c, k.def, &untouched), 0);
    EXPECT_EQ(untouched, reinterpret_cast<rsk_var*>(0x1));
    EXPECT_EQ(user_variables(c), names);
    EXPECT_EQ(listed(c, var), before);
    EXPECT_EQ(find(c, "INSTID")->system_mark, 1);
  }
  const std::string longest(64, 'L');
  rsk_var* long_one = defined(c, variable(longest));
  ASSERT_NE(long_one, nullptr);
  EXPECT_EQ(text_of(long_one->name), longest);
  EXPECT_NE(appc_var_from_list(c, nullptr, c->list_ctx, 0, 0, &out, c->temp_env), 0);
}

// What C109 writes is what C111 read: defined again from it, the variable and
// its list are unchanged, item by item.
TEST_F(KernelVariablesStore, TheListWrittenBackDefinesTheSameVariable) {
  Def field = variable("AMOUNT", "TRANSACTION", "CLASSIFIER", "CHAR", "Amount class");
  field.set_text("FORMAT", "$12.");
  field.set_number("LENGTH", 12);
  field.set_number("DIMENSION", 3);
  field.set_number("DROP", 1);
  field.set_text("CURRENCY", "CHF");
  field.set_text("FROMCUR", "JPY");
  field.set_number("MATURITY", 7);
  field.set_text("MUNIT", "Y");
  field.set_text("MLEVEL", "2");
  field.set_text("REFNAME1", "INSTID");
  field.set_text("REFNAME2", "VALUE");
  field.set_text("CATEGORY", "Classes");
  field.set_number("SCALE", 100);
  field.set_text("QELNAME", "amount_class");
  Def party = variable("RATING", "COUNTERPARTY", "RATING", "CHAR", "Rating");
  party.items().push_back(I::make_text("DEFAULT", "AAA"));
  party.items().push_back(I::make_number("MAPPABLE", 0));
  Def mitigation = variable("HAIRCUT", "MITIGATION", "HAIRCUT", "NUM", "");
  mitigation.items().push_back(I::make_number("MAPPABLE", 1));

  struct Case {
    Def def;
    uint8_t part_flags;
  };
  for (const Case& k : {Case{field, 0}, Case{party, 0x03}, Case{mitigation, 0}}) {
    SCOPED_TRACE(*k.def.text("NAME"));
    rsk_var* var = defined(c, k.def);
    ASSERT_NE(var, nullptr);
    EXPECT_EQ(var->part_var_flags, k.part_flags);
    const std::optional<Def> once = listed(c, var);
    ASSERT_TRUE(once);
    ASSERT_EQ(once->items().size(), k.def.items().size());
    for (std::size_t i = 0; i < once->items().size(); ++i) {
      const DefItem& got = once->items()[i];
      const DefItem& want = k.def.items()[i];
      SCOPED_TRACE(*want.name);
      EXPECT_EQ(got.name, want.name);
      EXPECT_EQ(got.kind, want.kind);
      if (want.kind == I::number)
        EXPECT_EQ(std::bit_cast<uint64_t>(got.num), std::bit_cast<uint64_t>(want.num));
      else
        EXPECT_EQ(got.str, want.str);
    }
    const rsk_var copy = *var;
    EXPECT_EQ(defined(c, *once), var);
    EXPECT_EQ(listed(c, var), once);
    EXPECT_EQ(var->kind, copy.kind);
    EXPECT_EQ(var->role, copy.role);
    EXPECT_EQ(var->type_code, copy.type_code);
    EXPECT_EQ(var->storage, copy.storage);
    EXPECT_EQ(var->text_width, copy.text_width);
    EXPECT_EQ(var->kind_flags, copy.kind_flags);
    EXPECT_EQ(var->list_flags, copy.list_flags);
    EXPECT_EQ(var->part_var_flags, copy.part_var_flags);
    EXPECT_EQ(var->group_length, copy.group_length);
    EXPECT_EQ(var->dim_limit, copy.dim_limit);
    EXPECT_EQ(std::bit_cast<uint64_t>(var->maturity), std::bit_cast<uint64_t>(copy.maturity));
  }
}

// C108 stages the variable (its current definition, or a list that becomes
// it); C18 saves it into the environment, and another process that opens
// the environment finds it as it was defined.
TEST_F(KernelVariablesStore, ASavedVariableIsFoundByAnotherProcess) {
  ASSERT_EQ(create(c, "ENVS.E1"), 0);
  rsk_var* rate = defined(c, variable("RATE", "RISKFACTOR", "FX", "SPOT", "Spot rate"));
  const std::string long_name = "A_VARIABLE_NAME_OF_FORTY_FOUR_CHARACTERS_XYZ";
  rsk_var* field = defined(c, variable(long_name));
  ASSERT_NE(rate, nullptr);
  ASSERT_NE(field, nullptr);
  c->env_changed = 0;
  EXPECT_EQ(appc_var_save(c, rate, 0), 0);
  EXPECT_EQ(c->env_changed, 1);
  // A list given becomes the definition; one of another name is refused.
  SLIST* other_name = list_of(c, variable("OTHER"));
  EXPECT_NE(appc_var_save(c, field, other_name->id), 0);
  lists().delete_list(other_name, 0);
  const Def relabelled = variable(long_name, "TRANSACTION", "POSITION", "DATE", "Relabelled");
  SLIST* given = list_of(c, relabelled);
  EXPECT_EQ(appc_var_save(c, field, given->id), 0);
  lists().delete_list(given, 0);
  EXPECT_EQ(text_of(field->props.head), "Relabelled");
  EXPECT_EQ(field->type_code, 4);
  EXPECT_NE(appc_var_save(c, find(c, "INSTID"), 0), 0) << "a system variable is not stored";
  EXPECT_NE(appc_var_save(c, nullptr, 0), 0);
  EXPECT_TRUE(stored_names("E1", "VARIABLE").empty()) << "not before the save";
  ASSERT_EQ(appc_env_save(c, 0), 0);
  EXPECT_EQ(stored_names("E1", "VARIABLE").size(), 2u);
  EXPECT_EQ(rate->env, c->cur_env) << "saved: the environment owns it";

  const std::optional<Def> rate_def = listed(c, rate), field_def = listed(c, field);
  ASSERT_TRUE(rate_def && field_def);
  EXPECT_TRUE(in_another_process([&] {
    rskcon* r = open_fresh("E1");
    if (r == nullptr) return false;
    rsk_var* a = find(r, "RATE");
    rsk_var* b = find(r, long_name);
    return a != nullptr && b != nullptr && listed(r, a) == rate_def && listed(r, b) == field_def &&
           a->env == r->cur_env && a->inhtype == rsk_inh_new && b->kind == 3 && b->type_code == 4;
  }));
}

// Variables of the environments an environment inherits are loaded owned by
// them (inherited), the nearer one's definition winning; its own are new, or
// overwritten over a parent's name. Opening another environment drops them;
// the system variables and those of no environment stay.
TEST_F(KernelVariablesStore, InheritedVariablesComeFromTheNearestEnvironment) {
  ASSERT_NO_FATAL_FAILURE(environment(
      "E3", {}, {variable("V", "TRANSACTION", "POSITION", "NUM", "E3"), variable("W")}));
  ASSERT_NO_FATAL_FAILURE(
      environment("E2", {"ENVS.E3"}, {variable("V", "TRANSACTION", "POSITION", "NUM", "E2")}));
  ASSERT_NO_FATAL_FAILURE(environment(
      "E1", {"E2"}, {variable("W", "TRANSACTION", "POSITION", "CHAR", "E1"), variable("X")}));
  rsk_var* loose = conn(c).objects().define_variable("LOOSE", 3);
  ASSERT_NE(loose, nullptr);
  ASSERT_EQ(open(c, "E1"), 0);
  struct Held {
    const char* name;
    std::string owner;
    int32_t inhtype;
  };
  for (const Held& h : {Held{"V", "E2", rsk_inh_inherited}, Held{"W", "E1", rsk_inh_overwritten},
                        Held{"X", "E1", rsk_inh_new}}) {
    SCOPED_TRACE(h.name);
    rsk_var* v = find(c, h.name);
    ASSERT_NE(v, nullptr);
    ASSERT_NE(v->env, nullptr);
    EXPECT_EQ(std::string(v->env->name, v->env->name_length), h.owner);
    EXPECT_EQ(v->inhtype, h.inhtype);
  }
  EXPECT_EQ(text_of(find(c, "V")->props.head), "E2");
  EXPECT_EQ(find(c, "W")->storage, 3);
  EXPECT_NE(appa_var_delete(c, find(c, "V")), 0) << "an inherited variable is not deleted";

  ASSERT_EQ(create(c, "ENVS.E9"), 0);
  EXPECT_EQ(user_variables(c), std::vector<std::string>{"LOOSE"});
  EXPECT_EQ(find(c, "LOOSE"), loose);
  EXPECT_NE(find(c, "INSTID"), nullptr);
  EXPECT_EQ(c->trans_var1, find(c, "INSTID"));
}

// A refresh loads what another connection saved since, and the variables
// still there keep their records.
TEST_F(KernelVariablesStore, ARefreshLoadsVariablesInTheirRecords) {
  ASSERT_EQ(create(c, "ENVS.E1"), 0);
  rsk_var* v = defined(c, variable("V"));
  ASSERT_EQ(appc_var_save(c, v, 0), 0);
  ASSERT_EQ(appc_env_save(c, 0), 0);
  rskcon* other = start();
  ASSERT_EQ(open(other, "E1"), 0);
  ASSERT_EQ(
      appc_var_save(
          other, defined(other, variable("V", "TRANSACTION", "POSITION", "NUM", "from the other")),
          0),
      0);
  ASSERT_EQ(appc_var_save(other, defined(other, variable("NEW")), 0), 0);
  ASSERT_EQ(appc_env_save(other, 0), 0);
  appc_env_refresh(c);
  EXPECT_EQ(find(c, "V"), v);
  EXPECT_EQ(text_of(v->props.head), "from the other");
  EXPECT_NE(find(c, "NEW"), nullptr);
}

// A deleted variable that the environment stores is tombstoned: the save
// removes it, and another process does not find it.
TEST_F(KernelVariablesStore, ADeletedStoredVariableLeavesTheEnvironmentAtTheSave) {
  ASSERT_EQ(create(c, "ENVS.E1"), 0);
  for (const char* name : {"GONE", "KEPT"})
    ASSERT_EQ(appc_var_save(c, defined(c, variable(name)), 0), 0);
  ASSERT_EQ(appc_env_save(c, 0), 0);
  ASSERT_EQ(stored_names("E1", "VARIABLE"), (std::vector<std::string>{"GONE", "KEPT"}));
  EXPECT_EQ(appa_var_delete(c, find(c, "GONE")), 0);
  EXPECT_EQ(find(c, "GONE"), nullptr);
  EXPECT_EQ(stored_names("E1", "VARIABLE").size(), 2u) << "not before the save";
  ASSERT_EQ(appc_env_save(c, 0), 0);
  EXPECT_EQ(stored_names("E1", "VARIABLE"), std::vector<std::string>{"KEPT"});
  EXPECT_TRUE(in_another_process([] {
    rskcon* r = open_fresh("E1");
    return r != nullptr && find(r, "GONE") == nullptr && find(r, "KEPT") != nullptr;
  }));
}

// A delete also drops the instrument types' defaults and the transaction
// data's mappings that name the variable; the others stay.
TEST_F(KernelVariablesStore, ADeleteDropsTheDefaultsAndMappingsNamingTheVariable) {
  for (const char* name : {"V1", "V2"}) ASSERT_NE(defined(c, variable(name)), nullptr);
  const counted_str bond = counted("BOND"), v1 = counted("v1"), v2 = counted("V2");
  void* type = nullptr;
  ASSERT_EQ(appa_instype_create(c, &type, &bond, nullptr, nullptr, 0, 0, c->temp_env, 0, 0), 0);
  for (const counted_str* v : {&v1, &v2}) {
    ASSERT_EQ(appa_instype_add_var(c, type, v), 0);
    ASSERT_EQ(appa_instype_set_default(c, type, v, 1.5, nullptr, 0, 1), 0);
  }
  const counted_str td = counted("TD1"), k = counted("CLASS1"), m = counted("WORK.POS");
  rsk_entry* tdata = nullptr;
  ASSERT_EQ(appa_tdata_create(c, &tdata, &td, nullptr, 1, &k, &m, 0, 0), 0);
  const counted_str c1 = counted("C1"), c2 = counted("C2"), c3 = counted("C3");
  ASSERT_EQ(appa_tdata_var_map(c, tdata->object, &c1, &v1), 0);
  ASSERT_EQ(appa_tdata_var_map(c, tdata->object, &c2, &v2), 0);
  ASSERT_EQ(appa_tdata_var_map(c, tdata->object, &c3, &v1), 0);

  ASSERT_EQ(appa_var_delete(c, find(c, "V1")), 0);
  const auto* t = static_cast<const rsk_instype*>(type);
  EXPECT_EQ(t->var_count, 1);
  ASSERT_EQ(t->default_count, 1);
  EXPECT_EQ(text_of(t->defaults->var), "V2");
  EXPECT_EQ(t->defaults->next, nullptr);
  const auto* d = static_cast<const rsk_tdata*>(tdata->object);
  ASSERT_EQ(d->map_count, 1);
  EXPECT_EQ(text_of(d->maps->column), "C2");
  EXPECT_EQ(d->maps->next, nullptr);
}

// An instrument type and a TDATA stored naming a user variable keep it in a
// new process that opens the environment: the variables load first.
TEST_F(KernelVariablesStore, StoredTypesAndTdataKeepTheirVariablesInANewProcess) {
  ASSERT_EQ(create(c, "ENVS.E1"), 0);
  rsk_var* v = defined(c, variable("NOTIONAL"));
  ASSERT_EQ(appc_var_save(c, v, 0), 0);
  const counted_str bond = counted("BOND"), name = counted("NOTIONAL");
  void* type = nullptr;
  ASSERT_EQ(appa_instype_create(c, &type, &bond, nullptr, nullptr, 0, 0, c->temp_env, 0, 0), 0);
  ASSERT_EQ(appa_instype_add_var(c, type, &name), 0);
  ASSERT_EQ(appa_instype_set_default(c, type, &name, 100, nullptr, 0, 1), 0);
  ASSERT_EQ(appc_instype_store(c, type, 0, 0), 0);
  const counted_str td = counted("TD1"), k = counted("CLASS1"), m = counted("WORK.POS");
  const counted_str col = counted("AMOUNT");
  rsk_entry* tdata = nullptr;
  ASSERT_EQ(appa_tdata_create(c, &tdata, &td, nullptr, 1, &k, &m, 0, 0), 0);
  ASSERT_EQ(appa_tdata_var_map(c, tdata->object, &col, &name), 0);
  ASSERT_EQ(appc_entry_save(c, tdata, 0), 0);
  ASSERT_EQ(appc_env_save(c, 0), 0);

  EXPECT_TRUE(in_another_process([&] {
    rskcon* r = open_fresh("E1");
    if (r == nullptr) return false;
    rsk_var* var = find(r, "NOTIONAL");
    const auto* t = static_cast<const rsk_instype*>(appa_instype_find(r, &bond));
    rsk_entry* e = appa_tdata_find(r, &td);
    const auto* d = e != nullptr ? static_cast<const rsk_tdata*>(e->object) : nullptr;
    return var != nullptr && t != nullptr && t->var_count == 1 && t->vars->item == var &&
           t->default_count == 1 && d != nullptr && d->map_count == 1 &&
           text_of(d->maps->var) == "NOTIONAL";
  }));
}

}  // namespace
