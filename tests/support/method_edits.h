// Methods edited in place as a client of the kernel edits them: the kind
// byte and the description in the object's own fields, a new line table,
// line texts and source from the connection's allocator. The blocks stay
// the editor's until the kernel holds its own copies (a save that went
// through), then give_back() frees them.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "abi/kernel_records.h"

namespace qel::test {

class MethodEdits {
 public:
  explicit MethodEdits(host_allocator* allocator) : allocator_(allocator) {}
  MethodEdits(const MethodEdits&) = delete;
  MethodEdits& operator=(const MethodEdits&) = delete;

  void edit(rsk_method* m, char kind, const std::string& desc, const std::vector<std::string>& lines) {
    m->kind = kind;
    const std::size_t n = std::min<std::size_t>(desc.size(), rsk_method_desc_capacity);
    std::memcpy(m->desc_buf, desc.data(), n);
    m->desc = {rsk_method_desc_capacity, static_cast<uint16_t>(n), m->desc_buf};
    auto* table = static_cast<counted_str*>(take(std::max<std::size_t>(lines.size(), 1) * 16));
    std::string source;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      auto* text = static_cast<char*>(take(lines[i].size() + 1));
      std::memcpy(text, lines[i].c_str(), lines[i].size() + 1);
      table[i] = {static_cast<uint16_t>(lines[i].size() + 1),
                  static_cast<uint16_t>(lines[i].size()), text};
      source += lines[i] + "\n";
    }
    auto* src = static_cast<char*>(take(source.size() + 1));
    std::memcpy(src, source.c_str(), source.size() + 1);
    m->lines = table;
    m->line_count = static_cast<int32_t>(lines.size());
    m->source = src;
    m->source_length = static_cast<int32_t>(source.size());
  }
  // Only once no object points at the blocks any more.
  void give_back() {
    for (const auto& [block, size] : taken_) allocator_->free(allocator_, block, size, 0);
    taken_.clear();
  }

 private:
  void* take(std::size_t size) {
    void* block = allocator_->alloc(allocator_, size, 0);
    EXPECT_NE(block, nullptr);
    taken_.emplace_back(block, size);
    return block;
  }

  host_allocator* allocator_;
  std::vector<std::pair<void*, std::size_t>> taken_;
};

}  // namespace qel::test
