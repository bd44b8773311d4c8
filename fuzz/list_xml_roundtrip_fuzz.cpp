// Fuzz target for write-then-read round trips of list XML. The bytes are a
// small program that builds a property list: numbers from 8-byte patterns
// (any bit pattern, so NaN, the missing value, infinities, subnormals and the
// largest values too; integers; decimals; values just below a power of ten),
// texts and counted texts of any bytes, names likewise (a NUL ends each: what
// follows it is not carried), empty and nested sublists up to a bounded depth.
// The list is written with plist_to_xml and read back with plist_from_xml and
// plist_from_xml_counted; the target aborts when the reader refuses the
// document (the counted reader must refuse it when a text is longer than a
// counted text can hold, and only then) or the list read back differs (see
// difference() in fuzz_support.h for what "the same" allows), when libxml2
// refuses the document or reads a name or text other than the wire format
// says (standard_difference()), and when the host holds more after the input
// than before it.
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "src/runtime/host_sys_access.h"
#include "src/runtime/list_xml_reader.h"
#include "src/runtime/module_entry.h"

namespace {

constexpr int max_depth = 8;
constexpr int max_items = 4096;
// Text bytes one input may make; repeats stop here. Enough for texts longer
// than a counted text can hold.
constexpr std::size_t text_budget = 96 * 1024;

using namespace std::string_view_literals;

// Fragments that texts and names are often made of: the syntax XML gives meaning
// to, line ends the parser would change, bytes and characters XML cannot
// carry, the private-use range and its neighbours (the characters a reader
// turns into bytes and those it keeps), ordinary UTF-8, NUL.
constexpr std::string_view fragments[] = {
    "]]>", "]]", "]", ">", "<", "&", "\"", "'", "&amp;", "&#65;", "<![CDATA[", "]]]]><![CDATA[>",
    "\r", "\r\n", "\n", "\t", " ", "  ", "\x01", "\x1F", "\x7F", "\x80", "\xBF", "\xFF", "\xC3",
    "\xC0\xAF", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\xED\xA0\x80", "\xF4\x90\x80\x80",
    "\xEF\x9C\x80", "\xEF\x9C\x81", "\xEF\x9F\xBF", "\xEF\x9B\xBF", "\xEF\xA0\x80", "\xEF\x9C",
    "\xEF", "\xEF\xBF\xBE", "\xEF\xBF\xBF", "\xEF\xBF\xBD", "\xEF\xBB\xBF", "xsi:nil=\"true\"",
    " n=\"", "</S>", "</L>", "<L>", "<N>", "/>", "0", "-", ".", "E", "e+", "1", "abc", "name",
    "Counterparty Ltd", "\xE2\x80\xA8", "\xC2\x85", "\xC2\xA0",
    // Added last, so that seed bytes below the old count pick what they did.
    "\xEF\x9C\x8D", "\xEF\x9C\x89", "\xEF\x9C\x8A", "\xEF\x9D\xBF", "\xEF\x9E\x80",
    "\xEF\x9C\x8D\n", "\r\r\n", "\0"sv, "\r\0"sv, "]]\0>"sv,
};
constexpr int fragment_count = static_cast<int>(sizeof fragments / sizeof fragments[0]);

class Bytes {
 public:
  Bytes(const uint8_t* data, std::size_t size) : data_(data), left_(size) {}
  bool done() const { return left_ == 0; }
  uint8_t byte() {
    if (left_ == 0) return 0;
    --left_;
    return *data_++;
  }
  uint64_t word() {
    uint64_t w = 0;
    for (int i = 0; i < 8; ++i) w |= static_cast<uint64_t>(byte()) << (8 * i);
    return w;
  }

 private:
  const uint8_t* data_;
  std::size_t left_;
};

class Builder {
 public:
  Builder(Bytes& in, host_pool* pool) : in_(in), pool_(pool) {}

