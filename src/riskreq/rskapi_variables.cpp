// The variable and analysis queries of Risk (GetVariablesList,
// GetAllVariables, GetAnalysisList, CheckReserveVariable, CanRenameVariable,
// ValidRoletypePair) and the variables of a portfolio data set by its format
// (GetVarsInPds).
#include "src/riskreq/rskapi_variables.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string_view>

#include "src/riskreq/rskapi_frame.h"
#include "src/riskreq/rskapi_handlers.h"
#include "src/riskreq/rskapi_text.h"
#include "src/riskreq/rskapi_var_codes.h"
#include "src/runtime/host_messages.h"
#include "src/runtime/host_services.h"
#include "src/runtime/slist_access.h"

using qel::riskreq::counted_name;
using qel::riskreq::first_letter;
using qel::riskreq::Frame;
using qel::riskreq::list_size_hint;
using qel::riskreq::message_room;
using qel::riskreq::view;
using qel::riskreq::var_kind_system;
using qel::riskreq::var_kind_riskfactor;
using qel::riskreq::var_kind_transaction;
using qel::riskreq::var_kind_reference;
using qel::riskreq::var_kind_output;
using qel::riskreq::var_kind_counterparty;
using qel::riskreq::var_kind_mitigation;
using qel::riskreq::var_role_array;
using qel::riskreq::var_role_computed;
using qel::riskreq::var_type_scalar_reference;
using qel::riskreq::var_type_curve;

