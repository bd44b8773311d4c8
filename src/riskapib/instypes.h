// Instrument types (slots 6 to 11): count, names, attributes, delete, a
// cleared record and create from a record. Instrument types are objects of
// the engine's directory, found by name through appendage A.
#pragma once

#include <cstdint>

#include "abi/appendage_b_records.h"

namespace qel::appb {

appb_status* instrument_type_count(appb_control* control, int32_t* count);
appb_status* instrument_type_names(appb_control* control, int32_t start, int32_t end,
                                   counted_str*** names, int32_t* count);
appb_status* instrument_type_attributes(appb_control* control, const counted_str* name,
                                        appb_instrument_type** out);
appb_status* delete_instrument_type(appb_control* control, const counted_str* name);
appb_status* new_instrument_type_attributes(appb_control* control, appb_instrument_type** out);
appb_status* set_instrument_type_attributes(appb_control* control, appb_instrument_type* record);

}  // namespace qel::appb
