// The host's file services (vector 30 slots 197-245, vector 0 slot 355):
// filerefs, directory listings, deleting and renaming files, removing empty
// directories, and splitting and joining Windows path texts.
//
// A fileref is an 8-character name, upper case and blank-padded, bound to a
// path text and an engine name. Every path text goes through HostPaths::map,
// so nothing here reaches outside the root; a refused text answers
// host_path_missing and changes nothing. Trailing blanks of a path text are
// dropped first, as callers hand blank-padded fields. The text of a fileref is
// mapped again at each use, so a link put in its way since the assignment is
// still refused. Deleting, renaming and removing act on a symbolic link itself,
// never on what it points to.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "abi/host_files.h"

namespace qel::platform {

class Host;

class HostFiles {
 public:
  explicit HostFiles(Host& host);
  ~HostFiles();
  HostFiles(const HostFiles&) = delete;
  HostFiles& operator=(const HostFiles&) = delete;

  // What a fileref is bound to, for the platform and tests.
  struct FilerefView {
    std::string text;             // full Windows text
    std::filesystem::path local;  // where it lives under the root
    std::string engine;           // 8 characters
  };
  std::optional<FilerefView> fileref(std::string_view name) const;
  std::size_t filerefs_alive() const;
  std::size_t directories_open() const;

  // Delete and rename refuse a file that the check says this process holds
  // open as a member (the store sets it): host_member_in_use.
  void set_in_use_check(std::function<bool(const std::filesystem::path&)> check);

  // Fault points of the host's fault plan: "files.delete" (slot 221),
  // "files.rename" (slot 245), "files.dir_remove" (vector 0 slot 355); a
  // failing pass answers the planned status and touches nothing.

  // What the services do, callable from the platform.
  int32_t assign(char* fileref, const char* path, int32_t length);
  int32_t assign_engine(const char* name, int32_t name_length, const char* directory,
                        int32_t directory_length, const char* engine);
  int32_t clear(const char* fileref);
  int32_t exists(const char* fileref);
  const host_path_text* physical(const char* fileref);
  int32_t dir_open(const char* fileref, void** handle);
  int32_t dir_read(int64_t* position, void* handle, char* name, int32_t* name_length,
                   host_dir_entry* entry);
  int32_t dir_close(void* handle);
  int32_t file_delete(const char* fileref);
  int32_t rename(const char* from, int32_t from_length, const char* to, int32_t to_length);
  int32_t dir_remove(const char* path, int32_t length);

  // Pure text services over Windows paths. Split: the directory (without its
  // last separator, unless that is the root's as in "C:\" or "\") and the last
  // name, pointers into `path`. Join: directory, "\" unless the directory is
  // empty or ends with "\" or ":", name and a NUL within `capacity`, else
  // host_text_too_long. Negative lengths mean NUL-terminated texts.
  static int32_t host_util_path_split(const char* path, int32_t length, const char** directory,
                                      int32_t* directory_length, const char** name,
                                      int32_t* name_length);
  static int32_t host_util_path_join(const char* directory, int32_t directory_length,
                                     const char* name, int32_t name_length, char* out,
                                     int32_t capacity, int32_t* out_length);

 private:
  struct Fileref {
    std::string text;
    std::filesystem::path local;
    char engine[8];
    host_path_text physical;  // points into `text`
  };
  struct Entry {
    std::string name;
    int32_t kind;
    int64_t size;
  };
  struct Directory {
    std::vector<Entry> entries;
  };

  int32_t map_text(const char* text, int32_t length, std::string* windows,
                   std::filesystem::path* local) const;
  // The fileref's path mapped afresh; host_fileref_unknown or host_path_missing.
  int32_t locate(const char* fileref, std::filesystem::path* local) const;
  int32_t bind(const std::string& name, std::string text, std::filesystem::path local,
               const char* engine);
  std::string fresh_name();

  bool in_use(const std::filesystem::path& local) const;

  Host& host_;
  mutable std::mutex mutex_;
  std::function<bool(const std::filesystem::path&)> in_use_check_;
  std::map<std::string, std::unique_ptr<Fileref>> filerefs_;
  std::set<Directory*> directories_;
  uint32_t generated_ = 0;
};

// Fills vector 30 slots 197, 198, 200, 201, 204, 211, 214, 215, 221, 237, 238,
// 245 and vector 0 slot 355.
void install_host_files(Host& host);

}  // namespace qel::platform
