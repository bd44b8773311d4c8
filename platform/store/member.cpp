// Member names and files of the library store.
#include "platform/store/member.h"

#include <sys/stat.h>
#include <unistd.h>

#include "platform/host/files/member_names.h"

namespace qel::store {

// Maps member kinds and names to the extension, path and message text that the store uses, and
// tells whether files may be written. Every path is built in member_path, which checks the name
// before joining it to the directory, so a name holding a slash gives nothing instead of a path
// elsewhere. Case folding is done by hand on ASCII letters, so the process locale has no influence
// on it.
const char* member_kind_name(MemberKind kind) {
  switch (kind) {
    case MemberKind::data: return "DATA";
    case MemberKind::view: return "VIEW";
    case MemberKind::catalog: return "CATALOG";
  }
  // Reached only by a value outside the enum, so the result is never null.
  return "DATA";
}

const char* member_extension(MemberKind kind) {
  return platform::host_member_extension(member_kind_name(kind));
}

bool member_name_valid(std::string_view name) { return platform::host_name_valid(name, 32); }

bool variable_name_valid(std::string_view name) {
  return member_name_valid(name) && !names_equal(name, reserved_obs_name);
}

std::string name_upper(std::string_view name) {
  std::string upper(name);
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return upper;
}

bool names_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
    if (x != y) return false;
  }
  return true;
}

std::optional<std::filesystem::path> member_path(const Library& lib, std::string_view name,
                                                 MemberKind kind) {
  if (!member_name_valid(name)) return std::nullopt;
  return lib.directory / platform::host_member_file(name, member_extension(kind));
}

std::string member_object(const Library& lib, std::string_view name) {
  if (lib.libref.empty() && !lib.text.empty())
    return lib.text + (lib.text.back() == '\\' ? "" : "\\") + name_upper(name);
  if (lib.libref.empty()) return (lib.directory / name_upper(name)).string();
  return name_upper(lib.libref) + "." + name_upper(name);
}

bool file_writable(const std::filesystem::path& path) {
  struct stat st {};
  // A path that cannot be examined, such as a missing one, counts as not writable.
  if (::stat(path.c_str(), &st) != 0) return false;
  return (st.st_mode & 0222) != 0 && ::access(path.c_str(), W_OK) == 0;
}

bool library_writable(const Library& lib) { return !lib.read_only && file_writable(lib.directory); }

}  // namespace qel::store
