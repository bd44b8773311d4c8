// The lines of a host text object from line 1, read as module code reads
// them (47/6 with -5, then 47/9 until it answers nonzero).
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "abi/host_editor.h"
#include "abi/host_services.h"

namespace qel::test {

inline std::vector<std::string> text_lines(host_text* text) {
  std::vector<std::string> out;
  EXPECT_EQ(host_text_rewind(text, -5), 0);
  const char* chars = nullptr;
  int32_t second = 0, length = 0;
  while (host_text_next_line(text, &chars, &second, &length, 0) == 0)
    out.emplace_back(chars, static_cast<std::size_t>(length));
  return out;
}

}  // namespace qel::test
