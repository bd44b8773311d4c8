// The kernel's name lists and name fields: the small records the runs and
// the transaction files are handed names in.
//
// A name list is {head, tail}, empty as {0, 0}; its nodes (`rsk_name_node`)
// and their texts are the connection's blocks, freed by A110. A name field
// (`rsk_name_field`) holds a name of up to 24 bytes inline and points at the
// connection's interned copy of a longer one.
#pragma once

#include <cstdint>

#include "abi/kernel_records.h"

namespace qel::kernel {

// A109: appends a copy of the name to the list. 0, or nonzero (no list, a
// negative length, no memory) with the list unchanged.
int32_t namelist_add(rskcon* c, void** head, void** tail, const char* text, int32_t length);
// A110: frees every node and empties the list.
int32_t namelist_free(rskcon* c, void** head, void** tail);
// A126: sets the name field to the name. 0, or nonzero (no field, a
// negative length or one beyond a counted text, no memory) with the field
// unchanged.
int32_t name_field_set(rskcon* c, void* field, const char* text, int32_t length);

}  // namespace qel::kernel
