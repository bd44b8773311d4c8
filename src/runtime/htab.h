// htab: a chained hash table in a host pool, with a fixed table of bucket
// counts, pluggable hash and compare functions and nodes cut from its own block
// allocator (mblk). Property lists index their item names with one
// (counted_str keys, case-sensitive); the connection tables use case-blind
// text keys. The records and functions are in abi/htab.h, since the platform's
// kernel works on the same tables; this header adds the bucket table.
#pragma once

#include <cstdint>

#include "abi/htab.h"
#include "src/runtime/mblk.h"

namespace qel {

// The fixed bucket counts, ascending (two of them, 2505 and 364001, are not
// prime).
inline constexpr int32_t htab_bucket_table_size = 83;
extern const int32_t htab_bucket_table[htab_bucket_table_size];

// Picks the first bucket count strictly greater than the request; a request at
// or above the last value gets the last value and the result is 1, else 0.
int htab_pick_bucket_count(int32_t requested, int32_t* bucket_count);

}  // namespace qel
