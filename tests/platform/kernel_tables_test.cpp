// The content of the kernel's code tables (platform/kernel/kernel_tables.def),
// expanded here into plain arrays: codes unique, names within the fields of the
// records they are laid into, record 0 placeholders where tables are read from
// record 1, the codes the handlers, appendage B and the editor rely on present,
// the (kind, role, type) triples that must be definable accepted and the others
// refused, and currencies and pairs well formed. Each check is also run on a
// small broken table to show that it finds the fault. Then the look-ups over
// the tables a connection laid, through their slots: market-data type codes
// and names, variable type names, currencies and currency pairs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <map>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "tests/support/kernel_env_fixture.h"

namespace {

// The rows of all code tables lie in one array, told apart by the table's name as text. A row's
// place among the rows of its own table is its record number, so the order in the .def file
// matters.
struct CodeRow {
  std::string_view table;
  int32_t id;
  std::string_view short_name;
  std::string_view long_name;
};
struct GeneratorRow {
  int32_t id;
  std::string_view name;
};
struct RoleRow {
  std::string_view table;
  int32_t code;
  std::string_view name;
};
// Links a kind to the table its roles come from and to the class its types come from. Kind 2, for
// example, takes roles from roles_riskfactor and types from class 3.
struct KindRolesRow {
  int32_t kind;
  std::string_view table;
  int32_t type_class;
};
// One membership of a type in a class. A type may belong to several classes: 60 is valid for risk
// factors (class 3) and for reference values (class 4).
struct TypeClassRow {
  int32_t type_class;
  int32_t type;
};
struct Triple {
  int32_t kind, role, type;
  // Orders by kind, then role, then type, so that triples can be kept in a std::set. Two of them
  // count as the same only when all three numbers agree.
  bool operator<(const Triple& o) const {
    return std::tie(kind, role, type) < std::tie(o.kind, o.role, o.type);
  }
};
struct CurrencyRow {
  std::string_view code;
  std::string_view name;
  int flag;
};
// The names of the two currencies and of the spot entry. An empty spot means that the pair has
// none, which is allowed.
struct PairRow {
  std::string_view base, quote, spot;
};
struct ReportTypeRow {
  int32_t code;
  std::string_view name;
};
// The field is the name of a record member taken as text, so the tests can compare which member is
// meant but not where it lies.
struct SystemVarRow {
  std::string_view name, field;
  int32_t kind, role, type, length;
  std::string_view label;
};

// This array and those below come from one inclusion of the .def file each, with a single row
// macro defined. That works only if the .def file passes over rows whose macro is not defined and
// undefines the macro at its end; otherwise rows of one sort would land in the next array.
constexpr CodeRow kCodes[] = {
#define KERNEL_CODE(table, id, s, l) {#table, id, s, l},
#include "platform/kernel/kernel_tables.def"
};
constexpr GeneratorRow kGenerators[] = {
#define KERNEL_GENERATOR(id, name) {id, name},
#include "platform/kernel/kernel_tables.def"
};
// The table is a bare word in the .def file, and #table makes it text that can be compared with
// the entries of kRoleTables.
constexpr RoleRow kRoles[] = {
#define KERNEL_ROLE(table, code, name) {#table, code, name},
#include "platform/kernel/kernel_tables.def"
};
constexpr KindRolesRow kKindRoles[] = {
#define KERNEL_KIND_ROLES(kind, table, type_class) {kind, #table, type_class},
#include "platform/kernel/kernel_tables.def"
};
constexpr TypeClassRow kTypeClasses[] = {
#define KERNEL_TYPE_CLASS(type_class, type) {type_class, type},
#include "platform/kernel/kernel_tables.def"
};
constexpr Triple kCombinations[] = {
#define KERNEL_COMBINATION(kind, role, type) {kind, role, type},
#include "platform/kernel/kernel_tables.def"
};
constexpr CurrencyRow kCurrencies[] = {
#define KERNEL_CURRENCY(code, name, flag) {code, name, flag},
#include "platform/kernel/kernel_tables.def"
};
constexpr PairRow kPairs[] = {
#define KERNEL_CURRENCY_PAIR(base, quote, spot) {base, quote, spot},
#include "platform/kernel/kernel_tables.def"
};
constexpr ReportTypeRow kReportTypes[] = {
#define KERNEL_REPORT_TYPE(code, name) {code, name},
#include "platform/kernel/kernel_tables.def"
};
constexpr std::string_view kSpecialVars[] = {
#define KERNEL_SPECIAL_VAR(name) name,
#include "platform/kernel/kernel_tables.def"
};
// The row gives the field as a bare word and #field makes it text, while the name and the label
// are taken as they are.
constexpr SystemVarRow kSystemVars[] = {
#define KERNEL_SYSTEM_VAR(name, field, kind, role, type, length, label) \
  {name, #field, kind, role, type, length, label},
#include "platform/kernel/kernel_tables.def"
};

// Field widths of the records the rows are laid into.
constexpr size_t kShortWidth = 12;        // code record: short name +4, length +16
// A width is the distance from the start of the name to the length stored behind it, here 98 - 18
// = 80. Because the length is stored, a name may fill its field completely, and the checks refuse
// only sizes above the width.
constexpr size_t kLongWidth = 80;         // code record: long name +18, length +98
constexpr size_t kGeneratorWidth = 80;    // generator record: name +24, length +104
constexpr size_t kRoleWidth = 16;         // role record: name +10, length +26
constexpr size_t kTypeNameCopy = 40;      // what the editor's type-name copy holds
constexpr size_t kVarNameWidth = 64;      // a variable name
constexpr size_t kReportTypeWidth = 255;  // one length byte per packed entry

// Every code table, and whether it is read from record 1 (record 0 a placeholder).
struct TableInfo {
  std::string_view name;
  // When true, look-ups begin at record 1 and never match record 0. The same flag decides whether
  // the checks demand a placeholder there or refuse an id of 0.
  bool from_record_1;
};
// The checks walk this list, not the .def file. A new table needs an entry here or its rows are
// reported as belonging to no known table, and an entry without rows is reported as well.
constexpr TableInfo kCodeTables[] = {
    {"object_types", false},  {"pds_formats", false}, {"method_types", true},
    {"mktds_types", false},   {"varkinds", true},     {"vartypes", false},
    {"analysis_types", true}, {"error_models", true},
};
// These carry no flag because all of them are read from record 1. Each must serve exactly one
// kind, so a new role table also needs a new kind row.
constexpr std::string_view kRoleTables[] = {
    "roles_system",     "roles_transfield", "roles_counterparty",
    "roles_mitigation", "roles_riskfactor", "roles_reference",
    "roles_output",     "roles_projvar",    "roles_stvar",
};

// Makes the case-blind comparisons possible. The cast to unsigned char is needed because
// std::toupper is undefined for negative values, which a plain char can hold.
std::string upper(std::string_view s) {
  std::string u(s);
  for (char& c : u) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return u;
}

// Picks out one table and keeps the order of the rows, so an index into the result is the record
// number. An unknown table gives an empty vector, not an error.
std::vector<CodeRow> rows_of(std::span<const CodeRow> codes, std::string_view table) {
  std::vector<CodeRow> out;
  for (const CodeRow& r : codes)
    if (r.table == table) out.push_back(r);
  return out;
}
// Does for role rows what rows_of does for code rows, with the placeholder at index 0 of the
// result.
std::vector<RoleRow> roles_of(std::span<const RoleRow> roles, std::string_view table) {
  std::vector<RoleRow> out;
  for (const RoleRow& r : roles)
    if (r.table == table) out.push_back(r);
  return out;
}

// --- Checks, each answering the faults it finds ------------------------------------

// Ids unique; names fit their fields; names found by lookups unique (case-blind);
// every row but a placeholder named.
std::vector<std::string> code_table_faults(std::span<const CodeRow> rows, bool from_record_1) {
  // One row can add several faults, and they come out in row order. An empty result means that
  // nothing was found, so callers compare with an empty vector.
  std::vector<std::string> faults;
  std::set<int32_t> ids;
  std::set<std::string> shorts, longs;
  for (size_t i = 0; i < rows.size(); ++i) {
    const CodeRow& r = rows[i];
    // The text starts with the row's own table and id, for example "t id 1", and the tests of this
    // check compare it literally.
    const std::string at = std::string(r.table) + " id " + std::to_string(r.id);
    if (!ids.insert(r.id).second) faults.push_back(at + ": id twice");
    if (r.short_name.size() > kShortWidth) faults.push_back(at + ": short name too long");
    if (r.long_name.size() > kLongWidth) faults.push_back(at + ": long name too long");
    // The placeholder's id and name lengths have been checked by now. Its names are neither
    // required nor entered into the sets below, since empty names there are the normal state.
    if (from_record_1 && i == 0) continue;
    if (r.short_name.empty() || r.long_name.empty()) faults.push_back(at + ": no name");
    // Names are entered in upper case, so "A" and "a" collide just as they would in a look-up.
    // Short and long names have separate sets, so a row may use one word for both.
    if (!shorts.insert(upper(r.short_name)).second) faults.push_back(at + ": short name twice");
    if (!longs.insert(upper(r.long_name)).second) faults.push_back(at + ": long name twice");
  }
  return faults;
}

// Record 0 a placeholder of id 0 where the table is read from record 1, and id 0
// nowhere else (0 is what every lookup answers for "unknown").
std::vector<std::string> placeholder_faults(std::string_view table, std::span<const int32_t> ids,
                                            bool from_record_1) {
  std::vector<std::string> faults;
  // The test for an empty list must come first, or ids[0] would be read from nothing. An empty
  // list gets this fault and also the one for having no entries.
  if (from_record_1 && (ids.empty() || ids[0] != 0))
    faults.push_back(std::string(table) + ": record 0 is no placeholder");
  // Starts behind the placeholder where there is one. Without one, record 0 is checked too, so the
  // ids 0, 1 give "id 0 at record 0".
  for (size_t i = from_record_1 ? 1 : 0; i < ids.size(); ++i)
    if (ids[i] == 0) faults.push_back(std::string(table) + ": id 0 at record " + std::to_string(i));
  // A table that holds just its placeholder has nothing a look-up could find. For tables without a
  // placeholder, emptiness is not reported here but by the test that walks the code tables.
  if (from_record_1 && ids.size() < 2) faults.push_back(std::string(table) + ": no entries");
  return faults;
}

// A triple names a kind of the table, a role of that kind's table and a type of
// that kind's class; no triple twice.
std::vector<std::string> combination_faults(std::span<const Triple> triples,
                                            std::span<const KindRolesRow> kinds,
                                            std::span<const RoleRow> roles,
                                            std::span<const TypeClassRow> classes) {
  std::vector<std::string> faults;
  std::set<Triple> seen;
  for (const Triple& t : triples) {
    const std::string at = "(" + std::to_string(t.kind) + ", " + std::to_string(t.role) + ", " +
                           std::to_string(t.type) + ")";
    if (!seen.insert(t).second) faults.push_back(at + " twice");
    // The kind row supplies both the role table and the type class. Without it neither can be
    // judged, so an unknown kind is the last fault reported for its triple.
    const auto kind = std::find_if(kinds.begin(), kinds.end(),
                                   [&](const KindRolesRow& k) { return k.kind == t.kind; });
    if (kind == kinds.end()) {
      faults.push_back(at + ": no such kind");
      continue;
    }
    // Role 0 is refused before the search, because the placeholder row of the table has code 0 and
    // would match. The role and the type are judged separately, so one triple can produce both
    // faults.
    const bool role_ok =
        t.role != 0 && std::any_of(roles.begin(), roles.end(), [&](const RoleRow& r) {
          return r.table == kind->table && r.code == t.role;
        });
    if (!role_ok) faults.push_back(at + ": role not in " + std::string(kind->table));
    // The type has to belong to the class of the triple's own kind. With class 2 holding only type
    // 3, the triple (3, 201, 60) gives "type not in class 2".
    const bool type_ok = std::any_of(classes.begin(), classes.end(), [&](const TypeClassRow& c) {
      return c.type_class == kind->type_class && c.type == t.type;
    });
    if (!type_ok) faults.push_back(at + ": type not in class " + std::to_string(kind->type_class));
  }
  return faults;
}

// Three upper-case letters, each code once; a pair names two known, different
// currencies, once in either order.
std::vector<std::string> currency_faults(std::span<const CurrencyRow> currencies,
                                         std::span<const PairRow> pairs) {
  std::vector<std::string> faults;
  std::set<std::string_view> codes;
  // Tests the length and then the plain range A to Z, so lower case, digits and blanks all fail
  // whatever the locale is.
  auto iso = [](std::string_view c) {
    return c.size() == 3 &&
           std::all_of(c.begin(), c.end(), [](char ch) { return ch >= 'A' && ch <= 'Z'; });
  };
  for (const CurrencyRow& c : currencies) {
    if (!iso(c.code))
      faults.push_back("currency '" + std::string(c.code) + "': not three letters A-Z");
    // A code is entered even when its form is wrong. A pair that uses it is then not reported as
    // naming an unknown currency on top of that.
    if (!codes.insert(c.code).second)
      faults.push_back("currency " + std::string(c.code) + " twice");
    if (c.name.empty()) faults.push_back("currency " + std::string(c.code) + ": no name");
    if (c.flag != 0 && c.flag != 1) faults.push_back("currency " + std::string(c.code) + ": flag");
  }
  std::set<std::string> keys;
  for (const PairRow& p : pairs) {
    // The same form the kernel's pair records show in their key: three letters, an arrow of two
    // and three letters, 8 characters as in "EUR->USD".
    const std::string key = std::string(p.base) + "->" + std::string(p.quote);
    if (!codes.count(p.base) || !codes.count(p.quote)) faults.push_back(key + ": unknown currency");
    if (p.base == p.quote) faults.push_back(key + ": one currency");
    // Two well-formed codes always make 8, so this fires only along with a badly formed one: "EU"
    // and "USD" make 7.
    if (key.size() != 8) faults.push_back(key + ": key not 8 characters");
    if (!keys.insert(key).second) faults.push_back(key + " twice");
    // The reversed key is looked up among the keys so far, so of two opposite rows the later one
    // is reported. The row's own key is among them already, which means that a pair of one
    // currency with itself gets this fault as well.
    if (keys.count(std::string(p.quote) + "->" + std::string(p.base)))
      faults.push_back(key + ": also the other way round");
    if (p.spot.size() > kVarNameWidth) faults.push_back(key + ": spot entry name too long");
  }
  return faults;
}

// --- Lookups as the kernel's slots make them, over the arrays ----------------------

// The kind code of a kind name (short or long, case-blind), 0 unknown.
int32_t kind_code(std::string_view text) {
  // Either name will do, so "RISKFACTOR" and "Risk factor" give the same code. Starting at 1 keeps
  // the empty names of the placeholder out of the comparison.
  const auto kinds = rows_of(kCodes, "varkinds");
  for (size_t i = 1; i < kinds.size(); ++i)
    if (upper(kinds[i].short_name) == upper(text) || upper(kinds[i].long_name) == upper(text))
      return kinds[i].id;
  return 0;
}
// The result points into a constant array and stays valid for the whole run. It is null for a kind
// without a row, which callers have to test before they use it.
const KindRolesRow* kind_row(int32_t kind) {
  for (const KindRolesRow& k : kKindRoles)
    if (k.kind == kind) return &k;
  return nullptr;
}
// The role code of a role name in the kind's table, from record 1, 0 unknown.
int32_t role_code(int32_t kind, std::string_view text) {
  // The kind decides which table is searched, so IDENTIFIER gives one code under kind 11 and
  // another under kind 12.
  const KindRolesRow* k = kind_row(kind);
  if (!k) return 0;
  const auto roles = roles_of(kRoles, k->table);
  // Record 0 is named "UNKNOWN". Starting at 1 means that a client sending that word gets the
  // answer for an unknown role and not a match.
  for (size_t i = 1; i < roles.size(); ++i)
    if (upper(roles[i].name) == upper(text)) return roles[i].code;
  return 0;
}
// The type code of a type name within a class, 0 unknown.
int32_t type_code(int32_t type_class, std::string_view text) {
  // A type must be a member of the class and carry the name, and only short names count. CURVE is
  // 60 in class 3, but in class 2, which has no curve, it is 0.
  for (const TypeClassRow& c : kTypeClasses) {
    if (c.type_class != type_class) continue;
    for (const CodeRow& t : rows_of(kCodes, "vartypes"))
      if (t.id == c.type && upper(t.short_name) == upper(text)) return t.id;
  }
  return 0;
}
// Looks only for the exact triple. A role and a type that each fit the kind are still refused when
// no row combines them.
bool accepts(int32_t kind, int32_t role, int32_t type) {
  return std::any_of(std::begin(kCombinations), std::end(kCombinations), [&](const Triple& t) {
    return t.kind == kind && t.role == role && t.type == type;
  });
}
// The role/type check by names: kind text, then the kind's class, the role within
// the kind and the type within the class, then the triple.
bool accepts_names(std::string_view kind, std::string_view role, std::string_view type) {
  // A name that does not resolve becomes 0, and no triple contains a 0, so one failed step refuses
  // the whole. For REFERENCE, BENCHMARK, NUM the kind is 6 and its class 4; NUM is not in that
  // class, so the type is 0 and the answer is false.
  const int32_t k = kind_code(kind);
  const KindRolesRow* row = kind_row(k);
  const int32_t type_class = row ? row->type_class : 0;
  return accepts(k, role_code(k, role), type_code(type_class, type));
}

// --- The tables as they are ---------------------------------------------------------

TEST(KernelTables, EveryCodeRowBelongsToAKnownTable) {
  // Without this a row with a misspelt table would go unnoticed here, because rows_of and roles_of
  // would pass over it for every known table.
  for (const CodeRow& r : kCodes) {
    const bool known = std::any_of(std::begin(kCodeTables), std::end(kCodeTables),
                                   [&](const TableInfo& t) { return t.name == r.table; });
    EXPECT_TRUE(known) << r.table;
  }
  for (const RoleRow& r : kRoles)
    EXPECT_NE(std::find(std::begin(kRoleTables), std::end(kRoleTables), r.table),
              std::end(kRoleTables))
        << r.table;
}

TEST(KernelTables, CodeTablesHaveUniqueIdsAndNamesThatFitTheirFields) {
  for (const TableInfo& t : kCodeTables) {
    SCOPED_TRACE(t.name);
    const auto rows = rows_of(kCodes, t.name);
    // An empty table has no faulty rows and would pass the next check, so emptiness is tested on
    // its own.
    EXPECT_FALSE(rows.empty());
    EXPECT_EQ(code_table_faults(rows, t.from_record_1), std::vector<std::string>{});
  }
}

TEST(KernelTables, RecordZeroIsAPlaceholderExactlyWhereTablesAreReadFromRecordOne) {
  for (const TableInfo& t : kCodeTables) {
    // The ids are collected in row order, which placeholder_faults relies on when it takes index 0
    // for record 0.
    std::vector<int32_t> ids;
    for (const CodeRow& r : rows_of(kCodes, t.name)) ids.push_back(r.id);
    EXPECT_EQ(placeholder_faults(t.name, ids, t.from_record_1), std::vector<std::string>{});
  }
  for (std::string_view table : kRoleTables) {
    std::vector<int32_t> ids;
    for (const RoleRow& r : roles_of(kRoles, table)) ids.push_back(r.code);
    EXPECT_EQ(placeholder_faults(table, ids, true), std::vector<std::string>{});
  }
  std::vector<int32_t> ids;
  for (const GeneratorRow& g : kGenerators) ids.push_back(g.id);
  EXPECT_EQ(placeholder_faults("generators", ids, true), std::vector<std::string>{});
  // The placeholders carry no code name a lookup could find; a role table's
  // placeholder has a name the role finders can fall back to.
  for (const TableInfo& t : kCodeTables) {
    if (!t.from_record_1) continue;
    EXPECT_EQ(rows_of(kCodes, t.name)[0].short_name, "") << t.name;
    EXPECT_EQ(rows_of(kCodes, t.name)[0].long_name, "") << t.name;
  }
  EXPECT_EQ(kGenerators[0].name, "");
  for (std::string_view table : kRoleTables) EXPECT_EQ(roles_of(kRoles, table)[0].name, "UNKNOWN");
}

TEST(KernelTables, GeneratorsHaveUniqueIdsAndNamesWithinTheirField) {
  std::set<int32_t> ids;
  std::set<std::string> names;
  for (size_t i = 0; i < std::size(kGenerators); ++i) {
    const GeneratorRow& g = kGenerators[i];
    SCOPED_TRACE(g.id);
    EXPECT_TRUE(ids.insert(g.id).second);
    EXPECT_LE(g.name.size(), kGeneratorWidth);
    // The placeholder takes part in the id and width checks above but has an empty name, which the
    // two checks below would refuse.
    if (i == 0) continue;
    EXPECT_FALSE(g.name.empty());
    EXPECT_TRUE(names.insert(upper(g.name)).second);
  }
}

TEST(KernelTables, RoleCodesAreUniqueOverAllTablesAndNamesFitTheirField) {
  // A role's name is asked for by its code alone, so a code names one role.
  std::map<int32_t, std::string_view> owner;
  for (std::string_view table : kRoleTables) {
    SCOPED_TRACE(table);
    const auto roles = roles_of(kRoles, table);
    // The placeholder and at least one real role; with the placeholder alone nothing could be
    // looked up.
    EXPECT_GE(roles.size(), 2u);
    // This set is made anew for each table, so names must differ only within a table. Codes go
    // into the map outside the loop and must differ across all of them.
    std::set<std::string> names;
    for (size_t i = 0; i < roles.size(); ++i) {
      EXPECT_LE(roles[i].name.size(), kRoleWidth) << roles[i].name;
      EXPECT_FALSE(roles[i].name.empty());
      EXPECT_TRUE(names.insert(upper(roles[i].name)).second) << roles[i].name;
      // Code 0 opens all of the role tables, so entering it in the shared map would report a clash
      // from the second table on.
      if (i == 0) continue;
      // When the code is taken, emplace leaves the map as it is and returns the earlier entry,
      // which lets the message name the table that had the code first.
      const auto [at, fresh] = owner.emplace(roles[i].code, table);
      EXPECT_TRUE(fresh) << roles[i].code << " also in " << at->second;
    }
  }
}

TEST(KernelTables, EachKindHasOneRoleTableAndTheFixedTypeClass) {
  // The type class of each kind as the role/type check derives it; any kind not
  // listed gives class 0.
  const std::map<int32_t, int32_t> fixed_class = {{2, 3}, {3, 2}, {6, 4}, {1, 1}, {7, 5}};
  const auto kinds = rows_of(kCodes, "varkinds");
  std::set<std::string_view> tables_used;
  for (size_t i = 1; i < kinds.size(); ++i) {
    SCOPED_TRACE(kinds[i].id);
    // Exactly one row is required, since kind_row returns the first match and would hide a second.
    // Stopping at 0 also protects the use of the pointer below.
    const auto n = std::count_if(std::begin(kKindRoles), std::end(kKindRoles),
                                 [&](const KindRolesRow& k) { return k.kind == kinds[i].id; });
    ASSERT_EQ(n, 1);
    const KindRolesRow* row = kind_row(kinds[i].id);
    const auto cls = fixed_class.find(kinds[i].id);
    // Kinds 8, 9, 11 and 12 are not in the map and so must have class 0.
    EXPECT_EQ(row->type_class, cls == fixed_class.end() ? 0 : cls->second);
    tables_used.insert(row->table);
  }
  // The placeholder is taken off the count. As each kind was just found to have exactly one row,
  // equal sizes mean that no row is left over for a kind that varkinds lacks.
  EXPECT_EQ(std::size(kKindRoles), kinds.size() - 1);
  // Every role table serves exactly one kind.
  EXPECT_EQ(tables_used.size(), std::size(kRoleTables));
  // The role lists' families: the kind and the table its roles come from.
  const std::pair<int32_t, std::string_view> families[] = {
      {1, "roles_system"},    {2, "roles_riskfactor"},    {3, "roles_transfield"},
      {6, "roles_reference"}, {7, "roles_output"},        {8, "roles_projvar"},
      {9, "roles_stvar"},     {11, "roles_counterparty"}, {12, "roles_mitigation"},
  };
  for (const auto& [kind, table] : families) {
    ASSERT_NE(kind_row(kind), nullptr) << kind;
    EXPECT_EQ(kind_row(kind)->table, table) << kind;
  }
}

TEST(KernelTables, TypeClassesNameKnownTypesWhoseNamesTheEditorCanCopy) {
  const auto types = rows_of(kCodes, "vartypes");
  std::set<std::pair<int32_t, int32_t>> seen;
  for (const TypeClassRow& c : kTypeClasses) {
    SCOPED_TRACE(std::to_string(c.type_class) + "/" + std::to_string(c.type));
    EXPECT_GE(c.type_class, 0);
    EXPECT_LE(c.type_class, 5);
    // Only a repeated pair is a fault here; the same type under a second class is a new pair and
    // fine.
    EXPECT_TRUE(seen.insert({c.type_class, c.type}).second);
    EXPECT_TRUE(
        std::any_of(types.begin(), types.end(), [&](const CodeRow& t) { return t.id == c.type; }));
  }
  // A class without types would make every kind that uses it impossible to define, since type_code
  // could find nothing in it.
  for (int32_t cls = 0; cls <= 5; ++cls)
    EXPECT_TRUE(std::any_of(std::begin(kTypeClasses), std::end(kTypeClasses),
                            [&](const TypeClassRow& c) { return c.type_class == cls; }))
        << "class " << cls << " names no type";
  // The reverse of the check above: a type outside all classes could be stored in the table but
  // never found by name, because type_code goes through the classes.
  for (const CodeRow& t : types) {
    EXPECT_LE(t.short_name.size(), kTypeNameCopy) << t.id;
    EXPECT_TRUE(std::any_of(std::begin(kTypeClasses), std::end(kTypeClasses),
                            [&](const TypeClassRow& c) { return c.type == t.id; }))
        << t.id << " is in no class";
  }
}

// The codes the handlers, appendage B and the editor rely on, with the table that
// holds them.
TEST(KernelTables, EveryCodeTheProductReliesOnIsInItsTable) {
  // The reason is only printed when a code is missing, to tell a maintainer what depends on it
  // before a row is taken out.
  struct Need {
    std::string_view table;
    int32_t code;
    const char* why;
  };
  const Need needs[] = {
      {"varkinds", 1, "system variables: the SYSTEM family of the role lists"},
      {"varkinds", 2, "risk factors: RFVAR and RFCURVE families, the F selections"},
      {"varkinds", 3, "transaction fields: TRANSFIELD family, the V and W selections"},
      {"varkinds", 6, "reference values: REFERENCE family, the R selection"},
      {"varkinds", 7, "outputs: OUTPUT family, the O selection"},
      {"varkinds", 8, "projected variables: PROJVAR family"},
      {"varkinds", 9, "statistics: STVAR family"},
      {"varkinds", 11, "counterparty attributes: registered in the counterparty part"},
      {"varkinds", 12, "mitigation attributes: registered in the mitigation part"},
      {"roles_transfield", 10, "the standard optional set of a portfolio data set"},
      {"roles_transfield", 20, "dropped from the V selection with data letter A"},
      {"roles_transfield", 201, "a transaction field of role 201 is a cross-class variable"},
      {"roles_transfield", 204, "COMPUTED keeps role 204; left out of position values"},
      {"roles_reference", 301, "reference roles 701 and above are listed under 301"},
      {"roles_reference", 701, "the first of the roles listed under 301"},
      {"roles_reference", 750, "a reference variable of role 750 is listed under 301"},
      {"roles_riskfactor", 341, "exchange-rate variables of a currency pair"},
      {"roles_riskfactor", 999, "a risk factor of no family, never given a new sublist"},
      {"vartypes", 1, "scalar reference value: the R selection with data letter F"},
      {"vartypes", 60, "curve: RFCURVE, FX_CURVES, the R selection with data letter A"},
      {"vartypes", 102, "array type left out of a position's values"},
      {"vartypes", 104, "delta-gamma type left out of a position's values"},
      {"vartypes", 105, "cash-flow type left out of a position's values"},
      {"method_types", 5, "left out of the instrument method listing"},
      {"method_types", 8, "left out of the instrument method listing"},
      {"method_types", 2, "an instrument type's INPUT action kind"},
      {"method_types", 3, "an instrument type's PRICE action kind"},
      {"analysis_types", 6, "kept by the simulation listing of analyses"},
      {"analysis_types", 7, "kept by the simulation listing of analyses"},
      {"analysis_types", 8, "kept by the simulation listing of analyses"},
      {"analysis_types", 9, "kept by the simulation listing of analyses"},
      {"analysis_types", 15, "kept by the simulation listing of analyses"},
      {"object_types", 1, "a format name not in the table reads as id 1"},
      {"pds_formats", 1, "format 1: INSTID only without instrument type"},
      {"pds_formats", 2, "format 2: six required variables, no optional ones"},
      {"pds_formats", 3, "format 3"},
      {"pds_formats", 4, "format 4: the format-4 chain among the optional ones"},
  };
  for (const Need& n : needs) {
    SCOPED_TRACE(std::string(n.table) + " " + std::to_string(n.code) + ": " + n.why);
    // The prefix decides whether the code is looked up among role rows or code rows, so role
    // tables have to keep names that begin with roles_.
    if (n.table.starts_with("roles_")) {
      const auto roles = roles_of(kRoles, n.table);
      // Starts behind the placeholder, so that its code cannot meet a need.
      EXPECT_TRUE(std::any_of(roles.begin() + 1, roles.end(),
                              [&](const RoleRow& r) { return r.code == n.code; }));
    } else {
      const auto rows = rows_of(kCodes, n.table);
      // A code table starts at record 1 only if its entry in kCodeTables says so. For vartypes,
      // which has no placeholder, skipping a row would lose a real type.
      const bool skip0 =
          std::any_of(std::begin(kCodeTables), std::end(kCodeTables),
                      [&](const TableInfo& t) { return t.name == n.table && t.from_record_1; });
      EXPECT_TRUE(std::any_of(rows.begin() + (skip0 ? 1 : 0), rows.end(),
                              [&](const CodeRow& r) { return r.id == n.code; }));
    }
  }
  // Kinds are exactly the nine; the editor's 4, 5, 13 and 999 are none of them.
  std::set<int32_t> kinds;
  for (const CodeRow& r : rows_of(kCodes, "varkinds"))
    if (r.id != 0) kinds.insert(r.id);
  // Compares the whole set, so adding a kind fails here as much as removing one.
  EXPECT_EQ(kinds, (std::set<int32_t>{1, 2, 3, 6, 7, 8, 9, 11, 12}));
  // Names the handlers' examples use.
  EXPECT_EQ(type_code(2, "NUM"), 2) << "a transaction field's type named NUM";
  EXPECT_EQ(kReportTypes[0].name, "VaR Report");
  // Portfolio formats by the names the format lookup takes.
  const std::pair<int32_t, std::string_view> formats[] = {
      {1, "POSITION"}, {2, "BALANCE"}, {3, "CASHFLOW"}, {4, "GENERAL"}};
  // This table has no placeholder, so code 1 must sit at index 0, code 2 at index 1 and so on. The
  // check pins the position along with the name.
  for (const auto& [code, name] : formats)
    EXPECT_EQ(rows_of(kCodes, "pds_formats")[code - 1].short_name, name);
}

TEST(KernelTables, CombinationsNameAKindARoleOfItsTableAndATypeOfItsClass) {
  EXPECT_EQ(combination_faults(kCombinations, kKindRoles, kRoles, kTypeClasses),
            std::vector<std::string>{});
  // Every role can be given to some variable.
  for (const KindRolesRow& k : kKindRoles) {
    const auto roles = roles_of(kRoles, k.table);
    for (size_t i = 1; i < roles.size(); ++i)
      EXPECT_TRUE(
          std::any_of(std::begin(kCombinations), std::end(kCombinations),
                      [&](const Triple& t) { return t.kind == k.kind && t.role == roles[i].code; }))
          << k.table << " " << roles[i].code << " is in no triple";
  }
}

TEST(KernelTables, TheRoleTypeCheckAcceptsAndRefusesAsTheHandlersNeed) {
  struct Case {
    int32_t kind, role, type;
    bool valid;
    const char* why;
  };
  // The last two rows matter most. Role 10 and type 104 both fit kind 3, yet (3, 10, 104) is
  // refused while (3, 20, 104) is accepted, so the triples say more than the role tables and type
  // classes do together.
  const Case cases[] = {
      {2, 341, 60, true, "an exchange-rate curve (FX_CURVES)"},
      {2, 341, 13, true, "an exchange-rate spot (FX_VARIABLES: type other than 60)"},
      {2, 311, 60, true, "a risk-factor curve (RFCURVE)"},
      {2, 311, 11, true, "a scalar risk factor (RFVAR, the F selection)"},
      {2, 999, 11, true, "a risk factor of no family exists"},
      {6, 301, 60, true, "a reference curve (R with data letter A)"},
      {6, 301, 1, true, "a scalar reference value (R with data letter F)"},
      {6, 750, 60, true, "a reference variable of role 750"},
      {6, 701, 1, true, "the first role listed under 301"},
      {3, 201, 3, true, "a character classification field (cross-class)"},
      {3, 201, 2, true, "a numeric classification field"},
      {3, 204, 2, true, "a computed field"},
      {3, 10, 3, true, "a character position field"},
      {3, 10, 2, true, "a numeric position field"},
      {3, 20, 104, true, "the delta-gamma field"},
      {3, 20, 105, true, "the cash-flow field"},
      {3, 20, 102, true, "an array field"},
      {1, 1, 4, true, "a system variable"},
      {7, 401, 2, true, "an output value"},
      {8, 501, 2, true, "a projected variable"},
      {9, 601, 2, true, "a statistic"},
      {11, 802, 3, true, "a counterparty rating"},
      {12, 902, 2, true, "a mitigation haircut"},
      // Codes a name lookup could not find.
      {0, 341, 60, false, "unknown kind"},
      {2, 0, 60, false, "unknown role"},
      {2, 341, 0, false, "unknown type"},
      // Kinds a variable cannot have.
      {4, 10, 2, false, "kind 4 is no kind"},
      {5, 10, 2, false, "kind 5 is no kind"},
      {13, 10, 2, false, "kind 13 is no kind"},
      {999, 10, 2, false, "kind 999 is no kind"},
      // A role of another kind's table.
      {2, 201, 60, false, "201 is a transaction role"},
      {6, 341, 60, false, "341 is a risk-factor role"},
      {3, 301, 2, false, "301 is a reference role"},
      {11, 901, 3, false, "901 is a mitigation role"},
      // A type of another kind's class.
      {3, 10, 60, false, "no curve among transaction fields"},
      {3, 201, 1, false, "the scalar reference type is the reference class's"},
      {6, 301, 2, false, "a reference value is a scalar or a curve"},
      {2, 341, 104, false, "delta-gamma is a transaction field's type"},
      {1, 1, 60, false, "no curve among system variables"},
      // A type of the class that does not suit the role.
      {3, 10, 104, false, "array types only for array fields"},
      {3, 20, 2, false, "an array field is an array"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.kind) + "/" + std::to_string(c.role) + "/" +
                 std::to_string(c.type) + ": " + c.why);
    EXPECT_EQ(accepts(c.kind, c.role, c.type), c.valid);
  }
}

// Kind, role and type names a client may send, and whether they make a variable.
struct RoleTypeNames {
  const char* kind;
  const char* role;
  const char* type;
  bool valid;
};
// Two tests share these rows, one over the arrays and one through the kernel's slots, so a row
// added here checks both and shows where they disagree.
const RoleTypeNames kRoleTypeNames[] = {
    {"RISKFACTOR", "FX", "CURVE", true},
    {"riskfactor", "fx", "spot", true},
    {"Risk factor", "FX", "CURVE", true},  // the long name names the kind too
    {"REFERENCE", "BENCHMARK_MID", "CURVE", true},
    {"REFERENCE", "BENCHMARK", "SCALAR", true},
    {"TRANSACTION", "CLASSIFIER", "CHAR", true},
    {"TRANSACTION", "ARRAY", "DELTAGAMMA", true},
    {"TRANSACTION", "FX", "CURVE", false},          // FX is no transaction role
    {"TRANSACTION", "CLASSIFIER", "CURVE", false},  // CURVE is no transaction type
    {"REFERENCE", "BENCHMARK", "NUM", false},       // NUM is no reference type
    {"RISKFACTOR", "UNKNOWN", "CURVE", false},      // the placeholder is no role
    {"", "FX", "CURVE", false},
    {"KIND", "FX", "CURVE", false},
    {"COUNTERPARTY", "IDENTIFIER", "CHAR", true},
    {"MITIGATION", "IDENTIFIER", "CHAR", true},  // its own IDENTIFIER, another code
    {"MITIGATION", "RATING", "CHAR", false},
};

TEST(KernelTables, TheRoleTypeCheckByNamesResolvesEachNameWhereItBelongs) {
  for (const RoleTypeNames& c : kRoleTypeNames) {
    SCOPED_TRACE(std::string(c.kind) + "/" + c.role + "/" + c.type);
    EXPECT_EQ(accepts_names(c.kind, c.role, c.type), c.valid);
  }
  // Fails also when neither name resolves, because both answers would then be 0 and equal.
  EXPECT_NE(role_code(11, "IDENTIFIER"), role_code(12, "IDENTIFIER"));
}

TEST(KernelTables, CurrenciesAreIsoCodesAndPairsNameKnownCurrencies) {
  EXPECT_EQ(currency_faults(kCurrencies, kPairs), std::vector<std::string>{});
  // Both listing letters have something to list.
  EXPECT_TRUE(std::any_of(std::begin(kCurrencies), std::end(kCurrencies),
                          [](const CurrencyRow& c) { return c.flag == 0; }));
  EXPECT_TRUE(std::any_of(std::begin(kCurrencies), std::end(kCurrencies),
                          [](const CurrencyRow& c) { return c.flag == 1; }));
  // Some pairs have a spot entry and some have none.
  EXPECT_TRUE(std::any_of(std::begin(kPairs), std::end(kPairs),
                          [](const PairRow& p) { return !p.spot.empty(); }));
  EXPECT_TRUE(std::any_of(std::begin(kPairs), std::end(kPairs),
                          [](const PairRow& p) { return p.spot.empty(); }));
}

TEST(KernelTables, ReportTypesAreNumberedFromOneInTableOrder) {
  std::set<std::string_view> names;
  for (size_t i = 0; i < std::size(kReportTypes); ++i) {
    const ReportTypeRow& r = kReportTypes[i];
    SCOPED_TRACE(r.name);
    // Ties the code to the position: the row at index 0 has code 1. A new report type therefore
    // has to go at the end, or the codes behind it shift.
    EXPECT_EQ(r.code, static_cast<int32_t>(i + 1));
    EXPECT_FALSE(r.name.empty());
    EXPECT_LE(r.name.size(), kReportTypeWidth);
    EXPECT_TRUE(names.insert(r.name).second);
  }
  // The report lists add these themselves for reports of code 0.
  EXPECT_EQ(names.count("_UNSPECIFIED_"), 0u);
  // Names are compared here with their case, unlike those of the code tables, so the two spellings
  // need a check each.
  EXPECT_EQ(names.count("_Unspecified_"), 0u);
}

TEST(KernelTables, SystemVariablesSitInTheirFieldsWithValidKindRoleAndType) {
  // The last member says whether the variable holds characters, which the loop compares with the
  // type being 3.
  struct Expect {
    std::string_view name, field;
    int32_t kind;
    bool text;
  };
  const Expect expect[] = {
      {"INSTID", "trans_var1", 3, true},     {"INSTTYPE", "trans_var2", 3, true},
      {"CURRENCY", "trans_var3", 3, true},   {"DGDATA", "delta_gamma_var", 3, false},
      {"CFDATA", "cash_flow_var", 3, false}, {"VALUE", "none", 3, false},
  };
  // The loop reads both arrays with one index, so their sizes must agree before it starts. The
  // order of the rows is pinned as well.
  ASSERT_EQ(std::size(kSystemVars), std::size(expect));
  for (size_t i = 0; i < std::size(expect); ++i) {
    const SystemVarRow& v = kSystemVars[i];
    SCOPED_TRACE(v.name);
    EXPECT_EQ(v.name, expect[i].name);
    EXPECT_EQ(v.field, expect[i].field);
    EXPECT_EQ(v.kind, expect[i].kind);
    // System variables have to pass the same triple check as variables a client defines.
    EXPECT_TRUE(accepts(v.kind, v.role, v.type));
    EXPECT_EQ(v.type == 3, expect[i].text);
    EXPECT_GT(v.length, 0);
    EXPECT_FALSE(v.label.empty());
    // A system variable's name is reserved.
    EXPECT_NE(std::find(std::begin(kSpecialVars), std::end(kSpecialVars), v.name),
              std::end(kSpecialVars));
  }
  // The fixed indexes from here on rely on the order checked in the loop: 2 is CURRENCY, 3 is
  // DGDATA, 4 is CFDATA and 5 is VALUE.
  EXPECT_EQ(kSystemVars[2].length, 3) << "a currency is a three-letter code";
  EXPECT_EQ(kSystemVars[3].type, 104);
  EXPECT_EQ(kSystemVars[4].type, 105);
  // INSTID and INSTTYPE are the designated transaction variables, which the optional
  // set leaves out by identity; CURRENCY and VALUE are in it by role.
  EXPECT_EQ(kSystemVars[2].role, 10);
  EXPECT_EQ(kSystemVars[5].role, 10);
}

TEST(KernelTables, ReservedNamesAreUniqueVariableNames) {
  std::set<std::string> seen;
  for (std::string_view n : kSpecialVars) {
    EXPECT_FALSE(n.empty());
    EXPECT_LE(n.size(), kVarNameWidth) << n;
    // Reserved names have to be stored in upper case already, so a mixed-case entry fails here
    // even if it is unique.
    EXPECT_EQ(upper(n), n) << n;
    EXPECT_TRUE(seen.insert(upper(n)).second) << n;
  }
}

// --- The checks find the faults they look for ---------------------------------------

TEST(KernelTableChecks, CodeTableFaultsAreFound) {
  struct Case {
    std::vector<CodeRow> rows;
    bool from_record_1;
    std::string fault;
  };
  // Each row is as small as the fault allows. THIRTEENCHARS has 13 characters, one more than the
  // short name's width of 12.
  const Case cases[] = {
      {{{"t", 1, "A", "Alpha"}, {"t", 1, "B", "Beta"}}, false, "t id 1: id twice"},
      {{{"t", 1, "THIRTEENCHARS", "Alpha"}}, false, "t id 1: short name too long"},
      {{{"t", 1, "A", ""}}, false, "t id 1: no name"},
      {{{"t", 1, "A", "Alpha"}, {"t", 2, "a", "Beta"}}, false, "t id 2: short name twice"},
      {{{"t", 1, "A", "Alpha"}, {"t", 2, "B", "ALPHA"}}, false, "t id 2: long name twice"},
      {{{"t", 0, "", ""}, {"t", 1, "", "One"}}, true, "t id 1: no name"},
  };
  for (const Case& c : cases) {
    const auto faults = code_table_faults(c.rows, c.from_record_1);
    EXPECT_NE(std::find(faults.begin(), faults.end(), c.fault), faults.end()) << c.fault;
  }
  // One character over the width of 80. The row holds only a view of the text, so the string needs
  // a name of its own; a temporary would be gone before the check reads it.
  static const std::string long_name(81, 'x');
  const CodeRow too_long[] = {{"t", 1, "A", long_name}};
  EXPECT_EQ(code_table_faults(too_long, false),
            std::vector<std::string>{"t id 1: long name too long"});
  // A placeholder row is exempt from naming only at record 0.
  const CodeRow placeholder[] = {{"t", 0, "", ""}, {"t", 1, "A", "Alpha"}};
  EXPECT_EQ(code_table_faults(placeholder, true), std::vector<std::string>{});
  // The fault is the missing name, not the id of 0: this check does not judge a 0, which is left
  // to placeholder_faults.
  EXPECT_EQ(code_table_faults(placeholder, false), std::vector<std::string>{"t id 0: no name"});
}

TEST(KernelTableChecks, PlaceholderFaultsAreFound) {
  struct Case {
    std::vector<int32_t> ids;
    bool from_record_1;
    std::vector<std::string> faults;
  };
  // The ids 1, 2 give a single fault when a placeholder is expected, because the loop over the
  // other records starts behind record 0. The lone 0 is a proper placeholder and fails only for
  // having nothing after it.
  const Case cases[] = {
      {{0, 1, 2}, true, {}},
      {{1, 2}, true, {"t: record 0 is no placeholder"}},
      {{0}, true, {"t: no entries"}},
      {{0, 1, 0}, true, {"t: id 0 at record 2"}},
      {{1, 2}, false, {}},
      {{0, 1}, false, {"t: id 0 at record 0"}},
  };
  // Compares the complete list, so an extra fault fails the case just as a missing one does.
  for (const Case& c : cases) EXPECT_EQ(placeholder_faults("t", c.ids, c.from_record_1), c.faults);
}

TEST(KernelTableChecks, CombinationFaultsAreFound) {
  // Two kinds with separate role tables and classes are the least that can show a role or type
  // borrowed from the other kind, as in (2, 201, 60), where 201 exists but only in tf.
  const KindRolesRow kinds[] = {{2, "rf", 3}, {3, "tf", 2}};
  const RoleRow roles[] = {
      {"rf", 0, "UNKNOWN"}, {"rf", 341, "FX"}, {"tf", 0, "UNKNOWN"}, {"tf", 201, "CLS"}};
  const TypeClassRow classes[] = {{3, 60}, {2, 3}};
  struct Case {
    Triple triple;
    std::vector<std::string> faults;
  };
  // The placeholder rows with code 0 are there for the triple (2, 0, 60): it must fail although a
  // row of rf carries that very code.
  const Case cases[] = {
      {{2, 341, 60}, {}},
      {{4, 341, 60}, {"(4, 341, 60): no such kind"}},
      {{2, 201, 60}, {"(2, 201, 60): role not in rf"}},
      {{2, 0, 60}, {"(2, 0, 60): role not in rf"}},
      {{3, 201, 60}, {"(3, 201, 60): type not in class 2"}},
  };
  for (const Case& c : cases) {
    // One triple per call, since repeated triples are looked for within a call and the cases
    // should not affect one another.
    const Triple one[] = {c.triple};
    EXPECT_EQ(combination_faults(one, kinds, roles, classes), c.faults);
  }
  // The triple itself is valid, so the repetition is the only fault that may be reported.
  const Triple twice[] = {{2, 341, 60}, {2, 341, 60}};
  EXPECT_EQ(combination_faults(twice, kinds, roles, classes),
            std::vector<std::string>{"(2, 341, 60) twice"});
}

TEST(KernelTableChecks, CurrencyFaultsAreFound) {
  const CurrencyRow good[] = {{"EUR", "Euro", 0}, {"USD", "US Dollar", 0}};
  struct Case {
    std::vector<CurrencyRow> currencies;
    std::vector<PairRow> pairs;
    std::string fault;
  };
  const std::vector<CurrencyRow> base(std::begin(good), std::end(good));
  // Takes a copy of the two good rows and adds one, so a fault that appears can only come from the
  // added row.
  auto with = [&](CurrencyRow extra) {
    auto v = base;
    v.push_back(extra);
    return v;
  };
  const Case cases[] = {
      {with({"eur", "Euro", 0}), {}, "currency 'eur': not three letters A-Z"},
      {with({"EU", "Euro", 0}), {}, "currency 'EU': not three letters A-Z"},
      {with({"EURO", "Euro", 0}), {}, "currency 'EURO': not three letters A-Z"},
      {with({"E1R", "Euro", 0}), {}, "currency 'E1R': not three letters A-Z"},
      {with({"EUR", "Euro again", 0}), {}, "currency EUR twice"},
      {with({"GBP", "", 0}), {}, "currency GBP: no name"},
      {with({"GBP", "Pound", 2}), {}, "currency GBP: flag"},
      {base, {{"EUR", "GBP", ""}}, "EUR->GBP: unknown currency"},
      {base, {{"EUR", "EUR", ""}}, "EUR->EUR: one currency"},
      {base, {{"EUR", "USD", ""}, {"EUR", "USD", "X"}}, "EUR->USD twice"},
      {base, {{"EUR", "USD", ""}, {"USD", "EUR", ""}}, "USD->EUR: also the other way round"},
  };
  for (const Case& c : cases) {
    const auto faults = currency_faults(c.currencies, c.pairs);
    // Searches for the fault and does not compare the whole list, because a row can have more than
    // one: EUR to EUR is reported as one currency and also as existing the other way round.
    EXPECT_NE(std::find(faults.begin(), faults.end(), c.fault), faults.end()) << c.fault;
  }
  const PairRow pair[] = {{"EUR", "USD", "FX_EURUSD"}};
  // The good rows must give no fault at all, or the cases above would prove little.
  EXPECT_EQ(currency_faults(good, pair), std::vector<std::string>{});
}

}  // namespace

