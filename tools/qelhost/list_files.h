// Host lists to and from list-XML files, as the commands of qelhost read and
// print them: `routine --list` and `lib put-entry` read a file the same way,
// `routine` and `lib get-entry` print a list the same way.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>

#include "abi/host_list.h"
#include "abi/host_object.h"
#include "platform/host/host.h"
#include "platform/xml/vxexml.h"

namespace qelhost {

// The most a list-XML file may hold: the longest document the XML extension
// hands to expat whole.
inline constexpr int64_t max_list_file_bytes = qel::platform::vxexml_whole_document_bytes;
static_assert(max_list_file_bytes == int64_t{16} << 20, "the help text and messages say 16 MiB");

// The module state and the pool the list-XML codec works in, given back on
// every path.
struct ListSession {
  explicit ListSession(qel::platform::Host& host);
  ~ListSession();
  ListSession(const ListSession&) = delete;
  ListSession& operator=(const ListSession&) = delete;
  // Makes the pool; false when there is no memory for it.
  bool make_pool();
  host_pool* pool = nullptr;
};

// A host list as a list-XML document, the form a list file holds; its
// numbers with `digits` significant digits when that is above 0.
// Written to `out` as it is made, so that no copy of it is held beside the
// list; false for a list that cannot be written, after what was written
// before the writer stopped and a newline.
bool list_document(host_pool* pool, slist_ctx* ctx, SLIST* list, int digits, std::FILE* out);

// Reads a list-XML file, handing its bytes in order to `piece`: it must be a
// regular file of at most max_list_file_bytes that holds no NUL (no piece
// from the one with a NUL on); false with the reason, in which `reader` names
// who refuses a file over the limit ("--list").
bool read_list_file(const std::string& file, const char* reader,
                    const std::function<void(std::string_view)>& piece, std::string& problem);

// Reads a list-XML file into a new host list of the context; null (with the
// reason) when the file cannot be read or parsed.
SLIST* read_list(qel::platform::Host& host, host_pool* pool, slist_ctx* ctx,
                 const std::string& file, const char* reader, std::string& problem);

}  // namespace qelhost
