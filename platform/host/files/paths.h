// The host's file system as module code sees it: Windows-style path texts
// ("C:\data\env1", "data\env1", "\data") mapped onto the local file system
// under one root directory. A drive letter becomes a folder under the root
// ("C:\x" is <root>/C/x); a text without a drive is taken from the current
// directory (by default "C:\"); "\" and "/" separate components.
//
// A text that could name anything outside the root is refused with the host's
// path-missing status: "..", absolute local paths ("/etc"), network names
// ("\\server"), a ":" anywhere but after the drive letter, NUL bytes, and paths
// whose existing part leads out of the root through a symbolic link.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace qel::platform {

class Host;

// A path text resolved: its full Windows form and where it lives here.
struct MappedPath {
  std::string text;             // "C:\data\env1", the drive upper case, no trailing "\"
  std::filesystem::path local;  // <root>/C/data/env1
};

class HostPaths {
 public:
  explicit HostPaths(Host& host);
  HostPaths(const HostPaths&) = delete;
  HostPaths& operator=(const HostPaths&) = delete;

  // The root every path lives under; it must be an existing directory. By
  // default the process's current directory.
  bool set_root(const std::filesystem::path& root);
  std::filesystem::path root() const;

  // The directory of texts without a drive, a full Windows text ("C:\").
  bool set_current(std::string_view text);
  std::string current() const;

  // Maps a path text of `length` bytes (negative: up to its NUL). 0 and the
  // mapping, or host_path_missing for a text refused as above.
  int32_t map(const char* text, int32_t length, MappedPath* out) const;
  int32_t map(std::string_view text, MappedPath* out) const;

  // The Windows text of a local path under the root; empty when it is not
  // under the root.
  std::string text_of(const std::filesystem::path& local) const;

 private:
  // Splits a text into its drive and components; false when refused.
  static bool parse(std::string_view text, char* drive, std::vector<std::string>* parts,
                    bool* absolute);
  static bool inside_root(const std::filesystem::path& root, const std::filesystem::path& local);

  mutable std::mutex mutex_;
  std::filesystem::path root_;  // canonical
  char current_drive_ = 'C';
  std::vector<std::string> current_parts_;
};

}  // namespace qel::platform
