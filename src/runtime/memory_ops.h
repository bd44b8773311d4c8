// Plain memory routines over bytes and 16-bit units, with unsigned 64-bit
// counts. Only mem_dup allocates.
#pragma once

#include <cstdint>

#include "abi/host_object.h"

extern "C" {

int mem_all_byte(int value, const void* data, uint64_t count);    // 1 for count 0
int mem_all_short(int value, const void* data, uint64_t count);   // over 16-bit units
void mem_fill_byte(void* buffer, int value, uint64_t count);
void mem_fill_short(void* buffer, int value, uint64_t count);
int mem_cmp_byte(const void* a, const void* b, uint64_t count);   // -1, 0 or 1, unsigned
int mem_cmp_short(const void* a, const void* b, uint64_t count);

// Copies front to back; overlapping areas propagate as a forward copy does.
void mem_copy_fwd(const void* source, void* destination, uint64_t count);

// Copies correctly whatever the overlap.
void mem_move(const void* source, void* destination, uint64_t count);

// A copy of count bytes from the pool (operation 3: pool, count, 0); null when
// the source or the pool is null or the allocation fails.
void* mem_dup(const void* source, uint64_t count, host_pool* pool);

int64_t mem_find_byte(const void* data, uint64_t count, int value);       // -1 if none
int64_t mem_find_not_byte(const void* data, uint64_t count, int value);   // -1 if none
int64_t mem_find_not_short(const void* data, uint64_t count, int value);  // -1 if none

// 1 when any 8-byte value has its top 16 bits equal to 0xFFFF.
int mem_any_top_ffff(const uint64_t* values, uint64_t count);

// Always status_function_unavailable (0x803fc004).
uint32_t status_fixed_code(void);

}  // extern "C"
