// The code tables of kernel_tables.def laid into a connection's records at
// start, in the record shapes the modules read: the type, kind, analysis,
// market-data and error-model code records, generators, the nine role
// tables, currencies and pairs, the packed report-type table, the reserved
// variable names and the system variables.
//
// The reserved-name table `rskcon.special_vars` is the kernel's own: an array
// of counted names ending with one whose text is null.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "abi/kernel_records.h"

namespace qel::kernel {

class Connection;

// Lays every table into the connection; false with the reason when memory
// runs out (what was made goes with the connection).
bool lay_tables(Connection& conn, std::string* why);

// --- Look-ups over the laid tables -------------------------------------------
// Names compare case-blind with trailing blanks ignored; a null text or a
// length of 0 or less finds nothing.

// The market-data type of a short or long name; 0 when none has it.
int32_t mktds_type_code(const rskcon* c, const char* text, int32_t length);
// The long name of a market-data type through `out`, and its length; 0 and
// an empty text for an unknown code.
int16_t mktds_type_name(const rskcon* c, int32_t code, const char** out);
// The short name of a variable type (the name a type is shown by) through
// `out`, and its length; 0 and an empty text for an unknown code. The
// variable types are the same for every connection.
int16_t vartype_name(int32_t code, const char** out);
// The short name of a variable kind; empty for an unknown one.
std::string_view varkind_name(const rskcon* c, int32_t kind);
// The name of a role: in the role table of the variable's kind first, else
// in any role table (codes are unique over all of them); empty when unknown.
std::string_view role_name(const rskcon* c, int32_t kind, int32_t role);

// The kind of a kind name (short or long); 0 for none or a placeholder.
int32_t varkind_code(const rskcon* c, std::string_view text);
// The type class of a kind: the class its type names are read in (1 -> 1,
// 3 -> 2, 2 -> 3, 6 -> 4, 7 -> 5, every other kind 0).
int32_t vartype_class(int32_t kind);
// The role of a role name in the role table of the kind; 0 when the kind
// has no role table or the table has no such role.
int32_t varrole_code(const rskcon* c, int32_t kind, std::string_view text);
// The type of a type name (short or long) that the class may name; 0 for
// none.
int32_t vartype_code(int32_t type_class, std::string_view text);
// Whether (kind, role, type) is a triple a variable may have.
bool var_combination_valid(int32_t kind, int32_t role, int32_t type);
// The portfolio data-set format of a name (POSITION 1, BALANCE 2,
// CASHFLOW 3, GENERAL 4, case-blind); 0 for any other.
int32_t pdsformat_code(std::string_view text);
// The role record of a code in any role table (codes are unique over all
// of them), searched from record 1; null when unknown.
const rsk_role* role_record(const rskcon* c, int32_t role);

// A currency by its three-letter code (trailing blanks ignored); null for a
// null text or one that is not three letters long.
const rsk_currency* find_currency(const rskcon* c, const char* code);
// The pair with base `from` and quote `to` (key "FROM->TO"); null when
// either is no three-letter code or there is no such pair.
const rsk_currency_pair* find_currency_pair(const rskcon* c, const char* to, const char* from);

}  // namespace qel::kernel
