// Filerefs, directory listings, file deletion and renaming, directory removal
// and the Windows path-text services.
#include "platform/host/files/files.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <type_traits>
#include <utility>

#include "abi/host_services.h"
#include "abi/text_length.h"
#include "platform/host/files/member_names.h"
#include "platform/host/files/paths.h"
#include "platform/host/host.h"
#include "platform/host/text/ascii_case.h"

namespace qel::platform {
namespace {

using qel::text_length;

namespace fs = std::filesystem;

// Serves file and directory requests written as Windows path texts on the local file system. The
// adapters that follow forward to the running host's HostFiles. A fileref is kept in a table under
// an upper-case, blank-padded name; opening a directory, testing or deleting a file turn it into a
// local path through locate, while calls given a path go through map_text. One mutex guards the
// table, the open directories, the name counter and the in-use check, and it is not held while a
// path is mapped or a directory listed. A directory handle comes from dir_open, is read by
// position and ends with dir_close.
HostFiles& files() { return Host::running()->part<HostFiles>(); }

// Plain ASCII ranges, so the answer does not depend on the locale and a byte above 127 is no
// letter.
bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_separator(char c) { return c == '\\' || c == '/'; }

// A fileref name the caller chose: a letter or "_", then letters, digits or
// "_", blank-padded to 8. The upper-case form, or empty when invalid.
std::string valid_name(const char* name, int32_t length) {
  // Tested before the name is read, so an empty name may come with any pointer.
  if (length < 1) return {};
  int32_t used = length;
  while (used > 0 && name[used - 1] == ' ') --used;
  // Measured after the trailing blanks are gone: "ABC" in a field of 12 bytes counts as 3 and
  // passes. A blank inside the name is refused by the loop below.
  if (used < 1 || used > host_fileref_length) return {};
  std::string out;
  for (int32_t i = 0; i < used; ++i) {
    const char c = name[i];
    const bool ok = is_letter(c) || c == '_' || (i > 0 && is_digit(c));
    if (!ok) return {};
    out += ascii_upper(c);
  }
  // Padded so that the result equals what key_of makes of a caller's 8 bytes; otherwise a name
  // bound here would not be found again.
  out.resize(host_fileref_length, ' ');
  return out;
}

// The table key of the 8 bytes a caller hands over.
std::string key_of(const char* fileref) {
  // Reads the full 8 bytes and looks for no NUL, so the caller must hand over a blank-padded
  // field. Nothing is validated: a generated name such as "#LN00001" has to pass, though
  // valid_name would refuse its "#".
  std::string key(fileref, host_fileref_length);
  for (char& c : key) c = ascii_upper(c);
  return key;
}

// A missing path keeps a status of its own; other errors all become host_file_failed.
int32_t status_of(const std::error_code& ec) {
  return ec == std::errc::no_such_file_or_directory ? host_path_missing : host_file_failed;
}

// --- the services -------------------------------------------------------------

// Slot 197: (fileref, path, length, options, task).
int32_t host_util_fileref_assign(char* fileref, const char* path, int32_t length, int32_t, void*) {
  // The fileref is writable because assign stores a generated name in it when it comes in blank.
  return files().assign(fileref, path, length);
}
// Slot 198: (fileref, task).
int32_t host_util_fileref_clear(const char* fileref, void*) { return files().clear(fileref); }
// Slot 200: (fileref, task).
int32_t host_util_file_exists(const char* fileref, void*) { return files().exists(fileref); }
// Slot 204: (reserved, fileref, task, kind, flags).
const host_path_text* host_util_fileref_path(void*, const char* fileref, void*, int32_t, int32_t) {
  return files().physical(fileref);
}
// Slot 211: (directory handle).
int32_t host_util_dir_close(void* handle) { return files().dir_close(handle); }
// Slot 214: (position, handle, name buffer, name length, entry, 1, 0).
int32_t host_util_dir_read(int64_t* position, void* handle, char* name, int32_t* name_length,
                           host_dir_entry* entry, int32_t, int32_t) {
  return files().dir_read(position, handle, name, name_length, entry);
}
// Slot 215: (fileref, task, out handle).
int32_t host_util_dir_open(const char* fileref, void*, void** handle) {
  return files().dir_open(fileref, handle);
}
// Slot 221: (fileref, task).
int32_t host_util_file_delete(const char* fileref, void*) { return files().file_delete(fileref); }
// Slot 237: (name, length, directory, length, engine, task).
int32_t host_util_fileref_assign_engine(const char* name, int32_t name_length,
                                        const char* directory, int32_t directory_length,
                                        const char* engine, void*) {
  return files().assign_engine(name, name_length, directory, directory_length, engine);
}
// Slot 245: (from, length, to, length, task).
int32_t host_util_file_rename(const char* from, int32_t from_length, const char* to,
                              int32_t to_length, void*) {
  return files().rename(from, from_length, to, to_length);
}
// Vector 0 slot 355: (path, length).
int32_t host_kernel_dir_remove(const char* path, int32_t length) {
  return files().dir_remove(path, length);
}

static_assert(std::is_same_v<decltype(&host_util_fileref_assign_engine),
                             decltype(&host_util_fileref_assign_engine)>);

}  // namespace

HostFiles::HostFiles(Host& host) : host_(host) {}

HostFiles::~HostFiles() {
  // The set holds plain pointers that it owns, so directories the program never closed are freed
  // here.
  for (Directory* d : directories_) delete d;
}

// --- filerefs -------------------------------------------------------------------

int32_t HostFiles::map_text(const char* text, int32_t length, std::string* windows,
                            fs::path* local) const {
  // The results are optional and written only once the mapping succeeded, so a caller's variables
  // stay as they were on a failure. This function does not take the mutex, and its callers do not
  // hold it.
  if (text == nullptr) return host_path_missing;
  // Trailing blanks go as well, so a path may come in a blank-padded field.
  std::string_view view(text, static_cast<std::size_t>(text_length(text, length)));
  while (!view.empty() && view.back() == ' ') view.remove_suffix(1);
  MappedPath mapped;
  const int32_t rc = host_.part<HostPaths>().map(view, &mapped);
  if (rc != 0) return rc;
  if (windows != nullptr) *windows = std::move(mapped.text);
  if (local != nullptr) *local = std::move(mapped.local);
  return 0;
}

int32_t HostFiles::locate(const char* fileref, fs::path* local) const {
  if (fileref == nullptr) return host_fileref_unknown;
  std::string text;
  {
    // The text is copied under the lock, because another thread may clear or rebind the fileref
    // once it is released.
    std::lock_guard lock(mutex_);
    auto it = filerefs_.find(key_of(fileref));
    if (it == filerefs_.end()) return host_fileref_unknown;
    text = it->second->text;
  }
  // The text is mapped anew instead of using the local path stored at the assignment, so the
  // result follows the mapping as it stands at this call.
  return map_text(text.data(), static_cast<int32_t>(text.size()), nullptr, local);
}

// The caller holds the mutex, since both the counter and the table are used. The "#" keeps
// generated names apart from chosen ones, which valid_name limits to letters, digits and "_".
std::string HostFiles::fresh_name() {
  for (uint32_t tries = 0; tries < 99999; ++tries) {
    // Runs from 1 to 99999 and round again: 0 gives 1, and 99999 % 99999 + 1 gives 1. Five digits
    // after "#LN" fill the 8 bytes exactly. The loop tries each number once, and an empty result
    // means that all are taken.
    generated_ = generated_ % 99999 + 1;
    char name[16];
    std::snprintf(name, sizeof name, "#LN%05u", generated_);
    if (filerefs_.find(name) == filerefs_.end()) return name;
  }
  return {};
}

// The caller holds the mutex. An earlier binding of the same name is replaced and destroyed, which
// ends the path text physical gave out for it.
int32_t HostFiles::bind(const std::string& name, std::string text, fs::path local,
                        const char* engine) {
  auto ref = std::make_unique<Fileref>();
  ref->text = std::move(text);
  ref->local = std::move(local);
  std::memset(ref->engine, ' ', sizeof ref->engine);
  // Copies the full width of the field, so the engine must be that long and blank-padded; a
  // shorter string with a NUL would be read past its end.
  if (engine != nullptr) std::memcpy(ref->engine, engine, sizeof ref->engine);
  // Set after the text has reached its final place. The Fileref lives on the heap, so moving its
  // unique_ptr into the table leaves the characters where this pointer finds them.
  ref->physical.text = ref->text.c_str();
  ref->physical.length = static_cast<int32_t>(ref->text.size());
  filerefs_[name] = std::move(ref);
  return 0;
}

int32_t HostFiles::assign(char* fileref, const char* path, int32_t length) {
  if (fileref == nullptr) return host_name_invalid;
  // Eight blanks ask for a generated name.
  const bool generate = std::all_of(fileref, fileref + host_fileref_length,
                                    [](char c) { return c == ' '; });
  std::string name;
  if (!generate) {
    name = valid_name(fileref, host_fileref_length);
    if (name.empty()) return host_name_invalid;
  }
  std::string text;
  fs::path local;
  // Mapped before the lock is taken and before a name is generated, so a bad path uses up no
  // number and leaves the caller's fileref and the table untouched.
  const int32_t rc = map_text(path, length, &text, &local);
  if (rc != 0) return rc;
  // One lock covers both finding the free name and binding it; released in between, two callers
  // could be given the same name.
  std::lock_guard lock(mutex_);
  if (generate) {
    name = fresh_name();
    if (name.empty()) return host_file_failed;
    // Writes 8 bytes and no NUL.
    std::memcpy(fileref, name.data(), host_fileref_length);
  }
  return bind(name, std::move(text), std::move(local), nullptr);
}

int32_t HostFiles::assign_engine(const char* name, int32_t name_length, const char* directory,
                                 int32_t directory_length, const char* engine) {
  if (name == nullptr) return host_name_invalid;
  const int32_t n = text_length(name, name_length);
  // The name serves twice: in upper case as the fileref, and as the caller wrote it as the last
  // part of the path. "abc" with directory "C:\DATA" binds ABC to the mapped text of
  // "C:\DATA\abc".
  const std::string fileref = valid_name(name, n);
  if (fileref.empty()) return host_name_invalid;
  const int32_t d = text_length(directory, directory_length);
  char joined[host_path_max + 1];
  int32_t joined_length = 0;
  // Any failure to join, a path too long for the buffer among them, is reported as a missing path.
  if (host_util_path_join(directory, d, name, n, joined, sizeof joined, &joined_length) != 0)
    return host_path_missing;
  std::string text;
  fs::path local;
  const int32_t rc = map_text(joined, joined_length, &text, &local);
  if (rc != 0) return rc;
  std::lock_guard lock(mutex_);
  return bind(fileref, std::move(text), std::move(local), engine);
}

int32_t HostFiles::clear(const char* fileref) {
  if (fileref == nullptr) return host_fileref_unknown;
  std::lock_guard lock(mutex_);
  // The table has at most one entry for a key, so erase gives 1 or 0, and clearing a fileref twice
  // reports it unknown the second time.
  return filerefs_.erase(key_of(fileref)) == 1 ? 0 : host_fileref_unknown;
}

std::optional<HostFiles::FilerefView> HostFiles::fileref(std::string_view name) const {
  // Unlike the services this takes a name of any length: "abc" is padded to 8 before key_of reads
  // that many bytes, and a longer name is cut.
  std::string key(name.substr(0, host_fileref_length));
  key.resize(host_fileref_length, ' ');
  key = key_of(key.data());
  std::lock_guard lock(mutex_);
  auto it = filerefs_.find(key);
  if (it == filerefs_.end()) return std::nullopt;
  // Copies, so the view stays valid after the fileref is cleared. The engine has no NUL and is
  // taken by its size.
  return FilerefView{it->second->text, it->second->local,
                     std::string(it->second->engine, sizeof it->second->engine)};
}

std::size_t HostFiles::filerefs_alive() const {
  std::lock_guard lock(mutex_);
  return filerefs_.size();
}

int32_t HostFiles::exists(const char* fileref) {
  fs::path local;
  const int32_t rc = locate(fileref, &local);
  if (rc != 0) return rc;
  std::error_code ec;
  // Links are followed, so a link whose target is gone counts as missing here, though file_delete
  // can still remove it.
  return fs::exists(fs::status(local, ec)) ? 0 : host_path_missing;
}

// The text lives as long as the fileref's binding: until it is cleared or
// assigned again.
const host_path_text* HostFiles::physical(const char* fileref) {
  if (fileref == nullptr) return nullptr;
  std::lock_guard lock(mutex_);
  // The pointer given back leads into the table's entry, which the lock no longer guards once this
  // returns.
  auto it = filerefs_.find(key_of(fileref));
  return it == filerefs_.end() ? nullptr : &it->second->physical;
}

// --- directories --------------------------------------------------------------------

// The listing is taken whole at the open, sorted by name after "." and "..",
// so deleting entries while reading does not disturb the positions.
int32_t HostFiles::dir_open(const char* fileref, void** handle) {
  if (handle == nullptr) return host_request_invalid;
  *handle = nullptr;
  // The handle is already null here, so a caller finds no stale value in it after a failure below.
  fs::path local;
  int32_t rc = locate(fileref, &local);
  if (rc != 0) return rc;
  std::error_code ec;
  // Follows links, so a link to a directory can be opened and listed.
  if (!fs::is_directory(fs::status(local, ec))) return host_path_missing;

  auto dir = std::make_unique<Directory>();
  fs::directory_iterator it(local, ec);
  if (ec) return status_of(ec);
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return status_of(ec);
    std::error_code entry_ec;
    // The entry itself is looked at, not what it links to: a link to a directory is listed as a
    // file of size 0.
    const fs::file_status st = it->symlink_status(entry_ec);
    Entry e{it->path().filename().string(), host_dir_entry_file, 0};
    if (fs::is_directory(st)) e.kind = host_dir_entry_directory;
    if (fs::is_regular_file(st)) {
      const uintmax_t size = it->file_size(entry_ec);
      // A file that vanished or cannot be measured stays in the listing with size 0 instead of
      // failing the open.
      e.size = entry_ec ? 0 : static_cast<int64_t>(size);
    }
    dir->entries.push_back(std::move(e));
  }
  // A failed increment makes the iterator equal to the end, which leaves the loop; without this
  // test a listing cut short would pass as complete.
  if (ec) return status_of(ec);
  // Compares bytes, so "B" comes before "a".
  std::sort(dir->entries.begin(), dir->entries.end(),
            [](const Entry& a, const Entry& b) { return a.name < b.name; });
  // Added after the sort, because a name such as "!x" would sort in front of ".". An empty
  // directory therefore has two entries, at positions 0 and 1.
  dir->entries.insert(dir->entries.begin(), {Entry{".", host_dir_entry_directory, 0},
                                             Entry{"..", host_dir_entry_directory, 0}});
  std::lock_guard lock(mutex_);
  Directory* raw = dir.release();
  // From here the set owns the listing, until dir_close or the destructor frees it. The handle is
  // the pointer itself.
  directories_.insert(raw);
  *handle = raw;
  return 0;
}

