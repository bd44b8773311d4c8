// The server component PortfolioDataSources over the component template,
// and its operations over appendage B's data-source slots. Unlike the type
// components, it adds results only when the slot answered status 0, and its
// instrument (TDATA) data sources can only be counted and listed.
#include "src/typecomps/datasources/datasources.h"

#include <string_view>

#include "src/typecomps/common/type_operations.h"

static_assert(sizeof(qel::component::Component<qel::typecomps::PortfolioDataSources>::Data) == 624);

namespace qel::typecomps {
namespace {

// The slots of each kind, by kind; TDATA has no attributes, set or delete.
constexpr CountSlot count_slots[] = {&getInstrumentDataSourceCount, &getCptyDataCount,
                                     &getMitigationDataCount};
constexpr NamesSlot names_slots[] = {&getInstrumentDataNames, &getCptyDataNames,
                                     &getMitigationDataNames};
using AttributesSlot = appb_status* (*)(appb_control*, const counted_str*, appb_data_source**);
constexpr AttributesSlot attributes_slots[] = {nullptr, &getCptyDataAttributes,
                                               &getMitigationDataAttributes};
using SetSlot = appb_status* (*)(appb_control*, appb_data_source*);
constexpr SetSlot set_slots[] = {nullptr, &setCptyDataAttributes, &setMitigationDataAttributes};
constexpr NameSlot delete_slots[] = {nullptr, &deleteCptyData, &deleteMitigationData};

bool succeeded(const appb_status* status) { return status != nullptr && status->rc == 0; }

// The variable and shown-name arrays of a set, from the VARIABLES sublists'
// VARNAME and NAME texts, each a counted text of the result pool over the
// request's text; an entry without its text, or an item that is no
// sublist, stays null. False when the pool cannot give them.
bool take_variables(call_ctx* ctx, plist* variables, appb_data_source& r) {
  const int n = variables != nullptr ? plist_count(variables) : 0;
  r.variables_count = n;
  if (n <= 0) return true;
  const int64_t bytes = n * int64_t{sizeof(counted_str*)};
  r.variables = static_cast<counted_str**>(result_alloc(ctx, bytes));
  r.columns = static_cast<counted_str**>(result_alloc(ctx, bytes));
  if (r.variables == nullptr || r.columns == nullptr) return false;
  auto entry = [&](plist* sublist, const char* key, counted_str** out) {
    const char* text = request_text(sublist, key);
    if (text == nullptr) return true;
    auto* cs = static_cast<counted_str*>(result_alloc(ctx, sizeof(counted_str)));
    if (cs == nullptr) return false;
    comp_name_descriptor(text, 1, cs);
    *out = cs;
    return true;
  };
  for (int i = 0; i < n; ++i) {
    const plist_item* item = plist_item_at(variables, i);
    if (item == nullptr || item->type != plist_type_list) continue;
    if (!entry(item->value.list, "VARNAME", &r.variables[i]) ||
        !entry(item->value.list, "NAME", &r.columns[i]))
      return false;
  }
  return true;
}

}  // namespace

int32_t pds_type_code(const char* type) {
  const std::string_view t = type != nullptr ? type : "";
  if (t.starts_with("MITIGATION")) return pds_kind_mdata;
  if (t.starts_with("COUNTERPARTY")) return pds_kind_cdata;
  return pds_kind_tdata;
}

void data_source_record_to_slist(Result& result, const appb_data_source* r, plist* into) {
  static constexpr const char* objtypes[] = {"TDATA", "CDATA", "MDATA"};
  if (r->kind >= 0 && r->kind <= 2) result.text(into, "OBJTYPE", objtypes[r->kind]);
  result.counted(into, "NAME", r->name);
  plist* properties = result.sublist(into, "PROPERTIES");
  result.counted(properties, "DESC", r->desc);
  result.number(properties, "MODIFIED", r->modified);
  result.text(into, "INHTYPE", inhtype_name(r->inhtype));
  add_environment(result, into, *r);
  if (r->classname != nullptr) result.counted(into, "CLASSNAME", r->classname);
  if (r->location != nullptr) result.counted(into, "LOCATION", r->location);
  result.counted(into, "MEMNAME", r->memname);
  if (r->dataset != nullptr) result.counted(into, "DATASET", r->dataset);
  if (r->variables_count > 0) {
    plist* variables = result.sublist(into, "VARIABLES");
    for (int32_t i = 0; i < r->variables_count; ++i) {
      plist* one = result.sublist(variables, nullptr);
      result.counted(one, "VARNAME", r->variables != nullptr ? r->variables[i] : nullptr);
      result.counted(one, "NAME", r->columns != nullptr ? r->columns[i] : nullptr);
    }
  }
}

// The count as one unnamed number, only when the slot answered status 0.
const char* portfolio_data_sources_count(call_ctx* ctx, const char*, const char* type,
                                         int32_t* length) {
  int32_t count = 0;
  appb_status* status = count_slots[pds_type_code(type)](control_of(ctx), &count);
  if (!succeeded(status)) return reply_after_call(ctx, nullptr, status, length);
  Result result(ctx);
  result.number(result.list(), nullptr, count);
  return reply_after_call(ctx, &result, status, length);
}

// The names of the range as unnamed texts, only when the slot answered
// status 0; the result list even when empty.
const char* portfolio_data_sources_names(call_ctx* ctx, const char*, const char* type,
                                         const char* inputXML, int32_t* length) {
  return names_types(ctx, inputXML, names_slots[pds_type_code(type)], length, true);
}

const char* portfolio_data_sources_attributes(call_ctx* ctx, const char*, const char* type,
                                              const char* name, int32_t* length) {
  const int32_t kind = pds_type_code(type);
  Texts texts(ctx, 1);
  counted_str descriptor;
  if (!texts.take("The name", name, &descriptor)) return texts.refusal(length);
  Result result(ctx);
  if (descriptor.text == nullptr || descriptor.length == 0 || attributes_slots[kind] == nullptr)
    return reply_without_call(ctx, &result, length);
  appb_data_source* record = nullptr;
  appb_status* status = attributes_slots[kind](control_of(ctx), &descriptor, &record);
  if (succeeded(status) && record != nullptr)
    data_source_record_to_slist(result, record, result.list());
  return reply_after_call(ctx, &result, status, length);
}

// NAME (absent: empty), DESC, LOCATION (absent: MEMNAME stands in),
// CLASSNAME and VARIABLES; the reply is the status alone. DATASET and
// MEMNAME go no further: the set slots take neither. TDATA reads the
// request and changes nothing.
const char* portfolio_data_sources_set(call_ctx* ctx, const char*, const char* type,
                                       const char* inputXML, int32_t* length) {
  const Request request = read_request(ctx, inputXML);
  if (request.state == Request::absent) return reply_empty(length);
  if (const char* refused = nullptr; unreadable(ctx, request, &refused, length)) return refused;
  plist* l = request.list;
  const int32_t kind = pds_type_code(type);
  appb_data_source record;
  if (kind == pds_kind_mdata)
    appb_init_mitigation_data_attributes(&record);
  else
    appb_init_cpty_data_attributes(&record);

  const char* name = request_text(l, "NAME");
  const char* location = request_text(l, "LOCATION");
  if (location == nullptr) location = request_text(l, "MEMNAME");
  plist* variables = request_list(l, "VARIABLES");
  Texts texts(ctx, 1);
  counted_str name_cs, desc_cs, location_cs, classname_cs;
  texts.take("NAME", name != nullptr ? name : "", &name_cs);
  record.name = &name_cs;
  texts.take_optional("DESC", request_text(l, "DESC"), &desc_cs, &record.desc);
  texts.take_optional("LOCATION", location, &location_cs, &record.location);
  texts.take_optional("CLASSNAME", request_text(l, "CLASSNAME"), &classname_cs, &record.classname);
  const int n = variables != nullptr ? plist_count(variables) : 0;
  for (int i = 0; i < n && !texts.refused(); ++i)
    if (const plist_item* item = plist_item_at(variables, i);
        item != nullptr && item->type == plist_type_list)
      texts.fit("VARIABLES", item->value.list);
  if (texts.refused()) return texts.refusal(length);
  if (!take_variables(ctx, variables, record))
    return reply_status(ctx, status_no_memory, message_no_memory, length);

  if (set_slots[kind] == nullptr) return reply_without_call(ctx, nullptr, length);
  appb_status* status = set_slots[kind](control_of(ctx), &record);
  return reply_after_call(ctx, nullptr, status, length);
}

const char* portfolio_data_sources_delete(call_ctx* ctx, const char*, const char* type,
                                          const char* name, int32_t* length) {
  const int32_t kind = pds_type_code(type);
  Texts texts(ctx, 1);
  counted_str descriptor;
  if (!texts.take("The name", name, &descriptor)) return texts.refusal(length);
  if (delete_slots[kind] == nullptr) return reply_without_call(ctx, nullptr, length);
  appb_status* status = delete_slots[kind](control_of(ctx), &descriptor);
  return reply_after_call(ctx, nullptr, status, length);
}

}  // namespace qel::typecomps

QEL_SUB_COMPONENT_ENTRY(PortfolioDataSources)
