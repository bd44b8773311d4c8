// Member paths and file names over the host's Windows-style path texts, and
// the file-system routines that go through the host's fileref services.
#include "src/runtime/member_paths.h"

#include <cstring>

#include "abi/text_length.h"
#include "src/runtime/blank_text.h"
#include "src/runtime/host_services.h"
#include "src/runtime/module_entry.h"

namespace {

using qel::text_length;

// The work path of a directory walk: 260 bytes, its NUL included.
constexpr int32_t work_path_size = host_path_max;

// Both texts are compared and copied as exactly 8 bytes, so shorter types are padded with blanks
// and no NUL is relied on.
struct ExtensionRow {
  const char* type;       // 8 characters
  const char* extension;  // 8 characters
};

constexpr ExtensionRow extension_table[] = {
    {"CATALOG ", "qel7bcat"}, {"DATA    ", "qel7bdat"}, {"DATASET ", "qel7bdat"},
    {"UTILITY ", "qel7butl"}, {"PUTILITY", "qel7bput"}, {"INDEX   ", "qel7bndx"},
    {"MDDB    ", "qel7bmdb"}, {"VIEW    ", "qel7bvew"}, {"DATAVIEW", "qel7bvew"},
};

// The engine of filerefs named after a path.
constexpr char disk_engine[] = "DISK    ";

// A directory text is followed by "\" unless it ends with one or with a drive's ":".
bool needs_separator(const char* directory, int32_t length) {
  // An empty directory gets no separator, so joining it with "a" gives "a" and not "\a". "C:"
  // gives "C:a", which stays relative to the drive's current directory.
  return length > 0 && directory[length - 1] != '\\' && directory[length - 1] != ':';
}

// Eight blanks ask the host to generate a fileref name.
void blank_fileref(char* fileref) { std::memset(fileref, ' ', host_fileref_length); }

// The length decides together with the characters, so names such as "..." or ".x" count as
// ordinary entries.
bool is_dot_entry(const char* name, int32_t length) {
  return (length == 1 && name[0] == '.') || (length == 2 && name[0] == '.' && name[1] == '.');
}

}  // namespace

