// Function packages: GetPackageList lists the packages of one kind (RISK32,
// RISK31, FUNDCL) or of all three, GetEntriesInPackage the functions of one
// package, grouped by their function group, with the sorted list of the
// groups under TYPES. Both take the request-handler handle, the method's
// arguments and the cell that receives the reply's length, and answer the
// reply text or null for no reply, as the other handlers do.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "src/riskreq/rskapi_handle.h"

extern "C" {

// `type` RISK32, RISK31, FUNDCL or ALL (any case, trailing blanks not
// counted); a formatFlag that is not empty names each item by the package
// and gives it the package's name and description aligned, an empty one
// names it by the package's location and gives it the package's name.
const char* rskapi_get_package_list(RSKAPIZYT_HANDLE* handle, const char* type,
                                    const char* formatFlag, int32_t* length);
// The package of that name and kind (RISK31, FUNDCL, else RISK32): its
// stored FUNCS, one sublist per group, TYPES first.
const char* rskapi_get_entries_in_package(RSKAPIZYT_HANDLE* handle, const char* packageName,
                                          const char* type, int32_t* length);

}  // extern "C"

namespace qel::riskreq {

// A name and, when the second text is not empty, that text from column 20
// on, or two blanks after a name of 19 characters or more.
std::string aligned_text(std::string_view name, std::string_view second);
// A label without its opening double quote and then without its closing
// one; each is dropped only when there is one.
std::string_view unquoted_label(std::string_view label);
// A FUNDCL function's name from its FUNCS item: at most 40 characters,
// lower case with the first character upper-cased.
std::string fundcl_function_name(std::string_view item_name);

}  // namespace qel::riskreq
