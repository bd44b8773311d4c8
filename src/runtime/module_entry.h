// Module entry: the three module-wide values, the image-information block and
// the module descriptor. Each module instantiates the block once with
// QEL_DEFINE_MODULE(name, entry), in the file that holds mcn_main.
#pragma once

#include <cstdint>

#include "abi/host_object.h"
#include "abi/mcn_image.h"
#include "abi/mcn_modules.h"
#include "src/runtime/build_identity.h"

extern "C" {

// Written by mcn_main, read by everything else in the module.
extern host_object* mcn_host_object;
extern void* mcn_module_data;
extern host_sys_obj* mcn_host_sys;

// Keeps the host object, the data pointer and the host's system-services
// object, in that order.
void mcn_store_module_state(host_object* host, void* data);

// Single- and extended-precision math-error hook: handled, nothing reported.
int32_t mcn_matherr_handled(void* exception);

// The double-precision hook is the host's math-error service (vector 1 slot 2).
int32_t host_rtl_matherr(void* exception);

}  // extern "C"

namespace qel {

// Copies a text into a fixed field, the rest of the field filled with `fill`.
template <unsigned N>
struct fixed_text {
  char bytes[N];
  constexpr fixed_text(const char* text, char fill) : bytes{} {
    unsigned i = 0;
    for (; text[i] != '\0' && i < N; ++i) bytes[i] = text[i];
    for (; i < N; ++i) bytes[i] = fill;
  }
};

constexpr mcn_module_block make_module_block(const char* file_name, mcn_entry_fn entry,
                                             uint32_t kind, uint32_t value) {
  mcn_module_block b{};
  b.desc.reserved0 = 0;
  b.desc.constant1 = 0xFFFF;
  b.desc.constant2 = 0x400;
  b.desc.constant3 = 0x400;
  const fixed_text<8> name(file_name, ' ');
  for (unsigned i = 0; i < 8; ++i) b.desc.name[i] = name.bytes[i];
  b.desc.reserved1 = 0;
  b.desc.entry = entry;
  b.desc.kind = kind;
  b.desc.constant4 = 0x25D3;
  b.desc.module_value = value;
  b.desc.constant5 = 15;
  b.single_hook = &mcn_matherr_handled;
  b.double_hook = &host_rtl_matherr;
  b.extended_hook = &mcn_matherr_handled;
  b.error_convention = 3;
  return b;
}

constexpr mcn_image_info make_image_info(const mcn_module_desc* const* module_list) {
  mcn_image_info info{};
  const fixed_text<24> marker(mcn_image_marker, '\0');
  for (unsigned i = 0; i < 24; ++i) info.marker[i] = marker.bytes[i];
  info.magic = mcn_image_magic;
  info.header_word = mcn_image_header_word;
  const fixed_text<6> release(build::release, '\0');
  for (unsigned i = 0; i < 6; ++i) info.release[i] = release.bytes[i];
  const fixed_text<20> build_id(build::build_id, '\0');
  for (unsigned i = 0; i < 20; ++i) info.build_id[i] = build_id.bytes[i];
  const fixed_text<30> date(build::build_date, '\0');
  for (unsigned i = 0; i < 30; ++i) info.build_date[i] = date.bytes[i];
  info.module_list = module_list;
  info.notice = build::notice;
  const fixed_text<8> trailer(mcn_image_trailer, '\0');
  for (unsigned i = 0; i < 8; ++i) info.trailer[i] = trailer.bytes[i];
  return info;
}

}  // namespace qel

// Defines the module's descriptor block, module list, image block and mcn_main,
// with the kind and identity value of the module's row in abi/mcn_modules.h.
// The records are constants: the host reads them and nothing writes them.
#define QEL_DEFINE_MODULE(file_name, entry_routine)                                     \
  extern "C" int32_t entry_routine(void*, void*, void*, void*);                         \
  namespace {                                                                           \
  constexpr int qel_module_index = qel::module_row_index(#file_name);                    \
  static_assert(qel_module_index >= 0 &&                                                \
                    qel::module_rows[qel_module_index].entry == #entry_routine,         \
                "module not in the module table");                                      \
  constexpr mcn_module_block qel_module_block =                                         \
      qel::make_module_block(#file_name, &entry_routine,                                \
                             qel::module_rows[qel_module_index].kind,                   \
                             qel::module_rows[qel_module_index].value);                 \
  constexpr const mcn_module_desc* qel_module_list[2] = {&qel_module_block.desc,        \
                                                         nullptr};                      \
  constexpr mcn_image_info qel_image_info = qel::make_image_info(qel_module_list);      \
  }                                                                                     \
  extern "C" __attribute__((visibility("default"))) const mcn_image_info* mcn_main(     \
      host_object* host, void* data) {                                                  \
    mcn_store_module_state(host, data);                                                 \
    return &qel_image_info;                                                             \
  }
