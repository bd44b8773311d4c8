// Temporary librefs, libref look-ups and member tests.
#include "src/runtime/librefs.h"

#include <cstdint>
#include <cstring>

#include "abi/text_length.h"
#include "src/runtime/blank_text.h"
#include "src/runtime/host_services.h"
#include "src/runtime/member_paths.h"
#include "src/runtime/module_entry.h"

namespace {

using qel::text_length;

// rsk_libname_gen indexes this string and kDigits with the literal sizes 36 and 10, so a change to
// either string must change the size there too. Reordering the characters changes the name
// generated for a given directory and bias.
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
constexpr char kDigits[] = "0123456789";
constexpr int32_t kBiases = 100;       // generated names tried per directory
constexpr int32_t kNumbered = 100;     // numbered candidates of zlibnm2 (0 to 99)

void* task() { return mcn_host_object->host_session->task_handle; }

// Only the masked code is compared. Any other failing status is not "unassigned", so the searches
// below pass over such a name instead of assigning it.
bool unassigned(int32_t status) {
  return (static_cast<uint32_t>(status) & host_libref_status_mask) == host_libref_unassigned;
}

// The record is cleared here, so callers may pass an uninitialized one. The libref must have 8
// readable characters and needs no terminator.
int32_t query(const char* libref, host_libref_info* info) {
  std::memset(info, 0, sizeof *info);
  std::memcpy(info->libref, libref, 8);
  return host_lib_libref_query(task(), info);
}

void clear(const char* libref) {
  host_libref_info info{};
  std::memcpy(info.libref, libref, 8);
  host_lib_libref_clear(task(), &info);
}

// The host option "GENERIC" is off while a libref is chosen and back on at
// every return when it was on at the start.
class GenericOff {
 public:
  // An option that is already off is neither set here nor turned on by the destructor.
  GenericOff() : was_on_(host_util_option_get("GENERIC") > 0) {
    if (was_on_) host_util_option_set("GENERIC", 0);
  }
  ~GenericOff() {
    if (was_on_) host_util_option_set("GENERIC", 1);
  }
  // A copy would turn the option back on when it is destroyed, while the original still needs it
  // off.
  GenericOff(const GenericOff&) = delete;
  GenericOff& operator=(const GenericOff&) = delete;

 private:
  bool was_on_;
};

void take_engine(const char* engine, char* out) {
  // An engine that is given must be padded to 8 readable characters, because 8 bytes are copied
  // whatever its length.
  const bool none = engine == nullptr || engine[0] == ' ' || engine[0] == '\0';
  std::memcpy(out, none ? rsk_default_engine : engine, 8);
}

// The first generated name the host reports as not assigned; false when all
// are assigned.
bool free_generated(const char* directory, int32_t length, char* libref) {
  // The names depend only on the directory text and the bias, so the same directory tries the same
  // sequence each time and takes the first free one. When all are assigned, libref is left holding
  // the last name tried.
  for (int32_t bias = 0; bias < kBiases; ++bias) {
    rsk_libname_gen(libref, 8, 'X', directory, length, 0, bias);
    host_libref_info info;
    if (unassigned(query(libref, &info))) return true;
  }
  return false;
}

// What the caller asked for besides the libref.
struct Outputs {
  char* libref;
  char* path;
  int32_t path_capacity;
  int32_t* path_length;
  int32_t* new_assignment;
};

// Assigns the chosen libref (unless it was taken as already assigned), copies
// its path and, for a new assignment, gives way to another libref already on
// the directory with the engine. A libref taken as assigned is never cleared.
int32_t finish(const char* directory, int32_t length, const char* libref, const char* engine,
               bool assign, const Outputs& out) {
  if (assign) {
    const int32_t status =
        host_lib_libref_assign(task(), libref, engine, directory, length, nullptr, nullptr);
    if (status < 0) {
      host_util_rc_print(nullptr, status);
      host_util_log_msg("ERROR: Cannot assign libname to %*s.", length, directory);
      return 1;
    }
  }
  // The record is read back after the assignment because the path and engine the host reports are
  // what gets copied out and what rsk_libref_find compares.
  host_libref_info info;
  const int32_t status = query(libref, &info);
  if (status < 0) {
    host_util_rc_print(nullptr, status);
    host_util_log_msg("ERROR: Cannot get library properties for %*s.", length, directory);
    return 1;
  }
  if (out.path != nullptr && out.path_length != nullptr) {
    const int32_t n = info.path_length;
    // A path of exactly path_capacity bytes fits, since no terminator is written.
    if (n < 0 || n > out.path_capacity || (n > 0 && info.path == nullptr)) {
      if (assign) clear(libref);
      host_util_log_msg("ERROR: Library path of %*s does not fit in %i bytes.", length, directory,
                        out.path_capacity);
      return 1;
    }
    if (n > 0) std::memcpy(out.path, info.path, static_cast<std::size_t>(n));
    *out.path_length = n;
  }
  // The path was copied above, before this clear can end the life of the host's path text. When
  // another libref is found, new_assignment keeps the 0 set on entry, so the caller does not clear
  // a libref it did not make.
  if (assign) {
    char other[8];
    if (rsk_libref_find(&info, other) != 0) {
      clear(libref);
      std::memcpy(out.libref, other, 8);
      return 0;
    }
    if (out.new_assignment != nullptr) *out.new_assignment = 1;
  }
  std::memcpy(out.libref, libref, 8);
  return 0;
}

// A numbered candidate: d written after the first `used` characters of the
// base, or as far right as it fits.
void numbered(const char* base, int32_t used, int32_t d, char* candidate) {
  // With base "SALES" (used 5), 7 gives "SALES7" and 42 gives "SALES42". With "QUARTERS" (used 8),
  // the digits overwrite the end: "QUARTER7" and "QUARTE42". Two digits need used below 7 to
  // follow the whole name.
  std::memcpy(candidate, base, 8);
  if (d < 10) {
    candidate[used < 8 ? used : 7] = kDigits[d];
  } else {
    const int32_t at = used < 7 ? used : 6;
    candidate[at] = kDigits[d / 10];
    candidate[at + 1] = kDigits[d % 10];
  }
}

// The member type begins with DATA in any case (DATA, DATASET, DATAVIEW).
bool begins_with_data(const char* type) {
  for (int i = 0; i < 4; ++i) {
    const char c = type[i];
    const char up = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    if (up != "DATA"[i]) return false;
  }
  return true;
}

}  // namespace

