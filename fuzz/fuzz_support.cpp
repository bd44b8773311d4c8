// Host, leak count and list comparison for the list-XML fuzz targets.
#include "fuzz/fuzz_support.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/host/modules/extensions.h"
#include "platform/host/log/journals.h"
#include "platform/xml/vxexml.h"
#include "src/runtime/host_sys_access.h"
#include "src/runtime/list_xml_reader.h"
#include "src/runtime/list_xml_writer.h"
#include "src/runtime/module_entry.h"
#include "src/runtime/sbuf.h"

namespace qel::fuzz {
namespace {

// True for infinities and for every NaN, since all of them have the eleven exponent bits set; the
// fraction and the sign are ignored. The largest finite double, 0x7FEFFFFFFFFFFFFF, is the nearest
// pattern that is not missing.
bool is_missing(double value) {
  constexpr uint64_t exponent = 0x7FF0000000000000ull;
  return (std::bit_cast<uint64_t>(value) & exponent) == exponent;
}

// Keeps any NULs inside the name, unlike carried_name, so a name read back with bytes after a NUL
// shows as a difference. A null name and an empty one both give "" and so compare equal.
std::string name_of(const plist_item* item) {
  if (item->name.text == nullptr) return std::string();
  return std::string(item->name.text, item->name.length);
}

// The bytes up to the first NUL.
std::string as_carried(const char* text, std::size_t length) {
  // Tested before memchr, which must not be given a null pointer even for a length of 0.
  if (text == nullptr) return std::string();
  const void* nul = std::memchr(text, 0, length);
  if (nul != nullptr) length = static_cast<std::size_t>(static_cast<const char*>(nul) - text);
  return std::string(text, length);
}

// The name the XML carries for an item: its bytes up to the first NUL.
std::string carried_name(const plist_item* item) {
  return as_carried(item->name.text, item->name.length);
}

// The text the XML carries for a text item: its bytes up to the first NUL.
std::string text_of(const plist_item* item) {
  // Call it only for the two text types: anything that is not plist_type_str is read through the
  // counted member. A null string counts as empty.
  if (item->type == plist_type_str) return item->value.str != nullptr ? item->value.str : "";
  return as_carried(item->value.counted.text, item->value.counted.length);
}

// Makes arbitrary bytes printable for a message. The backslash is escaped as well, so a literal
// \x41 in the text cannot be mistaken for an escaped byte. The cut at 200 is made on the input
// bytes, so the output can be up to four times as long, plus the note of the full size.
std::string shown(const std::string& bytes) {
  std::string out;
  for (const unsigned char c : bytes.substr(0, 200)) {
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      out += static_cast<char>(c);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    }
  }
  if (bytes.size() > 200) out += "... (" + std::to_string(bytes.size()) + " bytes)";
  return out;
}

// Seventeen significant digits tell any two finite doubles apart; the bits do the same for NaNs
// with different payloads. The longest result is under 50 characters, so 64 are enough.
std::string number_text(double x) {
  char text[64];
  std::snprintf(text, sizeof text, "%.17g (bits %016llx)", x,
                static_cast<unsigned long long>(std::bit_cast<uint64_t>(x)));
  return text;
}

// Not symmetric: x is the number written, y the one read back. An integer such as 12345 must
// return exactly, while 2.5 may return as anything from 2.49975 to 2.50025. Zero takes the integer
// branch, so it has to return as zero, of either sign. For the tiniest subnormals the tolerance
// itself rounds to 0, which again asks for an exact match.
bool numbers_agree(double x, double y) {
  if (is_missing(x)) return std::isnan(y);
  if (!std::isfinite(y)) return false;
  if (std::fabs(x) < 1e11 && x == std::trunc(x)) return y == x;
  return std::fabs(y - x) <= 1e-4 * std::fabs(x);
}

// Positions count from 0 and run from the top list inwards: {2, 0, 1} gives "item 2/0/1". The path
// is empty when the top lists themselves differ in their number of items.
std::string where(const std::vector<int>& path) {
  std::string out = "item ";
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (i > 0) out += '/';
    out += std::to_string(path[i]);
  }
  return out;
}

