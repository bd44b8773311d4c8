// The reply of every request and type-component method, and the conversion
// between property lists and the host's lists. A reply is a list holding the
// number "status", the text "message" only when the status is not 0, and the
// result list as an unnamed sublist when there is one; it is built in the
// call's result pool and written as list XML into the call's output buffer,
// where it stays readable until the next request on the same control.
#pragma once

#include <cstddef>
#include <cstdint>

#include "abi/host_list.h"
#include "src/runtime/call_ctx.h"
#include "abi/counted_str.h"
#include "src/runtime/plist.h"

extern "C" {

// Status handed to the reply builder; the same shape as the head of an
// appendage-B status.
struct status_rec {
  int32_t status;
  counted_str message;  // empty unless the status is not 0 and a text is given
};
static_assert(offsetof(status_rec, message) == 8);

// Builds the status record and the reply; returns the reply text (not
// NUL-terminated) and its length, or an empty text and 0 when the reply could
// not be written.
const char* plist_status_xml(plist* result, int32_t status, const char* message, call_ctx* ctx,
                             int32_t* length);
const char* plist_reply_xml(plist* result, const status_rec* status, call_ctx* ctx,
                            int32_t* length);
void plist_add_status(plist* list, const status_rec* status);
void plist_set_status(plist* list, int32_t status, const char* message);

// One item per host-list item, appended to the target; returns the target. A
// conversion that stops part-way sets *failed to 1 (failed may be null).
plist* plist_from_slist(SLIST* host_list, plist* target, int32_t* failed);
// One host-list item per number, text and sublist item; returns the host
// list. A conversion that stops part-way logs why and sets *failed to 1.
SLIST* plist_to_slist(plist* list, SLIST* host_list, slist_ctx* ctx, int32_t* failed);

// "New", "Inherit", "Overwrite", or "*unknown*".
const char* inhtype_name(int32_t code);

}  // extern "C"
