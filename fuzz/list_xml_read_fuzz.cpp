// Fuzz target for the list-XML reader: any bytes, read by plist_from_xml into a
// fresh list in a fresh pool. Besides the sanitizers it checks that
// - the pool, parser, journal and extension the reader uses are all given back
//   (the host holds what it held before the input, once the pool is gone);
// - plist_from_xml_counted reads the same document to the same list;
// - a list that was read, written again and read back is the same list, so
//   whatever the reader accepts the writer can carry.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "src/runtime/host_sys_access.h"
#include "src/runtime/list_xml_reader.h"

namespace {

// The writer recurses once per level of nesting; lists nested deeper than this
// are read and checked, but not written again.
constexpr int rewrite_depth = 256;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qel::fuzz;
  if (size > INT32_MAX) return 0;
  FuzzHost& h = fuzz_host();
  const Census before = h.census();

  host_pool* pool = host_sys_pool_new(host_pool_params_zeroed, nullptr, "FUZZREAD");
  if (pool == nullptr) fail("no pool for the input");
  // The bytes as libFuzzer hands them over (exactly `size` bytes, so a read past
  // the end shows); a length of 0 would have the reader measure a C string.
  const char* text = size > 0 ? reinterpret_cast<const char*>(data) : "";
  const auto length = static_cast<int32_t>(size);
  const std::string input(text, size);

  plist* list = plist_from_xml(text, length, plist_new(pool));
  plist* counted = plist_from_xml_counted(text, length, plist_new(pool));
  if ((list == nullptr) != (counted == nullptr))
    fail(std::string("plist_from_xml ") + (list != nullptr ? "read" : "refused") +
             " a document that plist_from_xml_counted " + (counted != nullptr ? "read" : "refused"),
         input);
  if (list != nullptr) {
    touch_all(list);
    touch_all(counted);
    const std::string flavours = flavour_difference(list, counted);
    if (!flavours.empty()) fail("the two flavours read differently: " + flavours, input);

    if (depth_of(list) <= rewrite_depth) {
      const std::string xml = write_xml(list, pool);
      plist* back = plist_from_xml(xml.data(), static_cast<int32_t>(xml.size()), plist_new(pool));
      if (back == nullptr) fail("the reader refused what the writer wrote for a list it read", xml);
      const std::string diff = difference(list, back, ReadAs::text);
      if (!diff.empty()) fail("read, written and read again: " + diff, xml);
    }
  }

  pool->destroy(pool);
  h.expect_nothing_left(before, "list_xml_read_fuzz");
  return 0;
}