// One item of the original against the one read back; empty when they agree.
// Sublists are compared by the caller.
std::string item_difference(plist_item* a, plist_item* b, ReadAs read_as) {
  // Only the original's name is cut at its first NUL; the name read back is taken whole. A name
  // written as a, NUL, b must therefore return as "a" alone.
  if (carried_name(a) != name_of(b))
    return "name \"" + shown(carried_name(a)) + "\" came back as \"" + shown(name_of(b)) + "\"";
  // The original's type picks the rule. Both text types share one, because the type expected back
  // depends on which reader was used and not on how the text was first stored.
  switch (a->type) {
    case plist_type_num:
      if (b->type != plist_type_num) return "a number came back as type " + std::to_string(b->type);
      if (!numbers_agree(a->value.num, b->value.num))
        return "number " + number_text(a->value.num) + " came back as " + number_text(b->value.num);
      return {};
    case plist_type_str:
    case plist_type_counted: {
      const std::string expected = text_of(a);
      if (read_as == ReadAs::text) {
        if (b->type != plist_type_str) return "a text came back as type " + std::to_string(b->type);
        // Handled before `got` is built, which turns null into "" and would hide a reader that
        // returned "" where null is due.
        if (expected.empty()) {
          if (b->value.str != nullptr)
            return "an empty text came back as \"" + shown(b->value.str) + "\", not null";
          return {};
        }
        const std::string got = b->value.str != nullptr ? b->value.str : "";
        if (got != expected)
          return "text \"" + shown(expected) + "\" came back as \"" + shown(got) + "\"";
        return {};
      }
      if (b->type != plist_type_counted)
        return "a text came back as type " + std::to_string(b->type) + ", not counted";
      const counted_str& c = b->value.counted;
      if (expected.empty()) {
        if (c.length != 0 || c.text != nullptr)
          return "an empty text came back as a counted text of length " + std::to_string(c.length);
        return {};
      }
      const std::string got = as_carried(c.text, c.length);
      if (got != expected)
        return "text \"" + shown(expected) + "\" came back as counted \"" + shown(got) + "\"";
      return {};
    }
    case plist_type_list:
      if (b->type != plist_type_list)
        return "a sublist came back as type " + std::to_string(b->type);
      // walk_pairs descends into both pointers with no check of its own, so a null list on either
      // side has to be reported here first.
      if (a->value.list == nullptr || b->value.list == nullptr) return "a sublist without a list";
      return {};
    default:
      return "the original holds an item of type " + std::to_string(a->type);
  }
}

}  // namespace

FuzzHost::FuzzHost() {
  mcn_store_module_state(host.object(), nullptr);
  // One parse first, so that what the host makes on first use (the extension
  // registry, the parser set, the journals) is there before any count is taken.
  host_pool* pool = host_sys_pool_new(host_pool_params_zeroed, nullptr, "FUZZWARM");
  if (pool == nullptr) fail("no pool for the warm-up parse");
  const char doc[] = "<L xmlns:xsi=\"x\"><N n=\"a\">1</N><S n=\"b\">x</S></L>";
  if (plist_from_xml(doc, static_cast<int32_t>(sizeof doc - 1), plist_new(pool)) == nullptr)
    fail("the warm-up parse failed");
  // Ends the warm-up list together with its pool, so neither is part of the first census.
  pool->destroy(pool);
  // The targets take their first census straight after this constructor, and expect_nothing_left
  // empties the log before it counts, so both counts start from an empty log.
  host.log().clear();
  // Sets up libxml2's global state once here, rather than inside the first standard_difference
  // call, which runs between two counts.
  xmlInitParser();
}

// A snapshot of what is live at the moment of the call, so an open pool is counted. Take it before
// making the input's pool, and again only once that pool is destroyed.
Census FuzzHost::census() {
  Census c;
  c.pools = host.pools().pools_alive();
  c.blocks = host.pools().live_blocks();
  c.bytes = host.pools().live_bytes();
  c.journals = host.part<platform::HostJournals>().live();
  c.parsers = host.part<platform::VxexmlParsers>().live();
  c.extensions = host.part<platform::HostExtensions>().live();
  c.allocator_blocks = host.allocator().live_blocks();
  return c;
}

