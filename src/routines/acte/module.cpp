// Module qelacte: the action editor routines. The host calls the entry with
// (flag, entry arguments); it registers the two routines.
#include "src/routines/acte/acte_editor.h"
#include "src/runtime/module_entry.h"

QEL_DEFINE_MODULE(qelacte, qelacte_entry)

extern "C" int32_t qelacte_entry(void* flag, void* entry_args, void*, void*) {
  return qelacte_register(static_cast<int32_t>(reinterpret_cast<intptr_t>(flag)), entry_args);
}
