// The image-information block that mcn_main returns and the module descriptor
// it lists. The host reads both at fixed offsets; every module carries them in
// the same form.
#pragma once

#include <cstddef>
#include <cstdint>

#include "abi/host_statuses.h"

extern "C" {

struct host_object;

inline constexpr char mcn_image_marker[] = "QEL_Image_Information=";
inline constexpr uint32_t mcn_image_magic = 0xB0BDEBEDu;
inline constexpr uint32_t mcn_image_header_word = 8;
inline constexpr char mcn_image_trailer[] = "001";

// Entry routine of a module. The arguments depend on the module kind (component
// class data, routine table registration, appendage registration); every kind
// takes at most four pointer-size arguments and answers a 32-bit status.
using mcn_entry_fn = int32_t (*)(void* a0, void* a1, void* a2, void* a3);

struct mcn_module_desc {
  uint16_t reserved0;   // 0
  uint16_t constant1;   // 0xFFFF
  uint32_t constant2;   // 0x400
  uint32_t constant3;   // 0x400
  char name[8];         // lower-case file name, blank-filled, no terminator
  uint32_t reserved1;   // 0
  mcn_entry_fn entry;
  uint32_t kind;        // 1, or 4 for the symmetric-matrix routine package
  uint32_t constant4;   // 0x25D3
  uint32_t module_value;
  uint32_t constant5;   // 15
};
static_assert(sizeof(mcn_module_desc) == 48);
static_assert(offsetof(mcn_module_desc, constant1) == 2);
static_assert(offsetof(mcn_module_desc, constant2) == 4);
static_assert(offsetof(mcn_module_desc, constant3) == 8);
static_assert(offsetof(mcn_module_desc, name) == 12);
static_assert(offsetof(mcn_module_desc, reserved1) == 20);
static_assert(offsetof(mcn_module_desc, entry) == 24);
static_assert(offsetof(mcn_module_desc, kind) == 32);
static_assert(offsetof(mcn_module_desc, constant4) == 36);
static_assert(offsetof(mcn_module_desc, module_value) == 40);
static_assert(offsetof(mcn_module_desc, constant5) == 44);

using mcn_matherr_hook = int32_t (*)(void* exception);

// The descriptor followed by the math-library error hooks.
struct mcn_module_block {
  mcn_module_desc desc;
  mcn_matherr_hook single_hook;    // returns 1: handled, nothing reported
  mcn_matherr_hook double_hook;    // the host's math-error service
  mcn_matherr_hook extended_hook;  // returns 1
  uint32_t error_convention;       // 3
};
static_assert(offsetof(mcn_module_block, single_hook) == 48);
static_assert(offsetof(mcn_module_block, double_hook) == 56);
static_assert(offsetof(mcn_module_block, extended_hook) == 64);
static_assert(offsetof(mcn_module_block, error_convention) == 72);

struct mcn_image_info {
  char marker[24];       // the 22 marker characters and two NUL bytes
  uint32_t magic;
  uint32_t header_word;
  char release[6];
  char build_id[20];
  char build_date[30];   // "Mmm dd yyyy"
  const mcn_module_desc* const* module_list;  // {descriptor, null}
  const char* notice;
  char trailer[8];       // "001" and five NUL bytes
};
static_assert(sizeof(mcn_image_info) == 112);
static_assert(offsetof(mcn_image_info, magic) == 24);
static_assert(offsetof(mcn_image_info, header_word) == 28);
static_assert(offsetof(mcn_image_info, release) == 32);
static_assert(offsetof(mcn_image_info, build_id) == 38);
static_assert(offsetof(mcn_image_info, build_date) == 58);
static_assert(offsetof(mcn_image_info, module_list) == 88);
static_assert(offsetof(mcn_image_info, notice) == 96);
static_assert(offsetof(mcn_image_info, trailer) == 104);

// The one export of every module.
using mcn_main_fn = const mcn_image_info* (*)(host_object* host, void* data);

// The support library that a program carries outside any module (the
// platform's kernel, whose tables appendage B shares) is attached to a host
// as mcn_main attaches a module's copy: its services, pools and character
// tables are that host's. Null detaches; the attached host, or null.
void mcn_attach_host(host_object* host);
host_object* mcn_attached_host(void);

}  // extern "C"
