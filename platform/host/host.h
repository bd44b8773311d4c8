// The host: builds the host object the modules receive in mcn_main, with a
// slot table for every vector of the service table (a trap in every slot the
// platform does not provide), session records, the character tables, the
// missing value, the allocator and the system-services object.
//
// One Host is the running host of the process at a time: traps report to its
// log. Tests make one per case.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "abi/host_object.h"
#include "abi/host_services.h"
#include "abi/zyt_engine.h"
#include "platform/host/host_log.h"
#include "platform/host/memory/host_memory.h"
#include "platform/host/host_os.h"
#include "platform/host/memory/pools.h"
#include "platform/host/host_status.h"
#include "platform/host/service_traps.h"

// Serves each named row of the service table with the function of the same
// name in the calling scope, recording `unit` as what serves it:
//   QEL_SERVE(host, unit, host_util_snprintf, host_util_format_find);
#define QEL_SERVE(host, unit, ...)             \
  do {                                         \
    auto& qel_serve_host = (host);             \
    const char* const qel_serve_unit = (unit); \
    QEL_FOR_EACH(QEL_SERVE_ROW, __VA_ARGS__)   \
  } while (0)
#define QEL_SERVE_ROW(name) qel_serve_host.template serve<::qel::svc::name, &name>(qel_serve_unit);

// QEL_FOR_EACH(m, a, b, ...) expands to m(a) m(b) ... (up to 256 names).
#define QEL_FOR_EACH(m, ...) __VA_OPT__(QEL_EXPAND(QEL_FOR_EACH_STEP(m, __VA_ARGS__)))
#define QEL_FOR_EACH_STEP(m, first, ...) \
  m(first) __VA_OPT__(QEL_FOR_EACH_AGAIN QEL_PARENS(m, __VA_ARGS__))
#define QEL_FOR_EACH_AGAIN() QEL_FOR_EACH_STEP
#define QEL_PARENS ()
#define QEL_EXPAND(...) QEL_EXPAND3(QEL_EXPAND3(QEL_EXPAND3(QEL_EXPAND3(__VA_ARGS__))))
#define QEL_EXPAND3(...) QEL_EXPAND2(QEL_EXPAND2(QEL_EXPAND2(QEL_EXPAND2(__VA_ARGS__))))
#define QEL_EXPAND2(...) QEL_EXPAND1(QEL_EXPAND1(QEL_EXPAND1(QEL_EXPAND1(__VA_ARGS__))))
#define QEL_EXPAND1(...) __VA_ARGS__

namespace qel::platform {

// The missing value of this host: a NaN whose top 16 bits are all ones.
inline constexpr uint64_t host_missing_bits = 0xFFFF000000000000ull;

// Encoding identifier of the host's session text (UTF-8).
inline constexpr uint32_t host_encoding_utf8 = 65001;

// Character classes of the host's character-class table.
inline constexpr uint8_t ctype_upper = 1;
inline constexpr uint8_t ctype_lower = 2;
inline constexpr uint8_t ctype_digit = 4;

class Host {
 public:
  Host();
  ~Host();
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  host_object* object() { return &object_; }
  HostLog& log() { return log_; }
  FaultPlan& faults() { return faults_; }
  HostAllocator& allocator() { return allocator_; }
  PoolSet& pools() { return pools_; }
  HostOs& os() { return os_; }            // words 11, 41 and 55 of host_sys
  HostStatus& status() { return status_; }  // word 26 of host_sys

  // What the status printer (30/130) appends to a status's text: a floor
  // above the host that keeps a failure's detail per thread hooks it here.
  using StatusDetail = std::string (*)(int32_t status);
  void set_status_detail(StatusDetail detail) { status_detail_ = detail; }
  std::string status_detail(int32_t status) const {
    return status_detail_ != nullptr ? status_detail_(status) : std::string();
  }

  // The running host of the process: the one made last that still lives.
  // Services that take no host argument work on it.
  static Host* running();

  // The host whose system-services object this is.
  static Host* from_sys(host_sys_obj* sys);
  // Puts a record or an operation into a word of the system-services object.
  void set_sys_word(unsigned word, void* value) { sys_.abi.words[word] = value; }

  // Serves the row `Row` (a tag of qel::svc) with `Impl`, which must have the
  // row's prototype, behind the guard that keeps exceptions in; `unit` names
  // the platform unit that serves it (qelhost services shows it).
  template <class Row, auto Impl>
  void serve(const char* unit) {
    static_assert(std::is_same_v<decltype(Impl), typename Row::type*>,
                  "the implementation does not have the prototype of the service row");
    set_service(Row::vector, Row::slot, reinterpret_cast<host_fn>(Guarded<Row, Impl>::call));
    served_by_[key(Row::vector, Row::slot)] = unit;
  }
  // Serves `vector` from the block an appendage module registered
  // (abi/appendage_vector.h): slot s from word 3 + s for every slot the table
  // gives the vector, the trap where the word is null; `unit` names the module.
  void serve_appendage(unsigned vector, void* const* block, const char* unit);
  // The trap again in every slot of `vector`.
  void withdraw_appendage(unsigned vector);
  // The unit that serves slot `slot` of `vector`, null when a trap stands there.
  const char* served_by(unsigned vector, unsigned slot) const;

