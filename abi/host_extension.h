// Host extension modules: what module code gets back from word 9 of the
// system-services object (load an extension by its UTF-16 name). Every
// extension object is a record whose word k is its operation k, taking the
// object itself first; word 2 releases the object. The other words are the
// extension's own (the XML parser extension's are in abi/vxexml.h).
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

struct host_sys_obj;

// The words every extension object shares.
struct host_extension {
  void* reserved0;
  void* reserved1;
  void (*release)(host_extension* self);
};
static_assert(offsetof(host_extension, release) == 2 * 8);

// Word 9 of the system-services object: (host_sys, UTF-16 name, length in
// characters (negative: the name is NUL terminated), host status object or
// null) -> a new extension object, or null when no extension has that name or
// it cannot be loaded. Names are compared without regard to case. The status
// object is not written to.
using host_extension_load_fn = host_extension* (*)(host_sys_obj* sys, const char16_t* name,
                                                   int64_t length, void* status);

}  // extern "C"
