// The server component MitigationTypes over the component template.
#include "src/typecomps/mitigation/mitigation.h"

#include "src/typecomps/common/type_operations.h"

static_assert(sizeof(qel::component::Component<qel::typecomps::MitigationTypes>::Data) == 624);

namespace qel::typecomps {
namespace {

// The mitigation family of appendage B's types: the MITIGATE action and no
// scoring model.
struct MitigationFamily {
  using Record = appb_mitigation_type;
  static constexpr const char* objtype = "MITIGATION";
  static constexpr const char* action_word = "MITIGATE";
  static constexpr bool has_model = false;
  // A MITIGATE list whose first item is not a text sets the empty text,
  // which appendage B takes as no action.
  static constexpr bool empty_action_for_other_items = true;
  static counted_str*& action(Record& r) { return r.mitigate; }
  static constexpr auto clear = &appb_init_mitigation_type_attributes;
  static constexpr auto attributes = &getMitigationTypeAttributes;
  static constexpr auto set = &setMitigationTypeAttributes;
};

}  // namespace

const char* mitigation_types_count(call_ctx* ctx, const char*, int32_t* length) {
  return count_types(ctx, &getMitigationTypeCount, length);
}

const char* mitigation_types_names(call_ctx* ctx, const char*, const char* inputXML,
                                   int32_t* length) {
  return names_types(ctx, inputXML, &getMitigationTypeNames, length);
}

const char* mitigation_types_attributes(call_ctx* ctx, const char*, const char* name,
                                        int32_t* length) {
  return type_attributes<MitigationFamily>(ctx, name, length);
}

const char* mitigation_types_set(call_ctx* ctx, const char*, const char* inputXML,
                                 int32_t* length) {
  return type_set<MitigationFamily>(ctx, inputXML, length);
}

const char* mitigation_types_delete(call_ctx* ctx, const char*, const char* name,
                                    int32_t* length) {
  return delete_type(ctx, name, &deleteMitigationType, length);
}

}  // namespace qel::typecomps

QEL_SUB_COMPONENT_ENTRY(MitigationTypes)
