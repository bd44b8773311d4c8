// A connection's places: the temporary environment `T` (the working layer of
// the connection, a catalog `_T<n>` in the WORK library, made at start and
// removed at the end) and the search path (the libraries environments are
// looked for in, in order) with the names of the environments found along
// it.
//
// The search path is the entry RISKPATH/ENVIRONM of the catalog
// QELUSER.PROFILE (one text per library, in order) when QELUSER is assigned
// and holds it; else the host option RISKPATH (library paths separated by
// ";"); else empty. Each library gets a libref: the one already assigned to
// its directory, or a new one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "abi/kernel_records.h"
#include "platform/store/member.h"

namespace qel::platform {
class Host;
}

namespace qel::kernel {

class Connection;

// The library a libref names, or none.
std::optional<store::Library> library_of_libref(platform::Host& host, std::string_view libref);
// The name of T's catalog in WORK ("_T<n>").
std::string temp_catalog_name(const Connection& conn);

// Makes T and its catalog and sets rskcon.temp_env; false with the reason.
bool make_temp_env(Connection& conn, std::string* why);
// Removes T's catalog (at the connection's end).
void remove_temp_env(Connection& conn);

// Reads the search path into rskcon.search_libs and lists the environments
// along it into rskcon.env_names; false only when memory runs out.
bool load_search_path(Connection& conn, std::string* why);
// Lists the environments along the search path into rskcon.env_names again
// (per library in path order, flag 1 for a read-only library); false only
// when memory runs out, the previous table then kept.
bool list_environments(Connection& conn, std::string* why);

// Appends the library of the directory `text` (host form) to the search
// path: the libref already assigned to that directory, else a new one. 0, or
// host_path_missing when the text names no directory under the root (the
// path is then as it was).
int32_t add_search_library(Connection& conn, std::string_view text);
// Empties the search path; the librefs its libraries had stay assigned.
void clear_search_path(Connection& conn);
// Keeps the search path's texts, in order, as the entry RISKPATH/ENVIRONM of
// QELUSER.PROFILE, in one transaction (PROFILE made in the same step when it
// is missing, so that a failed first write leaves no catalog behind). 0, or
// nonzero with one line in the host log naming QELUSER.PROFILE: QELUSER not
// assigned, read-only, or the write failed (the entry then as it was).
int32_t commit_search_path(Connection& conn);
// Each library of the search path looked up again: a libref that went, or
// that names another directory now, is replaced by the one of its directory.
void refresh_search_librefs(Connection& conn);

// The slots over the search path, each behind the kernel's slot wrapper.
int32_t slot_searchpath_add(rskcon* c, const char* path, int32_t length, int32_t, int32_t);  // A158
int32_t slot_searchpath_clear(rskcon* c);                                                    // A159
int32_t slot_searchpaths_commit(rskcon* c);                                                  // C79

// Where a member of the search path is: its library's libref, its name
// (upper case) and its file in host form.
struct MemberPlace {
  std::string libref;
  std::string member;
  std::string path;
};
// The finder's answers.
inline constexpr int32_t member_found = 0;
inline constexpr int32_t member_name_invalid = 1;  // no member name, or a path too long
inline constexpr int32_t member_not_there = 2;     // a valid name that names nothing
// The longest host path a caller's buffer holds, its NUL included.
inline constexpr std::size_t longest_host_path = 260;

// The library of a directory named in host form: the libref already
// assigned to it, else a new one; none when there is no such directory.
std::optional<store::Library> directory_library(Connection& conn, const std::string& directory);

// Finds a member of that type ("DATASET ": data sets and views, "DATA    ",
// "VIEW    ", "CATALOG "; blank-padded or not) named "MEMBER", "LIB.MEMBER"
// or by a host path ("C:\dir\member"). A bare name is looked for in every
// search library in order when `every_library`, else in the first only.
int32_t find_member(Connection& conn, std::string_view name, std::string_view type,
                    bool every_library, MemberPlace* out);
// Where a member of that type named so is to be written: the library named,
// the directory of a path, else the first writable search library. 0, or
// member_name_invalid, or member_not_there when there is no writable library.
int32_t write_member(Connection& conn, std::string_view name, std::string_view type,
                     MemberPlace* out);
// A file named with a directory ("C:\dirile.qel") is looked for there, a
// bare name in the search libraries' directories in order. Its host path and
// the libref of its directory (empty when none is assigned), or none.
struct FilePlace {
  std::string path;
  std::string libref;
};
std::optional<FilePlace> find_file(Connection& conn, std::string_view name);

}  // namespace qel::kernel
