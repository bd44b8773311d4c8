// The kernel slot that takes a key out of a hash table the modules share
// with the kernel: a transaction source's name out of a part's table of
// transaction sources, before the source's data sets are filed again.
#pragma once

#include <cstdint>

namespace qel::kernel {

// A311: removes `key` (its first `length` characters) from the table by the
// table's own rule, case-blind for the parts' tables. When the table is a
// part's table of transaction sources, the name the source was filed under
// and its table of data sets (with the names filed in it) go too: they are
// copies no one else holds. 0 removed; 1 for no table, no key or a key the
// table does not hold.
int32_t hash_remove(void* table, const char* key, int32_t length);

}  // namespace qel::kernel
