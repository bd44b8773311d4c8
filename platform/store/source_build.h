// The host's stand-in for the build step QELBLD (id 0x3006C, vector 108):
// 108/22 host_bld_op22 writes a source entry and its listing. The vector is
// served only when 0/84 loads the id (the provider registered here), so that
// before that load 108/22 is the trap, and "appendage.load.3006c" fails the
// load as for any appendage.
//
// host_bld_op22(stream, entry, type, build record, current entry, flags,
// reserved): the lines are the editor's text of the current-entry record
// (read, not changed) when one is given, else the stored entry ENTRY.TYPE of
// the build record's catalog. They are written as the kind-T entry
// ENTRY.TYPE of the build record's catalog in one transaction (a mode-2
// catalog made then; the entry's "store.entry.commit.KEY" makes it fail), and
// their listing into the stream's open unit:
//
//   NOTE: Source entry RES.PROGS.PGM1.SOURCE:
//       1  first line
//       2  second line
//   NOTE: 2 lines written to RES.PROGS.PGM1.SOURCE.
//
// Answers: 98 (host_build_written) entry and listing written; 192
// (host_build_not_written) the entry could not be written (a bad build
// record, a dead catalog handle, a bad entry name or type, a text that is not
// alive, a failed write), with one line "ERROR: ..." saying why in the open
// unit when there is one; 210 (host_build_nothing) no lines, nothing written;
// 332 (build_listing_not_written) the entry written but not its listing (no
// stream, or no unit open).
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>

#include "platform/host/call_recorder.h"

namespace qel::platform {

class Host;

// The id 0/84 loads the build step by ("QELBLD  ").
inline constexpr uint32_t source_build_id = 0x3006C;
// The message number of table 146 answered for an entry written whose
// listing could not be.
inline constexpr int32_t build_listing_not_written = 332;

// A call of 108/22, as tests look at it.
struct BuildCall {
  std::string entry;     // as given, trailing blanks dropped
  std::string type;      // as given, trailing blanks and NULs dropped
  bool current = false;  // a current-entry record came
  std::string source;    // "text", "entry", or "" when no lines were read
  int32_t answer = 0;
};

// The stand-in's part of the host: queued answers and the calls recorded.
class SourceBuild {
 public:
  explicit SourceBuild(Host&) {}
  // The next call answers `answer` (first queued, first answered) and writes
  // nothing but the line "QELBLD: answer N (queued)" into the open unit.
  void queue_answer(int32_t answer);
  std::optional<int32_t> take_answer();
  CallRecorder<BuildCall>& calls() { return calls_; }

 private:
  std::mutex mutex_;
  std::deque<int32_t> queued_;
  CallRecorder<BuildCall> calls_;
};

// Registers the provider of id 0x3006C with the host's appendages.
void install_source_build(Host& host);

}  // namespace qel::platform
