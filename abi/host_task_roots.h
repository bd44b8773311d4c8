// A task's root list: the registry object, kept by the host, whose entries the
// request frame re-points while a request of another session runs.
#pragma once

#include <cstdint>

extern "C" {

// An entry of a task's root list, as the host keeps it.
struct gix_root_entry {
  gix_root_entry* next;
  uintptr_t value;  // a session root
};
static_assert(sizeof(gix_root_entry) == 16);

// The task-root list is the task's registry object of this name and kind.
inline constexpr char gix_root_list_name[] = "__GIX_ROOT";
inline constexpr int32_t gix_root_list_name_length = 10;
inline constexpr int32_t gix_root_registry_kind = 2;

}  // extern "C"
