// A recording invoke service for host_sys word 32: it copies what a COM
// method entry handed it (the call block, the frame, the argument
// descriptors, the HRESULT cell and what it held on entry) and stores the
// HRESULT a test chooses, or nothing. RecordingInvokeService puts it in the
// word for the length of a test and the host's own back after.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "abi/host_services.h"
#include "abi/zyt_component.h"
#include "abi/zyt_engine.h"
#include "src/runtime/module_entry.h"

namespace qel::test {

// What the recording service saw of its last call, copied while it ran.
inline int g_service_marker = 0;
struct ServiceCall {
  int calls = 0;
  host_sys_obj* sys = nullptr;
  uint64_t connection = 0;
  zyt_com_call_block block{};
  zyt_call_frame frame{};
  std::vector<zyt_arg_desc> args;
  int32_t* hresult = nullptr;
  int32_t hresult_on_entry = 0;
  void* reserved1 = &g_service_marker;
  void* reserved2 = &g_service_marker;
};
inline ServiceCall g_service;
inline std::optional<int32_t> g_service_stores;  // none: the service stores nothing

inline int32_t recording_service(host_sys_obj* sys, uint64_t connection, zyt_com_call_block* block,
                                 int32_t* hresult, void* reserved1, void* reserved2) {
  ServiceCall& c = g_service;
  ++c.calls;
  c.sys = sys;
  c.connection = connection;
  c.block = *block;
  if (block->frame != nullptr) {
    c.frame = *block->frame;
    if (c.frame.args != nullptr && c.frame.arg_count > 0)
      c.args.assign(c.frame.args, c.frame.args + c.frame.arg_count);
  }
  c.hresult = hresult;
  c.hresult_on_entry = *hresult;
  c.reserved1 = reserved1;
  c.reserved2 = reserved2;
  if (g_service_stores) *hresult = *g_service_stores;
  return 0x5a5a;  // what the service answers is not what the entry answers
}

// Whether every byte of `record` is zero once the named fields are cleared.
template <class T>
bool zero_but(T record, std::function<void(T&)> clear) {
  clear(record);
  const auto* bytes = reinterpret_cast<const unsigned char*>(&record);
  for (std::size_t i = 0; i < sizeof record; ++i)
    if (bytes[i] != 0) return false;
  return true;
}

// The recording service in host_sys word 32 while the object lives; it
// stores S_OK until told otherwise.
class RecordingInvokeService {
 public:
  RecordingInvokeService() {
    g_service = {};
    g_service_stores = zyt_s_ok;
    kept_ = mcn_host_sys->words[host_sys_invoke];
    mcn_host_sys->words[host_sys_invoke] = reinterpret_cast<void*>(&recording_service);
  }
  ~RecordingInvokeService() { mcn_host_sys->words[host_sys_invoke] = kept_; }
  RecordingInvokeService(const RecordingInvokeService&) = delete;
  RecordingInvokeService& operator=(const RecordingInvokeService&) = delete;

 private:
  void* kept_ = nullptr;
};

}  // namespace qel::test
