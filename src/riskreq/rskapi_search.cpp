// The search-path handlers: the files of a kind along the search path, where
// a member or file of a name is found, and which library member a data set
// of a name is read from or written to.
#include <cctype>
#include <cstdint>
#include <cstring>

#include "abi/host_files.h"
#include "abi/host_store.h"
#include "src/riskreq/rskapi_frame.h"
#include "src/riskreq/rskapi_handlers.h"
#include "src/runtime/host_services.h"
#include "src/runtime/member_paths.h"
#include "src/runtime/slist_access.h"

using qel::riskreq::counted_name;
using qel::riskreq::first_letter;
using qel::riskreq::Frame;
using qel::riskreq::put_text;
using qel::riskreq::trimmed_length;

namespace {

// Adds a name to the sorted, duplicate-free result; false when it cannot.
bool add_sorted(SLIST* result, const char* name, int32_t length) {
  const auto n = static_cast<uint16_t>(length);
  const counted_str value{n, n, name};
  return lst_insert_char_sorted(result, &value, nullptr, 0, nullptr, 0) == 0;
}

// The environments on the search path; only those of read-only libraries
// (the samples) when `samples`.
bool environment_names(const rskcon* c, SLIST* result, bool samples) {
  const uint8_t* at = c->env_names;
  for (int32_t i = 0; at != nullptr && i < c->env_names_count; ++i) {
    const uint8_t flag = at[0];
    const uint8_t length = at[1];
    const auto* text = reinterpret_cast<const char*>(at + 2);
    if ((!samples || flag != 0) && !add_sorted(result, text, length)) return false;
    at += length + rsk_env_name_overhead;
  }
  return true;
}

// The data sets of every search library, a library QELHELP read once; a
// member list that cannot be had fails the request at once.
bool data_sets(const rskcon* c, SLIST* result) {
  void* task = host_current_task();
  bool help_read = false;
  for (const rsk_searchlib* lib = c->search_libs; lib != nullptr; lib = lib->next) {
    if (std::memcmp(lib->libref, "QELHELP ", 8) == 0) {
      if (help_read) continue;
      help_read = true;
    }
    host_member_list* list = nullptr;
    if (host_ds_member_list(task, lib->libref, "DATA    ", 0, &list) != 0) return false;
    // A list whose entries are smaller than the record cannot be walked.
    bool ok =
        list == nullptr || list->entry_size >= static_cast<int32_t>(sizeof(host_member_entry));
    const auto* at = reinterpret_cast<const uint8_t*>(list != nullptr ? list->entries : nullptr);
    for (int32_t i = 0; ok && list != nullptr && i < list->count; ++i, at += list->entry_size) {
      const auto* entry = reinterpret_cast<const host_member_entry*>(at);
      ok = add_sorted(result, entry->name, entry->name_length);
    }
    host_lib_list_free(list);
    if (!ok) return false;
  }
  return true;
}

// The program files (extension QEL, any case) of every search library; a
// library whose directory cannot be read is a failure, and the others are
// still read.
bool program_files(const rskcon* c, SLIST* result) {
  bool ok = true;
  void* task = host_current_task();
  for (const rsk_searchlib* lib = c->search_libs; lib != nullptr; lib = lib->next) {
    char fileref[host_fileref_length];
    std::memset(fileref, ' ', sizeof fileref);
    void* dir = nullptr;
    if (host_util_fileref_assign(fileref, lib->path.text, lib->path.length, 0, task) != 0) {
      ok = false;
      continue;
    }
    if (host_util_dir_open(fileref, task, &dir) != 0) {
      host_util_fileref_clear(fileref, task);
      ok = false;
      continue;
    }
    int64_t position = 0;
    char name[host_path_max];
    host_dir_entry entry{};
    for (;;) {
      int32_t name_length = 0;
      const int32_t rc = host_util_dir_read(&position, dir, name, &name_length, &entry, 1, 0);
      if (rc == host_end_of_data) break;
      if (rc != 0) {
        ok = false;
        break;
      }
      const char* extension = nullptr;
      int32_t extension_length = 0;
      rsk_path_split(name, name_length, nullptr, nullptr, nullptr, nullptr, &extension,
                     &extension_length);
      if (extension_length == 3 && rsk_memicmp(extension, "QEL", 3) == 0 &&
          !add_sorted(result, name, name_length))
        ok = false;
    }
    host_util_dir_close(dir);
    host_util_fileref_clear(fileref, task);
  }
  return ok;
}

}  // namespace

