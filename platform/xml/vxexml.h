// The host's XML parser extension "vxexml", over expat. Module code loads the
// extension by name through the system-services object, makes parsers with the
// extension's operation 9 and drives them with the parser operations (records
// in abi/vxexml.h).
//
// What a parser adds to expat:
// - the text between two tags is handed over in one call (expat splits it at
//   references, line breaks and CDATA edges);
// - a self-closing element is reported by its start tag with the empty flag
//   set and gets no end tag;
// - a document type declaration fails the parse before anything in it is read,
//   so no entity is ever declared or expanded;
// - the first callback that returns non-zero stops the parse;
// - nesting depth, the length of one text and the parser's own memory are
//   bounded, so hostile input fails cleanly. Nothing here recurses.
// Parse errors go to the journal the parser was given.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "abi/vxexml.h"
#include "platform/host/modules/extensions.h"

namespace qel::platform {

class Host;
class VxexmlParser;

// The longest document a parser hands to expat whole, in a single call (a
// longer one goes in chunks). Programs that read a whole document into memory
// before parsing it keep to this size as well.
inline constexpr int64_t vxexml_whole_document_bytes = int64_t{16} << 20;

struct VxexmlLimits {
  uint32_t max_depth = 65536;                  // open elements
  uint64_t max_text_bytes = 64ull << 20;       // one text, however many runs it arrives in
  uint64_t max_parser_bytes = 64ull << 20;     // what expat holds (buffers, tag stack, attributes)
};

// The parsers of one host: made by the extension's operation 9, destroyed by
// their operation 2 (or with the host, if module code never does).
class VxexmlParsers {
 public:
  explicit VxexmlParsers(Host& host);
  ~VxexmlParsers();
  VxexmlParsers(const VxexmlParsers&) = delete;
  VxexmlParsers& operator=(const VxexmlParsers&) = delete;

  // What operation 9 does; null (with a journal entry or host log line) for a
  // null block, an encoding other than UTF-8, no memory or when the host's
  // fault plan says so.
  vxexml_parser* create(const vxexml_create_block* block, host_journal* journal, const char* name);
  uint64_t live() const;

  // Limits of the parsers made from now on.
  void set_limits(const VxexmlLimits& limits);
  VxexmlLimits limits() const;

 private:
  friend class VxexmlParser;
  void destroy(VxexmlParser* parser);

  Host& host_;
  mutable std::mutex mutex_;
  VxexmlLimits limits_;
  std::unordered_map<VxexmlParser*, std::unique_ptr<VxexmlParser>> live_;
};

// Registers "vxexml" with the extension registry and attaches the parsers to
// the host.
void add_vxexml_extension(Host& host, HostExtensions& registry);

}  // namespace qel::platform
