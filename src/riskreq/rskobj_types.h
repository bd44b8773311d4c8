// Object types by id and name, and the conversions between a transaction-data
// (TDATA) object of the kernel and the host list requests exchange it as:
// OBJTYPE "TDATA", NAME, FORMAT (the format's object-type name), CLASSNAME,
// MEMNAME, MEMNAME_LIBKEY (the key of the member's library, else missing) and
// VARIABLES (one unnamed sublist per mapping, NAME and VARNAME).
#pragma once

#include <cstdint>

#include "abi/host_list.h"
#include "abi/kernel_records.h"

extern "C" {

// The long name of the object type of that id ("*unknown*" when the table
// has none) through `name`; answers its length.
int16_t objtype_name(rskcon* c, int32_t id, const char** name);
// The id of the first object type whose long name equals the name
// (blank-padded, case counts); 1 when none does.
int32_t objtype_id(rskcon* c, const char* name, int32_t length);

// Writes the object into the list; the caller's name goes into the messages
// of failed insertions (null: none). The entry, when given, names the
// environment whose library key is asked. 0 written, 1 failed.
int32_t tdata_to_slist(rskcon* c, const rsk_tdata* tdata, SLIST* list, slist_ctx* ctx,
                       const char* caller, int32_t caller_length, const rsk_entry* entry);
// Creates the object a list describes, with its mappings; the entry through
// `out` when given. A mapping the kernel refuses is journalled and the walk
// goes on: the answer is the last mapping's (0 without mappings), or nonzero
// when the object cannot be made.
int32_t tdata_from_slist(rskcon* c, SLIST* list, slist_ctx* ctx, const char* caller,
                         int32_t caller_length, rsk_entry** out, int32_t value);

}  // extern "C"
