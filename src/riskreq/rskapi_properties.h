// GetProperty and the type words: an object named with its type word is
// found by its kind's finder and answered with its name, its properties and
// its environment. The list builders answer how many items they could not
// add; GetProperty fails when any did.
#pragma once

#include <cstdint>

#include "abi/counted_str.h"
#include "abi/host_list.h"
#include "abi/kernel_records.h"
#include "src/riskreq/rskapi_handle.h"

extern "C" {

// The properties of the object `name` of the kind the type word names.
const char* rskapi_get_property(RSKAPIZYT_HANDLE* handle, const char* name, const char* type,
                                int32_t* length);
// The object type code of a type word: its first 8 characters, upper-cased
// and blank-filled, looked up in the table of type words; 0, with a line in
// the host log, for a word that is not there.
int32_t rskapi_object_type_code(const char* type, int32_t length);

}  // extern "C"

namespace qel::riskreq {

// A variable's items: NAME, its properties (read from the stored definition
// the first time), and its environment's items, or those of "Special" for a
// variable without environment.
int32_t rsk_var_props_list(rskcon* c, rsk_var* var, SLIST* list, slist_ctx* lists);
// An entry's items: NAME, its properties (read from the stored definition
// the first time), its environment's items and the facts of its stored
// entry.
int32_t rsk_entry_props_list(rskcon* c, rsk_entry* entry, SLIST* list, slist_ctx* lists);
// Loads the properties of the stored definition ENV.ENTRY.TYPE (ENV the
// environment's qualified name, TYPE the code's entry type) into the block:
// 0 when they were loaded, 1 otherwise.
int32_t rsk_props_load_stored(rskcon* c, const rsk_env* env, const counted_str* entry, int32_t code,
                              rsk_props* block, slist_ctx* lists);
// REALENV (the owner's qualified name), then ENVNAME, ENVDESC, ENVPATH,
// ENVLIB of the owner, or of the current environment when the owner is the
// working one, and INHTYPE.
int32_t rsk_env_props_list(rskcon* c, const rsk_env* env, int32_t inhtype, SLIST* list);

}  // namespace qel::riskreq
