// Fuzz target for the list-XML reader: any bytes, read by plist_from_xml into a
// fresh list in a fresh pool. Besides the sanitizers it checks that
// - the pool, parser, journal and extension the reader uses are all given back
//   (the host holds what it held before the input, once the pool is gone);
// - plist_from_xml_counted reads the same document to the same list (or
//   refuses it for a text longer than a counted text can hold);
// - a list that was read, written again and read back is the same list, so
//   whatever the reader accepts the writer can carry;
// - the same read with one of its allocations failing (which one follows from
//   the bytes) neither crashes nor leaves anything behind.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "src/runtime/host_sys_access.h"
#include "src/runtime/list_xml_reader.h"

namespace {

// Written XML grows with the square of the nesting (every line is indented by
// its depth), so a list nested deeper than this is read and checked but not
// written again: 20,000 levels, which 64 KB of input can open, would write
// close to 1 GB.
constexpr int rewrite_depth = 256;

// FNV-1a of the input, to pick the allocation that fails.
uint64_t hash_of(const uint8_t* data, size_t size) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (size_t i = 0; i < size; ++i) h = (h ^ data[i]) * 0x100000001b3ull;
  return h;
}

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

  plist* target = plist_new(pool);
  const uint64_t attempts_before = h.host.faults().attempts();
  plist* list = plist_from_xml(text, length, target);
  const uint64_t attempts = h.host.faults().attempts() - attempts_before;
  plist* counted = plist_from_xml_counted(text, length, plist_new(pool));
  // Only the counted reader refuses texts longer than a counted text can hold,
  // and such a text needs at least that many bytes of input.
  const bool may_differ = list != nullptr && counted == nullptr && size > counted_text_max;
  if ((list == nullptr) != (counted == nullptr) && !may_differ)
    fail(std::string("plist_from_xml ") + (list != nullptr ? "read" : "refused") +
             " a document that plist_from_xml_counted " + (counted != nullptr ? "read" : "refused"),
         input);
  if (list != nullptr && counted != nullptr) {
    touch_all(counted);
    const std::string flavours = flavour_difference(list, counted);
    if (!flavours.empty()) fail("the two flavours read differently: " + flavours, input);
  }
  if (list != nullptr) {
    touch_all(list);
    if (depth_of(list) <= rewrite_depth) {
      const std::string xml = write_xml(list, pool);
      plist* back = plist_from_xml(xml.data(), static_cast<int32_t>(xml.size()), plist_new(pool));
      if (back == nullptr) fail("the reader refused what the writer wrote for a list it read", xml);
      const std::string diff = difference(list, back, ReadAs::text);
      if (!diff.empty()) fail("read, written and read again: " + diff, xml);
    }
  }

  pool->destroy(pool);

  // The same read again, with its n-th allocation failing.
  host_pool* failing = host_sys_pool_new(host_pool_params_zeroed, nullptr, "FUZZFAIL");
  if (failing == nullptr) fail("no pool for the read with a failing allocation");
  target = plist_new(failing);
  if (target == nullptr) fail("no list for the read with a failing allocation");
  h.host.faults().fail_nth(1 + hash_of(data, size) % (attempts > 0 ? attempts : 1));
  plist_from_xml(text, length, target);
  h.host.faults().clear();
  failing->destroy(failing);

  h.expect_nothing_left(before, "list_xml_read_fuzz");
  return 0;
}
