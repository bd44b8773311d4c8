// The server component CounterpartyTypes over the component template.
#include "src/typecomps/counterparty/counterparty.h"

#include "src/typecomps/common/type_operations.h"

static_assert(sizeof(qel::component::Component<qel::typecomps::CounterpartyTypes>::Data) == 672);

// The six trace texts of its first method, as long as a client's log reader
// expects them.
using CountTexts = qel::component::MethodTexts<qel::typecomps::CounterpartyTypes, 0>;
static_assert(CountTexts::call_detailed.size() == 69 && CountTexts::call_short.size() == 68 &&
              CountTexts::early_return.size() == 81 && CountTexts::return_detailed.size() == 73 &&
              CountTexts::return_short.size() == 72 && CountTexts::return_error.size() == 84);

namespace qel::typecomps {
namespace {

// The counterparty family of appendage B's types: the SCORE action and the
// scoring model.
struct CounterpartyFamily {
  using Record = appb_counterparty_type;
  static constexpr const char* objtype = "COUNTERPARTY";
  static constexpr const char* action_word = "SCORE";
  static constexpr bool has_model = true;
  // A SCORE list whose first item is not a text sets no SCORE.
  static constexpr bool empty_action_for_other_items = false;
  static counted_str*& action(Record& r) { return r.score; }
  static constexpr auto clear = &appb_init_counterparty_type_attributes;
  static constexpr auto attributes = &getCounterpartyTypeAttributes;
  static constexpr auto set = &setCounterpartyTypeAttributes;
};

}  // namespace

const char* counterparty_types_count(call_ctx* ctx, const char*, int32_t* length) {
  return count_types(ctx, &getCounterpartyTypeCount, length);
}

const char* counterparty_types_names(call_ctx* ctx, const char*, const char* inputXML,
                                     int32_t* length) {
  return names_types(ctx, inputXML, &getCounterpartyTypeNames, length);
}

const char* counterparty_types_attributes(call_ctx* ctx, const char*, const char* name,
                                          int32_t* length) {
  return type_attributes<CounterpartyFamily>(ctx, name, length);
}

const char* counterparty_types_set(call_ctx* ctx, const char*, const char* inputXML,
                                   int32_t* length) {
  return type_set<CounterpartyFamily>(ctx, inputXML, length);
}

const char* counterparty_types_delete(call_ctx* ctx, const char*, const char* name,
                                      int32_t* length) {
  return delete_type(ctx, name, &deleteCounterpartyType, length);
}

}  // namespace qel::typecomps

QEL_SUB_COMPONENT_ENTRY(CounterpartyTypes)