extern "C" {

const char* rskapi_get_files_in_search(RSKAPIZYT_HANDLE* handle, const char* type,
                                       const char* sample, int32_t* length) {
  Frame frame(handle);
  if (!frame.entered()) return nullptr;
  SLIST* result = frame.result();
  const rskcon* c = frame.connection();
  bool ok = result != nullptr;
  if (ok) {
    switch (first_letter(type)) {
      case 0:
      case 'E': ok = environment_names(c, result, first_letter(sample) == 'S'); break;
      case 'D': ok = data_sets(c, result); break;
      case 'S': ok = program_files(c, result); break;
      default: break;
    }
  }
  if (!ok) frame.fail("%1zERROR in retrieving file from search paths.");
  return frame.reply(length);
}

const char* rskapi_search_path(RSKAPIZYT_HANDLE* handle, const char* fileName, const char* type,
                               int32_t* length) {
  Frame frame(handle);
  if (!frame.entered()) return nullptr;
  rskcon* c = frame.connection();
  const char* member_type = nullptr;
  switch (first_letter(type)) {
    case 0:
    case 'E': member_type = "CATALOG "; break;
    case 'D': member_type = "DATASET "; break;
    default: break;
  }
  counted_str name{};
  const bool counted = counted_name(fileName, name);
  SLIST* result = frame.result();
  bool found = false;
  if (counted && result != nullptr && member_type != nullptr) {
    char libref[8];
    std::memset(libref, ' ', sizeof libref);
    char path[host_path_max] = {};
    if (appa_searchpath_find_member(c, &name, member_type, 1, libref, nullptr, path, 0) == 0) {
      const char* directory = nullptr;
      int32_t directory_length = 0;
      rsk_path_split(path, -1, &directory, &directory_length, nullptr, nullptr, nullptr, nullptr);
      found = put_text(result, "PATH", directory, directory_length) &&
              put_text(result, "LIBNAME", libref, trimmed_length(libref, 8));
    }
  } else if (counted && result != nullptr) {
    if (const auto* place =
            static_cast<const rsk_file_place*>(appa_searchpath_find_file(c, &name, 0)))
      found = put_text(result, "PATH", place->path) &&
              put_text(result, "LIBNAME", place->libref, trimmed_length(place->libref, 8));
  }
  // A file search names its kind with a word of its own.
  if (!found)
    frame.fail("%1zCannot find %8b name %*s.", member_type != nullptr ? member_type : "FILE    ",
               static_cast<int>(counted ? name.length : 0), counted ? name.text : "");
  return frame.reply(length);
}

const char* rskapi_get_library_member(RSKAPIZYT_HANDLE* handle, const char* fileName,
                                      const char* read_writeFlag, int32_t* length) {
  Frame frame(handle);
  if (!frame.entered()) return nullptr;
  rskcon* c = frame.connection();
  counted_str name{};
  const bool counted = counted_name(fileName, name);
  char libref[8];
  std::memset(libref, ' ', sizeof libref);
  char member_text[33] = {};
  counted_str member{32, 0, member_text};
  SLIST* result = frame.result();
  bool found = false;
  if (counted && result != nullptr) {
    const int32_t rc =
        first_letter(read_writeFlag) == 'W'
            ? appa_searchpath_write_member(c, &name, "DATASET ", libref, &member, 0, 0)
            : appa_searchpath_find_member(c, &name, "DATASET ", 1, libref, &member, nullptr, 0);
    found = rc == 0 && put_text(result, "LIBNAME", libref, trimmed_length(libref, 8)) &&
            put_text(result, "MEMNAME", member);
  }
  if (!found)
    frame.fail("%1zCannot find data set %*s", static_cast<int>(counted ? name.length : 0),
               counted ? name.text : "");
  return frame.reply(length);
}

}  // extern "C"
