// Module qelmated: the symmetric-matrix routines. The host calls the entry
// with (flag, entry arguments); it registers the three routines.
#include "src/routines/mated/mated_routines.h"
#include "src/runtime/module_entry.h"

QEL_DEFINE_MODULE(qelmated, qelmated_entry)

extern "C" int32_t qelmated_entry(void* flag, void* entry_args, void*, void*) {
  return qelmated_register(static_cast<int32_t>(reinterpret_cast<intptr_t>(flag)), entry_args);
}
