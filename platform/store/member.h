// Libraries and member files of the library store. A library is a directory;
// a member is the file "<name in lower case>.<extension>" in it, its name a
// host name validated before any path is built, so that it never leaves its
// directory. The names of member types and extensions are the libref
// services' (platform/host/files/member_names.h).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/host/files/librefs.h"

namespace qel::store {

// A resolved library: what the libref table holds for it.
struct Library {
  std::string libref;               // upper case, no trailing blanks ("RES"); may be empty
  std::filesystem::path directory;  // where its members live
  bool read_only = false;           // assigned read-only
  std::string text;                 // the path text as assigned ("C:\\lib"), for messages
};

// The library a libref entry names.
inline Library library_of(const platform::LibrefEntry& entry) {
  Library lib;
  lib.libref = entry.libref;
  while (!lib.libref.empty() && lib.libref.back() == ' ') lib.libref.pop_back();
  lib.directory = entry.directory;
  lib.read_only = (entry.flags & platform::host_libref_read_only) != 0;
  lib.text = entry.text;
  return lib;
}

enum class MemberKind { data, view, catalog };

// "DATA", "VIEW", "CATALOG": the member type, also qel_member.kind.
const char* member_kind_name(MemberKind kind);
// "qel7bdat", "qel7bvew", "qel7bcat".
const char* member_extension(MemberKind kind);

// The name data sets reserve for the row number column of obs.
inline constexpr std::string_view reserved_obs_name = "_OBS_";

// A host name of 1-32 characters (A-Z a-z 0-9 _, not starting with a digit).
bool member_name_valid(std::string_view name);
// A name usable for a variable: a host name other than _OBS_ (case-blind).
bool variable_name_valid(std::string_view name);
// Upper case of an ASCII name.
std::string name_upper(std::string_view name);
// Case-blind equality of ASCII names.
bool names_equal(std::string_view a, std::string_view b);

// <directory>/<name in lower case>.<extension>, or nothing for an invalid name.
std::optional<std::filesystem::path> member_path(const Library& lib, std::string_view name,
                                                 MemberKind kind);
// "LIBREF.NAME" (upper case) for messages; without a libref the path text and
// the name ("C:\\lib\\NAME"), else the directory and the name.
std::string member_object(const Library& lib, std::string_view name);

// True when a file or directory may be written: it has a write permission bit
// (a read-only file stays read-only for a privileged user too, as on the
// host's systems) and this process may write it.
bool file_writable(const std::filesystem::path& path);
// True when the library may be written: not assigned read-only and its
// directory writable.
bool library_writable(const Library& lib);

}  // namespace qel::store
