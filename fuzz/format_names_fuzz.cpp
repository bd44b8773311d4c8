// Fuzz target for the format texts of data set variables ("D8.", "DATE9.",
// "$8.", "8.2"): any bytes, in a heap block of exactly their size, read by
// parse_format. Besides the sanitizers it checks that a text parsed
// - holds only what a format text is made of: "$", letters, digits, "_" and
//   one ".";
// - gives a well-formed name in upper case, a width and decimals within
//   their limits, as variable_problem takes them;
// - written back as NAME, the width when it is not 0, ".", the decimals when
//   they are not 0, parses to the same format.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "platform/store/variables.h"

namespace {

using qel::fuzz::fail;
using qel::store::StoredFormat;

bool format_character(char c) {
  return c == '$' || c == '_' || c == '.' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') ||
         (c >= 'a' && c <= 'z');
}

std::string written(const StoredFormat& f) {
  return f.name + (f.width != 0 ? std::to_string(f.width) : "") + "." +
         (f.decimals != 0 ? std::to_string(f.decimals) : "");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto block = std::make_unique<char[]>(size);
  if (size > 0) std::memcpy(block.get(), data, size);
  const std::string_view text(block.get(), size);
  const std::string input(text);
  const std::optional<StoredFormat> parsed = qel::store::parse_format(text);
  if (!parsed) return 0;
  for (char c : text)
    if (!format_character(c)) fail("a text with a character of no format parsed", input);
  const StoredFormat& f = *parsed;
  qel::store::Variable v;
  v.name = "X";
  v.format = f;
  if (const std::string problem = qel::store::variable_problem(v); !problem.empty())
    fail("a parsed format cannot be stored: " + problem, input);
  for (char c : f.name)
    if (c >= 'a' && c <= 'z') fail("a parsed format's name is not in upper case", input);
  if (text.empty()) return 0;  // no format: nothing to write back
  const std::string back = written(f);
  const std::optional<StoredFormat> again = qel::store::parse_format(back);
  if (!again || again->name != f.name || again->width != f.width || again->decimals != f.decimals)
    fail("a format written back parses to another format", input + " -> " + back);
  return 0;
}
