// Statuses the component engine answers with besides 0. They are rows of the
// host's status table (abi/host_statuses.def), which gives their texts; they
// share the host's 0x800030xx family and follow the event and task statuses
// there.
#pragma once

#include <cstddef>
#include <cstdint>

#include "abi/host_statuses.h"

namespace qel::platform {

using ::engine_bad_block;
using ::engine_bad_context;
using ::engine_bad_journal;
using ::engine_bad_request;
using ::engine_convert_failed;
using ::engine_no_class;
using ::engine_no_host;
using ::engine_no_instance;
using ::engine_no_interface;
using ::engine_no_typelib;
using ::engine_not_an_environment;
using ::engine_request_failed;
using ::engine_request_not_supported;
using ::engine_unavailable;
using ::engine_unsupported_operation;

// What the operation words of the engine's records that it does not provide
// answer, and a record's unnamed words filled with it.
inline int32_t unsupported_op() { return engine_unsupported_operation; }
template <std::size_t N>
void fill_unsupported(void* (&words)[N]) {
  for (void*& word : words) word = reinterpret_cast<void*>(&unsupported_op);
}

}  // namespace qel::platform
