// The instance layer the type components share: each instance's logic data
// (the Risk instance's request handle and its component control), the Init
// that hands the handle over, the method adapter between a stub and an
// operation, and what the operations have in common (the Defaults answer,
// the names range, the name descriptor, the reply built before appendage B's
// status is released).
//
// An operation takes (call context, in-parameters..., length out) and
// answers its reply text (not terminated) or null. The text lives in the
// call's output buffer, or is static, and is read only until the adapter
// gives the control back.
#pragma once

#include <cstdint>

#include "abi/appendage_b_records.h"
#include "abi/counted_str.h"
#include "abi/zyt_component.h"
#include "src/riskreq/rskapi_handle.h"
#include "src/runtime/call_ctx.h"
#include "src/runtime/plist.h"

extern "C" {

// The private data of a type-component or Methods instance. A type component
// keeps the handle's control in the second word, Methods its context.
struct comp_logic_data {
  void* reserved;
  union {
    comp_control* control;
    void* context;
  };
  // The handle Init received; the instance holds it (rskapi_handle_keep)
  // until the instance ends.
  RSKAPIZYT_HANDLE* handle;
};
static_assert(sizeof(comp_logic_data) == 24);

// Makes the instance's logic data (zeroed) and hangs it on the instance: 0,
// or what raising 0x80000803 answers when there is no memory.
int32_t comp_logic_data_alloc(zyt_comp* impl, zyt_ctx* env);
// Gives the handle's hold back and frees the logic data; 0.
int32_t comp_logic_data_free(zyt_comp* impl);
// The destructor hook of Methods: its context goes first (an empty one is
// nothing to release), then what comp_logic_data_free gives back; 0.
int32_t methods_logic_data_free(zyt_comp* impl);

// Init: keeps the Risk instance's handle and its control. 0, or 1 for a null
// handle or no control (then nothing is kept).
int32_t comp_logic_init(zyt_comp* impl, zyt_ctx* env, RSKAPIZYT_HANDLE* handle);

// The Defaults operation: the bare text "DefaultS" (8 characters), whatever
// the in-parameters.
const char* comp_defaults(call_ctx* ctx, int32_t* length);

// The answer of GetWEVScoringModelNames: 0 at once, null in the result.
int32_t comp_wev_scoring_model_names(zyt_comp* impl, zyt_ctx* env, const char* env_identifier,
                                     char** retval);

// The range a Names request asks for: the numbers START and END of the
// parsed request (null: none). A missing item, a text item or a missing
// value (NaN) keeps the default, START 0 and END -1; other values are cut
// toward zero and saturate to the 32-bit range.
void comp_names_range(const plist* request, int32_t* start, int32_t* end);

// A name as appendage B takes it, pointing at the caller's text: size is the
// length plus `extra` (PortfolioDataSources counts the terminator). Null is
// no name (null text, length 0). 0, or 1 for a name too long for the 16-bit
// length, which is refused rather than cut.
int32_t comp_name_descriptor(const char* text, int32_t extra, counted_str* out);

// The reply of an operation: the result list (or null) and appendage B's
// status (or null) written as list XML into the call's output buffer, and
// only then the status released through appendage B, since the names and
// records the reply holds live in appendage B until that release. Null when
// the reply could not be written.
const char* comp_reply(call_ctx* ctx, plist* result, appb_status* status, int32_t* length);

}  // extern "C"