int32_t HostFiles::dir_read(int64_t* position, void* handle, char* name, int32_t* name_length,
                            host_dir_entry* entry) {
  if (position == nullptr || name == nullptr || *position < 0) return host_request_invalid;
  std::lock_guard lock(mutex_);
  // The handle is only compared with the pointers in the set, so null or an unknown value is
  // refused without being followed.
  auto it = directories_.find(static_cast<Directory*>(handle));
  if (it == directories_.end()) return host_request_invalid;
  const std::vector<Entry>& entries = (*it)->entries;
  // The position is the caller's and counts from 0. With a single file in the directory, 0 and 1
  // give "." and "..", 2 the file, and 3 the end of data, where the position stays.
  if (static_cast<uint64_t>(*position) >= entries.size()) return host_end_of_data;
  const Entry& e = entries[static_cast<std::size_t>(*position)];
  // Moved on before the length test, so a name that does not fit is passed over by the next call;
  // its length is still reported.
  ++*position;
  if (name_length != nullptr) *name_length = static_cast<int32_t>(e.name.size());
  // The name and its NUL must fit the caller's 260 bytes.
  if (e.name.size() >= static_cast<std::size_t>(host_path_max)) return host_text_too_long;
  std::memcpy(name, e.name.data(), e.name.size());
  name[e.name.size()] = '\0';
  if (entry != nullptr) {
    *entry = host_dir_entry{};
    entry->kind = e.kind;
    entry->size = e.size;
  }
  return 0;
}

