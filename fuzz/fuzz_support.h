// What the list-XML fuzz targets share: the platform host they run in (one per
// process), the count of what the host holds that every input must give back,
// and the comparison of a list with the list read back from its XML.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "platform/boot/assembled_host.h"
#include "platform/host/host.h"
#include "src/runtime/plist.h"

namespace qel::fuzz {

// What the host holds: pools, their blocks and bytes, journals, XML parsers
// and extension objects.
struct Census {
  uint64_t pools = 0;
  uint64_t blocks = 0;
  uint64_t bytes = 0;
  uint64_t journals = 0;
  uint64_t parsers = 0;
  uint64_t extensions = 0;
  uint64_t allocator_blocks = 0;
  bool operator==(const Census&) const = default;
};

class FuzzHost {
 public:
  FuzzHost();
  FuzzHost(const FuzzHost&) = delete;
  FuzzHost& operator=(const FuzzHost&) = delete;

  Census census();
  // Aborts, naming `target` and what is left, when the host holds more than
  // `before`. Clears the host log, which would otherwise grow with every input.
  void expect_nothing_left(const Census& before, const char* target);

  platform::AssembledHost host;
};

// The process's host, made (and warmed up by one parse) on first use.
FuzzHost& fuzz_host();

// "<prefix>-<process id>" below the system's temporary directory: the root
// directory of a target's libraries, of its process alone.
std::filesystem::path process_directory(const std::string& prefix);

// Prints `what` and the first bytes of `context` to stderr and aborts.
[[noreturn]] void fail(const std::string& what, const std::string& context = std::string());

// How the list read back is compared with the one written.
enum class ReadAs { text, counted };

// Empty when `back`, read from the XML written for `original`, is the same
// list; otherwise where and how they first differ. Same means: the same items
// in the same order, names byte for byte up to their first NUL, sublists
// alike; a text comes back with its bytes up to the first NUL (a counted text
// likewise), an empty text as a null text (ReadAs::counted: as a counted text
// of length 0 and no bytes), a missing number (all exponent bits set) as NaN,
// any other number within what 12 characters carry: exactly for integers
// below 1e11, else to a relative 1e-4. (plist_from_xml_counted refuses a
// document with a text longer than counted_text_max, so there is nothing to
// compare then.)
std::string difference(plist* original, plist* back, ReadAs read_as);

// Empty when a document read by plist_from_xml (`as_text`) and by
// plist_from_xml_counted (`as_counted`) gave the same list: the same items,
// names and numbers (bit for bit), each text the same bytes up to the first
// NUL.
std::string flavour_difference(plist* as_text, plist* as_counted);

// Empty when a standard XML parser (libxml2) reads from `xml`, the XML written
// for `original`, each name and text as the wire format says: every character
// XML 1.0 allows as it stands (private-use ones too, but for those the readers
// would take for a byte), every other byte as U+F700 + byte, up to the first
// NUL; otherwise where and how they first differ.
std::string standard_difference(plist* original, const std::string& xml);

// The XML of the list as plist_to_xml writes it, in a buffer of `pool`; fails
// (aborts) when the writer refuses or its buffer cannot grow.
std::string write_xml(plist* list, host_pool* pool);

// The longest text a counted text read from list XML can hold (its size, one
// more than its length, is counted in 16 bits too).
inline constexpr std::size_t counted_text_max = 0xFFFE;

// Length of the longest text in the list, up to its first NUL (what the XML
// carries), sublists included; counted texts by their length.
std::size_t longest_text(plist* list);

// Depth of the deepest sublist (0 for a flat list), without recursion.
int depth_of(plist* list);

// Reads every byte of every name and text, so that a bad length or pointer
// shows under AddressSanitizer. Without recursion: read lists may be deep.
uint64_t touch_all(plist* list);

}  // namespace qel::fuzz