void FuzzHost::expect_nothing_left(const Census& before, const char* target) {
  // Has to come before the census, so that what the input logged is gone when the count is taken.
  host.log().clear();
  const Census after = census();
  // Each field must be equal, so a count that fell ends the run as well as one that rose.
  if (after == before) return;
  char text[512];
  // The casts match %llu where uint64_t is unsigned long. snprintf cuts the text to the buffer if
  // it is too long; the pool names are joined to a std::string afterwards and so are not cut with
  // it.
  std::snprintf(text, sizeof text,
                "%s: the host holds more after the input than before it:\n"
                "  pools %llu -> %llu, blocks %llu -> %llu, bytes %llu -> %llu,\n"
                "  journals %llu -> %llu, parsers %llu -> %llu, extensions %llu -> %llu,\n"
                "  allocator blocks %llu -> %llu",
                target, static_cast<unsigned long long>(before.pools),
                static_cast<unsigned long long>(after.pools),
                static_cast<unsigned long long>(before.blocks),
                static_cast<unsigned long long>(after.blocks),
                static_cast<unsigned long long>(before.bytes),
                static_cast<unsigned long long>(after.bytes),
                static_cast<unsigned long long>(before.journals),
                static_cast<unsigned long long>(after.journals),
                static_cast<unsigned long long>(before.parsers),
                static_cast<unsigned long long>(after.parsers),
                static_cast<unsigned long long>(before.extensions),
                static_cast<unsigned long long>(after.extensions),
                static_cast<unsigned long long>(before.allocator_blocks),
                static_cast<unsigned long long>(after.allocator_blocks));
  std::string pools;
  // Lists each pool the host has now, including those that were there before the input; a name the
  // target gave its own pool, such as FUZZREAD, shows that this pool was not given back.
  for (const auto& [name, pool] : host.pools().pools()) pools += " " + name;
  fail(std::string(text) + "\n  live pools:" + pools);
}

// The static is a pointer and the object is never deleted, so no host destructor runs during
// process exit. The first call constructs the host, so a target must call this before it takes its
// census.
FuzzHost& fuzz_host() {
  static FuzzHost* h = new FuzzHost;  // lives as long as the process
  return *h;
}

// Only puts the path together and creates nothing on disk. The process id keeps targets that run
// in parallel apart.
std::filesystem::path process_directory(const std::string& prefix) {
  return std::filesystem::temp_directory_path() / (prefix + "-" + std::to_string(::getpid()));
}

// `context` may hold any bytes, since it goes through shown(). `what` is printed as a C string, so
// callers pass untrusted pieces of it through shown() themselves. abort() skips destructors and
// exit handlers, and libFuzzer reports it as a crash and keeps the input.
void fail(const std::string& what, const std::string& context) {
  std::fprintf(stderr, "\n==== fuzz: %s\n", what.c_str());
  if (!context.empty()) std::fprintf(stderr, "==== with: %s\n", shown(context).c_str());
  std::fflush(stderr);
  std::abort();
}

namespace {

// Walks two lists side by side, item by item and into sublists, without
// recursion; `compare` judges one pair of items (empty when they agree).
template <class Compare>
std::string walk_pairs(plist* original, plist* back, Compare compare) {
  struct Level {
    plist* a;
    plist* b;
    int next;
  };
  // At the top of the loop `path` has one entry fewer than `stack`: the index of the item through
  // which each sublist was entered. For a list of a number, a sublist of one number and a text,
  // the pairs are visited as 0, 1, 1/0, 2.
  std::vector<Level> stack{{original, back, 0}};
  std::vector<int> path;
  while (!stack.empty()) {
    Level& level = stack.back();
    // Checked once per pair of lists, before their first item. Past this point the counts are
    // equal, so one index is valid in both lists.
    if (level.next == 0 && plist_count(level.a) != plist_count(level.b))
      return where(path) + ": " + std::to_string(plist_count(level.a)) + " items came back as " +
             std::to_string(plist_count(level.b));
    if (level.next == plist_count(level.a)) {
      stack.pop_back();
      // The top list was not entered through an item, so there is no index to remove when it ends.
      if (!path.empty()) path.pop_back();
      continue;
    }
    // Advanced before any descent, so that when the sublist is finished this level goes on with
    // the item after it.
    const int i = level.next++;
    plist_item* a = plist_item_at(level.a, i);
    plist_item* b = plist_item_at(level.b, i);
    path.push_back(i);
    const std::string diff = compare(a, b);
    if (!diff.empty()) return where(path) + ": " + diff;
    if (a->type == plist_type_list) {
      stack.push_back({a->value.list, b->value.list, 0});  // `level` is stale from here
    } else {
      path.pop_back();
    }
  }
  return {};
}

}  // namespace

std::string difference(plist* original, plist* back, ReadAs read_as) {
  return walk_pairs(original, back, [read_as](plist_item* a, plist_item* b) {
    return item_difference(a, b, read_as);
  });
}

