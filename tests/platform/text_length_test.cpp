// The one length rule of (text, length) pairs.
#include "abi/text_length.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

TEST(TextLength, NegativeMeasuresNullIsEmptyOtherwiseAsGiven) {
  const char text[] = "ABCDE";
  struct Case {
    const char* text;
    // Both -1 and -7 make the text be measured to its NUL, so -1 is no special value.
    int32_t length;
    int32_t expected;
  };
  // text + 5 points at the terminating NUL and so measures 0; a null text gives 0 even with length
  // 4.
  const Case cases[] = {
      {text, -1, 5},     {text, -7, 5},    {text, 0, 0},    {text, 3, 3},
      {text + 5, -1, 0}, {nullptr, -1, 0}, {nullptr, 0, 0}, {nullptr, 4, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(qel::text_length(c.text, c.length), c.expected)
        << "length " << c.length << (c.text == nullptr ? " of a null text" : "");
}

}  // namespace
