// A small appendage module for the host's appendage loading: its entry
// registers vector 382 under id 0xE017E with a block whose slot 2 answers
// 4242 and slot 5 answers 5, passing on its data pointer and the entry's
// fourth argument as an appendage module does.
#include <cstring>

#include "abi/host_object.h"
#include "abi/mcn_image.h"

namespace {

host_object* g_host = nullptr;
void* g_data = nullptr;

int32_t slot_two() { return 4242; }
int32_t slot_five() { return 5; }

struct Block {
  void* reserved[3];
  host_fn slots[42 + 2];
};

Block make_block() {
  Block b{};
  b.slots[2] = reinterpret_cast<host_fn>(&slot_two);
  b.slots[5] = reinterpret_cast<host_fn>(&slot_five);
  return b;
}
const Block g_block = make_block();

using register_fn = int32_t (*)(int32_t id, const void* block, void* module_data, void* argument);

int32_t entry(void*, void*, void*, void* argument) {
  auto reg = reinterpret_cast<register_fn>(g_host->host_vectors[0][71]);
  return reg(0xE017E, &g_block, g_data, argument);
}

const mcn_module_desc g_desc = {0, 0xFFFF, 0x400, 0x400,  {'q', 'e', 'l', 't', 'a', 'p', 'p', 'x'},
                                0, &entry, 1,     0x25D3, 0x5145FFFF,
                                15};
const mcn_module_desc* const g_list[] = {&g_desc, nullptr};

}  // namespace

extern "C" __attribute__((visibility("default"))) const mcn_image_info* mcn_main(host_object* host,
                                                                                 void* data) {
  g_host = host;
  g_data = data;
  static mcn_image_info info{};
  std::memcpy(info.marker, mcn_image_marker, 22);
  info.magic = mcn_image_magic;
  info.header_word = mcn_image_header_word;
  info.module_list = g_list;
  return &info;
}
