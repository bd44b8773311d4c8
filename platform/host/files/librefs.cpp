// The libref table and the member tests of vector 39.
#include "platform/host/files/librefs.h"

#include <sys/stat.h>

#include <cstring>
#include <system_error>
#include <type_traits>

#include "abi/host_services.h"
#include "platform/host/files/member_names.h"
#include "platform/host/files/paths.h"
#include "platform/host/host.h"
#include "platform/host/text/ascii_case.h"

namespace qel::platform {
namespace {

// Keeps a table from upper-cased, blank-padded names to directories under the host's root and
// answers the vector services from it. The free functions find the running host's table and
// forward to the *_service methods, which record the task, check the caller's raw fields and then
// work on the table; the platform's own calls come in with string views instead. Both ways of
// assigning meet in assign_locked, and names pass through host_libref_name first, so "work" and
// "WORK    " reach the same slot. The table, the place counter and the last task are shared state
// guarded by one mutex. The member test looks at the disk after it has let go of that mutex.
bool valid_name(std::string_view name, std::size_t longest) {
  return host_name_valid(name, longest);
}

// An 8-byte field read up to its first NUL.
std::string_view field8(const char* field) {
  // The field need not hold a NUL: the scan stops at 8 bytes, and the view points into the
  // caller's memory, so it must not outlive the record.
  std::size_t n = 0;
  while (n < 8 && field[n] != '\0') ++n;
  return std::string_view(field, n);
}

// The extension of an 8-character member type (case-blind, blank-padded), or null.
const char* member_extension(const char* type) { return host_member_extension(field8(type)); }

HostLibrefs& librefs() { return Host::running()->part<HostLibrefs>(); }

int32_t host_lib_libref_query(void* task, host_libref_info* info) {
  return librefs().query_service(task, info);
}
int32_t host_lib_libref_clear(void* task, host_libref_info* info) {
  return librefs().clear_service(task, info);
}
int32_t host_lib_member_exists(void* task, const host_member_req* request) {
  return librefs().member_service(task, request);
}
// The two trailing arguments are accepted and ignored.
int32_t host_lib_libref_assign(void* task, const char* libref, const char* engine,
                               const char* directory, int32_t directory_length, void*, void*) {
  return librefs().assign_service(task, libref, engine, directory, directory_length);
}
int32_t host_lib_libref_next(void* task, int32_t* position, host_libref_info* info) {
  return librefs().next_service(task, position, info);
}

}  // namespace

std::optional<std::string> host_libref_name(std::string_view text) {
  if (text.size() > 8) {
    // Only blanks may follow the eighth character.
    for (char c : text.substr(8))
      if (c != ' ') return std::nullopt;
    text = text.substr(0, 8);
  }
  // What follows a NUL is dropped unchecked, while what follows a blank must be blank too: "AB",
  // NUL, "CD" gives "AB      ", but "AB CD" is refused.
  std::size_t end = text.find('\0');
  if (end != std::string_view::npos) text = text.substr(0, end);
  end = text.find(' ');
  if (end != std::string_view::npos) {
    for (char c : text.substr(end))
      if (c != ' ') return std::nullopt;
    text = text.substr(0, end);
  }
  if (!valid_name(text, 8)) return std::nullopt;
  std::string name(8, ' ');
  for (std::size_t i = 0; i < text.size(); ++i) name[i] = ascii_upper(text[i]);
  return name;
}

HostLibrefs::HostLibrefs(Host& host) : host_(host), paths_(host.part<HostPaths>()) {}

void* HostLibrefs::last_task() const {
  std::lock_guard lock(mutex_);
  return last_task_;
}

// The directory comes before the engine here but after it in assign_locked; both are string views,
// so the compiler would not notice a swap.
int32_t HostLibrefs::assign(std::string_view libref, std::string_view directory,
                            std::string_view engine, int32_t flags) {
  std::lock_guard lock(mutex_);
  if (const int32_t fault = host_.faults().take("librefs.assign")) return fault;
  const std::optional<std::string> name = host_libref_name(libref);
  if (!name) return host_name_invalid;
  return assign_locked(*name, engine, directory, flags);
}

// The caller must hold mutex_ and pass a name already in table form. Every check comes before the
// table is touched, so a failed assignment leaves an earlier one under the same name as it was.
int32_t HostLibrefs::assign_locked(const std::string& name, std::string_view engine,
                                   std::string_view directory, int32_t flags) {
  std::string engine_name(host_default_engine);
  if (!engine.empty() && engine[0] != ' ' && engine[0] != '\0') {
    // Engine names follow the libref rules, so "v9" is stored upper-cased and padded to the 8
    // bytes that fill copies.
    const std::optional<std::string> checked = host_libref_name(engine);
    if (!checked) return host_name_invalid;
    engine_name = *checked;
  }
  if (directory.empty()) return host_path_missing;
  MappedPath mapped;
  const int32_t mapped_status = paths_.map(directory, &mapped);
  // A negative status from the mapping is passed on as it is; a positive one becomes
  // host_path_missing.
  if (mapped_status != 0) return mapped_status < 0 ? mapped_status : host_path_missing;
  std::error_code ec;
  // The error_code overload does not throw, so a directory that cannot be examined counts as
  // missing. The test is made at assignment and not repeated by later lookups.
  if (!std::filesystem::is_directory(mapped.local, ec)) return host_path_missing;

  Slot& slot = table_[name];
  // Place 0 marks a slot just created. A libref assigned again keeps its place in the walk, while
  // one cleared and then assigned gets a new place at the end.
  if (slot.place == 0) slot.place = next_place_++;
  slot.entry.libref = name;
  slot.entry.engine = engine_name;
  slot.entry.text = std::string(directory);
  slot.entry.directory = std::move(mapped.local);
  slot.entry.flags = flags;
  // The new string is built before the old one is freed, so the directory text may itself be the
  // path pointer of an earlier info record for this libref. After this line such pointers are
  // stale.
  slot.text = std::make_unique<std::string>(directory);
  return 0;
}

int32_t HostLibrefs::clear(std::string_view libref) {
  std::lock_guard lock(mutex_);
  const std::optional<std::string> name = host_libref_name(libref);
  if (!name) return host_name_invalid;
  return table_.erase(*name) != 0 ? 0 : static_cast<int32_t>(host_libref_unassigned);
}

// Answers a copy, which stays usable after the libref is cleared or replaced.
std::optional<LibrefEntry> HostLibrefs::find(std::string_view libref) const {
  std::lock_guard lock(mutex_);
  const std::optional<std::string> name = host_libref_name(libref);
  if (!name) return std::nullopt;
  auto it = table_.find(*name);
  if (it == table_.end()) return std::nullopt;
  return it->second.entry;
}

std::vector<std::string> HostLibrefs::librefs() const {
  std::lock_guard lock(mutex_);
  // The table is sorted by name, so it is re-sorted by place here; places are unique, so no name
  // is lost.
  std::map<int32_t, std::string> by_place;
  for (const auto& [name, slot] : table_) by_place.emplace(slot.place, name);
  std::vector<std::string> names;
  for (auto& [place, name] : by_place) names.push_back(name);
  return names;
}

// Both names must be at least 8 bytes long for the copies, which host_libref_name and the default
// engine ensure. The path is lent, not copied: it points into the slot's own string.
void HostLibrefs::fill(const Slot& slot, host_libref_info* info) {
  std::memcpy(info->libref, slot.entry.libref.data(), 8);
  std::memcpy(info->engine, slot.entry.engine.data(), 8);
  info->path = slot.text->data();
  info->path_length = static_cast<int32_t>(slot.text->size());
  info->flags = slot.entry.flags;
}

int32_t HostLibrefs::assign_service(void* task, const char* libref, const char* engine,
                                    const char* directory, int32_t length) {
  std::lock_guard lock(mutex_);
  // The task is recorded before the fault point and the checks, so last_task also shows calls that
  // failed.
  last_task_ = task;
  if (const int32_t fault = host_.faults().take("librefs.assign")) return fault;
  if (libref == nullptr) return host_name_invalid;
  const std::optional<std::string> name = host_libref_name(field8(libref));
  if (!name) return host_name_invalid;
  if (directory == nullptr) return host_path_missing;
  // A negative length means a NUL-terminated text; a length of 0 gives an empty text, which
  // assign_locked answers with host_path_missing.
  const std::string_view text = length < 0 ? std::string_view(directory)
                                           : std::string_view(directory, static_cast<std::size_t>(length));
  // Assignments through the service carry flags 0, so replacing a libref this way also drops flags
  // set through assign.
  return assign_locked(*name, engine != nullptr ? field8(engine) : std::string_view(), text, 0);
}

int32_t HostLibrefs::query_service(void* task, host_libref_info* info) {
  std::lock_guard lock(mutex_);
  last_task_ = task;
  if (const int32_t fault = host_.faults().take("librefs.query")) return fault;
  if (info == nullptr) return host_request_invalid;
  // The record is both input and output: its libref field is read here, and fill later overwrites
  // it with the padded upper-case form. On failure the record is left unchanged.
  const std::optional<std::string> name = host_libref_name(field8(info->libref));
  if (!name) return host_name_invalid;
  auto it = table_.find(*name);
  if (it == table_.end()) return static_cast<int32_t>(host_libref_unassigned);
  fill(it->second, info);
  return 0;
}

int32_t HostLibrefs::clear_service(void* task, host_libref_info* info) {
  std::lock_guard lock(mutex_);
  last_task_ = task;
  if (info == nullptr) return host_request_invalid;
  const std::optional<std::string> name = host_libref_name(field8(info->libref));
  if (!name) return host_name_invalid;
  // Erasing the slot frees its path text, so a path pointer from an earlier query or walk must not
  // be used afterwards.
  return table_.erase(*name) != 0 ? 0 : static_cast<int32_t>(host_libref_unassigned);
}

int32_t HostLibrefs::next_service(void* task, int32_t* position, host_libref_info* info) {
  std::lock_guard lock(mutex_);
  last_task_ = task;
  if (position == nullptr || info == nullptr || *position < 0) return host_request_invalid;
  // Finds the smallest place above the cell by scanning the whole table. With places 1, 3 and 4
  // left after a clear, a cell of 1 leads to 3, and then 3 leads to 4.
  const Slot* next = nullptr;
  for (const auto& [name, slot] : table_)
    if (slot.place > *position && (next == nullptr || slot.place < next->place)) next = &slot;
  // The cell is left alone at the end, so another call answers the end again unless a libref has
  // been added since.
  if (next == nullptr) return host_end_of_data;
  fill(*next, info);
  *position = next->place;
  return 0;
}

// Malformed names answer host_request_invalid here, where the other services answer
// host_name_invalid.
int32_t HostLibrefs::member_service(void* task, const host_member_req* request) {
  std::string file;
  std::filesystem::path directory;
  {
    // The lock covers the lookup alone. File name and directory are copied out so that the disk
    // access below does not hold up other callers; a clear in between does not change this answer.
    std::lock_guard lock(mutex_);
    last_task_ = task;
    if (request == nullptr) return host_request_invalid;
    const std::optional<std::string> name = host_libref_name(field8(request->libref));
    if (!name) return host_request_invalid;
    // The length is checked before blanks are trimmed, so a 33-byte field is refused even if its
    // tail is blank.
    if (request->name_length < 1 || request->name_length > 32) return host_request_invalid;
    std::string_view member(request->name, static_cast<std::size_t>(request->name_length));
    while (!member.empty() && member.back() == ' ') member.remove_suffix(1);
    if (!valid_name(member, 32)) return host_request_invalid;
    const char* extension = member_extension(request->type);
    // The type is checked before the libref is looked up, so an unknown type is reported even for
    // an unassigned libref.
    if (extension == nullptr) return host_member_type_unknown;
    auto it = table_.find(*name);
    if (it == table_.end()) return static_cast<int32_t>(host_libref_unassigned);
    file = host_member_file(member, extension);
    directory = it->second.entry.directory;
  }
  // The file itself, not what a link would lead to.
  struct stat st {};
  const std::filesystem::path path = directory / file;
  // Any lstat failure counts as absent, including a library directory removed since the
  // assignment; so does a directory or symbolic link with the member's file name.
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return host_member_absent;
  return 0;
}

void install_host_librefs(Host& host) {
  host.part<HostLibrefs>();
  constexpr const char* unit = "host/files/librefs";
  QEL_SERVE(host, unit, host_lib_libref_query, host_lib_libref_clear, host_lib_member_exists,
            host_lib_libref_assign, host_lib_libref_next);
}

}  // namespace qel::platform