int32_t HostFiles::dir_close(void* handle) {
  std::lock_guard lock(mutex_);
  auto it = directories_.find(static_cast<Directory*>(handle));
  // A second close of the same handle normally ends here, as the first took it out of the set.
  if (it == directories_.end()) return host_request_invalid;
  delete *it;
  directories_.erase(it);
  return 0;
}

std::size_t HostFiles::directories_open() const {
  std::lock_guard lock(mutex_);
  return directories_.size();
}

// --- changes -----------------------------------------------------------------------

void HostFiles::set_in_use_check(std::function<bool(const fs::path&)> check) {
  std::lock_guard lock(mutex_);
  in_use_check_ = std::move(check);
}

bool HostFiles::in_use(const fs::path& local) const {
  std::function<bool(const fs::path&)> check;
  {
    std::lock_guard lock(mutex_);
    // Copied under the lock and called without it, so the check may itself call into this class.
    check = in_use_check_;
  }
  // With no check set, nothing counts as in use.
  return check && check(local);
}

namespace {

// The rollback journal SQLite keeps beside a member's file while a writer's
// transaction is open, or left when the writer died in one; "" for a file
// that is no member.
std::string member_journal(const fs::path& file) {
  // The extension comes with its dot and the table's without, hence the comparison from position
  // 1. The size test has to come first: compare with position 1 throws on an empty extension. The
  // match is case-sensitive.
  const std::string extension = file.extension().string();
  for (const HostMemberType& t : host_member_types)
    if (extension.size() > 1 && extension.compare(1, std::string::npos, t.extension) == 0)
      return file.string() + "-journal";
  return {};
}

}  // namespace