namespace {

// The longest part of a name GetVariablesList shows.
constexpr std::size_t kShownName = 40;

// A null text counts as 0 characters. The cap at INT32_MAX keeps the cast from turning a huge
// length negative.
int32_t length_of(const char* text) {
  const std::size_t n = text != nullptr ? std::strlen(text) : 0;
  return static_cast<int32_t>(std::min<std::size_t>(n, INT32_MAX));
}

// Every record of a directory chain, in chain order.
template <class F>
void each_in_chain(const rsk_chain& chain, F visit) {
  // A visitor cannot stop the walk, so the handlers below keep an `ok` flag and let the remaining
  // records pass untouched after a failure. The node is read again for `next` after the visit, so
  // a visitor must not release it.
  for (const rsk_node* n = chain.first; n != nullptr; n = n->next) visit(n->entry);
}

// The data letters: N numbers, C texts, any other letter every variable.
bool kept_by_data(const rsk_var& v, char data) {
  // Storage 42 is neither letter's match here, although rsk_pds_var_add files it under CHAR. Such
  // a variable is listed only when the data letter is something other than N or C.
  if (data == 'N') return v.storage == rsk_storage_number;
  if (data == 'C') return v.storage == rsk_storage_text;
  return true;
}

// The kind letters of GetVariablesList; a letter it does not know keeps none.
bool kept_by_kind(const rsk_var& v, char kind, char data) {
  // This test runs together with kept_by_data, and both must pass. The data letters A and F carry
  // an extra meaning for some kinds here; kept_by_data lets them through because it filters on N
  // and C only.
  switch (kind) {
    case 'A': return true;
    case 'F': return v.kind == var_kind_riskfactor && v.type_code != var_type_curve;
    case 'O': return v.kind == var_kind_output;
    // For reference variables the data letter narrows the type: R with A gives the curves, R with
    // F the scalar references. R with N or C passes this switch for every type and is then cut
    // down by storage in kept_by_data.
    case 'R':
      if (v.kind != var_kind_reference || (v.select_flags & rsk_var_not_r) != 0) return false;
      if (data == 'A') return v.type_code == var_type_curve;
      if (data == 'F') return v.type_code == var_type_scalar_reference;
      return true;
    // The mark counts whatever the kind, so a variable of another kind with system_mark 1 is
    // listed under S. W below tests the kind alone and does not look at the mark.
    case 'S': return v.kind == var_kind_system || v.system_mark == 1;
    // Array-role variables are dropped only when the data letter is A; with V and N, for example,
    // a numeric array variable stays in the list.
    case 'V': return v.kind == var_kind_transaction && !(data == 'A' && v.role == var_role_array);
    case 'W': return v.kind == var_kind_system || v.kind == var_kind_transaction;
    default: return false;
  }
}

// roleFlag COMPUTED (exactly those 8 letters, in any case) keeps only the
// computed role.
bool computed_only(const char* role_flag) {
  // The length is compared first, so the loop never reads past the flag's end. "Computed" matches,
  // while "COMPUTED " with a trailing blank has 9 characters and does not.
  constexpr std::string_view computed = "COMPUTED";
  if (role_flag == nullptr || std::strlen(role_flag) != computed.size()) return false;
  for (std::size_t i = 0; i < computed.size(); ++i)
    if (std::toupper(static_cast<unsigned char>(role_flag[i])) != computed[i]) return false;
  return true;
}

// The letter GetAllVariables reads from a flag: its first character
// upper-cased, A for a null flag or one that begins with a blank.
char letter_or_all(const char* flag) {
  // Only null and a leading blank are turned into A here; an empty flag goes on to first_letter
  // like any other text.
  if (flag == nullptr || flag[0] == ' ') return 'A';
  return first_letter(flag);
}

// The type class a kind's type names are read in.
int32_t type_class_of(int32_t kind) {
  // Kind and class numbers differ, so a kind must not be passed on as a class: kind 2 reads its
  // type names in class 3 and kind 3 in class 2. Kinds without a class of their own here, 11 and
  // 12 among them, get 0.
  switch (kind) {
    case 2: return 3;
    case 3: return 2;
    case 6: return 4;
    case 1: return 1;
    case 7: return 5;
    default: return 0;
  }
}

// The analysis kinds typeCode 1 keeps: the simulations.
bool is_simulation(int32_t kind) {
  return kind == 6 || kind == 7 || kind == 8 || kind == 9 || kind == 15;
}

// A new list, inserted into the top list at its end under the name; null
// when it cannot be made or inserted (nothing is left behind).
SLIST* new_named_sublist(slist_ctx* ctx, SLIST* into, const char* name) {
  // The new list goes into the top list while still empty, and the caller fills it afterwards
  // through the returned pointer. If the insert fails, the top list has not taken it over, so it
  // is deleted here by its id.
  SLIST* list = nullptr;
  const int32_t id = host_slist_create(&list, ctx, list_size_hint);
  if (id == 0 || list == nullptr) return nullptr;
  if (lst_insert_sublist(into, id, name, length_of(name), nullptr, 0) != 0) {
    host_slist_delete_id(id, slist_with_sublists, ctx);
    return nullptr;
  }
  return list;
}

// Adds each variable of a simple chain as `keep` says; the failed inserts.
template <class Keep>
int32_t add_chain(rskcon* c, SLIST* num, SLIST* chr, SLIST* all, const rsk_link* link, Keep keep) {
  // A failed insert does not end the walk. The count is of variables, not of inserts: one that
  // fails in both ALL and NUM adds 1. Links without an item are passed over.
  int32_t failed = 0;
  for (; link != nullptr; link = link->next) {
    const auto* var = static_cast<const rsk_var*>(link->item);
    if (var != nullptr && keep(*var) && qel::riskreq::rsk_pds_var_add(c, num, chr, all, var) != 0)
      ++failed;
  }
  return failed;
}

// The required variables in their order; the failed inserts.
int32_t add_required(rskcon* c, SLIST* num, SLIST* chr, SLIST* all,
                     std::initializer_list<const rsk_var*> vars) {
  // Null entries are allowed, since rsk_pds_var_add answers 0 for them. A designated variable that
  // the connection does not have therefore drops out without counting as a failure.
  int32_t failed = 0;
  for (const rsk_var* var : vars)
    if (qel::riskreq::rsk_pds_var_add(c, num, chr, all, var) != 0) ++failed;
  return failed;
}

// The standard optional set: the instrument type's variables, else the
// position fields (role 10) other than the two designated transaction
// variables, then the instrument variables.
int32_t add_standard_optional(rskcon* c, SLIST* num, SLIST* chr, SLIST* all,
                              const rsk_instype* instype) {
  // An instrument type replaces the whole set: when one is given, neither the position fields nor
  // the instrument variables are looked at, even if the type's own chain is empty.
  auto every = [](const rsk_var&) { return true; };
  if (instype != nullptr) return add_chain(c, num, chr, all, instype->vars, every);
  constexpr int32_t kRolePosition = 10;
  // The two transaction variables are told apart by address, not by name. The builders list them
  // as required, so leaving them out here keeps them from showing up as position fields in an
  // optional-only answer.
  int32_t failed = add_chain(c, num, chr, all, c->var_chain, [c](const rsk_var& v) {
    return v.role == kRolePosition && &v != c->trans_var1 && &v != c->trans_var2;
  });
  if (c->instvar_rec != nullptr)
    failed += add_chain(c, num, chr, all, c->instvar_rec->chain, every);
  return failed;
}

}  // namespace

