// Checking libraries on disk: what a crashed writer, a user's copy or an
// editor left among the member files, and what of it is safe to remove.
// A member file is opened read-only, as every reader opens it, and checked
// as the store checks it at open, then with SQLite's integrity check; a
// member with a hot journal is told as that. The cleaning removes only what
// no one can need: temporaries and WORK libraries of processes that are
// gone, and hot journals once SQLite has rolled them back.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

namespace qel::store {

enum class CheckProblem {
  damaged,          // a member the store refuses at open, or whose integrity check fails
  hot_journal,      // a member whose journal the next writer rolls back
  foreign,          // a file that is no member: another database, a text, no member extension
  misnamed,         // a member extension after a stem that is no member name
  stale_temporary,  // a writer's temporary whose process is gone
  in_use,           // a live writer's temporary, or a member locked by a writer
  stale_work,       // a WORK library whose process is gone
  not_checked,      // a directory that cannot be read, or holds too much to be checked
};

// "damaged member", "hot journal", ...: the problem as a user reads it.
const char* check_problem_text(CheckProblem problem);

struct CheckFinding {
  CheckProblem problem = CheckProblem::damaged;
  std::filesystem::path path;  // the file (for a hot journal the member) or directory
  std::string reason;
  bool removed = false;  // cleaned: removed, or the journal rolled back
};

struct CheckSummary {
  int64_t libraries = 0;  // directories checked
  int64_t members = 0;    // member files checked
  int64_t left = 0;       // findings not removed
};

using CheckSink = std::function<void(const CheckFinding&)>;

// A directory holds at most this many names to be checked.
inline constexpr std::size_t check_directory_names_max = 1 << 20;
// Directories below a drive's deeper than this are not walked.
inline constexpr int check_depth_max = 64;

// Checks the files of one library directory (not its subdirectories); with
// `clean`, removes what is safe. Each finding goes to `each`, in name order.
CheckSummary check_library(const std::filesystem::path& directory, bool clean,
                           const CheckSink& each);

// Checks every library under a host's root: each directory below a drive's
// ("C", "Q", ...), the drive's own included, subdirectories after the files.
// A directory of Q\WORK named by the pid of a process that is gone is one
// stale WORK library, not walked.
CheckSummary check_root(const std::filesystem::path& root, bool clean, const CheckSink& each);

}  // namespace qel::store