// A file or a link is deleted; a directory is not, nor a member this
// process holds open. A member's journal goes with it: it belongs to no
// other file.
int32_t HostFiles::file_delete(const char* fileref) {
  {
    std::lock_guard lock(mutex_);
    // A fault set for this operation is returned as its status before anything is looked up or
    // changed.
    if (const int32_t fault = host_.faults().take("files.delete")) return fault;
  }
  fs::path local;
  const int32_t rc = locate(fileref, &local);
  if (rc != 0) return rc;
  std::error_code ec;
  // Looks at the link itself, so a link to a directory can be deleted here and a link without a
  // target is not taken for missing.
  const fs::file_status st = fs::symlink_status(local, ec);
  if (!fs::exists(st)) return host_path_missing;
  if (fs::is_directory(st)) return host_file_failed;
  if (in_use(local)) return host_member_in_use;
  // A journal that cannot go (a directory in its place) refuses the delete
  // before anything is removed: left alone, it would be rolled back into the
  // next member of that name.
  const std::string journal = member_journal(local);
  if (!journal.empty() && fs::is_directory(fs::symlink_status(journal, ec)))
    return host_file_failed;
  if (::unlink(local.c_str()) != 0)
    return errno == ENOENT ? host_path_missing : host_file_failed;
  // ENOENT is the usual case, a member without a journal, and no failure.
  if (!journal.empty() && ::unlink(journal.c_str()) != 0 && errno != ENOENT)
    return host_file_failed;
  return 0;
}