namespace qel::riskreq {

int32_t rsk_pds_var_add(rskcon*, SLIST* num, SLIST* chr, SLIST* all, const rsk_var* var) {
  // Every variable goes into ALL, and one whose storage is neither number nor text goes nowhere
  // else. Because a repeated name is kept once, the builders may offer the same variable as
  // required and again as optional without harm.
  if (var == nullptr) return 0;
  int32_t result = lst_insert_char_sorted(all, &var->name, nullptr, 0, nullptr, 0);
  if (var->storage == rsk_storage_number)
    result += lst_insert_char_sorted(num, &var->name, nullptr, 0, nullptr, 0);
  else if (var->storage == rsk_storage_text || var->storage == 42)
    result += lst_insert_char_sorted(chr, &var->name, nullptr, 0, nullptr, 0);
  return result;
}

int32_t rsk_pds_vars_position(rskcon* c, SLIST* num, SLIST* chr, SLIST* all,
                              const rsk_instype* instype, int32_t selection) {
  int32_t failed = 0;
  // The first transaction variable is required only when no instrument type is given; otherwise
  // its place is null, which add_required skips. It can then still appear if the type's own chain
  // holds it.
  if (selection != pds_optional_only)
    failed += add_required(c, num, chr, all,
                           {instype == nullptr ? c->trans_var1 : nullptr, c->trans_var2});
  if (selection == pds_required_only) return failed;
  return failed + add_standard_optional(c, num, chr, all, instype);
}

int32_t rsk_pds_vars_balance(rskcon* c, SLIST* num, SLIST* chr, SLIST* all, const rsk_instype*,
                             int32_t selection) {
  if (selection == pds_optional_only) return 0;  // a balance data set has no optional variables
  // Required-only and both give the same answer for this format, and the instrument type has no
  // influence on it.
  return add_required(c, num, chr, all,
                      {c->trans_var1, c->trans_var2, c->designated_6e0, c->designated_6e8,
                       c->designated_708, c->designated_710});
}

int32_t rsk_pds_vars_cashflow(rskcon* c, SLIST* num, SLIST* chr, SLIST* all,
                              const rsk_instype* instype, int32_t selection) {
  // The two selection tests are independent: optional only (-1) skips the first block, required
  // only (1) returns before the second, and both (0) runs through the two and sums their failures.
  int32_t failed = 0;
  if (selection != pds_optional_only)
    failed += add_required(
        c, num, chr, all,
        {c->trans_var1, c->trans_var2, c->designated_718, c->designated_720, c->designated_728});
  if (selection == pds_required_only) return failed;
  return failed + add_standard_optional(c, num, chr, all, instype);
}

int32_t rsk_pds_vars_general(rskcon* c, SLIST* num, SLIST* chr, SLIST* all,
                             const rsk_instype* instype, int32_t selection) {
  int32_t failed = 0;
  if (selection != pds_optional_only)
    failed += add_required(
        c, num, chr, all,
        {c->trans_var1, c->trans_var2, c->designated_6e0, c->designated_6e8, c->designated_6f0});
  if (selection == pds_required_only) return failed;
  // The chain of format4_rec is added on top of the standard set, and unlike the instrument
  // variables it is added even when an instrument type was given.
  failed += add_standard_optional(c, num, chr, all, instype);
  if (c->format4_rec != nullptr)
    failed += add_chain(c, num, chr, all, c->format4_rec->chain, [c](const rsk_var& v) {
      // Curves are left out, and so is the one variable the connection designates, recognised by
      // its address.
      return v.type_code != var_type_curve && &v != c->excluded_var;
    });
  return failed;
}

}  // namespace qel::riskreq