  // Puts a function into slot `slot` of `vector` as it is (a test's stand-in;
  // null puts the trap back); the vector must be one of the service table and
  // the slot within its table.
  void set_service(unsigned vector, unsigned slot, host_fn fn);
  template <class R, class... A>
  void set_service(unsigned vector, unsigned slot, R (*fn)(A...)) {
    set_service(vector, slot, reinterpret_cast<host_fn>(fn));
  }
  template <class R, class... A>
  void set_service(unsigned vector, unsigned slot, R (*fn)(A..., ...)) {
    set_service(vector, slot, reinterpret_cast<host_fn>(fn));
  }
  host_fn service(unsigned vector, unsigned slot) const;

  // A platform part attached to this host (host lists, XML extension, ...):
  // made on first use with T(Host&), owned by the host, destroyed with it in
  // the reverse order of creation.
  // Services find their part on every call, so a part is found by a number
  // its type is given once, in a fixed table: two loads, no hashing. A part
  // is made on first use, once, though threads ask for it at once.
  template <class T>
  T& part() {
    const std::size_t number = part_number<T>();
    if (void* found = part_slots_[number].load(std::memory_order_acquire))
      return *static_cast<T*>(found);
    return make_part<T>(number);
  }
  // Most part types a process may use.
  static constexpr std::size_t max_part_types = 64;
  bool provides(unsigned vector, unsigned slot) const;  // a service, not a trap

  bool vector_used(unsigned vector) const { return used_[vector] != 0; }
  void clear_vector_used() { used_.fill(0); }

  host_session_rec& main_session() { return main_session_; }
  // A further session record, owned by the host, with its own environment,
  // component options and component-runtime records.
  host_session_rec& new_session();
  void set_thread_session(uintptr_t* cell) { object_.host_thread_session = cell; }
  void set_dbcs(uint64_t word) { dbcs_.dbcs = word; }

  double missing_value() const { return missing_.missing; }

 private:
  HostLog log_;
  FaultPlan faults_;
  HostAllocator allocator_;
  PoolSet pools_;
  HostOs os_{faults_};
  HostStatus status_{log_};
  host_object object_{};
  std::array<host_fn*, HOST_VECTOR_COUNT> vectors_{};
  std::vector<std::vector<host_fn>> slot_tables_;
  static uint64_t key(unsigned vector, unsigned slot) { return uint64_t{vector} << 32 | slot; }
  std::unordered_map<uint64_t, const char*> served_by_;
  std::array<uint8_t, HOST_VECTOR_COUNT> used_{};
  // The records a session leads to.
  struct SessionRecords {
    host_env_rec env{};
    host_comp_options options{};
    host_runtime_rec runtime{};
  };
  void attach_records(host_session_rec& session);
  host_session_rec main_session_{};
  std::deque<host_session_rec> sessions_;
  std::deque<SessionRecords> session_records_;
  host_global_ctx_rec global_ctx_{};
  std::array<uint8_t, 256> upcase_{};
  std::array<uint8_t, 256> ctype_{};
  host_missing_rec missing_{};
  host_dbcs_rec dbcs_{};
  host_locale_rec locale_{};
  struct SysObject {
    host_sys_obj abi;
    Host* owner;
  } sys_{};
  uint64_t task_record_[8]{};  // what the main session's task handle designates
  // The number of a part type, the same for every host of the process.
  static std::size_t next_part_number();
  template <class T>
  static std::size_t part_number() {
    static const std::size_t number = next_part_number();
    return number;
  }
  template <class T>
  T& make_part(std::size_t number) {
    // Recursive: a part's constructor may ask for other parts.
    std::lock_guard lock(parts_mutex_);
    if (void* found = part_slots_[number].load(std::memory_order_relaxed))
      return *static_cast<T*>(found);
    auto owned = std::make_shared<T>(*this);
    T& ref = *owned;
    part_order_.emplace_back(number, std::move(owned));
    part_slots_[number].store(&ref, std::memory_order_release);
    return ref;
  }
  std::recursive_mutex parts_mutex_;  // making parts, and part_order_
  std::array<std::atomic<void*>, max_part_types> part_slots_{};
  std::vector<std::pair<std::size_t, std::shared_ptr<void>>> part_order_;  // in creation order
  HostLog* previous_trap_log_ = nullptr;
  Host* previous_running_ = nullptr;
  StatusDetail status_detail_ = nullptr;
};

}  // namespace qel::platform