// Never replaces an existing target, also when one appears between the check
// and the rename. A member with a journal beside it is in use: a writer's
// transaction is open, or one cut short waits for the member's next
// read-write open to roll it back; moved away from its journal, the member
// would read half written.
int32_t HostFiles::rename(const char* from, int32_t from_length, const char* to,
                          int32_t to_length) {
  {
    std::lock_guard lock(mutex_);
    if (const int32_t fault = host_.faults().take("files.rename")) return fault;
  }
  fs::path source, target;
  int32_t rc = map_text(from, from_length, nullptr, &source);
  // The target is mapped only when the source could be, so the caller gets the status of the first
  // path that failed.
  if (rc == 0) rc = map_text(to, to_length, nullptr, &target);
  if (rc != 0) return rc;
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(source, ec))) return host_path_missing;
  if (in_use(source)) return host_member_in_use;
  if (const std::string journal = member_journal(source);
      !journal.empty() && fs::exists(fs::symlink_status(journal, ec)))
    return host_member_in_use;
  // The kernel tests for the target and renames in one step; an existing target fails with EEXIST
  // and ends as host_file_failed.
  if (::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0)
    return 0;
  // Only these two errors, which a kernel or file system without the flag gives, lead to the plain
  // rename below. Others are final: a move to another file system is refused, not turned into a
  // copy.
  if (errno != EINVAL && errno != ENOSYS)
    return errno == ENOENT ? host_path_missing : host_file_failed;
  // A file system without the no-replace rename.
  if (fs::exists(fs::symlink_status(target, ec))) return host_file_failed;
  fs::rename(source, target, ec);
  return ec ? status_of(ec) : 0;
}

