// The server component InstrumentTypes over the component template, and
// its operations over appendage B's instrument-type slots.
#include "src/typecomps/instrument/instrument.h"

#include <cmath>
#include <string_view>

#include "src/riskreq/rskapi_options.h"
#include "src/typecomps/common/type_operations.h"

static_assert(sizeof(qel::component::Component<qel::typecomps::InstrumentTypes>::Data) == 624);

namespace qel::typecomps {
namespace {

const char* valrecord_word(uint8_t valrecord) {
  switch (valrecord) {
    case appb_valrecord_cash_flows:
      return "CASHFLOWS";
    case appb_valrecord_quadratic:
      return "QUADRATIC";
    default:
      return "NONE";
  }
}

uint8_t valrecord_code(const char* text) {
  const std::string_view t = text != nullptr ? text : "";
  if (t.starts_with("CASHFLOWS")) return appb_valrecord_cash_flows;
  if (t.starts_with("QUADRATIC")) return appb_valrecord_quadratic;
  return appb_valrecord_none;
}

// ALIAS of a set: a number cut toward zero and held to 32 bits; missing, the
// missing value or another kind of item keeps 0.
int32_t alias_of(plist* request) {
  const plist_item* item = plist_find(request, "ALIAS");
  if (item == nullptr || item->type != plist_type_num || std::isnan(item->value.num)) return 0;
  return riskreq::switch_value(item->value.num);
}

// The numeric and character defaults of a set: every number and every text
// of the list under its item's name, in order; other items are skipped.
// Texts are copied into the result pool. False when the pool cannot give
// the arrays or a copy.
bool take_defaults(call_ctx* ctx, plist* defaults, appb_instrument_type& r) {
  const int n = defaults != nullptr ? plist_count(defaults) : 0;
  for (int i = 0; i < n; ++i) {
    const plist_item* item = plist_item_at(defaults, i);
    if (item == nullptr) continue;
    r.num_count += item->type == plist_type_num ? 1 : 0;
    r.char_count += item->type == plist_type_str ? 1 : 0;
  }
  auto pointers = [&](int32_t count) { return result_alloc(ctx, count * int64_t{sizeof(void*)}); };
  if (r.num_count > 0) {
    r.num_names = static_cast<counted_str**>(pointers(r.num_count));
    r.num_values = static_cast<double**>(pointers(r.num_count));
    if (r.num_names == nullptr || r.num_values == nullptr) return false;
  }
  if (r.char_count > 0) {
    r.char_names = static_cast<counted_str**>(pointers(r.char_count));
    r.char_values = static_cast<counted_str**>(pointers(r.char_count));
    if (r.char_names == nullptr || r.char_values == nullptr) return false;
  }
  int32_t nums = 0, chars = 0;
  for (int i = 0; i < n; ++i) {
    plist_item* item = plist_item_at(defaults, i);
    if (item == nullptr) continue;
    if (item->type == plist_type_num) {
      r.num_names[nums] = &item->name;
      r.num_values[nums++] = &item->value.num;
    } else if (item->type == plist_type_str) {
      // A text given as missing is the empty text.
      const char* text = item->value.str != nullptr ? item->value.str : "";
      counted_str* value = counted_str_dup(text, ctx->result_pool);
      if (value == nullptr || value->text == nullptr) return false;
      r.char_names[chars] = &item->name;
      r.char_values[chars++] = value;
    }
  }
  return true;
}

}  // namespace

const char* instrument_types_count(call_ctx* ctx, const char*, int32_t* length) {
  return count_types(ctx, &getInstrumentTypeCount, length);
}

const char* instrument_types_names(call_ctx* ctx, const char*, const char* inputXML,
                                   int32_t* length) {
  return names_types(ctx, inputXML, &getInstrumentTypeNames, length);
}

const char* instrument_types_delete(call_ctx* ctx, const char*, const char* name,
                                    int32_t* length) {
  return delete_type(ctx, name, &deleteInstrumentType, length);
}

// OBJTYPE "TRANSACTION_TYPE" and the head of every type, VALRECORD as a
// word, ACTIONS (INPUT and PRICE, each only when it has a name), VARIABLES
// when there are any, DEFAULTS numbers first then texts, and ALIAS last.
const char* instrument_types_attributes(call_ctx* ctx, const char*, const char* name,
                                        int32_t* length) {
  return attributes_of(
      ctx, name, &getInstrumentTypeAttributes,
      [](Result& result, plist* l, const appb_instrument_type& r) {
        add_type_head(result, l, "TRANSACTION_TYPE", r);
        result.text(l, "VALRECORD", valrecord_word(r.valrecord));
        const bool has_price = r.price != nullptr && r.price->length > 0;
        if (r.input_count > 0 || has_price) {
          plist* actions = result.sublist(l, "ACTIONS");
          if (r.input_count > 0)
            result.counted_array(result.sublist(actions, "INPUT"), r.input, r.input_count);
          if (has_price) result.counted(result.sublist(actions, "PRICE"), nullptr, r.price);
        }
        if (r.variables_count > 0)
          result.counted_array(result.sublist(l, "VARIABLES"), r.variables, r.variables_count);
        if (r.num_count > 0 || r.char_count > 0) {
          plist* defaults = result.sublist(l, "DEFAULTS");
          for (int32_t i = 0; i < r.num_count; ++i)
            result.number_named(defaults, r.num_names[i],
                                r.num_values[i] != nullptr ? *r.num_values[i] : std::nan(""));
          for (int32_t i = 0; i < r.char_count; ++i)
            result.counted_named(defaults, r.char_names[i], r.char_values[i]);
        }
        result.number(l, "ALIAS", r.alias);
      },
      length);
}

appb_status* instrument_types_build_record(call_ctx* ctx, const char*, const char* name,
                                           const char* super, const char* desc,
                                           const char* valrecord, plist* variables, plist* input,
                                           plist* price, plist* defaults, int32_t alias,
                                           Texts& texts) {
  appb_instrument_type record{};
  counted_str name_cs, super_cs, desc_cs, price_cs;
  texts.take("NAME", name != nullptr ? name : "", &name_cs);
  texts.take("SUPER", super, &super_cs);
  texts.take("DESC", desc, &desc_cs);
  texts.take_optional("PRICE", request_first_text(price), &price_cs, &record.price);
  texts.fit("VARIABLES", variables);
  texts.fit("INPUT", input);
  // The copies of the character defaults count their size as length + 2.
  texts.fit("DEFAULTS", defaults, 2);
  if (texts.refused()) return nullptr;
  record.name = &name_cs;
  record.super = &super_cs;
  record.desc = &desc_cs;
  record.valrecord = valrecord_code(valrecord);
  record.alias = alias;
  if (!counted_array_of(ctx, variables, &record.variables, &record.variables_count) ||
      !counted_array_of(ctx, input, &record.input, &record.input_count) ||
      !take_defaults(ctx, defaults, record))
    return nullptr;
  return setInstrumentTypeAttributes(control_of(ctx), &record);
}

// NAME, SUPER and DESC (absent: empty), VALRECORD, VARIABLES, ACTIONS with
// PRICE and INPUT, DEFAULTS and ALIAS; the reply is the status alone. A
// record that could not be built answers out of memory.
const char* instrument_types_set(call_ctx* ctx, const char* env_identifier, const char* inputXML,
                                 int32_t* length) {
  const Request request = read_request(ctx, inputXML);
  if (request.state == Request::absent) return reply_empty(length);
  if (const char* refused = nullptr; unreadable(ctx, request, &refused, length)) return refused;
  plist* l = request.list;
  plist* actions = request_list(l, "ACTIONS");
  const char* super = request_text(l, "SUPER");
  const char* desc = request_text(l, "DESC");
  Texts texts(ctx, 1);
  appb_status* status = instrument_types_build_record(
      ctx, env_identifier, request_text(l, "NAME"), super != nullptr ? super : "",
      desc != nullptr ? desc : "", request_text(l, "VALRECORD"), request_list(l, "VARIABLES"),
      request_list(actions, "INPUT"), request_list(actions, "PRICE"), request_list(l, "DEFAULTS"),
      alias_of(l), texts);
  if (texts.refused()) return texts.refusal(length);
  return reply_after_call(ctx, nullptr, status, length);
}

}  // namespace qel::typecomps

QEL_SUB_COMPONENT_ENTRY(InstrumentTypes)