extern "C" {

void rsk_libname_gen(char* out, int32_t n, char first, const char* directory,
                     int32_t directory_length, int32_t digits, int32_t bias) {
  if (out == nullptr || n <= 0) return;
  const int32_t length = text_length(directory, directory_length);
  uint32_t h = static_cast<uint32_t>(bias);
  // The cast keeps bytes above 127 from being sign-extended; the unsigned arithmetic wraps at 32
  // bits by definition.
  for (int32_t i = 0; i < length; ++i) h = h * 1021u + static_cast<uint8_t>(directory[i]);
  out[0] = first;
  const char* alphabet = digits != 0 ? kDigits : kAlphabet;
  const uint32_t size = digits != 0 ? 10 : 36;
  for (int32_t i = 1; i < n; ++i) {
    // After the first reduction h stays below 1000003, so the product with 1021 fits in 32 bits.
    // With directory length 0, bias 1 and letters, h becomes 1021, then 42438; modulo 36 these are
    // 13 and 30, so the name starts X, N, 4.
    h = (h * 1021u) % 1000003u;
    out[i] = alphabet[h % size];
  }
}

int32_t zlibnam(const char* directory, int32_t directory_length, char* libref, char* path,
                int32_t path_capacity, int32_t* path_length, int32_t* new_assignment,
                const char* engine) {
  if (new_assignment != nullptr) *new_assignment = 0;
  if (directory == nullptr || libref == nullptr) return 1;
  const int32_t length = text_length(directory, directory_length);
  // Declared after the argument checks and alive until finish has returned, so the option stays
  // off through both the search and the assignment.
  GenericOff generic;
  char engine_name[8];
  take_engine(engine, engine_name);

  char candidate[8];
  if (!free_generated(directory, length, candidate)) {
    host_diag_printf("zlibnam: bias=%i directory=%*s", kBiases, length, directory);
    return 1;
  }
  const Outputs out{libref, path, path_capacity, path_length, new_assignment};
  return finish(directory, length, candidate, engine_name, true, out);
}

int32_t zlibnm2(const char* directory, int32_t directory_length, char* libref, char* path,
                int32_t path_capacity, int32_t* path_length, int32_t* new_assignment,
                const char* engine) {
  if (new_assignment != nullptr) *new_assignment = 0;
  if (directory == nullptr || libref == nullptr) return 1;
  const int32_t length = text_length(directory, directory_length);
  GenericOff generic;
  char engine_name[8];
  take_engine(engine, engine_name);

  // The directory's last name, as the host keeps librefs: upper case.
  const char* name = nullptr;
  int32_t name_length = 0;
  rsk_path_split(directory, length, nullptr, nullptr, &name, &name_length, nullptr, nullptr);
  if (name == nullptr || name_length < 0) name_length = 0;
  const int32_t used = name_length < 8 ? name_length : 8;
  char base[8];
  std::memset(base, ' ', 8);
  if (used > 0) std::memcpy(base, name, static_cast<std::size_t>(used));
  str_upcase(base, 8);

  char candidate[8];
  bool found = false;
  bool assign = true;
  // The pass with -1 tries the bare name, then 0 to 99 are tried in order. The loop ends with the
  // accepted name still in candidate.
  for (int32_t d = -1; d < kNumbered && !found; ++d) {
    if (d < 0)
      std::memcpy(candidate, base, 8);
    else
      numbered(base, used, d, candidate);
    host_libref_info info;
    const int32_t status = query(candidate, &info);
    if (unassigned(status)) {
      found = true;
    } else if (status >= 0 && (info.engine[0] == ' ' || info.engine[0] == 'V') &&
               info.path != nullptr && info.path_length == length &&
               std::memcmp(info.path, directory, static_cast<std::size_t>(length)) == 0) {
      found = true;
      // With assign false, finish only reads the record and copies out the path and libref.
      assign = false;
    }
  }
  // The generated name overwrites the last numbered candidate, and assign is still true because
  // nothing was found.
  if (!found && !free_generated(directory, length, candidate)) {
    host_diag_printf("zlibnm2: bias=%i directory=%*s", kBiases, length, directory);
    return 1;
  }
  const Outputs out{libref, path, path_capacity, path_length, new_assignment};
  return finish(directory, length, candidate, engine_name, assign, out);
}

int32_t rsk_libref_find(const host_libref_info* info, char* libref) {
  if (info == nullptr) return 0;
  // The host advances this cursor from call to call; a nonzero answer ends the walk.
  int32_t position = 0;
  for (;;) {
    const int32_t before = position;
    host_libref_info other{};
    if (host_lib_libref_next(task(), &position, &other) != 0) return 0;
    // The record's own libref is skipped, since finish calls this just after assigning it and it
    // would match itself.
    if (std::memcmp(other.libref, info->libref, 8) != 0 && other.path != nullptr &&
        other.path_length != 0 &&
        rsk_path_same(other.path, other.path_length, info->path, info->path_length) == 0 &&
        std::memcmp(other.engine, info->engine, 8) == 0) {
      if (libref != nullptr) std::memcpy(libref, other.libref, 8);
      return 1;
    }
    // A host that does not move on would keep answering the same libref.
    if (position == before) return 0;
  }
}

int32_t rsk_libref_path(const char* libref, const char** path, int32_t* path_length) {
  if (libref == nullptr) return 1;
  host_libref_info info;
  if (query(libref, &info) < 0) return 1;
  if (path != nullptr) *path = info.path;
  if (path_length != nullptr) *path_length = info.path_length;
  return 0;
}

int32_t rsk_libref_engine(const char* libref, char* engine) {
  if (libref == nullptr) return 1;
  host_libref_info info;
  if (query(libref, &info) < 0) return 1;
  if (engine != nullptr) std::memcpy(engine, info.engine, 8);
  return 0;
}

int32_t rsk_member_exists(const char* libref, const char* name, int32_t name_length,
                          const char* type) {
  if (libref == nullptr || type == nullptr) return host_request_invalid;
  const int32_t length = text_length(name, name_length);
  host_member_req request{};
  std::memcpy(request.libref, libref, 8);
  // A name longer than the field keeps its length, so the host refuses it
  // rather than test a shorter name.
  request.name_length = static_cast<int16_t>(length < INT16_MAX ? length : INT16_MAX);
  if (length > 0) std::memcpy(request.name, name, static_cast<std::size_t>(length < 32 ? length : 32));
  std::memcpy(request.type, type, 8);
  const bool data = begins_with_data(type);
  if (data) std::memcpy(request.type, "DATA    ", 8);
  const int32_t status = host_lib_member_exists(task(), &request);
  // Any nonzero answer for DATA, not just a missing member, leads to the VIEW request, whose
  // answer is then the one returned.
  if (status == 0 || !data) return status;
  std::memcpy(request.type, "VIEW    ", 8);
  return host_lib_member_exists(task(), &request);
}

}  // extern "C"
