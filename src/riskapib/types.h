// Counterparty types (slots 12 to 17) and mitigation types (slots 18 to 23)
// of the open environment, in the counterparty and mitigation parts of the
// engine connection.
#pragma once

#include <cstdint>

#include "abi/appendage_b_records.h"

namespace qel::appb {

// Takes only the record, with no control and no returned status, so a caller gets no word of
// failure from it; the calls below take a control and hand back an appb_status pointer.
void init_counterparty_type_attributes(appb_counterparty_type* record);
appb_status* counterparty_type_count(appb_control* control, int32_t* count);
// The result is an array of pointers to counted strings, handed back through names; read each text
// by its length rather than up to a terminating null.
appb_status* counterparty_type_names(appb_control* control, int32_t start, int32_t end,
                                     counted_str*** names, int32_t* count);
appb_status* counterparty_type_attributes(appb_control* control, const counted_str* name,
                                          appb_counterparty_type** out);
appb_status* delete_counterparty_type(appb_control* control, const counted_str* name);
// The record is not const, unlike the name given to the delete call, so a caller should not rely
// on its being left unchanged.
appb_status* set_counterparty_type_attributes(appb_control* control,
                                              appb_counterparty_type* record);

void init_mitigation_type_attributes(appb_mitigation_type* record);
appb_status* mitigation_type_count(appb_control* control, int32_t* count);
appb_status* mitigation_type_names(appb_control* control, int32_t start, int32_t end,
                                   counted_str*** names, int32_t* count);
appb_status* mitigation_type_attributes(appb_control* control, const counted_str* name,
                                        appb_mitigation_type** out);
appb_status* delete_mitigation_type(appb_control* control, const counted_str* name);
appb_status* set_mitigation_type_attributes(appb_control* control, appb_mitigation_type* record);

}  // namespace qel::appb