  // Items into `list` until the bytes run out, the item limit is reached or,
  // below the top, an operation closes the sublist.
  void fill(plist* list, int depth) {
    while (!in_.done() && items_ < max_items) {
      ++items_;
      const uint8_t op = in_.byte();
      switch (op % 9) {
        case 0:
        case 1: {
          const Name name = next_name();
          const double value = next_number();
          name.null ? plist_add_num(list, nullptr, value)
                    : plist_add_num_cs(list, &name.bytes, value);
          break;
        }
        case 2:
        case 3: {
          const Name name = next_name();
          const char* text = pooled(next_text(in_.byte()), true);
          name.null ? plist_add_str(list, nullptr, text)
                    : plist_add_str_cs(list, &name.bytes, text);
          break;
        }
        case 4: {
          const Name name = next_name();
          const counted_str value = next_counted();
          name.null ? plist_add_counted(list, nullptr, &value)
                    : plist_add_counted_cs(list, &name.bytes, &value);
          break;
        }
        case 5:
          if (depth < max_depth) {
            const Name name = next_name();
            plist* sub = plist_new(pool_);
            name.null ? plist_add_list(list, nullptr, sub)
                      : plist_add_list_cs(list, &name.bytes, sub);
            fill(sub, depth + 1);
            break;
          }
          [[fallthrough]];
        case 6: {
          const Name name = next_name();
          plist* sub = plist_new(pool_);
          name.null ? plist_add_list(list, nullptr, sub)
                    : plist_add_list_cs(list, &name.bytes, sub);
          break;
        }
        case 7:
          if (depth > 0) return;
          break;
        default: {
          // An empty text, given as null or as "".
          const Name name = next_name();
          const char* text = (op & 0x10) != 0 ? pooled(std::string(), true) : nullptr;
          name.null ? plist_add_str(list, nullptr, text)
                    : plist_add_str_cs(list, &name.bytes, text);
          break;
        }
      }
    }
  }

 private:
  // A copy in the pool of exactly the text's bytes, with a NUL after them
  // when `terminate`, so that a read past either end shows.
  const char* pooled(const std::string& text, bool terminate) {
    const std::size_t n = text.size() + (terminate ? 1 : 0);
    if (n == 0) return nullptr;
    auto* copy = static_cast<char*>(pool_->alloc(pool_, n, 0));
    if (copy == nullptr) qel::fuzz::fail("no pool memory for a text");
    std::memcpy(copy, text.data(), text.size());
    if (terminate) copy[text.size()] = '\0';
    return copy;
  }

  // A name: none, or the text of the next byte less one (so 1 is the empty
  // name), cut to what a name's length can say, NULs and all.
  struct Name {
    bool null;
    counted_str bytes;
  };
  Name next_name() {
    const uint8_t k = in_.byte();
    if (k == 0) return {true, {0, 0, nullptr}};
    std::string name = next_text(static_cast<uint8_t>(k - 1));
    if (name.size() > 0xFFFF) name.resize(0xFFFF);
    const auto n = static_cast<uint16_t>(name.size());
    return {false, {n, n, pooled(name, true)}};
  }

  // Below 0xC0: that many bytes as they stand. From 0xC0: up to
  // 64 fragments, each one of the table above or (a byte from 0xF0) 16 to 256
  // copies of the last 16 bytes of the text so far.
  std::string next_text(uint8_t k) {
    std::string text;
    if (k < 0xC0) {
      for (int i = 0; i < k && !in_.done(); ++i) text.push_back(static_cast<char>(in_.byte()));
    } else {
      for (int i = 0; i < k - 0xC0 + 1 && !in_.done(); ++i) {
        const uint8_t p = in_.byte();
        if (p < 0xF0) {
          text += fragments[p % fragment_count];
        } else {
          const std::size_t times = static_cast<std::size_t>(p - 0xEF) * 16;
          const std::string tail = text.substr(text.size() > 16 ? text.size() - 16 : 0);
          for (std::size_t t = 0; t < times; ++t) {
            if (spent_ + text.size() + tail.size() > text_budget) break;
            text += tail;
          }
        }
      }
    }
    spent_ += text.size();
    if (spent_ > text_budget) {
      const std::size_t over = spent_ - text_budget;
      text.resize(text.size() > over ? text.size() - over : 0);
      spent_ = text_budget;
    }
    return text;
  }

