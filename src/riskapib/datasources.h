// Portfolio data sources: counterparty data sources (slots 26 to 31),
// mitigation data sources (slots 32 to 37) and the transaction data (slots
// 38 and 39, counted and listed only).
#pragma once

#include <cstdint>

#include "abi/appendage_b_records.h"

namespace qel::appb {

// Slots 29 and 35: a caller's record cleared.
void init_data_attributes(appb_data_source* record);

appb_status* cpty_data_count(appb_control* control, int32_t* count);
appb_status* cpty_data_names(appb_control* control, int32_t start, int32_t end,
                             counted_str*** names, int32_t* count);
appb_status* cpty_data_attributes(appb_control* control, const counted_str* name,
                                  appb_data_source** out);
appb_status* delete_cpty_data(appb_control* control, const counted_str* name);
appb_status* set_cpty_data_attributes(appb_control* control, appb_data_source* record);

appb_status* mitigation_data_count(appb_control* control, int32_t* count);
appb_status* mitigation_data_names(appb_control* control, int32_t start, int32_t end,
                                   counted_str*** names, int32_t* count);
appb_status* mitigation_data_attributes(appb_control* control, const counted_str* name,
                                        appb_data_source** out);
appb_status* delete_mitigation_data(appb_control* control, const counted_str* name);
appb_status* set_mitigation_data_attributes(appb_control* control, appb_data_source* record);

appb_status* instrument_data_count(appb_control* control, int32_t* count);
appb_status* instrument_data_names(appb_control* control, int32_t start, int32_t end,
                                   counted_str*** names, int32_t* count);

}  // namespace qel::appb
