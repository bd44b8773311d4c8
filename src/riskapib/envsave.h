// Saving the counterparty part (slot 25) and the mitigation part (slot 24) of
// the open environment into its working layer, from where the environment's
// save takes them.
#pragma once

#include "abi/appendage_b_records.h"

namespace qel::appb {

appb_status* save_counterparty_environment(appb_control* control);
appb_status* save_mitigation_environment(appb_control* control);

}  // namespace qel::appb