namespace {

// Runs the look-ups through the module's stubs on a started connection, where the tests above work
// only on the arrays from the .def file.
class KernelTableSlots : public qel::test::KernelEnvFixture {
 protected:
  KernelTableSlots() : KernelEnvFixture("kernel-table-slots") {}
  void SetUp() override {
    KernelEnvFixture::SetUp();
    c = start();
    // A fatal failure in SetUp makes gtest skip the test body, so the tests need no null check of
    // their own.
    ASSERT_NE(c, nullptr);
  }
  rskcon* c = nullptr;
};

TEST_F(KernelTableSlots, MarketDataTypesAreFoundByShortOrLongNameAndNamedByTheLongOne) {
  struct Case {
    const char* text;
    int32_t length;  // -2: the text's own length
    int32_t code;
  };
  // The marker for the text's own length is -2 because 0 and -1 are lengths under test, and both
  // must find nothing. CURVEX with length 5 is read as CURVE and gives 1.
  const Case cases[] = {
      {"CURVE", -2, 1},
      {"curve", -2, 1},
      {"Interest-rate curve quotes", -2, 1},
      {"FOREIGN-EXCHANGE SPOT RATES", -2, 2},
      {"fxspot   ", -2, 2},
      {"CURVEX", 5, 1},  // the length counts, not the NUL
      {"SCENARIO", -2, 10},
      {"NOPE", -2, 0},
      {"CURVE", 0, 0},
      {"CURVE", -1, 0},
      {"   ", -2, 0},
      {nullptr, 5, 0},
  };
  for (const Case& k : cases) {
    // The row with a null text states its length, so strlen is never called on null.
    const int32_t length = k.length == -2 ? static_cast<int32_t>(std::strlen(k.text)) : k.length;
    EXPECT_EQ(appa_inputds_type_code(c, k.text, length), k.code)
        << (k.text ? k.text : "(null)") << " " << length;
  }

  struct Name {
    int32_t code;
    std::string name;
  };
  // The codes 0, 11 and -1 are not in the table and must give an empty name.
  const Name names[] = {
      {1, "Interest-rate curve quotes"}, {10, "Scenario shifts"}, {0, ""}, {11, ""}, {-1, ""}};
  for (const Name& n : names) {
    char* out = nullptr;
    const int16_t length = appa_inputds_type_name(c, n.code, &out);
    // The pointer starts as null and must be set for unknown codes too, so a caller can use the
    // pointer and length without a special case.
    ASSERT_NE(out, nullptr) << n.code;
    // The string is built from the returned length and does not depend on a NUL behind the name.
    EXPECT_EQ(std::string(out, length), n.name) << n.code;
  }
}

TEST_F(KernelTableSlots, VariableTypesAreNamedByTheirShortName) {
  struct Name {
    int32_t code;
    std::string name;
  };
  const Name names[] = {{1, "SCALAR"},       {3, "CHAR"}, {60, "CURVE"}, {105, "CASHFLOW"},
                        {104, "DELTAGAMMA"}, {0, ""},     {999, ""}};
  for (const Name& n : names) {
    char* out = nullptr;
    const int16_t length = appa_vartype_name(c, n.code, &out);
    ASSERT_NE(out, nullptr) << n.code;
    EXPECT_EQ(std::string(out, length), n.name) << n.code;
  }
  // The place for the name may be null; the slot then still answers the length, 5 for CURVE.
  EXPECT_EQ(appa_vartype_name(c, 60, nullptr), 5);
}

// C103 copies the same name into the caller's buffer, at most its capacity
// and nothing beyond what it answers; an unknown code, no buffer, no room or
// no live connection copy nothing.
TEST_F(KernelTableSlots, VariableTypeNamesAreCopiedWithinTheCapacity) {
  struct Case {
    int32_t code;
    int32_t capacity;
    bool buffer;
    std::string name;
  };
  // DELTAGAMMA with room for 5 is cut to DELTA, and SCALAR fills its room of 6 exactly. No room,
  // negative room, no buffer and unknown codes all answer 0.
  const Case cases[] = {
      {60, 40, true, "CURVE"},       {104, 40, true, "DELTAGAMMA"}, {104, 5, true, "DELTA"},
      {1, 6, true, "SCALAR"},        {3, 1, true, "C"},             {60, 0, true, ""},
      {60, -3, true, ""},            {60, 40, false, ""},           {0, 40, true, ""},
      {999, 40, true, ""},
  };
  for (const Case& k : cases) {
    // Larger than the largest capacity of 40, so the character just behind the copied name can
    // always be read. The fill with '#' makes any stray write visible.
    char buffer[48];
    std::memset(buffer, '#', sizeof buffer);
    const int16_t n = appc_vartype_name_copy(c, k.code, k.buffer ? buffer : nullptr, k.capacity);
    // The answer serves as a length and an index below, so a negative one must end the test first.
    ASSERT_GE(n, 0) << k.code << "/" << k.capacity;
    EXPECT_EQ(std::string(buffer, n), k.name) << k.code << "/" << k.capacity;
    // Also shows that the slot adds no NUL behind the name, so callers have to use the length it
    // answers.
    EXPECT_EQ(buffer[n], '#') << k.code << "/" << k.capacity;
  }
  char buffer[8] = {};
  EXPECT_EQ(appc_vartype_name_copy(nullptr, 60, buffer, 8), 0);
  EXPECT_EQ(buffer[0], '\0');
}

TEST_F(KernelTableSlots, KindRoleAndTypeNamesResolveAsTheTablesSay) {
  auto len = [](const char* t) { return static_cast<int32_t>(std::strlen(t)); };
  for (const RoleTypeNames& k : kRoleTypeNames) {
    SCOPED_TRACE(std::string(k.kind) + "/" + k.role + "/" + k.type);
    // The three slots are chained as a client's request would need them: the kind feeds the role
    // look-up and the class for the type look-up. Comparing with the array look-ups after each
    // step shows which of them differs.
    const int32_t kind = appa_varkind_code(c, k.kind, len(k.kind));
    EXPECT_EQ(kind, kind_code(k.kind));
    const KindRolesRow* row = kind_row(kind);
    // Taken from the array and not asked of the kernel; a kind without a row falls back to class
    // 0, as in accepts_names.
    const int32_t type_class = row ? row->type_class : 0;
    const int32_t role = appa_varrole_code(c, kind, k.role, len(k.role));
    EXPECT_EQ(role, role_code(kind, k.role));
    const int32_t type = appa_vartype_code(c, type_class, k.type, len(k.type));
    EXPECT_EQ(type, type_code(type_class, k.type));
    // The slot answers 0 for a combination that is allowed, so the comparison with 0 turns its
    // answer into the meaning of valid.
    EXPECT_EQ(appa_var_combination_check(c, kind, role, type) == 0, k.valid);
  }
  // Lengths count, not NULs; trailing blanks are no part of a name.
  EXPECT_EQ(appa_varkind_code(c, "REFERENCEX", 9), 6);
  // The length of 11 covers nine letters and two blanks, and the blanks are dropped before the
  // comparison.
  EXPECT_EQ(appa_varkind_code(c, "reference  ", 11), 6);
  EXPECT_EQ(appa_varkind_code(c, "REFERENCE", 0), 0);
  EXPECT_EQ(appa_varkind_code(c, nullptr, 9), 0);
  // CURVE is a type of class 4, so it is the negative length alone that makes the answer 0.
  EXPECT_EQ(appa_vartype_code(c, 4, "CURVE", -1), 0);
  EXPECT_EQ(appa_varrole_code(c, 4, "FX", 2), 0);  // kind 4 has no role table

  // The data-set formats.
  const std::pair<const char*, int32_t> formats[] = {
      {"POSITION", 1}, {"balance", 2}, {"CashFlow ", 3}, {"GENERAL", 4}, {"GENERALX", 0},
      {"", 0},         {"  ", 0}};
  // The full text is passed, so "CashFlow " is found without its blank, while GENERALX is a
  // different name and gives 0.
  for (const auto& [text, code] : formats) EXPECT_EQ(appa_pdsformat_code(c, text, len(text)), code) << text;

  // Role names come from the role tables, every one of them; unknown: empty.
  for (const RoleRow& r : kRoles) {
    // The placeholder is left out because the slot does not name it: for code 0 it answers an
    // empty name and not UNKNOWN, as checked after the loop.
    if (r.code == 0) continue;
    char* out = nullptr;
    const int16_t n = appa_varrole_name(c, r.code, &out);
    ASSERT_NE(out, nullptr) << r.code;
    EXPECT_EQ(std::string(out, n), r.name) << r.code;
  }
  char* out = nullptr;
  EXPECT_EQ(appa_varrole_name(c, 0, &out), 0);
  // An unknown role also leaves a usable pointer, so the length of 0 is what tells the caller that
  // there is no name.
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(appa_varrole_name(c, 123456, &out), 0);
}

TEST_F(KernelTableSlots, CurrenciesAndPairsAreFoundByTheirCodes) {
  struct Currency {
    const char* code;
    const char* found;  // null: none
    int16_t index;
  };
  // Blanks behind a code are ignored, as in "EUR  ", but one in front makes " USD" unknown. A
  // longer text is not cut to three letters, so USDX finds nothing.
  const Currency currencies[] = {
      {"USD", "USD", 1},    {"usd", "USD", 1},     {"EUR  ", "EUR", 2},  {"XAG", "XAG", 24},
      {"US", nullptr, 0},   {"", nullptr, 0},      {"USDX", nullptr, 0}, {"XXX", nullptr, 0},
      {" USD", nullptr, 0}, {nullptr, nullptr, 0},
  };
  for (const Currency& k : currencies) {
    const auto* cur = static_cast<const rsk_currency*>(appa_currency_find(c, k.code));
    // Stops when a record is there but should not be, or the other way round, since the lines
    // below read through the pointer.
    ASSERT_EQ(cur != nullptr, k.found != nullptr) << (k.code ? k.code : "(null)");
    if (cur == nullptr) continue;
    // Reads exactly three characters, so the code field needs no NUL.
    EXPECT_EQ(std::string(cur->code, 3), k.found);
    EXPECT_EQ(cur->index, k.index);
  }

  struct Pair {
    const char* to;
    const char* from;
    const char* key;  // null: none
    uint8_t kind;
    const char* spot;
  };
  // The first argument of the slot is the currency converted to, while the key begins with the one
  // converted from: USD with EUR finds "EUR->USD". In these rows a pair with a spot entry has kind
  // 2 and one without has kind 1.
  const Pair pairs[] = {
      {"USD", "EUR", "EUR->USD", 2, "FX_EURUSD"},
      {"usd", "eur", "EUR->USD", 2, "FX_EURUSD"},
      {"SEK", "EUR", "EUR->SEK", 1, ""},
      {"EUR", "USD", nullptr, 0, ""},  // the other way round
      {"US", "EUR", nullptr, 0, ""},
      {nullptr, "EUR", nullptr, 0, ""},
      {"USD", nullptr, nullptr, 0, ""},
  };
  for (const Pair& k : pairs) {
    const auto* pair =
        static_cast<const rsk_currency_pair*>(appa_currency_pair_find(c, k.to, k.from));
    // Unknown, reversed and null codes must all give no record. The message prints the pair in the
    // order of the key, with null written out.
    ASSERT_EQ(pair != nullptr, k.key != nullptr)
        << (k.from ? k.from : "(null)") << "->" << (k.to ? k.to : "(null)");
    if (pair == nullptr) continue;
    EXPECT_EQ(std::string(pair->key, 8), k.key);
    EXPECT_EQ(pair->kind, k.kind);
    // A pair without a spot entry may leave the text null. The empty literal then takes its place,
    // as a std::string must not be built from a null pointer.
    EXPECT_EQ(std::string(pair->spot.text != nullptr ? pair->spot.text : "", pair->spot.length),
              k.spot);
  }
}

}  // namespace
