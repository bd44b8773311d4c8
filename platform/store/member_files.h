// The member files of a library as a directory listing sees them: every file
// named "<lower-case host name>.<extension of a member type>", the link
// itself when it is one. Used by the member list service and qelhost lib ls.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/store/dataset_writer.h"
#include "platform/store/member.h"

namespace qel::store {

struct MemberFile {
  std::string name;  // upper case
  const char* type;  // the first member type of its extension: "DATA", "CATALOG", ...
  std::string extension;
  std::filesystem::file_type file_type;  // of the name itself: a link is not followed
  int64_t bytes = 0;                     // a regular file's size
  double modified = 0;                   // a regular file's time, as a host date-time
};

// The library's member files sorted by name and then type: 0, or
// host_store_io_failed when the directory cannot be read (the reason in the
// store's failure detail).
Status member_files(const Library& lib, std::vector<MemberFile>* out);

}  // namespace qel::store
