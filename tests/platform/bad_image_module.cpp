// A module whose image block carries a wrong magic number: the loader must
// refuse it before it calls any entry.
#include <cstring>

#include "abi/mcn_image.h"

extern "C" __attribute__((visibility("default"))) const mcn_image_info* mcn_main(host_object*,
                                                                                  void*) {
  static mcn_image_info info{};
  std::memcpy(info.marker, mcn_image_marker, 22);
  info.magic = 0xDEADBEEF;
  return &info;
}
