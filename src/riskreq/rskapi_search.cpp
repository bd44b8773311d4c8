// The search-path handlers: the files of a kind along the search path, where
// a member or file of a name is found, and which library member a data set
// of a name is read from or written to.
#include <cctype>
#include <cstdint>
#include <cstring>

#include "abi/host_files.h"
#include "src/riskreq/rskapi_frame.h"
#include "src/riskreq/rskapi_handlers.h"
#include "src/runtime/host_services.h"
#include "src/runtime/member_paths.h"
#include "src/runtime/slist_access.h"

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
      case 'S': ok = program_files(c, result); break;
      default: break;
    }
  }
  if (!ok) frame.fail("%1zERROR in retrieving file from search paths.");
  return frame.reply(length);
}

}  // extern "C"
