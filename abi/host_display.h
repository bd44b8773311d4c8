// Records of the display manager (host vectors 63 and 107): the calling
// display's record, the work area a non-modal frame is opened with and the
// parameter block of a modal frame. Catalog and entry names travel as name32
// (abi/host_store.h): a 16-bit length and 32 zero-filled characters.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

// Set in a display record's flag word by a module before it opens a frame
// from that display.
inline constexpr int32_t host_disp_flag_frame_open = 0x40000;

// A calling display: what host_disp_record answers for a display id. The
// manager writes `frame` when a frame is opened from the display (the window
// id of that frame, 0 when none opened); modules hand it to
// host_disp_window_id and set bits in `flags`.
struct host_disp_rec {
  int32_t id;
  uint8_t reserved4[12];
  int64_t frame;
  uint8_t reserved24[16];
  int32_t flags;
  uint8_t reserved44[4];
};
static_assert(offsetof(host_disp_rec, frame) == 16);
static_assert(offsetof(host_disp_rec, flags) == 40);
static_assert(sizeof(host_disp_rec) == 48);

// The zero-filled work area a display frame is opened with.
struct host_frame_work {
  uint8_t bytes[2368];
};
static_assert(sizeof(host_frame_work) == 2368);

// The parameter block of a modal frame: its argument list's id at +48, every
// other byte 0.
struct host_frame_params {
  uint8_t reserved0[48];
  int32_t list;
  uint8_t reserved52[148];
};
static_assert(offsetof(host_frame_params, list) == 48);
static_assert(sizeof(host_frame_params) == 200);

}  // extern "C"
