// Listing a library's member files (member_files.h).
#include "platform/store/member_files.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <string_view>

#include "abi/host_statuses.h"
#include "platform/host/files/member_names.h"
#include "platform/store/store_status.h"

namespace qel::store {
namespace {

// The kind of a member file by its extension, or null for a file that is no
// member: the first type of the host's table with that extension.
const char* type_of_extension(std::string_view extension) {
  for (const platform::HostMemberType& t : platform::host_member_types)
    if (extension == t.extension) return t.type;
  return nullptr;
}

// A member file's stem: a host name in lower case.
bool lower_member_name(std::string_view stem) {
  if (!platform::host_name_valid(stem)) return false;
  return std::none_of(stem.begin(), stem.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
}

// A file time as a host date-time: seconds since 1960-01-01, local time.
double host_datetime_of(std::time_t t) {
  constexpr double seconds_1960_to_1970 = 315619200.0;
  std::tm local{};
  localtime_r(&t, &local);
  return static_cast<double>(t) + static_cast<double>(local.tm_gmtoff) + seconds_1960_to_1970;
}

}  // namespace

Status member_files(const Library& lib, std::vector<MemberFile>* out) {
  namespace fs = std::filesystem;
  out->clear();
  std::error_code ec;
  fs::directory_iterator it(lib.directory, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string file = it->path().filename().string();
    const std::size_t dot = file.find('.');
    if (dot == std::string::npos) continue;
    const std::string_view stem = std::string_view(file).substr(0, dot);
    const std::string_view extension = std::string_view(file).substr(dot + 1);
    const char* type = type_of_extension(extension);
    if (type == nullptr || !lower_member_name(stem)) continue;
    MemberFile m{name_upper(stem), type, std::string(extension), fs::file_type::none};
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) == 0) {
      m.file_type = S_ISREG(st.st_mode)   ? fs::file_type::regular
                    : S_ISDIR(st.st_mode) ? fs::file_type::directory
                    : S_ISLNK(st.st_mode) ? fs::file_type::symlink
                                          : fs::file_type::unknown;
      if (S_ISREG(st.st_mode)) {
        m.bytes = static_cast<int64_t>(st.st_size);
        m.modified = host_datetime_of(st.st_mtime);
      }
    }
    out->push_back(std::move(m));
  }
  if (ec) {
    out->clear();
    return store_fail(host_store_io_failed, lib.libref.empty() ? lib.text : lib.libref,
                      ec.message());
  }
  std::sort(out->begin(), out->end(), [](const MemberFile& a, const MemberFile& b) {
    return a.name != b.name ? a.name < b.name : std::strcmp(a.type, b.type) < 0;
  });
  return 0;
}

}  // namespace qel::store
