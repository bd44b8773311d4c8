// Tests of the blank-padded text kit: tables of edge cases per routine, and
// randomised comparisons (fixed seeds) against plain reference versions.
#include "src/runtime/blank_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace std::string_literals;

// A value placed at the very end of its own heap block, after `offset` bytes of
// non-blank filler: reading past the end trips AddressSanitizer, and reading
// before the start meets bytes that would change the result.
class PlacedValue {
 public:
  // The block is exactly offset + size bytes with no NUL after the value, so a routine has to go
  // by the length it is given. For "ab" at offset 3 the block is the five bytes XXXab.
  PlacedValue(std::string_view bytes, std::size_t offset)
      : block_(new char[offset + bytes.size()]), offset_(offset), size_(bytes.size()) {
    std::memset(block_.get(), 'X', offset);
    // An empty string_view may carry a null pointer, and memcpy does not accept one even for zero
    // bytes.
    if (!bytes.empty()) std::memcpy(block_.get() + offset, bytes.data(), bytes.size());
  }
  const char* data() const { return block_.get() + offset_; }
  int size() const { return static_cast<int>(size_); }

 private:
  std::unique_ptr<char[]> block_;
  std::size_t offset_;
  std::size_t size_;
};

std::string blanks(std::size_t n) { return std::string(n, ' '); }

// ---------------------------------------------------------------- str_trimlen

TEST(BlankTextTrimlen, EdgeCasesAtEveryAlignment) {
  struct Case {
    std::string value;
    int expected;
  };
  // Expected is one past the index of the last non-blank byte: in the row with 33 blanks, a q and
  // 30 blanks, the q is at index 33, so 34.
  const std::vector<Case> cases = {
      {"", 0},
      {" ", 0},
      {"a", 1},
      {blanks(40), 0},
      {"a"s.append(16, ' '), 1},  // 17 bytes, only the first is not blank
      {"ab  c   ", 5},
      {"a\t", 2},         // a tab is not a blank
      {"a\0  "s, 2},      // nor is a NUL
      {blanks(15) + "z", 16},
      {blanks(16) + "z", 17},
      {"z"s.append(99, ' '), 1},
      {blanks(33) + "q" + blanks(30), 34},
      {std::string(64, 'x'), 64},
      {std::string(24, 'x') + blanks(24), 24},
      {"\xff"s.append(20, ' '), 1},
      {blanks(20) + "\x80", 21},
  };
  for (const Case& c : cases) {
    // If the block starts on an eight-byte boundary, offsets 0 to 7 cover each start address
    // modulo 8. The value's end stays at the end of the block for all of them.
    for (std::size_t offset = 0; offset < 8; ++offset) {
      const PlacedValue v(c.value, offset);
      EXPECT_EQ(str_trimlen(v.data(), v.size()), c.expected)
          << "value of length " << c.value.size() << " at offset " << offset;
    }
  }
  EXPECT_EQ(str_trimlen(nullptr, 10), 0);
  EXPECT_EQ(str_trimlen("abc", 0), 0);
}

int naive_trimlen(const std::string& s) {
  int n = static_cast<int>(s.size());
  while (n > 0 && s[n - 1] == ' ') --n;
  return n;
}

TEST(BlankTextTrimlen, MatchesBackwardScanOnRandomValues) {
  std::mt19937 rng(20240611);
  std::uniform_int_distribution<int> length_dist(0, 100);
  std::uniform_int_distribution<int> offset_dist(0, 7);
  std::uniform_int_distribution<int> byte_dist(0, 255);
  for (int round = 0; round < 20000; ++round) {
    // Some bytes, then a random run of blanks; the bytes themselves are often
    // blanks so that blank runs also appear inside the value.
    const int total = length_dist(rng);
    // run lies in 0 to total, so total - run is never negative. The bytes before the run may be
    // blank too, so the expected length comes from naive_trimlen and not from total - run.
    const int run = std::uniform_int_distribution<int>(0, total)(rng);
    std::string value;
    for (int i = 0; i < total - run; ++i) {
      value.push_back(byte_dist(rng) < 160 ? ' ' : static_cast<char>(byte_dist(rng)));
    }
    value += blanks(static_cast<std::size_t>(run));
    const PlacedValue v(value, static_cast<std::size_t>(offset_dist(rng)));
    ASSERT_EQ(str_trimlen(v.data(), v.size()), naive_trimlen(value))
        << "length " << total << ", blank run " << run;
  }
}

