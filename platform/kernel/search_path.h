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

#include <optional>
#include <string>
#include <string_view>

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

}  // namespace qel::kernel
