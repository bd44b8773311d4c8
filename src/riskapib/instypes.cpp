// Instrument types (slots 6 to 11) over the engine's type objects.
#include "src/riskapib/instypes.h"

#include <cctype>
#include <cstring>
#include <string_view>

#include "src/riskapib/catalogue.h"
#include "src/runtime/host_services.h"
#include "src/runtime/host_values.h"

namespace qel::appb {

namespace {

// The failure codes run in sequence. Each is reported with the length and text of the type's name;
// the refused default is the exception, giving the variable's length and text first and the type's
// after them.
constexpr uint32_t code_not_found = 0x823fc01au;
constexpr uint32_t code_inherited = 0x823fc01bu;
constexpr uint32_t code_not_created = 0x823fc01cu;
constexpr uint32_t code_default_refused = 0x823fc01du;
constexpr uint32_t code_invalid_type = 0x823fc01eu;
constexpr uint32_t code_not_stored = 0x823fc01fu;

// The kind word of a numeric default; every other word is a character one.
constexpr int32_t default_numeric = 2;

// VALRECORD values.
constexpr uint8_t valrecord_cash_flows = 1;
// In a record these two are values of one field, while the type keeps two separate flags. Any
// other value, 0 included, sets neither flag.
constexpr uint8_t valrecord_quadratic = 2;

// Count and names both take their chain from here, so they are answered from the same list. With
// no object directory yet there is no chain, and the answer is null.
const rsk_chain* instype_chain(const rskcon* c) {
  return c->objects != nullptr ? &c->objects->instypes.chain : nullptr;
}

// An array of `n` pointers in the call pool; null for none or no memory.
template <class T>
T** pointers(Op& op, int32_t n) {
  // The test comes before the cast because a negative count would turn into a huge unsigned one.
  // Callers ask only for a positive count, so that a null answer can be read as no memory.
  return n > 0 ? reinterpret_cast<T**>(call_ptrs(op.call, static_cast<uint32_t>(n))) : nullptr;
}

// A name as the engine keeps it: trailing blanks cut (empty for none).
std::string_view trimmed(const counted_str* s) {
  if (s == nullptr || s->text == nullptr) return {};
  // The view covers the counted length and points into the caller's text, so it holds no longer
  // than that text. "BOND  " with length 6 gives the four characters "BOND"; a name of blanks
  // alone gives an empty view, which the checks below treat as no name.
  std::string_view t(s->text, s->length);
  while (!t.empty() && t.back() == ' ') t.remove_suffix(1);
  return t;
}

// Compares without regard to case. Blanks count here, so both sides must have been trimmed first.
bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // The casts to unsigned char are needed because toupper is undefined for a negative char other
  // than EOF.
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::toupper(static_cast<unsigned char>(a[i])) !=
        std::toupper(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

}  // namespace

appb_status* instrument_type_count(appb_control* control, int32_t* count) {
  return chain_count(control, "getInstrumentTypeCount", count, instype_chain);
}

appb_status* instrument_type_names(appb_control* control, int32_t start, int32_t end,
                                   counted_str*** names, int32_t* count) {
  return chain_names(control, "getInstrumentTypeNames", start, end, names, count, instype_chain);
}

appb_status* instrument_type_attributes(appb_control* control, const counted_str* name,
                                        appb_instrument_type** out) {
  Op op;
  if (!begin(control, &op)) return nullptr;
  if (!valid_name(name) || out == nullptr) return invalid(op, "getInstrumentTypeAttributes");
  auto* t = static_cast<rsk_instype*>(appa_instype_find(op.conn, name));
  if (t == nullptr) {
    *out = nullptr;
    return fail(op, code_not_found, insert_length(name), insert_text(name));
  }
  // The record lies in the call's result area and is cleared first, so whatever is not filled
  // below reads as null or 0. Its strings are mostly pointers into the type object itself, so they
  // must not be used once the type is deleted.
  auto* r = reinterpret_cast<appb_instrument_type*>(op.call->result);
  std::memset(r, 0, sizeof *r);
  *out = r;
  r->name = &t->name;
  r->desc = &t->desc;
  r->super = &t->super;
  if (t->price != nullptr) r->price = &t->price->name;
  r->inhtype = t->inhtype;
  r->modified = t->modified;

  // The temporary environment stands for the open one.
  const rsk_env* env = t->env;
  if (env == op.conn->temp_env && op.conn->cur_env != nullptr) env = op.conn->cur_env;
  if (!environment_fields(op, env, &r->envname, &r->envpath, &r->envdesc, &r->envlib))
    return out_of_memory(op);

  // The array is sized by the type's own count and the walk stops at whichever ends first, the
  // list or the count. The record gets the number really filed: a count of 3 over a list of two
  // links gives 2.
  if (t->input_count > 0) {
    if ((r->input = pointers<counted_str>(op, t->input_count)) == nullptr) return out_of_memory(op);
    int32_t i = 0;
    for (rsk_link* l = t->inputs; l != nullptr && i < t->input_count; l = l->next)
      r->input[i++] = &static_cast<appb_action_rec*>(l->item)->name;
    r->input_count = i;
  }
  if (t->var_count > 0) {
    if ((r->variables = pointers<counted_str>(op, t->var_count)) == nullptr)
      return out_of_memory(op);
    int32_t i = 0;
    for (rsk_link* l = t->vars; l != nullptr && i < t->var_count; l = l->next)
      r->variables[i++] = &static_cast<rsk_var*>(l->item)->name;
    r->variables_count = i;
  }

  // Defaults: kind word 2 is the numeric group, every other word the
  // character one; counted first, then filed in list order.
  int32_t numeric = 0, character = 0;
  // The first pass only counts, so that each group's arrays can be allocated at their exact size
  // before the second pass fills them.
  for (rsk_default* d = t->defaults; d != nullptr; d = d->next)
    ++(d->kind == default_numeric ? numeric : character);
  if (numeric > 0 && ((r->num_names = pointers<counted_str>(op, numeric)) == nullptr ||
                      (r->num_values = pointers<double>(op, numeric)) == nullptr))
    return out_of_memory(op);
  if (character > 0 && ((r->char_names = pointers<counted_str>(op, character)) == nullptr ||
                        (r->char_values = pointers<counted_str>(op, character)) == nullptr))
    return out_of_memory(op);
  // The record's counts are 0 from the clearing and serve as the running indexes. Defaults of
  // kinds 2, 1, 2 end as num_count 2 and char_count 1, each group in list order.
  for (rsk_default* d = t->defaults; d != nullptr; d = d->next) {
    if (d->kind == default_numeric) {
      r->num_names[r->num_count] = &d->var;
      // The index moves on only with the second store, which keeps a name and its value at the
      // same position.
      r->num_values[r->num_count++] = &d->number;
    } else {
      r->char_names[r->char_count] = &d->var;
      r->char_values[r->char_count++] = &d->text;
    }
  }

  // The later line wins, so a type with both flags set is reported as quadratic.
  if (t->cashflows != 0) r->valrecord = valrecord_cash_flows;
  if (t->quadratic != 0) r->valrecord = valrecord_quadratic;
  r->alias = t->alias;
  return done(op);
}

appb_status* delete_instrument_type(appb_control* control, const counted_str* name) {
  Op op;
  if (!begin(control, &op)) return nullptr;
  if (!valid_name(name)) return invalid(op, "deleteInstrumentType");
  auto* t = static_cast<rsk_instype*>(appa_instype_find(op.conn, name));
  if (t == nullptr) return fail(op, code_not_found, insert_length(name), insert_text(name));
  // An inherited type is refused before anything is touched, so neither its stored entry nor the
  // object changes.
  if (t->inhtype == rsk_inh_inherited)
    return fail(op, code_inherited, insert_length(name), insert_text(name));
  // The stored entry goes from the type's own environment; the result is
  // not looked at.
  if (const rsk_env* env = t->env)
    appc_catalog_entry_delete(op.conn, env->libref, env->name, env->name_length, t->name.text,
                              t->name.length, "RISK1   ");
  // The object goes after its stored entry, because the entry's delete reads the environment and
  // the name out of it.
  appa_instype_delete(op.conn, t);
  op.conn->instypes_changed = 1;
  return done(op);
}

appb_status* new_instrument_type_attributes(appb_control* control, appb_instrument_type** out) {
  Op op;
  if (!begin(control, &op)) return nullptr;
  if (out == nullptr) return invalid(op, "appb_new_instrument_type_attributes");
  auto* r = reinterpret_cast<appb_instrument_type*>(op.call->result);
  // An all-zero record is a valid start: null arrays and zero counts are read by
  // set_instrument_type_attributes as no entries.
  std::memset(r, 0, sizeof *r);
  *out = r;
  return done(op);
}

// Works in three stages: the record is checked without changing anything, the type is created and
// filled in the temporary environment, and it is then validated and stored. A check added later
// belongs in the first stage if it can be made from the record alone.
appb_status* set_instrument_type_attributes(appb_control* control, appb_instrument_type* record) {
  Op op;
  if (!begin(control, &op)) return nullptr;
  if (record == nullptr || !valid_name(record->name))
    return invalid(op, "setInstrumentTypeAttributes");
  rskcon* c = op.conn;
  const counted_str* name = record->name;
  auto not_created = [&] {
    return fail(op, code_not_created, insert_length(name), insert_text(name));
  };

  // What the engine would refuse part-way is refused before the type is
  // made, or an existing one replaced, so that a refused set leaves the
  // types as they were: a variable the engine does not have, an action or
  // a default without a name or value, and (unless the connection skips
  // validation) a parent that is neither a type nor the type itself.
  for (int32_t i = 0; record->variables != nullptr && i < record->variables_count; ++i)
    if (record->variables[i] != nullptr && appa_var_find(c, record->variables[i]) == nullptr)
      return not_created();
  // Inputs matter only beside a pricing action. Without a price they are neither checked here nor
  // filed below, so the two conditions must stay alike.
  if (valid_name(record->price)) {
    if (trimmed(record->price).empty()) return not_created();
    for (int32_t i = 0; record->input != nullptr && i < record->input_count; ++i)
      if (record->input[i] != nullptr && trimmed(record->input[i]).empty()) return not_created();
  }
  auto refused = [&](const counted_str* var) {
    return fail(op, code_default_refused, insert_length(var), insert_text(var), insert_length(name),
                insert_text(name));
  };
  // The filing loop further down reads through num_values[i] without a test of its own, so this
  // loop must cover the same range and refuse a missing value.
  for (int32_t i = 0; record->num_names != nullptr && i < record->num_count; ++i) {
    const counted_str* var = record->num_names[i];
    if (trimmed(var).empty() || record->num_values == nullptr || record->num_values[i] == nullptr)
      return refused(var);
  }
  for (int32_t i = 0; record->char_names != nullptr && i < record->char_count; ++i) {
    const counted_str* var = record->char_names[i];
    if (trimmed(var).empty() || record->char_values == nullptr || record->char_values[i] == nullptr)
      return refused(var);
  }
  // A type may name itself as parent even when it does not exist yet. Name "Bond" with super "BOND
  // " matches after trimming and case folding, so no lookup is made.
  const std::string_view parent = trimmed(record->super);
  if (c->skip_validation == 0 && !parent.empty() && !same_name(parent, trimmed(name)) &&
      appa_instype_find(c, record->super) == nullptr)
    return fail(op, code_invalid_type, insert_length(name), insert_text(name));

  // From here on only the engine running out of room refuses; a type that
  // was not there before then goes again.
  const bool replacing = appa_instype_find(c, name) != nullptr;
  void* created = nullptr;
  // Both the return value and the pointer are tested, since the pointer is used from here on.
  if (appa_instype_create(
          c, &created, name, record->super, record->desc, record->valrecord == valrecord_cash_flows,
          record->valrecord == valrecord_quadratic, c->temp_env, record->alias, 0) != 0 ||
      created == nullptr)
    return not_created();
  auto* t = static_cast<rsk_instype*>(created);
  // Set as soon as the type exists, so it stays set even if a later step gives up.
  c->instypes_changed = 1;
  // A newly made type is deleted again; one that replaced another stays in the directory as far as
  // it had been filled. The status passed in is built before the delete runs.
  auto given_up = [&](appb_status* status) {
    if (!replacing) appa_instype_delete(c, t);
    return status;
  };

  // Arrays that are not there hold no entries.
  for (int32_t i = 0; record->variables != nullptr && i < record->variables_count; ++i)
    if (record->variables[i] != nullptr && appa_instype_add_var(c, t, record->variables[i]) != 0)
      return given_up(not_created());
  if (valid_name(record->price)) {
    // The price is filed as action kind 3 and each input as kind 2.
    if (appa_instype_add_action(c, t, 3, record->price) != 0) return given_up(not_created());
    for (int32_t i = 0; record->input != nullptr && i < record->input_count; ++i)
      if (record->input[i] != nullptr && appa_instype_add_action(c, t, 2, record->input[i]) != 0)
        return given_up(not_created());
  }
  // A valrecord of 2 gives cashflows 0 and quadratic 1, which instrument_type_attributes turns
  // back into 2.
  t->cashflows = record->valrecord == valrecord_cash_flows ? 1 : 0;
  t->quadratic = record->valrecord == valrecord_quadratic ? 1 : 0;

  for (int32_t i = 0; record->num_names != nullptr && i < record->num_count; ++i)
    if (appa_instype_set_default(c, t, record->num_names[i], *record->num_values[i], nullptr, 0,
                                 1) != 0)
      return given_up(refused(record->num_names[i]));
  for (int32_t i = 0; record->char_names != nullptr && i < record->char_count; ++i) {
    const counted_str* value = record->char_values[i];
    // A character default has no number, so the host's missing value is passed in its place, with
    // the text given by its counted length.
    if (appa_instype_set_default(c, t, record->char_names[i], runtime::host_missing(),
                                 value->text, value->length, 2) != 0)
      return given_up(refused(record->char_names[i]));
  }

  // Validation waits until variables, actions and defaults are all filed, so that it sees the
  // whole type.
  if (c->skip_validation == 0 && appa_instype_validate(c, t, 0) != 0)
    return given_up(fail(op, code_invalid_type, insert_length(name), insert_text(name)));
  t->alias = record->alias;
  // Storing comes last, so a type that failed any earlier step is never written.
  if (appc_instype_store(c, t, 0, record->alias) != 0)
    return given_up(fail(op, code_not_stored, insert_length(name), insert_text(name)));
  return done(op);
}

}  // namespace qel::appb
