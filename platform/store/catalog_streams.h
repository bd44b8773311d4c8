// Line streams into kind-T catalog entries (vector 64) and the text-entry
// loader (154/7):
//   64/4  host_catio_open   a stream into LIBREF.CATALOG.ENTRY.TYPE, "O" or "A"
//   64/8  host_catio_op8    begins a unit (a unit still open is dropped)
//   64/9  host_catio_op9    ends it: keep -1 accepts its lines, 0 drops them
//   64/7  host_catio_op7    commits the accepted lines in one transaction
//   64/3  host_catio_op3    0 while the stream may stay open, else 1
//   64/14 host_catio_op14   the setting "close streams after a write"
//   64/2  host_catio_close  finishes as 64/7, then releases the stream
//   154/7 host_textio_load_entry  a kind-T entry's lines appended to an
//         editor text as the program's own write, all or nothing
//
// The lines of a unit are written with stream_write_line (the build step's).
// A stream writes into the catalog of the handle it was opened with, or into
// a catalog it opens itself (a libref and a catalog name, or a catalog name
// other than the handle's), made at the first commit when missing and closed
// with the stream. "O" replaces the entry's lines at the first commit that
// writes anything, whatever the entry's kind, and later commits append; "A"
// always appends after the stored lines and is refused for an entry of
// another kind. Lines are kept as text lines (trailing blanks dropped).
//
// A stream remembers its catalog handle's serial: a handle closed, and its
// memory reused by a later open, counts as closed. Streams are objects with a
// magic word, as catalog handles are, so a null, foreign or closed stream
// answers host_request_invalid. A stream is used by one thread at a time.
//
// Fault points of the host's fault plan, KEY being CATALOG.ENTRY.TYPE in
// upper case: "store.stream.open.KEY" (64/4 answers the status, nothing
// opened), "store.stream.finish.KEY" (64/7 fails, with or without lines to
// commit: a commit is rolled back, the status answered), "store.stream.close.KEY"
// (64/2 fails so; the stream is released), "store.stream.query.KEY" (64/3
// answers 1). 154/7 passes the
// entry's "store.entry.read.KEY".
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qel::platform {

class Host;

// The host's setting of streams (64/14), off until a caller sets it.
class CatalogStreams {
 public:
  explicit CatalogStreams(Host&) {}
  void set_close_after_write(bool on) { close_after_write_ = on; }
  bool close_after_write() const { return close_after_write_; }

 private:
  std::atomic<bool> close_after_write_{false};
};

// The most bytes of lines a stream holds before a commit (its open unit and
// the accepted units together); a line beyond them is refused.
inline constexpr std::size_t stream_pending_limit = std::size_t{64} << 20;

// Appends a line to the stream's open unit: 0, host_request_invalid for a
// stream that is not open, host_stream_no_unit when no unit is open,
// host_store_no_memory beyond stream_pending_limit.
int32_t stream_write_line(void* stream, std::string_view text);

// What a stream holds, as tests look at it; nothing for a stream not open.
struct StreamView {
  std::string object;  // LIBREF.CATALOG.ENTRY.TYPE
  bool append = false;
  int32_t display = 0;
  const void* caller_object = nullptr;
  bool unit_open = false;
  std::size_t unit_lines = 0;
  std::size_t accepted_lines = 0;
  int64_t committed_lines = 0;
  bool failed = false;
};
std::optional<StreamView> stream_view(const void* stream);

// Streams open in the process.
uint64_t stream_live_count();

// Serves vector 64 and 154/7 (after install_catalog_services).
void install_catalog_streams(Host& host);

}  // namespace qel::platform