// -------------------------------------------------------------- str_cmp_blank

TEST(BlankTextCompare, EdgeCases) {
  struct Case {
    const char* a;
    int a_length;
    const char* b;
    int b_length;
    int expected;
  };
  // The size of the result is the one-based position of the first difference after blank
  // extension, and its sign tells which side has the smaller byte there. "AB" against "ABC"
  // compares a blank with C at position 3, so -3; a tab (0x09) is below the blank (0x20), so
  // "AB\t" against "AB" is also -3.
  const Case cases[] = {
      {"AB", 2, "AB  ", 4, 0},
      {"AB  ", 4, "AB", 2, 0},
      {"AB", 2, "ABC", 3, -3},
      {"ABC", 3, "AB", 2, 3},
      {"AB\t", 3, "AB", 2, -3},
      {"AB", 2, "AB\t", 3, 3},
      {"AB   \x01", 6, "AB", 2, -6},  // first non-blank of the tail decides
      {"AB", 2, "AB  x", 5, -5},
      {"", 0, "", 0, 0},
      {nullptr, 5, "   ", 3, 0},  // a null pointer counts as length 0
      {nullptr, 0, "A", 1, -1},
      {"A", 1, nullptr, 3, 1},
      {nullptr, 0, nullptr, 0, 0},
      {"B", 1, "A", 1, 1},
      {"abcd", 4, "abxd", 4, -3},
      {"\xff", 1, "A", 1, 1},  // bytes compare unsigned
      {"A", 1, "\x80", 1, -1},
      {"ab", 0, "cd", 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(str_cmp_blank(c.a, c.a_length, c.b, c.b_length), c.expected)
        << (c.a ? c.a : "(null)") << "/" << c.a_length << " vs " << (c.b ? c.b : "(null)") << "/"
        << c.b_length;
  }
}

// Extend the shorter value with blanks, then compare the two equal-length values.
int reference_cmp_blank(std::string a, std::string b) {
  const std::size_t n = std::max(a.size(), b.size());
  a.resize(n, ' ');
  b.resize(n, ' ');
  for (std::size_t i = 0; i < n; ++i) {
    // Where char is signed, 0x80 would be negative and sort below the blank; as unsigned char it
    // is 128, above 32.
    const auto x = static_cast<unsigned char>(a[i]);
    const auto y = static_cast<unsigned char>(b[i]);
    if (x != y) return (x < y ? -1 : 1) * static_cast<int>(i + 1);
  }
  return 0;
}

TEST(BlankTextCompare, MatchesBlankExtendedReferenceOnRandomValues) {
  // A small alphabet around the blank makes equal prefixes and tails common.
  const char alphabet[] = {' ', ' ', ' ', 'a', 'b', '\t', '\0', '\x7f', '\x80', '\xff'};
  std::mt19937 rng(77);
  std::uniform_int_distribution<int> length_dist(0, 12);
  // The array is a brace list without a closing NUL, so sizeof is its ten elements and the highest
  // index is 9. A string literal here would add a NUL to the count.
  std::uniform_int_distribution<std::size_t> pick(0, sizeof alphabet - 1);
  auto random_value = [&] {
    std::string s(static_cast<std::size_t>(length_dist(rng)), ' ');
    for (char& ch : s) ch = alphabet[pick(rng)];
    return s;
  };
  for (int round = 0; round < 20000; ++round) {
    std::string a = random_value();
    std::string b = random_value();
    // Every third round makes b a prefix of a plus zero to three blanks, so the result hinges on
    // the tail. Both uses of b.size() read the old b: with a of 7 bytes and b of 6, the new b is
    // the first six bytes of a and 6 % 4 = 2 blanks. The values are then equal exactly when a's
    // seventh byte is a blank.
    if (round % 3 == 0) b = a.substr(0, std::min(a.size(), b.size())) + blanks(b.size() % 4);
    const PlacedValue pa(a, 0);
    const PlacedValue pb(b, 0);
    ASSERT_EQ(str_cmp_blank(pa.data(), pa.size(), pb.data(), pb.size()), reference_cmp_blank(a, b))
        << "a=\"" << a << "\" b=\"" << b << "\"";
  }
}

// ----------------------------------------------------------------- str_concat

struct Segment {
  const char* text;
  int length;
};

// Calls the variadic join with the table's segments spread as arguments.
int concat(char* buffer, int size, int separator, const std::vector<Segment>& p) {
  // The number of arguments of a variadic call is fixed when compiled, so each segment count has
  // its own call. A row with four segments needs a further case.
  switch (p.size()) {
    case 0: return str_concat(buffer, size, separator, 0);
    case 1: return str_concat(buffer, size, separator, 1, p[0].text, p[0].length);
    case 2:
      return str_concat(buffer, size, separator, 2, p[0].text, p[0].length, p[1].text, p[1].length);
    case 3:
      return str_concat(buffer, size, separator, 3, p[0].text, p[0].length, p[1].text, p[1].length,
                        p[2].text, p[2].length);
    // A fatal assertion cannot be used in a function that returns a value. The -1 matches no
    // result in the table, so the row fails its own check as well.
    default: ADD_FAILURE() << "table uses at most three segments"; return -1;
  }
}

TEST(BlankTextConcat, JoinsSegmentsIntoBlankFilledOrNulEndedBuffers) {
  struct Case {
    // Above zero, the whole room is text and blank fill. Below zero, its absolute value is the
    // room with one byte kept for the NUL: -9 leaves eight bytes for text. At zero nothing is
    // written.
    int size;
    int separator;
    std::vector<Segment> segments;
    std::string expected;  // every byte written, blanks and NUL included
    // Counts text and separators, without blank fill or NUL. An empty segment still gets its
    // separators: a, empty and c joined by - give a--c, so 4.
    int result;
  };
  const std::vector<Case> cases = {
      {10, ',', {{"abc", 3}, {"defgh", 5}}, "abc,defgh ", 9},
      {-10, ',', {{"abc", 3}, {"defgh", 5}}, "abc,defgh\0"s, 9},
      {8, ',', {{"abcdef", 6}, {"ghijk", 5}}, "abcdef,g", 8},
      {-9, ',', {{"abcdef", 6}, {"ghijk", 5}}, "abcdef,g\0"s, 8},
      {4, ',', {{"abc", 3}, {"def", 3}}, "abc,", 4},  // separator fills the room
      {3, ',', {{"abcdef", 6}, {"x", 1}}, "abc", 3},
      {6, -1, {{"ab", 2}, {"cd", 2}}, "abcd  ", 4},  // no separator
      {6, 0x12c, {{"ab", 2}, {"cd", 2}}, "ab,cd ", 5},  // low byte of the separator
      {8, '-', {{"a", 1}, {"", 0}, {"c", 1}}, "a--c    ", 4},
      {5, ',', {{"ab", 2}}, "ab   ", 2},  // no separator after the last segment
      {5, ',', {}, "     ", 0},
      {-5, ',', {}, "\0"s, 0},
      {-1, ',', {{"abc", 3}}, "\0"s, 0},
      {0, ',', {{"abc", 3}}, "", 0},
      {7, '/', {{nullptr, 4}, {"xy", 2}}, "/xy    ", 3},  // a null segment contributes nothing
  };
  for (const Case& c : cases) {
    // Must be larger than any room in the table (at most 10), so that bytes are left over to show
    // a write past the end. No expected text contains '#'.
    char buffer[32];
    std::memset(buffer, '#', sizeof buffer);
    const int result = concat(buffer, c.size, c.separator, c.segments);
    EXPECT_EQ(result, c.result) << "size " << c.size << ", expected \"" << c.expected << "\"";
    EXPECT_EQ(std::string(buffer, c.expected.size()), c.expected) << "size " << c.size;
    // All bytes after the expected ones must be untouched, not just those past the room: for size
    // -5 without segments one NUL is written and the other 31 bytes stay '#'.
    EXPECT_EQ(std::string(buffer + c.expected.size(), sizeof buffer - c.expected.size()),
              std::string(sizeof buffer - c.expected.size(), '#'))
        << "wrote past its room, size " << c.size;
  }
}

// ---------------------------------------------------------------- str_justify

TEST(BlankTextJustify, MovesContentAndReportsItsPlace) {
  struct Case {
    std::string field;
    int mode;
    std::string expected;
    int length;
    int start;
  };
  // Width 10 with two bytes of content leaves 8 spare: centred, the content starts at 8 / 2 = 4,
  // to the right at 8. In the width 7 row the spare 5 halves to 2, so the odd blank goes to the
  // right.
  const std::vector<Case> cases = {
      {"  ab      ", 'C', "    ab    ", 2, 4},
      {"  ab      ", 'R', "        ab", 2, 8},
      {"  ab      ", 'x', "  ab      ", 2, 2},  // other letters only measure
      {"  ab      ", 'L', "ab        ", 2, 0},
      {"  ab      ", 'l', "ab        ", 2, 0},
      {"  ab      ", 'r', "        ab", 2, 8},
      {"  ab      ", 'c', "    ab    ", 2, 4},
      {"ab     ", 'C', "  ab   ", 2, 2},          // floor of 5 / 2
      {" a b  ", 'R', "   a b", 3, 3},            // inner blanks move with the content
      {"  abcdefg ", 'L', "abcdefg   ", 7, 0},    // overlapping move to the left
      {" abcdefg  ", 'R', "   abcdefg", 7, 3},    // overlapping move to the right
      {"abc", 'C', "abc", 3, 0},                  // full field: nothing to move
      {"      ", 'R', "      ", 0, 0},            // all blank
      {"", 'L', "", 0, 0},                        // width 0
      {"\tq ", 'R', " \tq", 2, 1},                // only blanks count as padding
  };
  for (const Case& c : cases) {
    std::string field = c.field;
    int length = -1;
    int start = -1;
    str_justify(field.data(), static_cast<int>(field.size()), c.mode, &length, &start);
    EXPECT_EQ(field, c.expected) << "\"" << c.field << "\" mode " << static_cast<char>(c.mode);
    EXPECT_EQ(length, c.length) << "\"" << c.field << "\"";
    EXPECT_EQ(start, c.start) << "\"" << c.field << "\"";

    // The length-only form moves the same way, and the outputs may be null.
    std::string again = c.field;
    EXPECT_EQ(str_justify_len(again.data(), static_cast<int>(again.size()), c.mode), c.length);
    EXPECT_EQ(again, c.expected);
    std::string quiet = c.field;
    str_justify(quiet.data(), static_cast<int>(quiet.size()), c.mode, nullptr, nullptr);
    EXPECT_EQ(quiet, c.expected);
  }
}

// --------------------------------------------------------------- str_copy_pad

TEST(BlankTextCopyPad, CopiesAndBlankFills) {
  struct Case {
    const char* source;
    int source_length;
    int destination_length;
    std::string expected;
  };
  const Case cases[] = {
      {"abc", 3, 6, "abc   "},
      {"abcdef", 6, 4, "abcd"},
      {"abc", 3, 3, "abc"},
      {"abc", 0, 4, "    "},  // source length 0 blanks the whole destination
      {nullptr, 0, 2, "  "},
      {"abc", 3, 0, ""},
  };
  for (const Case& c : cases) {
    char buffer[16];
    std::memset(buffer, '#', sizeof buffer);
    str_copy_pad(c.source, c.source_length, buffer, c.destination_length);
    EXPECT_EQ(std::string(buffer, c.expected.size()), c.expected);
    EXPECT_EQ(buffer[c.expected.size()], '#') << "wrote past the destination";
  }
}

TEST(BlankTextCopyPad, OverlappingAreasMatchCopyThroughTemporary) {
  std::mt19937 rng(4242);
  std::uniform_int_distribution<int> byte_dist('a', 'z');
  std::uniform_int_distribution<int> pos_dist(0, 40);
  std::uniform_int_distribution<int> len_dist(0, 24);
  for (int round = 0; round < 20000; ++round) {
    // The farthest destination starts at 40 + 24 = 64 and is 24 long, so it ends at 88, inside the
    // 96 bytes. Changing the ranges above means checking this sum again.
    std::string area(96, ' ');  // room for every position drawn below
    for (char& ch : area) ch = static_cast<char>(byte_dist(rng));
    // Destination inside the source, or the source inside the destination.
    const int source_at = pos_dist(rng);
    const int source_length = len_dist(rng);
    // On even rounds the destination starts inside the source or right at its end, where a plain
    // forward copy can overwrite bytes it has yet to read. On odd rounds it is drawn freely.
    const int destination_at = round % 2 == 0
                                    ? source_at + std::uniform_int_distribution<int>(0, source_length)(rng)
                                    : pos_dist(rng);
    const int destination_length = len_dist(rng);

    std::string expected = area;
    const int n = std::min(source_length, destination_length);
    // Taken from area before anything is written, so overlap cannot affect it. With source length
    // 10 and destination length 14, n is 10 and four blanks follow.
    const std::string held = area.substr(static_cast<std::size_t>(source_at), static_cast<std::size_t>(n));
    std::string written = held + blanks(static_cast<std::size_t>(destination_length - n));
    // Replaces as many bytes as it inserts, so expected stays 96 bytes and comparing the whole
    // area also catches writes outside the destination.
    expected.replace(static_cast<std::size_t>(destination_at), written.size(), written);

    str_copy_pad(area.data() + source_at, source_length, area.data() + destination_at, destination_length);
    ASSERT_EQ(area, expected) << "source " << source_at << "+" << source_length << ", destination "
                              << destination_at << "+" << destination_length;
  }
}

// ------------------------------------------------------------------- str_find

TEST(BlankTextFind, EdgeCases) {
  struct Case {
    const char* data;
    int data_length;
    const char* pattern;
    int pattern_length;
    int expected;
  };
  // "aab" in "aaab" fails at its third byte when tried at 0 and matches at 1, so a search that
  // skipped past the bytes already matched would miss it. "cd" in the first three bytes of "abcd"
  // would need index 3, so -1.
  const Case cases[] = {
      {"abcd", 4, "xyz", 0, 0},  // empty pattern
      {"abcd", 4, nullptr, 3, 0},
      {"abcd", 4, "cd", 2, 2},
      {"abcd", 4, "de", 2, -1},
      {"abcd", 4, "cd", -1, 2},   // NUL-ended pattern
      {"abcd", 4, "cde", -1, -1},
      {"abcd", 0, "a", 1, -1},    // empty data
      {nullptr, 0, "a", 1, -1},
      {"abcd", 4, "abcd", 4, 0},
      {"abcd", 4, "abcde", 5, -1},  // longer than the data
      {"abcd", 3, "cd", 2, -1},     // must lie inside the data length
      {"aaab", 4, "aab", 3, 1},
      {"xx\xff\x01yy", 6, "\xff\x01", 2, 2},
      {"a\0b\0c", 5, "b\0c", 3, 2},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(str_find(c.data, c.data_length, c.pattern, c.pattern_length), c.expected)
        << (c.data ? c.data : "(null)") << "/" << c.data_length << " find "
        << (c.pattern ? c.pattern : "(null)") << "/" << c.pattern_length;
  }
}

TEST(BlankTextFind, MatchesStringViewFindOnRandomValues) {
  std::mt19937 rng(99);
  std::uniform_int_distribution<int> letter('a', 'c');
  auto random_text = [&](int max_length) {
    std::string s(static_cast<std::size_t>(std::uniform_int_distribution<int>(0, max_length)(rng)), ' ');
    for (char& ch : s) ch = static_cast<char>(letter(rng));
    return s;
  };
  for (int round = 0; round < 20000; ++round) {
    const std::string data = random_text(40);
    std::string pattern = random_text(5);
    if (pattern.empty()) pattern.push_back('a');
    const PlacedValue d(data, 0);
    const PlacedValue p(pattern, 0);
    const auto hit = std::string_view(data).find(pattern);
    // npos is the largest unsigned value, so it is mapped by hand to -1. A hit is at most 39 (40
    // bytes of data, a pattern of one), so the cast is exact.
    const int expected = hit == std::string_view::npos ? -1 : static_cast<int>(hit);
    ASSERT_EQ(str_find(d.data(), d.size(), p.data(), p.size()), expected)
        << "\"" << data << "\" find \"" << pattern << "\"";
  }
}

// ---------------------------------------------------- single-byte scans, case

TEST(BlankTextScan, FindCharAndAllChar) {
  struct FindCase {
    const char* data;
    int length;
    int byte;
    int expected;
  };
  const FindCase finds[] = {
      {"abcabc", 6, 'c', 2},
      {"abcabc", 6, 'x', -1},
      {"abcabc", 2, 'c', -1},  // only within the length
      {"ab\xe9", 3, 0xe9, 2},
      {"ab\xe9", 3, -23, 2},   // the same byte passed as a signed char
      {nullptr, 5, 'a', -1},
      {"abc", 0, 'a', -1},
  };
  for (const FindCase& c : finds) {
    EXPECT_EQ(str_find_char(c.data, c.length, c.byte), c.expected) << "byte " << c.byte;
  }

  struct AllCase {
    int value;
    const char* data;
    int length;
    int expected;
  };
  // An empty range holds no byte that differs, hence 1. 0x7f and 0xff differ just in the top bit,
  // so the last row fails a comparison that ignores it.
  const AllCase alls[] = {
      {' ', "    ", 4, 1},
      {' ', "   x", 4, 0},
      {' ', "x   ", 4, 0},
      {' ', "   x", 3, 1},
      {'x', "", 0, 1},
      {'x', "abc", -2, 1},  // length 0 or less
      {0xff, "\xff\xff", 2, 1},
      {0x7f, "\xff\xff", 2, 0},
  };
  for (const AllCase& c : alls) {
    EXPECT_EQ(str_all_char(c.value, c.data, c.length), c.expected)
        << "value " << c.value << ", length " << c.length;
  }
}

TEST(BlankTextScan, UpcaseAndLowcaseTouchOnlyAsciiLetters) {
  struct Case {
    std::string text;
    int length;
    std::string upper;
    std::string lower;
  };
  // 0xe9 and 0xc9 are 0x20 apart, like a lower and an upper case ASCII letter, yet must stay as
  // they are.
  const std::vector<Case> cases = {
      {"abcXYZ", 6, "ABCXYZ", "abcxyz"},
      {"a@[`{z", 6, "A@[`{Z", "a@[`{z"},  // neighbours of the letter ranges stay
      {"Az\xe9\xc9", 4, "AZ\xe9\xc9", "az\xe9\xc9"},
      {"abcd", 2, "ABcd", "abcd"},  // only within the length
      {"aB", 0, "aB", "aB"},
  };
  for (const Case& c : cases) {
    std::string up = c.text;
    str_upcase(up.data(), c.length);
    EXPECT_EQ(up, c.upper);
    std::string low = c.text;
    str_lowcase(low.data(), c.length);
    EXPECT_EQ(low, c.lower);
  }
  str_upcase(nullptr, 4);  // accepted, does nothing
  str_lowcase(nullptr, 4);
  SUCCEED();
}

// -------------------------------------------------- NUL-ended text, integers

TEST(BlankTextTerminated, LengthAndCopy) {
  EXPECT_EQ(str_len("hello"), 5);
  EXPECT_EQ(str_len(""), 0);
  EXPECT_EQ(str_len(nullptr), 0);
  EXPECT_EQ(wstr_len(u"h\u00e9llo"), 5);
  EXPECT_EQ(wstr_len(u""), 0);
  EXPECT_EQ(wstr_len(nullptr), 0);

  char narrow[8];
  std::memset(narrow, '#', sizeof narrow);
  str_copy("abc", narrow);
  EXPECT_EQ(std::string(narrow, 5), "abc\0#"s);
  str_copy(nullptr, narrow);  // null source: empty text
  EXPECT_EQ(narrow[0], '\0');
  // Left from the copy before, which shows that a null source leaves the byte after the NUL alone;
  // the order of these calls matters.
  EXPECT_EQ(narrow[1], 'b');
  str_copy("abc", nullptr);  // null destination: nothing

  char16_t wide[8];
  // memset fills bytes and would give units of 0x2323; std::fill stores the unit 0x0023.
  std::fill(std::begin(wide), std::end(wide), u'#');
  wstr_copy(u"x\u20acz", wide);
  // The explicit count of 5 keeps the NUL and the '#' after it; without it the literal would end
  // at the NUL.
  EXPECT_EQ(std::u16string(wide, 5), std::u16string(u"x\u20acz\0#", 5));
  wstr_copy(nullptr, wide);
  EXPECT_EQ(wide[0], u'\0');
  EXPECT_EQ(wide[1], u'\u20ac');
  wstr_copy(u"abc", nullptr);
}

TEST(BlankTextIntegers, MaxAndMin) {
  struct Case {
    int a;
    int b;
    int larger;
    int smaller;
  };
  // Rows come in both orders so that returning a fixed argument fails. For INT_MIN and INT_MAX, a
  // version built on a - b would overflow.
  const Case cases[] = {
      {1, 2, 2, 1},
      {2, 1, 2, 1},
      {-5, -7, -5, -7},
      {3, 3, 3, 3},
      {INT_MIN, INT_MAX, INT_MAX, INT_MIN},
      {INT_MAX, INT_MIN, INT_MAX, INT_MIN},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(max_int(c.a, c.b), c.larger);
    EXPECT_EQ(max_int_dup(c.a, c.b), c.larger);
    EXPECT_EQ(min_int(c.a, c.b), c.smaller);
  }
}

}  // namespace
