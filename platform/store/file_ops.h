// File operations the store's writers share: lower-case member file names,
// fsync of a file or directory, and a rename that never replaces.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace qel::store {

// The name with A-Z lower-cased (member files are named in lower case).
std::string lower(std::string_view name);

// fsync of a file or directory by path; 0 or errno.
int sync_path(const std::filesystem::path& path, bool directory);

// Renames without replacing; 0, EEXIST or another errno. File systems
// without RENAME_NOREPLACE get link + unlink, which is as atomic.
int rename_noreplace(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace qel::store
