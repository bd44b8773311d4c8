// Host names and member files, shared by the libref services and the library
// store: a host name is 1 to `longest` characters of A-Z a-z 0-9 _ that do not
// start with a digit; a member of type T named N is the file
// "<n in lower case>.<extension of T>" in its library's directory.
// Header only, so that the store uses the very rules of the member test.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qel::platform {

constexpr bool host_name_start(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}
constexpr bool host_name_char(char c) { return host_name_start(c) || (c >= '0' && c <= '9'); }

// A host name of 1 to `longest` name characters starting with a letter or "_".
constexpr bool host_name_valid(std::string_view name, std::size_t longest = 32) {
  if (name.empty() || name.size() > longest || !host_name_start(name[0])) return false;
  for (char c : name)
    if (!host_name_char(c)) return false;
  return true;
}

// Member types and the extensions of their files.
struct HostMemberType {
  const char* type;
  const char* extension;
};
inline constexpr HostMemberType host_member_types[] = {
    {"CATALOG", "qel7bcat"},  {"DATA", "qel7bdat"},     {"DATASET", "qel7bdat"},
    {"VIEW", "qel7bvew"},     {"DATAVIEW", "qel7bvew"}, {"UTILITY", "qel7butl"},
    {"PUTILITY", "qel7bput"}, {"INDEX", "qel7bndx"},    {"MDDB", "qel7bmdb"},
};

// The extension of a member type (case-blind, trailing blanks ignored), or
// null for a type not in the table.
inline const char* host_member_extension(std::string_view type) {
  while (!type.empty() && type.back() == ' ') type.remove_suffix(1);
  for (const HostMemberType& t : host_member_types) {
    const std::string_view name(t.type);
    if (name.size() != type.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < name.size() && same; ++i) {
      const char c =
          type[i] >= 'a' && type[i] <= 'z' ? static_cast<char>(type[i] - 'a' + 'A') : type[i];
      same = c == name[i];
    }
    if (same) return t.extension;
  }
  return nullptr;
}

// The file name of a member whose name is already a valid host name.
inline std::string host_member_file(std::string_view name, const char* extension) {
  std::string file;
  file.reserve(name.size() + 10);
  for (char c : name) file += c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  file += '.';
  file += extension;
  return file;
}

}  // namespace qel::platform
