// A message buffer of a given capacity with guard bytes after it, for the
// kernel slots that write a reason into the caller's counted text.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "abi/counted_str.h"

namespace qel::test {

// Calls `write(counted_str*)` with an empty message of capacity `size`;
// checks that nothing was written past the capacity and that a text written
// ends with a NUL within it. The call's result and the text.
template <class Write>
std::pair<int32_t, std::string> guarded_message(uint16_t size, Write write) {
  std::vector<char> buffer(size + 16u, '#');
  counted_str message{size, 0, buffer.data()};
  const int32_t r = write(&message);
  for (std::size_t i = size; i < buffer.size(); ++i)
    EXPECT_EQ(buffer[i], '#') << "written beyond the message at " << i;
  if (message.length > 0) {
    EXPECT_LT(message.length, size);
    EXPECT_EQ(buffer[message.length], '\0');
  }
  return {r, std::string(buffer.data(), message.length)};
}

}  // namespace qel::test