// Both lists come from one document, so this is stricter than difference(): names are compared
// whole and numbers have no tolerance. A null text and a counted text of length 0 agree, as both
// become an empty string.
std::string flavour_difference(plist* as_text, plist* as_counted) {
  return walk_pairs(as_text, as_counted, [](plist_item* a, plist_item* b) -> std::string {
    if (name_of(a) != name_of(b))
      return "name \"" + shown(name_of(a)) + "\" read as \"" + shown(name_of(b)) + "\"";
    switch (a->type) {
      case plist_type_num:
        if (b->type != plist_type_num) return "a number read as type " + std::to_string(b->type);
        // Bits are compared so that 0.0 and -0.0 count as different, which == would not show. Two
        // NaNs agree whatever their payloads.
        if (std::bit_cast<uint64_t>(a->value.num) != std::bit_cast<uint64_t>(b->value.num) &&
            !(std::isnan(a->value.num) && std::isnan(b->value.num)))
          return "number " + number_text(a->value.num) + " read as " + number_text(b->value.num);
        return {};
      case plist_type_str: {
        if (b->type != plist_type_counted)
          return "a text read as type " + std::to_string(b->type) + ", not counted";
        const char* s = a->value.str;
        const std::string text = as_carried(s, s != nullptr ? std::strlen(s) : 0);
        const std::string counted = as_carried(b->value.counted.text, b->value.counted.length);
        if (text != counted)
          return "text \"" + shown(text) + "\" read as counted \"" + shown(counted) + "\"";
        return {};
      }
      case plist_type_list:
        if (b->type != plist_type_list) return "a sublist read as type " + std::to_string(b->type);
        return {};
      default:
        return "the text flavour gave an item of type " + std::to_string(a->type);
    }
  });
}