extern "C" {

const char* rskapi_get_variables_list(RSKAPIZYT_HANDLE* handle, const char* kindFlag,
                                      const char* dataFlag, const char* roleFlag, int32_t* length) {
  Frame frame(handle);
  if (!frame.entered()) return nullptr;
  rskcon* c = frame.connection();
  // The client's flags are read, never written: the letters are copies.
  const char kind = first_letter(kindFlag);
  const char data = first_letter(dataFlag);
  // The role filter comes on top of the kind and data letters; any roleFlag other than COMPUTED
  // leaves it off and is not an error.
  const bool computed = computed_only(roleFlag);
  SLIST* result = frame.result();
  bool ok = result != nullptr;
  if (ok)
    each_in_chain(c->objects->variables.chain, [&](void* record) {
      const auto* var = static_cast<const rsk_var*>(record);
      // Unlisted variables are dropped before the letters are looked at, so even kind A does not
      // bring them back.
      if (!ok || (var->list_flags & rsk_var_unlisted) != 0) return;
      if (!kept_by_kind(*var, kind, data) || !kept_by_data(*var, data)) return;
      if (computed && var->role != var_role_computed) return;
      const std::string_view name = view(var->name);
      // The cut at 40 characters can leave blanks at the end, which are then stripped: a
      // 45-character name whose 40th character is a blank is shown with 39. The full name goes
      // along as the second text, so nothing is lost to the caller.
      std::string_view shown = name.substr(0, kShownName);
      while (!shown.empty() && shown.back() == ' ') shown.remove_suffix(1);
      ok = host_slist_insert_char(result, shown.data() != nullptr ? shown.data() : "",
                                  static_cast<int32_t>(shown.size()), -1,
                                  name.data() != nullptr ? name.data() : "",
                                  static_cast<int32_t>(name.size())) == 0;
    });
  // One message covers both a result list that could not be made and an insert that failed part
  // way, since `ok` starts false in the first case.
  if (!ok) frame.fail("%1zError: in creating list.");
  return frame.reply(length);
}

const char* rskapi_get_all_variables(RSKAPIZYT_HANDLE* handle, const char* kindFlag,
                                     const char* dataFlag, int32_t* length) {
  Frame frame(handle);
  if (!frame.entered()) return nullptr;
  rskcon* c = frame.connection();
  // Only F and V restrict the kind here; every other letter keeps all kinds, whereas
  // GetVariablesList answers nothing for a letter it does not know.
  const char kind = letter_or_all(kindFlag);
  const char data = letter_or_all(dataFlag);
  SLIST* result = frame.result();
  if (result == nullptr) {
    frame.fail("Error: in creating list.");
    return frame.reply(length);
  }
  // Two flags are kept because the failures end differently: `ok` false still gives a reply with a
  // message, while `unmade` ends the request with a null return.
  bool ok = true;
  bool unmade = false;
  each_in_chain(c->objects->variables.chain, [&](void* record) {
    auto* var = static_cast<rsk_var*>(record);
    if (!ok || unmade) return;
    if (kind == 'F' && !(var->kind == var_kind_riskfactor && var->type_code != var_type_curve)) return;
    // V goes by the transaction bit in kind_flags, not by the kind code that kept_by_kind
    // compares, so the two requests need not select the same variables.
    if (kind == 'V' && (var->kind_flags & rsk_var_transaction) == 0) return;
    if (!kept_by_data(*var, data)) return;
    SLIST* list = nullptr;
    // Each kept variable gets a list of its own, which becomes an unnamed sublist of the result.
    const int32_t id = host_slist_create(&list, frame.lists(), list_size_hint);
    if (id == 0 || list == nullptr) {
      unmade = true;
      return;
    }
    // The sublist is filled first and joined to the result only when complete. If either step
    // fails the result does not hold it, so it is deleted by id and no half-filled variable can
    // appear in the reply.
    if (appc_var_to_list(c, var, list, c->list_ctx, 0, 0) != 0 ||
        lst_insert_sublist(result, id, nullptr, 0, nullptr, 0) != 0) {
      host_slist_delete_id(id, slist_with_sublists, frame.lists());
      ok = false;
    }
  });
  if (unmade) {
    // The journal says why; the request ends without a reply.
    msg_put(c->msg_selector, lst_msg_table, 'q', "_GET_ALL_VARIABLES_");
    return nullptr;
  }
  if (!ok) frame.fail("Error: in creating list.");
  return frame.reply(length);
}

const char* rskapi_get_analysis_list(RSKAPIZYT_HANDLE* handle, int32_t typeCode, int32_t* length) {
  Frame frame(handle);
  if (!frame.entered()) return nullptr;
  rskcon* c = frame.connection();
  SLIST* result = frame.result();
  bool ok = result != nullptr;
  if (ok)
    each_in_chain(c->objects->analyses.chain, [&](void* record) {
      auto* entry = static_cast<rsk_entry*>(record);
      if (!ok) return;  // a failed insert ends the walk
      // The kind is held by the analysis object, not by its directory entry, so the object has to
      // be fetched first. An entry whose object cannot be had is left out for typeCode 1, but is
      // still listed by name for any other code, where no object is fetched.
      if (typeCode == 1) {
        const auto* analysis = static_cast<const rsk_analysis*>(appc_entry_object(c, entry, 0));
        if (analysis == nullptr || !is_simulation(analysis->kind)) return;
      }
      const std::string_view name = view(entry->name);
      ok = host_slist_insert_char(result, name.data() != nullptr ? name.data() : "",
                                  static_cast<int32_t>(name.size()), -1, nullptr, 0) == 0;
    });
  if (!ok) frame.fail("%1zError: cannot get complete list of analysis.");
  return frame.reply(length);
}

const char* rskapi_check_reserve_variable(RSKAPIZYT_HANDLE* handle, const char* varName,
                                          int32_t* length) {
  Frame frame(handle);
  if (!frame.entered()) return nullptr;
  rskcon* c = frame.connection();
  counted_str name{};
  // A name too long to count is no reserved name.
  const bool reserved =
      counted_name(varName, name) && appa_var_reserve_check(c, c->special_vars, &name) != nullptr;
  SLIST* result = frame.result();
  // The answer is a list holding a single number: 1 for a reserved name, 0 otherwise.
  if (result != nullptr && host_slist_insert_num(result, reserved ? 1 : 0, -1, nullptr, 0) != 0)
    frame.fail("%1zThe result of the request could not be built.");
  return frame.reply(length);
}

const char* rskapi_can_rename_variable(RSKAPIZYT_HANDLE* handle, const char* varName,
                                       int32_t* length) {
  Frame frame(handle);
  if (!frame.entered()) return nullptr;
  rskcon* c = frame.connection();
  counted_str name{};
  // A name that is unknown, or a variable of a kind other than counterparty or mitigation, is
  // answered without a failure: the kernel has rename checks only for these two kinds here.
  const rsk_var* var = counted_name(varName, name) ? appa_var_find(c, &name) : nullptr;
  if (var == nullptr || (var->kind != var_kind_counterparty && var->kind != var_kind_mitigation))
    return frame.reply(length);
  // The kernel writes its reason into a message of the frame's room.
  char text[message_room] = {};
  counted_str message{static_cast<uint16_t>(message_room), 0, text};
  const int32_t rc = var->kind == var_kind_counterparty
                         ? appa_cptyvar_rename_check(c, name.text, &message, var_kind_counterparty)
                         : appa_mitvar_rename_check(c, name.text, &message, var_kind_mitigation);
  if (rc != 0) {
    // The message length is the kernel's, so it is limited to the room less one before it is used
    // as the width; a message that fills the whole room loses its last character.
    const int shown = std::min<int>(message.length, message_room - 1);
    frame.fail_as(rc, "%*s", shown, text);
  }
  return frame.reply(length);
}

const char* rskapi_valid_roletype_pair(RSKAPIZYT_HANDLE* handle, const char* varKind,
                                       const char* varRole, const char* varType, int32_t* length) {
  Frame frame(handle);
  if (!frame.entered()) return nullptr;
  rskcon* c = frame.connection();
  auto text = [](const char* t) { return t != nullptr ? t : ""; };
  // The order of these lookups matters: the role name is read within the kind, and the type name
  // within the class derived from that kind. Null names are passed as empty text of length 0.
  const int32_t kind = appa_varkind_code(c, text(varKind), length_of(varKind));
  const int32_t type_class = type_class_of(kind);
  const int32_t role = appa_varrole_code(c, kind, text(varRole), length_of(varRole));
  const int32_t type = appa_vartype_code(c, type_class, text(varType), length_of(varType));
  // The reply carries the empty list whatever the check answers.
  frame.result();
  frame.send_result_on_failure();
  if (appa_var_combination_check(c, kind, role, type) != 0)
    frame.fail("Error: variable role and type not a valid combination.");
  return frame.reply(length);
}

const char* rskapi_get_vars_in_pds(RSKAPIZYT_HANDLE* handle, const char* format,
                                   const char* requiredOptional, const char* instrumentType,
                                   int32_t* length) {
  using namespace qel::riskreq;
  Frame frame(handle);
  if (!frame.entered()) return nullptr;
  rskcon* c = frame.connection();
  SLIST* top = frame.result();
  const char* format_text = format != nullptr ? format : "";
  const int32_t format_code = appa_pdsformat_code(c, format_text, length_of(format));
  // This range check is also what keeps `format_code - 1` inside the builder table below, so a
  // further format needs both changed together.
  if (format_code < 1 || format_code > 4) {
    frame.fail("Unknown format: %*s.", length_of(format), format_text);
    return frame.reply(length);
  }
  // Null means that no instrument type was asked for. A type that was named but not found must
  // fail instead of staying null, or the builders would answer with the position fields as if none
  // had been named.
  const rsk_instype* instype = nullptr;
  if (instrumentType != nullptr && instrumentType[0] != '\0') {
    counted_str name{};
    if (counted_name(instrumentType, name))
      instype = static_cast<const rsk_instype*>(appa_instype_find(c, &name));
    if (instype == nullptr) {
      frame.fail("Cannot find instrument type %*s.", length_of(instrumentType), instrumentType);
      return frame.reply(length);
    }
  }
  // Only the first letter counts: O for optional, R for required, and anything else selects both.
  const char which = first_letter(requiredOptional);
  const int32_t selection = which == 'O'   ? pds_optional_only
                            : which == 'R' ? pds_required_only
                                           : pds_both;
  // Each list is made only if the one before it was, so testing `all` alone proves that the three
  // exist and that the top list does too.
  SLIST* num = top != nullptr ? new_named_sublist(frame.lists(), top, "NUM") : nullptr;
  SLIST* chr = num != nullptr ? new_named_sublist(frame.lists(), top, "CHAR") : nullptr;
  SLIST* all = chr != nullptr ? new_named_sublist(frame.lists(), top, "ALL") : nullptr;
  if (all == nullptr) {
    frame.fail("ERROR: Unable to construct return list.");
    return frame.reply(length);
  }
  using Builder = int32_t (*)(rskcon*, SLIST*, SLIST*, SLIST*, const rsk_instype*, int32_t);
  // The order is fixed by the format codes: code 1 takes the first entry, so code 3 reads index 2
  // and runs the cash-flow builder.
  static constexpr Builder builders[] = {rsk_pds_vars_position, rsk_pds_vars_balance,
                                         rsk_pds_vars_cashflow, rsk_pds_vars_general};
  // A name that could not go in leaves the lists short: no answer to rely on.
  if (builders[format_code - 1](c, num, chr, all, instype, selection) != 0)
    frame.fail("ERROR: Unable to construct return list.");
  return frame.reply(length);
}

}  // extern "C"
