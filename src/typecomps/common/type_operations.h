// The operations of the type components over appendage B's type slots:
// Count, Names and Delete, which counterparty, mitigation and instrument
// types run alike over their own slots, and Attributes and Set of
// counterparty and mitigation types, one template over a family that names
// their record, slots, object type and action word, as appendage B's side
// of them is.
#pragma once

#include <cstdint>

#include "abi/appendage_b_records.h"
#include "src/runtime/call_ctx.h"
#include "src/runtime/host_services.h"
#include "src/runtime/status_reply.h"
#include "src/typecomps/common/operation.h"

namespace qel::typecomps {

using CountSlot = appb_status* (*)(appb_control*, int32_t*);
using NamesSlot = appb_status* (*)(appb_control*, int32_t, int32_t, counted_str***, int32_t*);
using NameSlot = appb_status* (*)(appb_control*, const counted_str*);

inline appb_control* control_of(call_ctx* ctx) {
  return static_cast<appb_control*>(ctx->appb_control);
}

// The count as one unnamed number, whatever the status says (a failed call
// adds 0), and the status.
const char* count_types(call_ctx* ctx, CountSlot slot, int32_t* length);
// The names of the range START to END of the request as unnamed texts, and
// the status; with `only_on_success` (PortfolioDataSources) the names only
// when the status is 0.
const char* names_types(call_ctx* ctx, const char* inputXML, NamesSlot slot, int32_t* length,
                        bool only_on_success = false);
// The status of the delete of the named type alone.
const char* delete_type(call_ctx* ctx, const char* name, NameSlot slot, int32_t* length);

// The request's START and END: comp_names_range over what the request
// holds, or the defaults (0 and -1) without one. False, with the reply
// through `reply`, when the request is no list XML or could not be read.
bool read_range(call_ctx* ctx, const char* inputXML, int32_t* start, int32_t* end,
                const char** reply, int32_t* length);

// The environment of a record, each text only when the record holds one.
template <class Record>
void add_environment(Result& result, plist* into, const Record& r) {
  if (r.envname != nullptr) result.counted(into, "ENVNAME", r.envname);
  if (r.envpath != nullptr) result.counted(into, "ENVPATH", r.envpath);
  if (r.envdesc != nullptr) result.counted(into, "ENVDESC", r.envdesc);
  if (r.envlib != nullptr) result.counted(into, "ENVLIB", r.envlib);
}

// What the attributes of every kind of type begin with: OBJTYPE, NAME,
// SUPER, DESC (added even when empty), MODIFIED, INHTYPE as a word and the
// environment.
template <class Record>
void add_type_head(Result& result, plist* into, const char* objtype, const Record& r) {
  result.text(into, "OBJTYPE", objtype);
  result.counted(into, "NAME", r.name);
  result.counted(into, "SUPER", r.super);
  result.counted(into, "DESC", r.desc);
  result.number(into, "MODIFIED", r.modified);
  result.text(into, "INHTYPE", inhtype_name(r.inhtype));
  add_environment(result, into, r);
}

// The Attributes of a type of any kind: the named type's record from the
// slot, handed to `fill` with the result when one came back (the record
// decides, not the status), and the reply. An empty name calls nothing and
// answers an empty result without status.
template <class Record, class Fill>
const char* attributes_of(call_ctx* ctx, const char* name,
                          appb_status* (*slot)(appb_control*, const counted_str*, Record**),
                          Fill fill, int32_t* length) {
  Texts texts(ctx, 0);
  counted_str descriptor;
  if (!texts.take("The name", name, &descriptor)) return texts.refusal(length);
  Result result(ctx);
  if (descriptor.text == nullptr || descriptor.length == 0)
    return reply_without_call(ctx, &result, length);
  Record* r = nullptr;
  appb_status* status = slot(control_of(ctx), &descriptor, &r);
  if (r != nullptr) fill(result, result.list(), *r);
  return reply_after_call(ctx, &result, status, length);
}

// Attributes of a counterparty or mitigation type: the head of every type,
// the scoring model (counterparty types), ACTIONS with the action only when
// it is set, VARIABLES only when there are any.
template <class F>
const char* type_attributes(call_ctx* ctx, const char* name, int32_t* length) {
  return attributes_of(
      ctx, name, F::attributes,
      [](Result& result, plist* l, typename F::Record& r) {
        add_type_head(result, l, F::objtype, r);
        if constexpr (F::has_model) result.counted(l, "WEV_MODEL", r.wev_model);
        if (const counted_str* action = F::action(r); action != nullptr) {
          plist* actions = result.sublist(l, "ACTIONS");
          result.counted(result.sublist(actions, F::action_word), nullptr, action);
        }
        if (r.variables_count > 0)
          result.counted_array(result.sublist(l, "VARIABLES"), r.variables, r.variables_count);
      },
      length);
}

// The texts of a sublist's items as the array appendage B reads, made in
// the call's result pool: text items give their text, other items an empty
// entry. False when the array could not be made; none for an empty list.
bool counted_array_of(call_ctx* ctx, plist* list, counted_str*** array, int32_t* count);

// Set of a counterparty or mitigation type: NAME, SUPER, DESC, the action
// (the first item of ACTIONS' action list), the scoring model (counterparty
// types) and VARIABLES, each only when the request has it with its kind;
// the reply is the status alone. A request that is absent answers the empty
// text.
template <class F>
const char* type_set(call_ctx* ctx, const char* inputXML, int32_t* length) {
  typename F::Record record;
  F::clear(&record);
  const Request request = read_request(ctx, inputXML);
  if (request.state == Request::absent) return reply_empty(length);
  if (const char* refused = nullptr; unreadable(ctx, request, &refused, length)) return refused;
  plist* l = request.list;

  plist* actions = request_list(request_list(l, "ACTIONS"), F::action_word);
  const char* action = request_first_text(actions);
  if constexpr (F::empty_action_for_other_items)
    if (action == nullptr && actions != nullptr && plist_count(actions) > 0) action = "";
  plist* variables = request_list(l, "VARIABLES");

  Texts texts(ctx, 1);
  counted_str name, super, desc, action_cs, model;
  texts.take_optional("NAME", request_text(l, "NAME"), &name, &record.name);
  texts.take_optional("SUPER", request_text(l, "SUPER"), &super, &record.super);
  texts.take_optional("DESC", request_text(l, "DESC"), &desc, &record.desc);
  texts.take_optional(F::action_word, action, &action_cs, &F::action(record));
  if constexpr (F::has_model)
    texts.take_optional("WEV_MODEL", request_text(l, "WEV_MODEL"), &model, &record.wev_model);
  texts.fit("VARIABLES", variables);
  if (texts.refused()) return texts.refusal(length);
  if (!counted_array_of(ctx, variables, &record.variables, &record.variables_count))
    return reply_status(ctx, status_no_memory, message_no_memory, length);

  appb_status* status = F::set(control_of(ctx), &record);
  return reply_after_call(ctx, nullptr, status, length);
}

}  // namespace qel::typecomps