  // A counted text: its bytes without a NUL after them, its length sometimes
  // shorter than the bytes there, its size anything (readers ignore it).
  counted_str next_counted() {
    const uint8_t form = in_.byte();
    std::string text = next_text(in_.byte());
    if (text.size() > 0xFFFF) text.resize(0xFFFF);
    if (text.empty() && (form & 1) != 0) return counted_str{0, 0, nullptr};
    const char* bytes = pooled(text, false);
    std::size_t length = text.size();
    if ((form & 2) != 0 && length > 0) length -= in_.byte() % (length + 1);
    return counted_str{static_cast<uint16_t>(form * 257u), static_cast<uint16_t>(length), bytes};
  }

  double next_number() {
    const uint8_t mode = in_.byte();
    const uint64_t w = in_.word();
    const double sign = (w >> 63) != 0 ? -1.0 : 1.0;
    switch (mode % 8) {
      case 0:  // any bit pattern
        return std::bit_cast<double>(w);
      case 1:
        return mcn_host_object->host_missing_value->missing;
      case 2:  // integers that 12 characters hold exactly
        return static_cast<double>(static_cast<int64_t>(w % 200000000001ull) - 100000000000ll);
      case 3:  // integers of any size a double holds exactly
        return static_cast<double>(static_cast<int64_t>(w));
      case 4: {  // decimals
        const auto m = static_cast<double>(static_cast<int64_t>(w % 2000000000001ull) -
                                           1000000000000ll);
        return m / std::pow(10.0, (mode >> 3) % 20);
      }
      case 5: {  // the largest and smallest exponents, subnormals
        static constexpr uint64_t exponents[] = {0, 1, 2, 0x7FE, 0x7FD, 0x3FF, 0x3FE, 0x400};
        const uint64_t exponent = exponents[(mode >> 3) % 8] << 52;
        return std::bit_cast<double>((w & 0x800FFFFFFFFFFFFFull) | exponent);
      }
      case 6:  // binary fractions
        return static_cast<double>(static_cast<int32_t>(w)) / 1024.0;
      default: {  // just below a power of ten, where rounding carries a digit
        const int power = static_cast<int>(w % 60) - 30;
        const int nines = 1 + static_cast<int>((w >> 8) % 17);
        return sign * std::pow(10.0, power) * (1.0 - std::pow(10.0, -nines));
      }
    }
  }

  Bytes& in_;
  host_pool* pool_;
  int items_ = 0;
  std::size_t spent_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qel::fuzz;
  FuzzHost& h = fuzz_host();
  const Census before = h.census();

  host_pool* pool = host_sys_pool_new(host_pool_params_zeroed, nullptr, "FUZZTRIP");
  if (pool == nullptr) fail("no pool for the input");
  plist* original = plist_new(pool);
  Bytes in(data, size);
  Builder(in, pool).fill(original, 0);

  const std::string xml = write_xml(original, pool);
  const auto length = static_cast<int32_t>(xml.size());
  plist* back = plist_from_xml(xml.data(), length, plist_new(pool));
  if (back == nullptr) fail("the reader refused what the writer wrote", xml);
  std::string diff = difference(original, back, ReadAs::text);
  if (!diff.empty()) fail("written and read back: " + diff, xml);
  diff = standard_difference(original, xml);
  if (!diff.empty()) fail("written and read by libxml2: " + diff, xml);

  // Read with counted texts, the document fails exactly when one of its texts
  // is longer than a counted text can hold.
  plist* counted = plist_from_xml_counted(xml.data(), length, plist_new(pool));
  const bool too_long = longest_text(original) > counted_text_max;
  if (too_long && counted != nullptr)
    fail("the counted reader took a text longer than a counted text can hold", xml);
  if (!too_long && counted == nullptr)
    fail("the counted reader refused what the writer wrote", xml);
  if (counted != nullptr) {
    diff = difference(original, counted, ReadAs::counted);
    if (!diff.empty()) fail("written and read back as counted texts: " + diff, xml);
  }

  pool->destroy(pool);
  h.expect_nothing_left(before, "list_xml_roundtrip_fuzz");
  return 0;
}