extern "C" {

// --- path texts ------------------------------------------------------------------

int32_t rsk_memtype_ext(const char* type, char* extension) {
  // The caller must supply 8 readable bytes, blank-padded and in upper case, as the comparison is
  // exact. With a null extension the call only tests whether the type is known.
  if (type == nullptr) return host_member_type_unknown;
  for (const ExtensionRow& row : extension_table) {
    if (std::memcmp(type, row.type, 8) != 0) continue;
    if (extension != nullptr) std::memcpy(extension, row.extension, 8);
    return 0;
  }
  return host_member_type_unknown;
}

// Builds directory, separator, name and extension in that order, checking room before each write.
// Directory "C:\data", name "sales" and type "DATA" padded to 8 give 7 + 1 + 5 + 9 = 22
// characters, so capacity must be at least 23 for the NUL.
int32_t rsk_path_make(char* out, int32_t capacity, int32_t* out_length, const char* name,
                      int32_t name_length, const char* type, const char* directory,
                      int32_t directory_length) {
  // A blank or "*" type asks for no extension.
  char extension[8];
  int32_t extension_length = 0;
  if (type != nullptr && type[0] != ' ' && type[0] != '*') {
    // The type is resolved before anything is written, so an unknown one leaves out untouched.
    if (rsk_memtype_ext(type, extension) != 0) return host_member_type_unknown;
    extension_length = str_trimlen(extension, 8);
  }

  int32_t used = 0;
  if (directory != nullptr) {
    int32_t d = directory_length;
    // Only a negative length measures the directory here; a length given by the caller is used as
    // it stands.
    if (d < 0) d = str_trimlen(directory, static_cast<int>(std::strlen(directory)));
    if (d > 0) {
      const int32_t separator = needs_separator(directory, d) ? 1 : 0;
      if (out == nullptr || int64_t{d} + separator + 1 > capacity) return host_text_too_long;
      // memmove lets the directory already lie in out, so a path can be extended in place.
      std::memmove(out, directory, static_cast<std::size_t>(d));
      if (separator != 0) out[d] = '\\';
      used = d + separator;
      out[used] = '\0';
    }
  }

  // Checked after the directory is stored: on this status out may already hold the directory with
  // its separator, ended by a NUL, while out_length is not set.
  if (name == nullptr || name_length == 0 || name[0] == '\0') return rsk_member_name_missing;
  const int32_t n = text_length(name, name_length);
  // Summed in 64 bits so that large lengths cannot overflow before the capacity check.
  const int64_t total = int64_t{used} + n + (extension_length > 0 ? 1 + extension_length : 0);
  if (out == nullptr || total + 1 > capacity) return host_text_too_long;
  std::memmove(out + used, name, static_cast<std::size_t>(n));
  used += n;
  if (extension_length > 0) {
    out[used++] = '.';
    std::memcpy(out + used, extension, static_cast<std::size_t>(extension_length));
    used += extension_length;
  }
  out[used] = '\0';
  if (out_length != nullptr) *out_length = used;
  return 0;
}

// A path that ends with "\" has no file name to give an extension: 1, as for
// an empty file name.
int32_t rsk_path_setext(char* path, int32_t capacity, int32_t* length, const char* type) {
  char extension[8];
  if (type == nullptr || type[0] == ' ' || type[0] == '*' || rsk_memtype_ext(type, extension) != 0)
    return host_member_type_unknown;
  const int32_t extension_length = str_trimlen(extension, 8);
  if (path == nullptr) return 1;
  const int32_t n =
      length == nullptr || *length < 0 ? static_cast<int32_t>(std::strlen(path)) : *length;
  // This has to come before the split, which takes the component before a final "\" as the name
  // and leaves the extension outputs alone.
  if (n > 0 && path[n - 1] == '\\') return 1;

  const char* name = nullptr;
  int32_t name_length = 0;
  const char* old = nullptr;
  int32_t old_length = 0;
  // The split starts the extension at the first dot of the file name, so all of "b.c" in "a.b.c"
  // is replaced, not just "c".
  rsk_path_split(path, n, nullptr, nullptr, &name, &name_length, &old, &old_length);
  if (name_length == 0) return 1;

  int32_t new_length = 0;
  if (old != nullptr && old_length >= 1) {
    // For "a.b.c" this is 5 + 8 - 3 = 10: the "a." that stays and the 8 new characters. Capacity
    // is checked before the copy, so a path that would not fit is left unchanged.
    new_length = n + extension_length - old_length;
    if (int64_t{new_length} + 1 > capacity) return host_text_too_long;
    std::memcpy(path + (old - path), extension, static_cast<std::size_t>(extension_length));
  } else {
    // Without an old extension a dot is added as well: "sales" becomes 5 + 1 + 8 = 14 characters
    // long.
    new_length = n + 1 + extension_length;
    if (int64_t{new_length} + 1 > capacity) return host_text_too_long;
    path[n] = '.';
    std::memcpy(path + n + 1, extension, static_cast<std::size_t>(extension_length));
  }
  path[new_length] = '\0';
  if (length != nullptr) *length = new_length;
  return 0;
}

// Returns the length of the joined path, not a zero status, when it fits. "C:\a" and "b" give 4 +
// 1 + 1 = 6 and need a capacity of 7.
int32_t rsk_path_join(char* out, int32_t capacity, const char* directory,
                      int32_t directory_length, const char* name, int32_t name_length) {
  const int32_t d = text_length(directory, directory_length);
  const int32_t n = text_length(name, name_length);
  const int32_t separator = needs_separator(directory, d) ? 1 : 0;
  const int64_t total = int64_t{d} + separator + n;
  if (out == nullptr || total + 1 > capacity) return host_text_too_long;
  // The directory may be the text already in out, hence memmove. It is written before the name, so
  // a name lying in the part of out that the directory covers would be overwritten.
  if (d > 0) std::memmove(out, directory, static_cast<std::size_t>(d));
  if (separator != 0) out[d] = '\\';
  if (n > 0) std::memmove(out + d + separator, name, static_cast<std::size_t>(n));
  out[total] = '\0';
  return static_cast<int32_t>(total);
}

// Nothing is copied: the outputs point into path, live only as long as it does, and are not
// NUL-terminated at their lengths. Each output may be null when the caller does not need it. The
// directory keeps its final "\", so directory and name can be put together again without adding
// one.
int32_t rsk_path_split(const char* path, int32_t length, const char** directory,
                       int32_t* directory_length, const char** name, int32_t* name_length,
                       const char** extension, int32_t* extension_length) {
  const int32_t n = text_length(path, length);
  int32_t k = 0;  // just after the last "\"
  for (int32_t i = n - 1; i >= 0; --i)
    if (path[i] == '\\') {
      k = i + 1;
      break;
    }

  if (k == n) {
    // The path ends with "\" (or is empty): its last component is the name,
    // and the extension outputs are left as they are.
    int32_t j = 0;
    // Starts at n - 2 to step over the final "\". For "C:\a\b\" (n = 7) it stops at index 4, so j
    // = 5: directory "C:\a\", name "b".
    for (int32_t i = n - 2; i >= 0; --i)
      if (path[i] == '\\') {
        j = i + 1;
        break;
      }
    if (directory != nullptr) *directory = path;
    if (directory_length != nullptr) *directory_length = j;
    if (name != nullptr) *name = path + j;
    // The 1 taken off is the final "\". An empty path would give -1, so the length is held at 0.
    if (name_length != nullptr) *name_length = n - j - 1 > 0 ? n - j - 1 : 0;
    return 0;
  }

  if (k == 0 && n >= 2 && path[1] == ':') k = 2;  // the drive belongs to the directory
  int32_t dot = -1;
  // The search starts at the name, so dots in directory names do not count. The first dot wins:
  // "a.b.c" splits into "a" and "b.c".
  for (int32_t i = k; i < n; ++i)
    if (path[i] == '.') {
      dot = i;
      break;
    }
  if (directory != nullptr) *directory = path;
  if (directory_length != nullptr) *directory_length = k;
  if (name != nullptr) *name = path + k;
  if (name_length != nullptr) *name_length = (dot >= 0 ? dot : n) - k;
  // Null means there is no dot at all; a name ending in its only dot gives a non-null pointer with
  // length 0.
  if (extension != nullptr) *extension = dot >= 0 ? path + dot + 1 : nullptr;
  if (extension_length != nullptr) *extension_length = dot >= 0 ? n - dot - 1 : 0;
  return 0;
}

// Returns 0 for equal paths and 1 otherwise, also when either is null. This compares text only:
// "." and ".." are not resolved.
int32_t rsk_path_same(const char* a, int32_t a_length, const char* b, int32_t b_length) {
  if (a == nullptr || b == nullptr) return 1;
  int32_t na = text_length(a, a_length);
  int32_t nb = text_length(b, b_length);
  // One final "\" is ignored on each side, so "C:\a\" and "C:\a" both compare as 4 characters.
  if (na > 0 && a[na - 1] == '\\') --na;
  if (nb > 0 && b[nb - 1] == '\\') --nb;
  // The comparison below takes a single length, so unequal lengths must be ruled out first or it
  // would read past the shorter text.
  if (na != nb) return 1;
  return host_rtl_memicmp(a, b, na) == 0 ? 0 : 1;
}

// Returns 1 for a single component with no root or drive. The loop stops before the last
// character, so "abc\" still counts as simple while "a\b" does not; an empty path is simple, a
// null one is not.
int32_t rsk_path_is_simple(const char* path, int32_t length) {
  if (path == nullptr) return 0;
  const int32_t n = text_length(path, length);
  if (n >= 1 && path[0] == '\\') return 0;
  if (n > 1 && path[1] == ':') return 0;
  for (int32_t i = 1; i <= n - 2; ++i)
    if (path[i] == '\\') return 0;
  return 1;
}

// Tells only equal (0) from different (1), not which text sorts first. The host object must be set
// up before the call, since its upcase table is read at once; a length of 0 or less compares as
// equal.
int32_t rsk_memicmp(const char* a, const char* b, int32_t length) {
  const uint8_t* up = mcn_host_object->host_upcase_table;
  // The casts keep bytes above 127 from becoming negative table indexes where char is signed.
  for (int32_t i = 0; i < length; ++i)
    if (up[static_cast<uint8_t>(a[i])] != up[static_cast<uint8_t>(b[i])]) return 1;
  return 0;
}

// --- file-system routines ------------------------------------------------------------

int32_t rsk_file_rename(const char* path, int32_t length, const char* new_name,
                        int32_t new_length) {
  void* task = host_current_task();
  const char* directory = nullptr;
  int32_t directory_length = 0;
  const char* name = nullptr;
  int32_t name_length = 0;
  // The directory of the old path is joined with the new name, so the caller passes just the name
  // and the file keeps its directory.
  if (host_util_path_split(path, length, &directory, &directory_length, &name, &name_length) != 0)
    return 1;
  char target[host_path_max];
  int32_t target_length = 0;
  if (host_util_path_join(directory, directory_length, new_name, new_length, target,
                          sizeof target, &target_length) != 0)
    return 1;
  return host_util_file_rename(path, length, target, target_length, task) != 0 ? 1 : 0;
}

int32_t rsk_file_delete(const char* path, int32_t length) {
  void* task = host_current_task();
  char fileref[host_fileref_length];
  blank_fileref(fileref);
  // A failed assignment leaves the blanks, which no delete accepts.
  host_util_fileref_assign(fileref, path, length, 0, task);
  // The clear runs whether or not the delete worked, so the fileref does not stay assigned; only
  // the delete's status decides the result.
  const int32_t rc = host_util_file_delete(fileref, task);
  host_util_fileref_clear(fileref, task);
  return rc != 0 ? 1 : 0;
}

// Returns 0 only if the path could be opened as a directory. Every other outcome gives 1, a failed
// assignment included, so 1 does not prove that a file exists.
int32_t rsk_path_not_dir(const char* path, int32_t length) {
  void* task = host_current_task();
  char fileref[host_fileref_length];
  blank_fileref(fileref);
  if (host_util_fileref_assign(fileref, path, length, 0, task) != 0) return 1;
  void* handle = nullptr;
  const int32_t rc = host_util_dir_open(fileref, task, &handle);
  // The handle is closed before the fileref it was opened through is cleared.
  if (rc == 0) host_util_dir_close(handle);
  host_util_fileref_clear(fileref, task);
  return rc == 0 ? 0 : 1;
}

int32_t rsk_path_fileref(const char* path, int32_t length) {
  int32_t n = text_length(path, length);
  // A final "\" is dropped so that the split gives the last component as the name.
  if (n > 0 && path[n - 1] == '\\') --n;
  const char* directory = nullptr;
  int32_t directory_length = 0;
  const char* name = nullptr;
  int32_t name_length = 0;
  const int32_t rc =
      host_util_path_split(path, n, &directory, &directory_length, &name, &name_length);
  if (rc != 0) return rc;
  // The last component is passed as the fileref name, with its parent directory as the path.
  // Unlike the generated filerefs elsewhere here, this one is not cleared before returning, and
  // host statuses are passed on unchanged.
  return host_util_fileref_assign_engine(name, name_length, directory, directory_length,
                                         disk_engine, host_current_task());
}

// Deletes the files in a directory and empties and removes its subdirectories, down to depth
// levels. Returns 0 when the walk ended without a failure, -1 when the directory is missing and 1
// on failure. A 0 does not promise an empty directory: at depth 0 the first subdirectory ends the
// walk, and entries not yet read stay. Each level of recursion keeps its own path and name buffers
// on the stack.
int32_t rsk_dir_scan(const char* path, int32_t length, int32_t depth) {
  char work[work_path_size];
  int32_t used = 0;
  const int32_t n = text_length(path, length);
  if (n == 0) {
    // An empty path means the current directory; with the separator added below it becomes ".\".
    work[used++] = '.';
  } else {
    // The path, its "\" and its NUL must fit the work path.
    const int32_t separator = needs_separator(path, n) ? 1 : 0;
    // A path of 258 characters that needs a separator just fits: 258 + 1 + 1 = 260.
    if (n < 0 || int64_t{n} + separator + 1 > work_path_size) return 1;
    std::memcpy(work, path, static_cast<std::size_t>(n));
    used = n;
  }
  if (needs_separator(work, used)) work[used++] = '\\';
  work[used] = '\0';

  void* task = host_current_task();
  char fileref[host_fileref_length];
  blank_fileref(fileref);
  int32_t rc = host_util_fileref_assign(fileref, work, used, 0, task);
  // A missing directory is reported apart from other failures, so that rsk_dir_remove can count it
  // as already removed.
  if (rc != 0) return rc == host_path_missing ? -1 : 1;
  void* handle = nullptr;
  rc = host_util_dir_open(fileref, task, &handle);
  if (rc != 0) {
    host_util_fileref_clear(fileref, task);
    return rc == host_path_missing ? -1 : 1;
  }

  // Once set to 1 this is not set back, so a skipped entry still makes the walk a failure even if
  // the later ones succeed.
  int32_t result = 0;
  int64_t position = 0;
  char name[host_path_max];
  host_dir_entry entry{};
  for (;;) {
    int32_t name_length = 0;
    rc = host_util_dir_read(&position, handle, name, &name_length, &entry, 1, 0);
    if (rc == host_end_of_data) break;
    if (rc == host_text_too_long) {  // a name the host could not hand over
      result = 1;
      continue;
    }
    if (rc != 0) {
      result = 1;
      break;
    }
    // "." and ".." are never appended, so they need no room.
    if (is_dot_entry(name, name_length)) continue;
    // The entry's path, with its NUL, must fit the work path.
    if (name_length < 0 || int64_t{used} + name_length + 1 > work_path_size) {
      result = 1;
      continue;
    }
    // Each entry name overwrites the one before it at the same offset. The directory prefix and
    // used stay fixed for the whole loop.
    std::memcpy(work + used, name, static_cast<std::size_t>(name_length));
    const int32_t entry_length = used + name_length;
    work[entry_length] = '\0';

    // Whatever cannot be opened as a directory is handled as a file. If the delete fails too, the
    // walk stops here.
    if (rsk_path_not_dir(work, entry_length) == 1) {
      if (rsk_file_delete(work, entry_length) != 0) {
        result = 1;
        break;
      }
      continue;
    }
    if (depth <= 0) break;  // deeper than asked: stop, the result unchanged
    // A failure noted for an earlier entry stays a failure.
    if (rsk_dir_scan(work, entry_length, depth - 1) > 0) {
      result = 1;
      break;
    }
    // A subdirectory that stays makes the walk a failure.
    if (host_kernel_dir_remove(work, entry_length) != 0) {
      result = 1;
      break;
    }
  }

  // All exits from the loop come through here, so the handle and the fileref are released after
  // failures as well.
  host_util_dir_close(handle);
  host_util_fileref_clear(fileref, task);
  return result;
}

int32_t rsk_dir_clear(char* path, int32_t length) {
  const int32_t n = text_length(path, length);
  // A blank path is refused here because the walk would take an empty text as the current
  // directory and delete the files in it.
  if (str_trimlen(path, n) == 0) return 1;
  int content_length = 0;
  int content_start = 0;
  // The walk reads content_length bytes from the start of path, so leading blanks must be moved
  // out of the way first. This changes the caller's buffer.
  str_justify(path, n, 'L', &content_length, &content_start);
  return rsk_dir_scan(path, content_length, 1) <= 0 ? 1 : 0;
}

int32_t rsk_dir_remove(char* path, int32_t length) {
  const int32_t n = text_length(path, length);
  // As in rsk_dir_clear, a blank path must not reach the walk, which would empty the current
  // directory.
  if (str_trimlen(path, n) == 0) return 1;
  int content_length = 0;
  int content_start = 0;
  str_justify(path, n, 'L', &content_length, &content_start);
  // Depth 1 covers the files and the direct subdirectories with their files. A directory nested
  // further down ends the inner walk with 0, and the outer walk then depends on whether the host
  // can remove that subdirectory.
  const int32_t result = rsk_dir_scan(path, content_length, 1);
  if (result > 0) return result;
  // The directory is already gone, which is what the caller wanted, so this counts as success.
  if (result == -1) return 0;
  return host_kernel_dir_remove(path, length) != 0 ? 1 : 0;
}

// --- existence and physical paths --------------------------------------------------------

int32_t rsk_path_exists(const char* path, int32_t length) {
  void* task = host_current_task();
  char fileref[host_fileref_length];
  blank_fileref(fileref);
  if (host_util_fileref_assign(fileref, path, length, 0, task) != 0) return 1;
  const int32_t rc = host_util_file_exists(fileref, task);
  host_util_fileref_clear(fileref, task);
  return rc == 0 ? 0 : 1;
}

// Finds the physical path by assigning a temporary fileref and asking the host what it stands for.
// The result is not NUL-terminated, so callers need out_length to know where it ends.
int32_t rsk_fileref_physical(const char* text, int32_t length, char* out, int32_t capacity,
                             int32_t* out_length) {
  const int32_t n = text_length(text, length);
  const char* path = text;
  int32_t path_length = n;
  if (n == 0) {
    path = ".";
    path_length = 1;
  } else if (std::memchr(text, '(', static_cast<std::size_t>(n)) != nullptr) {
    // "('C:\x y\z')": the path starts after the opening "(", quoted or up to a
    // blank or quote; only blanks there leave the whole text as the path.
    int32_t i = 1;
    while (i < n && text[i] == ' ') ++i;
    if (i < n) {
      // For "('C:\x y\z')" start is 2 and end stops at the closing quote, index 10, giving the 8
      // characters "C:\x y\z". Without quotes the path would end at the blank, as "C:\x".
      int32_t start = i;
      int32_t end = i;
      if (text[i] == '\'') {
        start = end = i + 1;
        while (end < n && text[end] != '\'') ++end;
      } else {
        while (end < n && text[end] != ' ' && text[end] != '\'') ++end;
      }
      path = text + start;
      path_length = end - start < host_path_max ? end - start : host_path_max;
    }
  }

  void* task = host_current_task();
  char fileref[host_fileref_length];
  blank_fileref(fileref);
  if (host_util_fileref_assign(fileref, path, path_length, 0, task) != 0) return 1;
  const host_path_text* physical = host_util_fileref_path(nullptr, fileref, task, 1, 0);
  // The host's text lives only as long as the fileref: copied before the clear.
  int32_t rc = 1;
  // A length equal to capacity is accepted because no NUL is added. A null out passes only for an
  // empty path; otherwise rc stays 1 and out_length is left as it was.
  if (physical != nullptr && physical->length >= 0 && physical->length <= capacity &&
      (out != nullptr || physical->length == 0)) {
    if (physical->length > 0)
      std::memcpy(out, physical->text, static_cast<std::size_t>(physical->length));
    if (out_length != nullptr) *out_length = physical->length;
    rc = 0;
  }
  host_util_fileref_clear(fileref, task);
  return rc;
}

}  // extern "C"
