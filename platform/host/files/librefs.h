// The host's libref table and member tests (vector 39): a libref (a name of
// 1-8 characters, kept upper case and blank-padded to 8) names a directory
// through its Windows-style path text, mapped under the host's root by
// HostPaths, with an engine name. A member of a library is the regular file
// <directory>/<member name in lower case>.<extension of its member type>.
//
// Services (task arguments are recorded, no result depends on them):
//   39/103 assign (task, libref, engine, directory, length, 0, 0) -> 0 or a
//          negative status; a blank engine, or one starting with NUL, is
//          "V9      "; assigning an assigned libref replaces it.
//   39/71  query (task, info with the libref in front) -> 0 and the info, or
//          host_libref_unassigned, host_name_invalid, host_request_invalid.
//   39/74  clear (task, info with the libref in front) -> 0 or as the query.
//   39/104 walk (task, position cell starting at 0, info) -> 0 and the next
//          libref, host_end_of_data after the last one. Librefs come in the
//          order of their first assignment; the cell holds the place of the
//          libref answered, so clearing or adding librefs during a walk never
//          repeats or skips another one.
//   39/85  member exists (task, member request) -> 0 when the member's file
//          is a regular file, host_member_absent, host_libref_unassigned,
//          host_member_type_unknown, or host_request_invalid.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "abi/host_files.h"

namespace qel::platform {

class Host;
class HostPaths;

// Default engine of an assignment that names none.
inline constexpr char host_default_engine[9] = "V9      ";

// Flags of a libref (host_libref_info::flags).
inline constexpr int32_t host_libref_read_only = 1;

// What the table holds for one libref.
struct LibrefEntry {
  std::string libref;              // 8 characters, upper case, blank-padded
  std::string engine;              // 8 characters
  std::string text;                // the path text as assigned
  std::filesystem::path directory;  // where it lives here
  int32_t flags = 0;
};

class HostLibrefs {
 public:
  explicit HostLibrefs(Host& host);
  HostLibrefs(const HostLibrefs&) = delete;
  HostLibrefs& operator=(const HostLibrefs&) = delete;

  // Assigns a libref (given as a name of 1-8 characters, blank-padded or
  // not) to a directory path text; an empty engine is the default. 0, or
  // host_name_invalid, host_path_missing (a text HostPaths refuses, or no
  // such directory). The fault point "librefs.assign" of the host's fault plan applies
  // to this call too, as "librefs.query" does to the query service.
  int32_t assign(std::string_view libref, std::string_view directory,
                 std::string_view engine = {}, int32_t flags = 0);
  // 0, host_libref_unassigned or host_name_invalid.
  int32_t clear(std::string_view libref);

  std::optional<LibrefEntry> find(std::string_view libref) const;
  // The librefs in walk order.
  std::vector<std::string> librefs() const;


  // The task argument of the latest service call.
  void* last_task() const;

  // The service bodies, on the caller's records.
  int32_t assign_service(void* task, const char* libref, const char* engine,
                         const char* directory, int32_t length);
  int32_t query_service(void* task, host_libref_info* info);
  int32_t clear_service(void* task, host_libref_info* info);
  int32_t next_service(void* task, int32_t* position, host_libref_info* info);
  int32_t member_service(void* task, const host_member_req* request);

 private:
  struct Slot {
    int32_t place = 0;  // order of first assignment, from 1
    LibrefEntry entry;
    // The text handed out in info records; it lives until the libref is
    // cleared or assigned anew.
    std::unique_ptr<std::string> text;
  };
  int32_t assign_locked(const std::string& name, std::string_view engine,
                        std::string_view directory, int32_t flags);
  static void fill(const Slot& slot, host_libref_info* info);

  Host& host_;
  HostPaths& paths_;
  mutable std::mutex mutex_;
  std::map<std::string, Slot> table_;  // by libref
  int32_t next_place_ = 1;
  void* last_task_ = nullptr;
};

// A libref name as the table keeps it: the name of up to 8 bytes (ending at
// the first NUL or blank, the rest blanks) upper-cased and blank-padded to 8,
// or nothing when it is not 1-8 name characters (A-Z a-z 0-9 _) that start
// with a letter or "_".
std::optional<std::string> host_libref_name(std::string_view text);

// Provides the libref and member services.
void install_host_librefs(Host& host);

}  // namespace qel::platform