// An empty directory is removed; a link to a directory is removed itself.
int32_t HostFiles::dir_remove(const char* path, int32_t length) {
  {
    std::lock_guard lock(mutex_);
    if (const int32_t fault = host_.faults().take("files.dir_remove")) return fault;
  }
  fs::path local;
  const int32_t rc = map_text(path, length, nullptr, &local);
  if (rc != 0) return rc;
  std::error_code ec;
  const fs::file_status st = fs::symlink_status(local, ec);
  if (!fs::exists(st)) return host_path_missing;
  // Tested before the directory case because rmdir does not remove a link. A link to a file, or
  // one without a target, is refused.
  if (fs::is_symlink(st)) {
    if (!fs::is_directory(fs::status(local, ec))) return host_file_failed;
    return ::unlink(local.c_str()) == 0 ? 0 : host_file_failed;
  }
  if (!fs::is_directory(st)) return host_file_failed;
  // rmdir takes only an empty directory, so one with entries gives host_file_failed and keeps its
  // contents.
  if (::rmdir(local.c_str()) != 0) return errno == ENOENT ? host_path_missing : host_file_failed;
  return 0;
}

// --- path texts ----------------------------------------------------------------------

int32_t HostFiles::host_util_path_split(const char* path, int32_t length, const char** directory,
                                        int32_t* directory_length, const char** name,
                                        int32_t* name_length) {
  // The results point into the caller's path and have no NUL of their own, so they go with their
  // lengths. "C:\A\B.TXT" has its last separator at 4: the directory is the first 4 characters,
  // "C:\A", and the name starts at 5 and has 5. A path ending in a separator gives a name of
  // length 0.
  const int32_t n = text_length(path, length);
  int32_t last = -1;
  for (int32_t i = 0; i < n; ++i)
    if (is_separator(path[i])) last = i;
  int32_t dir_length = 0;
  int32_t name_start = 0;
  if (last < 0) {
    if (n >= 2 && path[1] == ':') dir_length = name_start = 2;  // "C:name"
  } else {
    name_start = last + 1;
    dir_length = last;
    // The root keeps its separator: "\name", "C:\name".
    if (last == 0 || (last == 2 && path[1] == ':')) dir_length = last + 1;
  }
  if (directory != nullptr) *directory = path;
  if (directory_length != nullptr) *directory_length = dir_length;
  if (name != nullptr) *name = path == nullptr ? nullptr : path + name_start;
  if (name_length != nullptr) *name_length = n - name_start;
  return 0;
}

int32_t HostFiles::host_util_path_join(const char* directory, int32_t directory_length,
                                       const char* name, int32_t name_length, char* out,
                                       int32_t capacity, int32_t* out_length) {
  const int32_t d = text_length(directory, directory_length);
  const int32_t n = text_length(name, name_length);
  // No separator after a bare drive: "C:" and "X" make "C:X", the form host_util_path_split takes
  // apart again.
  const bool separator = d > 0 && !is_separator(directory[d - 1]) && directory[d - 1] != ':';
  // Added in 64 bits, as two 32-bit lengths could overflow. "C:\A" and "B" give 4 + 1 + 1 = 6 and
  // need a capacity of 7 with the NUL.
  const int64_t total = int64_t{d} + (separator ? 1 : 0) + n;
  if (out == nullptr || total + 1 > capacity) return host_text_too_long;
  // memmove lets out be the directory's own buffer, so a name can be appended in place.
  if (d > 0) std::memmove(out, directory, static_cast<std::size_t>(d));
  if (separator) out[d] = '\\';
  if (n > 0) std::memmove(out + d + (separator ? 1 : 0), name, static_cast<std::size_t>(n));
  out[total] = '\0';
  if (out_length != nullptr) *out_length = static_cast<int32_t>(total);
  return 0;
}

void install_host_files(Host& host) {
  host.part<HostFiles>();
  constexpr const char* unit = "host/files/files";
  QEL_SERVE(host, unit, host_util_fileref_assign, host_util_fileref_clear, host_util_file_exists);
  // The two path-text functions are members of HostFiles, which assign_engine also calls directly,
  // so they are paired with their services by name here instead of through QEL_SERVE.
  host.serve<svc::host_util_path_join, &HostFiles::host_util_path_join>(unit);
  QEL_SERVE(host, unit, host_util_fileref_path, host_util_dir_close, host_util_dir_read,
            host_util_dir_open, host_util_file_delete, host_util_fileref_assign_engine);
  host.serve<svc::host_util_path_split, &HostFiles::host_util_path_split>(unit);
  QEL_SERVE(host, unit, host_util_file_rename, host_kernel_dir_remove);
}

}  // namespace qel::platform