namespace {

// Length of the well-formed UTF-8 sequence at bytes[i] (Unicode's table of
// well-formed byte sequences), 0 when there is none; its code point goes to
// *cp.
std::size_t well_formed(const std::string& bytes, std::size_t i, uint32_t* cp) {
  // Past the end this gives 0x100, which lies outside every range tested below, so a sequence cut
  // off by the end of the string fails with no separate length check.
  auto at = [&](std::size_t k) -> unsigned {
    return i + k < bytes.size() ? static_cast<unsigned char>(bytes[i + k]) : 0x100;
  };
  auto in = [](unsigned b, unsigned lo, unsigned hi) { return b >= lo && b <= hi; };
  // Lead bytes 0x80 to 0xC1 and 0xF5 upwards match no branch and leave n at 0.
  const unsigned b0 = at(0);
  std::size_t n = 0;
  if (b0 < 0x80) {
    n = 1;
  } else if (in(b0, 0xC2, 0xDF)) {
    n = in(at(1), 0x80, 0xBF) ? 2 : 0;
  } else if (in(b0, 0xE0, 0xEF)) {
    // After 0xE0 a second byte below 0xA0 would be an overlong form; after 0xED one above 0x9F
    // would encode a surrogate.
    const unsigned lo = b0 == 0xE0 ? 0xA0 : 0x80;
    const unsigned hi = b0 == 0xED ? 0x9F : 0xBF;
    n = in(at(1), lo, hi) && in(at(2), 0x80, 0xBF) ? 3 : 0;
  } else if (in(b0, 0xF0, 0xF4)) {
    // After 0xF0 the lower limit again shuts out overlong forms; after 0xF4 the upper one stops at
    // U+10FFFF.
    const unsigned lo = b0 == 0xF0 ? 0x90 : 0x80;
    const unsigned hi = b0 == 0xF4 ? 0x8F : 0xBF;
    n = in(at(1), lo, hi) && in(at(2), 0x80, 0xBF) && in(at(3), 0x80, 0xBF) ? 4 : 0;
  }
  if (n == 0) return 0;
  // Indexed by the sequence length: the bits of the lead byte that belong to the code point. E2 82
  // AC starts as 0x2, becomes 0x82 with the second byte and 0x20AC with the third.
  static constexpr unsigned lead_bits[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
  uint32_t c = b0 & lead_bits[n];
  for (std::size_t k = 1; k < n; ++k) c = c << 6 | (at(k) & 0x3F);
  *cp = c;
  return n;
}

// The Char production of XML 1.0. Being well-formed UTF-8 is not enough: EF BF BE decodes to
// U+FFFE, which is refused here.
bool xml_char(uint32_t c) {
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
         (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

// The bytes the writers send as U+F700 + b, and the only private-use
// characters the readers turn into a byte.
bool byte_form(unsigned b) {
  return b >= 0x80 || (b >= 0x01 && b < 0x20 && b != 0x9 && b != 0xA && b != 0xD);
}

// U+F700 to U+F7FF always take three bytes in UTF-8, so the length is fixed: byte 0x80 becomes
// U+F780, written EF 9E 80.
std::string private_form(unsigned char b) {
  const uint32_t c = 0xF700u + b;
  return {static_cast<char>(0xE0 | (c >> 12)), static_cast<char>(0x80 | ((c >> 6) & 0x3F)),
          static_cast<char>(0x80 | (c & 0x3F))};
}

// What a standard XML parser must read for a name or text of these bytes
// (NUL-free): each character XML allows as itself, except the private-use
// characters a reader turns into a byte; every other byte in its private form.
std::string standard_reading(const std::string& bytes) {
  std::string out;
  for (std::size_t i = 0; i < bytes.size();) {
    uint32_t c = 0;
    const std::size_t n = well_formed(bytes, i, &c);
    // U+F741 stays as it is, as 0x41 is no byte form. U+F780 would be read as the byte 0x80, so
    // its own three bytes are each expected in private form: U+F7EF, U+F79E, U+F780. A CR is
    // expected back as a CR, although a parser turns a raw one into a line feed, so a writer that
    // sent it raw would fail the comparison.
    if (n > 0 && xml_char(c) && !(c >= 0xF700 && c <= 0xF7FF && byte_form(c & 0xFF))) {
      out.append(bytes, i, n);
      i += n;
    } else {
      // Consumes one byte and tries again at the next, so good characters after a bad byte
      // survive: C3 41 gives U+F7C3 and then "A".
      out += private_form(static_cast<unsigned char>(bytes[i]));
      ++i;
    }
  }
  return out;
}

// The text of a node's text and CDATA children, joined. (Joined here: the
// library's own joining grows its buffer by exactly each piece, which takes
// quadratic time over the many pieces a text of line ends is read as.)
std::string text_children(xmlNodePtr first) {
  std::string out;
  for (xmlNodePtr n = first; n != nullptr; n = n->next)
    if ((n->type == XML_TEXT_NODE || n->type == XML_CDATA_SECTION_NODE) && n->content != nullptr)
      out += reinterpret_cast<const char*>(n->content);
  return out;
}

// xmlHasProp returns a pointer into the tree, so there is nothing to free. A missing attribute and
// an empty one both give "", just as a null and an empty name do in carried_name.
std::string name_attribute(xmlNodePtr node) {
  xmlAttrPtr a = xmlHasProp(node, BAD_CAST "n");
  return a != nullptr ? text_children(a->children) : std::string();
}

// The items of `list` against the element children of `parent`.
std::string standard_items(plist* list, xmlNodePtr parent, std::vector<int>& path) {
  // Items and elements are paired by position. Nodes that are not elements, such as the white
  // space of the indentation, are stepped over.
  xmlNodePtr node = parent->children;
  for (int i = 0; i < plist_count(list); ++i) {
    while (node != nullptr && node->type != XML_ELEMENT_NODE) node = node->next;
    path.push_back(i);
    if (node == nullptr) return where(path) + ": no element for the item";
    plist_item* item = plist_item_at(list, i);
    const std::string name = name_attribute(node);
    const std::string want_name = standard_reading(carried_name(item));
    if (name != want_name)
      return where(path) + ": a standard parser read name \"" + shown(name) + "\", not \"" +
             shown(want_name) + "\"";
    // Numbers have only their name checked here; their values are the business of difference().
    if (item->type == plist_type_str || item->type == plist_type_counted) {
      const std::string text = text_children(node->children);
      const std::string want = standard_reading(text_of(item));
      if (text != want)
        return where(path) + ": a standard parser read text \"" + shown(text) + "\", not \"" +
               shown(want) + "\"";
    } else if (item->type == plist_type_list) {
      // One call per level of nesting, so this suits lists of bounded depth, such as those the
      // round-trip target builds. `path` is shared, so a difference found further in already names
      // its full place and is passed up unchanged.
      const std::string diff = standard_items(item->value.list, node, path);
      if (!diff.empty()) return diff;
    }
    path.pop_back();
    node = node->next;
  }
  return {};
}

}  // namespace

std::string standard_difference(plist* original, const std::string& xml) {
  // The options forbid network access and keep libxml2 from printing its own messages; the reason
  // for a refusal is still fetched with xmlGetLastError.
  xmlDocPtr doc = xmlReadMemory(xml.data(), static_cast<int>(xml.size()), "list.xml", nullptr,
                                XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  if (doc == nullptr) {
    const xmlError* e = xmlGetLastError();
    return std::string("a standard parser refused the document: ") +
           (e != nullptr && e->message != nullptr ? e->message : "");
  }
  std::vector<int> path;
  std::string diff = standard_items(original, xmlDocGetRootElement(doc), path);
  // `diff` is a string of its own with no pointer into the tree, so the document can go before it
  // is returned.
  xmlFreeDoc(doc);
  return diff;
}

std::string write_xml(plist* list, host_pool* pool) {
  sbuf* buffer = sbuf_new_sized(pool, 0);
  if (buffer == nullptr) fail("no buffer for the writer");
  if (plist_to_xml(list, "", buffer) == nullptr) fail("the writer refused a sound list");
  if (sbuf_failed(buffer) != 0) fail("the writer's buffer could not grow");
  // Copied by length and before the buffer is freed, so the result does not depend on the pool and
  // would keep a NUL if one had been written.
  std::string xml(sbuf_data(buffer), sbuf_len(buffer));
  sbuf_free(buffer);
  return xml;
}

// Names are not measured, only texts. The round-trip target compares the result with
// counted_text_max: 65,534 bytes still fit a counted text, 65,535 do not.
std::size_t longest_text(plist* list) {
  std::size_t longest = 0;
  std::vector<plist*> todo{list};
  while (!todo.empty()) {
    plist* l = todo.back();
    todo.pop_back();
    for (int i = 0; i < plist_count(l); ++i) {
      plist_item* item = plist_item_at(l, i);
      if (item->type == plist_type_str || item->type == plist_type_counted)
        longest = std::max(longest, text_of(item).size());
      else if (item->type == plist_type_list && item->value.list != nullptr)
        todo.push_back(item->value.list);
    }
  }
  return longest;
}

// An empty sublist counts as a level: a list holding just one has depth 1. The order of the visits
// does not matter, as only the maximum is kept.
int depth_of(plist* list) {
  int deepest = 0;
  std::vector<std::pair<plist*, int>> todo{{list, 0}};
  while (!todo.empty()) {
    // Copied rather than bound by reference, because the pop that follows destroys the element.
    const auto [l, depth] = todo.back();
    todo.pop_back();
    if (depth > deepest) deepest = depth;
    for (int i = 0; i < plist_count(l); ++i) {
      plist_item* item = plist_item_at(l, i);
      if (item->type == plist_type_list && item->value.list != nullptr)
        todo.push_back({item->value.list, depth + 1});
    }
  }
  return deepest;
}

// Folding the bytes into a returned sum gives the reads a use, so they are not dropped as dead
// code; the targets ignore the value. The arithmetic is unsigned and may wrap.
uint64_t touch_all(plist* list) {
  uint64_t sum = 0;
  auto add = [&sum](const char* bytes, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) sum = sum * 31 + static_cast<unsigned char>(bytes[i]);
  };
  std::vector<plist*> todo{list};
  while (!todo.empty()) {
    plist* l = todo.back();
    todo.pop_back();
    for (int i = 0; i < plist_count(l); ++i) {
      plist_item* item = plist_item_at(l, i);
      if (item->name.text != nullptr) add(item->name.text, item->name.length);
      switch (item->type) {
        case plist_type_str:
          // The extra byte is the terminating NUL, which belongs to the string. A counted text is
          // read for exactly its length, as nothing promises a NUL after it.
          if (item->value.str != nullptr) add(item->value.str, std::strlen(item->value.str) + 1);
          break;
        case plist_type_counted:
          if (item->value.counted.text != nullptr)
            add(item->value.counted.text, item->value.counted.length);
          break;
        case plist_type_num:
          sum += std::bit_cast<uint64_t>(item->value.num);
          break;
        case plist_type_list:
          if (item->value.list != nullptr) todo.push_back(item->value.list);
          break;
        default:
          break;
      }
    }
  }
  return sum;
}

}  // namespace qel::fuzz
