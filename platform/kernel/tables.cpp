// Laying the code tables into a connection.
#include "platform/kernel/tables.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/kernel/connection.h"
#include "platform/kernel/text.h"
#include "platform/kernel/variables.h"
#include "platform/store/member.h"

namespace qel::kernel {
namespace {

// Turns the macro rows of kernel_tables.def into the code, role, currency, report-type and
// variable records of a connection, and answers look-ups over them. Each reader defines the macro
// it wants and includes the .def, which picks out just those rows. lay_tables runs the laying
// steps in one fixed chain, with memory taken from the connection, and a table is hung on the
// record only after its rows are filled. The look-ups read those fields later, take a null table
// as an empty one, and answer an unknown name or code with 0, an empty text or null. The variable
// types are held apart, in one list shared by the connections.
struct CodeRow {
  int32_t id;
  std::string_view short_name, long_name;
};
struct RoleRow {
  int32_t code;
  std::string_view name;
};

// Copies at most N bytes and stores the count really copied: ten characters put into a field of
// eight leave eight and a length of 8. No terminator is added, so readers must go by the length.
template <std::size_t N>
void put(char (&field)[N], int16_t* length, std::string_view text) {
  const std::size_t n = std::min(text.size(), N);
  std::memcpy(field, text.data(), n);
  *length = static_cast<int16_t>(n);
}

// The rows of one code table, in file order.
std::vector<CodeRow> code_rows(std::string_view table) {
  std::vector<CodeRow> rows;
// The table's name is turned into a string and compared at run time, so a misspelt name gives no
// rows instead of a compile error.
#define KERNEL_CODE(t, id, s, l) \
  if (table == #t) rows.push_back({id, s, l});
#include "platform/kernel/kernel_tables.def"
  return rows;
}

// Picks rows as code_rows does. The file order is kept, which matters because the role look-ups
// pass over record 0.
std::vector<RoleRow> role_rows(std::string_view table) {
  std::vector<RoleRow> rows;
#define KERNEL_ROLE(t, code, name) \
  if (table == #t) rows.push_back({code, name});
#include "platform/kernel/kernel_tables.def"
  return rows;
}

// A code table as its records; false when memory ran out.
bool lay_codes(Connection& conn, std::string_view table, rsk_code_rec** out, int16_t* count) {
  const std::vector<CodeRow> rows = code_rows(table);
  // Room for at least one record is asked for even when there are no rows, so a null pointer here
  // means that memory ran out and not that the table is empty.
  auto* recs = static_cast<rsk_code_rec*>(
      conn.make(sizeof(rsk_code_rec) * std::max<std::size_t>(rows.size(), 1)));
  if (recs == nullptr) return false;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    recs[i].id = rows[i].id;
    put(recs[i].short_name, &recs[i].short_length, rows[i].short_name);
    put(recs[i].long_name, &recs[i].long_length, rows[i].long_name);
  }
  *out = recs;
  *count = static_cast<int16_t>(rows.size());
  return true;
}

// Works as lay_codes does, for roles. The first row is laid and counted like the others, although
// the look-ups start at record 1.
bool lay_roles(Connection& conn, std::string_view table, rsk_role** out, int16_t* count) {
  const std::vector<RoleRow> rows = role_rows(table);
  auto* recs =
      static_cast<rsk_role*>(conn.make(sizeof(rsk_role) * std::max<std::size_t>(rows.size(), 1)));
  if (recs == nullptr) return false;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    recs[i].code = rows[i].code;
    put(recs[i].name, &recs[i].length, rows[i].name);
  }
  *out = recs;
  *count = static_cast<int16_t>(rows.size());
  return true;
}

bool lay_generators(Connection& conn, rskcon* c) {
  std::vector<std::string_view> names;
// The id is not stored: a record keeps only its name and its place in file order.
#define KERNEL_GENERATOR(id, name) names.push_back(name);
#include "platform/kernel/kernel_tables.def"
  auto* recs = static_cast<rsk_generator*>(
      conn.make(sizeof(rsk_generator) * std::max<std::size_t>(names.size(), 1)));
  if (recs == nullptr) return false;
  for (std::size_t i = 0; i < names.size(); ++i) put(recs[i].name, &recs[i].length, names[i]);
  c->generators = recs;
  c->generators_count = static_cast<int16_t>(names.size());
  return true;
}

// Gathers currencies and pairs in one pass over the .def and sets the connection's four fields at
// the very end, so a failure on the way leaves them as they were.
bool lay_currencies(Connection& conn, rskcon* c) {
  struct Currency {
    std::string_view code, name;
    uint8_t flag;
  };
  struct Pair {
    std::string_view base, quote, spot;
  };
  std::vector<Currency> currencies;
  std::vector<Pair> pairs;
#define KERNEL_CURRENCY(code, name, flag) currencies.push_back({code, name, flag});
#define KERNEL_CURRENCY_PAIR(base, quote, spot) pairs.push_back({base, quote, spot});
#include "platform/kernel/kernel_tables.def"
  auto* cur = static_cast<rsk_currency*>(
      conn.make(sizeof(rsk_currency) * std::max<std::size_t>(currencies.size(), 1)));
  auto* pr = static_cast<rsk_currency_pair*>(
      conn.make(sizeof(rsk_currency_pair) * std::max<std::size_t>(pairs.size(), 1)));
  if (cur == nullptr || pr == nullptr) return false;
  for (std::size_t i = 0; i < currencies.size(); ++i) {
    // Copies the full width of the field whatever the length of the code, so each code in the .def
    // needs at least that many characters.
    std::memcpy(cur[i].code, currencies[i].code.data(), sizeof cur[i].code);
    cur[i].display = currencies[i].flag;
    // Counted from 1: the first currency has index 1, not 0.
    cur[i].index = static_cast<int16_t>(i + 1);
    cur[i].name = conn.text(currencies[i].name);
    if (cur[i].name.text == nullptr) return false;
  }
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    // EUR and USD give "EUR->USD", eight characters. find_currency_pair builds its key the same
    // way and compares it with the whole field, so the two must change together.
    const std::string key = std::string(pairs[i].base) + "->" + std::string(pairs[i].quote);
    std::memcpy(pr[i].key, key.data(), std::min(key.size(), sizeof pr[i].key));
    // A pair without a spot name gets kind 1 and its spot text is not set here.
    pr[i].kind = pairs[i].spot.empty() ? 1 : rsk_pair_has_spot;
    if (!pairs[i].spot.empty()) {
      pr[i].spot = conn.text(pairs[i].spot);
      if (pr[i].spot.text == nullptr) return false;
    }
  }
  c->currencies = cur;
  c->currencies_count = static_cast<int16_t>(currencies.size());
  c->currency_pairs = pr;
  c->currency_pairs_count = static_cast<int16_t>(pairs.size());
  return true;
}

// Report types: entries of width + 1 bytes, a length byte and the name.
bool lay_report_types(Connection& conn, rsk_options* options) {
  std::vector<std::string_view> names;
// The code is dropped here, while reporttype_name reads entry code - 1, so the rows must stand in
// code order from 1 without gaps.
#define KERNEL_REPORT_TYPE(code, name) names.push_back(name);
#include "platform/kernel/kernel_tables.def"
  // The width is that of the longest name, at least 1 and at most 255, because the length has to
  // fit into one byte. Names of 5 and 12 characters give width 12 and entries of 13 bytes.
  std::size_t width = 1;
  for (std::string_view n : names) width = std::max(width, std::min<std::size_t>(n.size(), 255));
  auto* packed =
      static_cast<uint8_t*>(conn.make((width + 1) * std::max<std::size_t>(names.size(), 1)));
  if (packed == nullptr) return false;
  for (std::size_t i = 0; i < names.size(); ++i) {
    uint8_t* entry = packed + i * (width + 1);
    const std::size_t n = std::min(names[i].size(), width);
    entry[0] = static_cast<uint8_t>(n);
    std::memcpy(entry + 1, names[i].data(), n);
  }
  // These three fields belong together: reporttype_name takes its entry size from the width and
  // its upper bound from the count.
  options->report_types = packed;
  options->report_type_width = static_cast<int32_t>(width);
  options->report_type_count = static_cast<int32_t>(names.size());
  return true;
}

bool lay_special_names(Connection& conn, rskcon* c) {
  std::vector<std::string_view> names;
#define KERNEL_SPECIAL_VAR(name) names.push_back(name);
#include "platform/kernel/kernel_tables.def"
  // The connection gets no count for this table. One entry more than there are names is allotted,
  // and the loop below does not write it.
  auto* table = static_cast<counted_str*>(conn.make(sizeof(counted_str) * (names.size() + 1)));
  if (table == nullptr) return false;
  for (std::size_t i = 0; i < names.size(); ++i) {
    table[i] = conn.text(names[i]);
    if (table[i].text == nullptr) return false;
  }
  c->special_vars = table;
  return true;
}

// The connection field a system variable is found through, by its name in
// the table; none for a variable no field points at.
rsk_var** field_of_trans_var1(rskcon* c) { return &c->trans_var1; }
rsk_var** field_of_trans_var2(rskcon* c) { return &c->trans_var2; }
rsk_var** field_of_trans_var3(rskcon* c) { return &c->trans_var3; }
rsk_var** field_of_delta_gamma_var(rskcon* c) { return &c->delta_gamma_var; }
rsk_var** field_of_cash_flow_var(rskcon* c) { return &c->cash_flow_var; }
// For rows whose field is `none`: the null address makes lay_system_variables skip the assignment
// to a connection field.
rsk_var** field_of_none(rskcon*) { return nullptr; }

// The type code of character values.
constexpr int32_t kCharType = 3;

// The object type code of every variable record.
constexpr int32_t kVariableObjtype = 12;

// The system variables: without environment, system mark 1, each where its
// connection field says, first in the directory's variables.
bool lay_system_variables(Connection& conn, rskcon* c) {
  struct SystemVar {
    std::string_view name;
    rsk_var** field;
    int32_t kind, role, type, length;
    std::string_view label;
  };
  std::vector<SystemVar> vars;
// The row's field is pasted onto field_of_, so a new field named in the .def needs a function of
// that name above before this compiles.
#define KERNEL_SYSTEM_VAR(name, field, kind, role, type, length, label) \
  vars.push_back({name, field_of_##field(c), kind, role, type, length, label});
#include "platform/kernel/kernel_tables.def"
  for (const SystemVar& v : vars) {
    auto* r = conn.make<rsk_var>();
    if (r == nullptr) return false;
    r->name = conn.text(v.name);
    r->props.head = conn.text(v.label);
    if (r->name.text == nullptr || r->props.head.text == nullptr) return false;
    r->kind = v.kind;
    r->role = v.role;
    r->type_code = v.type;
    r->system_mark = 1;
    r->text_width = static_cast<int16_t>(v.length);
    // Storage follows from the type code: 3 is kept as text, any other code as a number.
    r->storage = v.type == kCharType ? rsk_storage_text : rsk_storage_number;
    r->objtype = kVariableObjtype;
    r->inhtype = rsk_inh_new;
    if (v.field != nullptr) *v.field = r;
    // The record is already known to the connection field and to variables() when the directory
    // takes it. A failed append undoes neither; it makes lay_tables fail as a whole.
    conn.variables().add_system(r);
    // In the directory like every variable, so that lists meet them.
    if (conn.directory().append(*Directory::chain_named("variables"), r, kVariableObjtype) ==
        nullptr)
      return false;
  }
  return true;
}

}  // namespace

// Needs c->options to be set beforehand, since lay_report_types writes through it untested. On
// failure the tables laid so far stay on the record, and `why` is written only in that case.
bool lay_tables(Connection& conn, std::string* why) {
  rskcon* c = conn.record();
  // The chain stops at the first step that fails, so the steps after it never run and their fields
  // are not touched.
  const bool done =
      lay_codes(conn, "object_types", &c->object_types, &c->object_types_count) &&
      lay_codes(conn, "method_types", &c->method_types, &c->method_types_count) &&
      lay_codes(conn, "mktds_types", &c->mktds_types, &c->mktds_types_count) &&
      lay_codes(conn, "varkinds", &c->varkinds, &c->varkinds_count) &&
      lay_codes(conn, "analysis_types", &c->analysis_types, &c->analysis_types_count) &&
      lay_codes(conn, "error_models", &c->error_models, &c->error_models_count) &&
      lay_generators(conn, c) &&
      lay_roles(conn, "roles_system", &c->roles_system, &c->roles_system_count) &&
      lay_roles(conn, "roles_transfield", &c->roles_transfield, &c->roles_transfield_count) &&
      lay_roles(conn, "roles_counterparty", &c->roles_counterparty, &c->roles_counterparty_count) &&
      lay_roles(conn, "roles_mitigation", &c->roles_mitigation, &c->roles_mitigation_count) &&
      lay_roles(conn, "roles_riskfactor", &c->roles_riskfactor, &c->roles_riskfactor_count) &&
      lay_roles(conn, "roles_reference", &c->roles_reference, &c->roles_reference_count) &&
      lay_roles(conn, "roles_output", &c->roles_output, &c->roles_output_count) &&
      lay_roles(conn, "roles_projvar", &c->roles_projvar, &c->roles_projvar_count) &&
      lay_roles(conn, "roles_stvar", &c->roles_stvar, &c->roles_stvar_count) &&
      lay_currencies(conn, c) && lay_report_types(conn, c->options) && lay_special_names(conn, c) &&
      lay_system_variables(conn, c);
  if (!done) *why = "no memory for the connection's tables";
  return done;
}

// ---------------------------------------------------------------------------
// Look-ups

namespace {

// A record's name field as text, its length kept within the field.
template <std::size_t N>
std::string_view field(const char (&name)[N], int16_t length) {
  // In a field of 32 a stored length of 40 is read as 32 and a negative one as 0, so a bad length
  // cannot lead outside the record.
  return {name, static_cast<std::size_t>(std::clamp<int>(length, 0, N))};
}

// The empty text an unknown code is named by.
constexpr char kNoName[] = "";

// The variable types: the same for every connection, made once.
const std::vector<rsk_code_rec>& vartypes() {
  // Built on the first call; the language makes that happen once even when threads arrive
  // together. The vector is not changed afterwards, so the pointers vartype_name hands out into it
  // stay good.
  static const std::vector<rsk_code_rec> records = [] {
    std::vector<rsk_code_rec> recs;
    for (const CodeRow& row : code_rows("vartypes")) {
      rsk_code_rec r{};
      r.id = row.id;
      put(r.short_name, &r.short_length, row.short_name);
      put(r.long_name, &r.long_length, row.long_name);
      recs.push_back(r);
    }
    return recs;
  }();
  return records;
}

// The role table of each kind, as the connection holds it.
struct RoleTable {
  // Only a view: the records belong to the connection and must outlive it.
  const rsk_role* records;
  int16_t count;
};
// The order counts: role_name and role_record take the first table that holds a code, so a system
// role goes before an output role with the same code.
std::vector<RoleTable> role_tables(const rskcon* c) {
  return {{c->roles_system, c->roles_system_count},
          {c->roles_transfield, c->roles_transfield_count},
          {c->roles_counterparty, c->roles_counterparty_count},
          {c->roles_mitigation, c->roles_mitigation_count},
          {c->roles_riskfactor, c->roles_riskfactor_count},
          {c->roles_reference, c->roles_reference_count},
          {c->roles_output, c->roles_output_count},
          {c->roles_projvar, c->roles_projvar_count},
          {c->roles_stvar, c->roles_stvar_count}};
}
// The macro also pastes _count onto the table's name, so each table named in the .def must be a
// field of the record with a matching count field. An unknown kind gets null records, which the
// loops read as no rows.
RoleTable role_table_of_kind(const rskcon* c, int32_t kind) {
#define KERNEL_KIND_ROLES(k, table, type_class) \
  if (kind == (k)) return {c->table, c->table##_count};
#include "platform/kernel/kernel_tables.def"
  return {nullptr, 0};
}
// Begins at record 1, so the first record never matches, and a table with a count of 1 names no
// role at all.
std::string_view role_in(const RoleTable& t, int32_t role) {
  for (int i = 1; t.records != nullptr && i < t.count; ++i)
    if (t.records[i].code == role) return field(t.records[i].name, t.records[i].length);
  return {};
}

// A three-letter code, trailing blanks ignored; none otherwise.
std::optional<std::string> currency_code(const char* text) {
  if (text == nullptr) return std::nullopt;
  // Bounds the scan, so that a text without a near NUL is not read on and on. After trimming
  // exactly three characters must be left: "USD  " passes, "US" does not.
  constexpr std::size_t kLongest = 64;  // further than any code with its blanks
  const std::string_view code = trim_blanks({text, strnlen(text, kLongest)});
  if (code.size() != 3) return std::nullopt;
  return store::name_upper(code);
}

}  // namespace

// The short or the long name may match, and the first record that does wins. The scan starts at
// record 0, unlike that of the variable kinds. A 0 stands for refused input as well as for an
// unknown name.
int32_t mktds_type_code(const rskcon* c, const char* text, int32_t length) {
  if (c == nullptr || text == nullptr || length <= 0) return 0;
  const std::string_view name = trim_blanks({text, static_cast<std::size_t>(length)});
  if (name.empty()) return 0;
  for (int i = 0; c->mktds_types != nullptr && i < c->mktds_types_count; ++i) {
    const rsk_code_rec& r = c->mktds_types[i];
    if (store::names_equal(name, trim_blanks(field(r.short_name, r.short_length))) ||
        store::names_equal(name, trim_blanks(field(r.long_name, r.long_length))))
      return r.id;
  }
  return 0;
}

// `out` is pointed at the record's own field, which has no terminator when the name fills it, so
// the caller must use the returned length.
int16_t mktds_type_name(const rskcon* c, int32_t code, const char** out) {
  for (int i = 0; c != nullptr && c->mktds_types != nullptr && i < c->mktds_types_count; ++i) {
    const rsk_code_rec& r = c->mktds_types[i];
    if (r.id != code) continue;
    const std::string_view name = field(r.long_name, r.long_length);
    if (out != nullptr) *out = r.long_name;
    return static_cast<int16_t>(name.size());
  }
  if (out != nullptr) *out = kNoName;
  return 0;
}

// Gives the short name, where mktds_type_name gives the long one, and needs no connection because
// the types are shared.
int16_t vartype_name(int32_t code, const char** out) {
  for (const rsk_code_rec& r : vartypes()) {
    if (r.id != code) continue;
    if (out != nullptr) *out = r.short_name;
    return static_cast<int16_t>(field(r.short_name, r.short_length).size());
  }
  if (out != nullptr) *out = kNoName;
  return 0;
}

// The text is a view into the connection's table, to be used only while that table lives.
std::string_view varkind_name(const rskcon* c, int32_t kind) {
  // From record 1: record 0 is the placeholder.
  for (int i = 1; c != nullptr && c->varkinds != nullptr && i < c->varkinds_count; ++i)
    if (c->varkinds[i].id == kind)
      return field(c->varkinds[i].short_name, c->varkinds[i].short_length);
  return {};
}

// The kind's own table is asked first, so a code found in several tables gets the name that this
// kind gives it. The other tables are a fallback, in the order of role_tables. A role with an
// empty name counts as not found.
std::string_view role_name(const rskcon* c, int32_t kind, int32_t role) {
  if (c == nullptr) return {};
  if (const std::string_view own = role_in(role_table_of_kind(c, kind), role); !own.empty())
    return own;
  for (const RoleTable& t : role_tables(c))
    if (const std::string_view any = role_in(t, role); !any.empty()) return any;
  return {};
}

// Passes over record 0 as varkind_name does, so the placeholder's name never yields a kind.
int32_t varkind_code(const rskcon* c, std::string_view text) {
  text = trim_blanks(text);
  if (c == nullptr || text.empty()) return 0;
  for (int i = 1; c->varkinds != nullptr && i < c->varkinds_count; ++i) {
    const rsk_code_rec& r = c->varkinds[i];
    if (store::names_equal(text, trim_blanks(field(r.short_name, r.short_length))) ||
        store::names_equal(text, trim_blanks(field(r.long_name, r.long_length))))
      return r.id;
  }
  return 0;
}

// Reads the same rows as role_table_of_kind, so one row in the .def settles both a kind's roles
// and its type class; a kind without a row has class 0.
int32_t vartype_class(int32_t kind) {
#define KERNEL_KIND_ROLES(k, table, type_class) \
  if (kind == (k)) return type_class;
#include "platform/kernel/kernel_tables.def"
  return 0;
}

// Stays within the kind's own table, without the fallback of role_name: a role name known only to
// another kind gives 0.
int32_t varrole_code(const rskcon* c, int32_t kind, std::string_view text) {
  text = trim_blanks(text);
  if (c == nullptr || text.empty()) return 0;
  const RoleTable t = role_table_of_kind(c, kind);
  for (int i = 1; t.records != nullptr && i < t.count; ++i)
    if (store::names_equal(text, trim_blanks(field(t.records[i].name, t.records[i].length))))
      return t.records[i].code;
  return 0;
}

// The name picks the type first, then the class must admit it. A type that is known but not listed
// for the class gives 0, the same answer as an unknown name.
int32_t vartype_code(int32_t type_class, std::string_view text) {
  text = trim_blanks(text);
  if (text.empty()) return 0;
  for (const rsk_code_rec& r : vartypes()) {
    if (!store::names_equal(text, trim_blanks(field(r.short_name, r.short_length))) &&
        !store::names_equal(text, trim_blanks(field(r.long_name, r.long_length))))
      continue;
#define KERNEL_TYPE_CLASS(cls, type) \
  if (type_class == (cls) && r.id == (type)) return r.id;
#include "platform/kernel/kernel_tables.def"
    // The search ends at the first record whose name matches; a later one with the same name is
    // not tried.
    return 0;
  }
  return 0;
}

// Works as a list of what is allowed: only a row with exactly this kind, role and type gives true,
// so a new combination must be added to the .def.
bool var_combination_valid(int32_t kind, int32_t role, int32_t type) {
#define KERNEL_COMBINATION(k, r, t) \
  if (kind == (k) && role == (r) && type == (t)) return true;
#include "platform/kernel/kernel_tables.def"
  return false;
}

int32_t pdsformat_code(std::string_view text) {
  text = trim_blanks(text);
  if (text.empty()) return 0;
  // Read from the .def once and kept for later calls. Only short names are compared, so a format's
  // long name is not recognised.
  static const std::vector<CodeRow> rows = code_rows("pds_formats");
  for (const CodeRow& r : rows)
    if (store::names_equal(text, r.short_name)) return r.id;
  return 0;
}

// No kind is given, so a code held by several tables yields the record of the first one. The
// pointer goes into the connection's own table.
const rsk_role* role_record(const rskcon* c, int32_t role) {
  if (c == nullptr) return nullptr;
  for (const RoleTable& t : role_tables(c))
    for (int i = 1; t.records != nullptr && i < t.count; ++i)
      if (t.records[i].code == role) return &t.records[i];
  return nullptr;
}

// Only the wanted code goes through name_upper; the three stored characters are compared as they
// stand.
const rsk_currency* find_currency(const rskcon* c, const char* code) {
  const std::optional<std::string> want = currency_code(code);
  if (c == nullptr || !want) return nullptr;
  for (int i = 0; c->currencies != nullptr && i < c->currencies_count; ++i)
    if (std::string_view(c->currencies[i].code, 3) == *want) return &c->currencies[i];
  return nullptr;
}

// The target comes first in the arguments but last in the key: `to` USD and `from` EUR look for
// "EUR->USD". The opposite pair is not tried.
const rsk_currency_pair* find_currency_pair(const rskcon* c, const char* to, const char* from) {
  const std::optional<std::string> base = currency_code(from), quote = currency_code(to);
  if (c == nullptr || !base || !quote) return nullptr;
  const std::string key = *base + "->" + *quote;
  for (int i = 0; c->currency_pairs != nullptr && i < c->currency_pairs_count; ++i)
    if (std::string_view(c->currency_pairs[i].key, sizeof c->currency_pairs[i].key) == key)
      return &c->currency_pairs[i];
  return nullptr;
}

}  // namespace qel::kernel
