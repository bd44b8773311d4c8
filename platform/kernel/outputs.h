// The outputs of runs and what a client draws from them: the directory an
// output's path names (A134), a libref for it (C64), its definition with the
// DATASET and MDDB sublists (C63, the output kind's to-list), and the report
// macros made over it (C85).
//
// An output's path is a directory in host form ("C:\..."); an output has a
// directory when that path names an existing one. The libref at +0x168 is
// the one its definition recorded while that libref is still assigned to
// the directory, else the libref already assigned to the directory, else a
// new one.
#pragma once

#include <cstdint>

#include "abi/counted_str.h"
#include "abi/kernel_records.h"

namespace qel::kernel {

// The slots, each behind the kernel's slot wrapper.
int32_t slot_output_dir_find(rskcon* c, void* output, rsk_env* env,
                             counted_str* directory);              // A134
int32_t slot_output_libname_assign(rskcon* c, rsk_entry* output);  // C64
int32_t slot_output_to_list(rskcon* c, void* output, SLIST* list, slist_ctx* ctx, int32_t zero1,
                            int32_t zero2);                  // C63
int32_t slot_report_macros_create(rskcon* c, void* output);  // C85

}  // namespace qel::kernel
