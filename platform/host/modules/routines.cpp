// Routine calls with arguments, the services of vector 233 and the allocation
// failure note behind 30/30.
#include "platform/host/modules/routines.h"

#include <atomic>
#include <bit>
#include <cmath>
#include <cstdarg>
#include <cstring>
#include <functional>
#include <limits>
#include <type_traits>
#include <utility>

#include "platform/host/modules/function_tables.h"
#include "platform/host/host.h"
#include "platform/host/lists/list_model.h"
#include "abi/host_services.h"

namespace qel::platform {
namespace {

constexpr int32_t max_text = 32767;

bool is_missing(double v) {
  constexpr uint64_t exponent = 0x7FF0000000000000ull;
  return (std::bit_cast<uint64_t>(v) & exponent) == exponent;
}

double missing_number() { return std::bit_cast<double>(host_missing_bits); }

// --- Allocation failures --------------------------------------------------------

thread_local bool t_allocation_failed = false;

using AllocFn = void* (*)(host_allocator*, uint64_t, uint64_t);
using PoolAllocFn = void* (*)(host_pool*, uint64_t, uint64_t);
using PoolReallocFn = void* (*)(host_pool*, void*, uint64_t, uint64_t);
using PoolCreateFn = host_pool* (*)(host_sys_obj*, const void*, host_pool*, const char*);

// The operations wrapped. Every host of the process has the same ones (the
// platform's allocator and pools), so one copy of each serves them all.
std::atomic<AllocFn> g_alloc{nullptr};
std::atomic<PoolAllocFn> g_pool_alloc{nullptr};
std::atomic<PoolReallocFn> g_pool_realloc{nullptr};
std::atomic<PoolCreateFn> g_pool_create{nullptr};

void* noting_alloc(host_allocator* self, uint64_t size, uint64_t flags) {
  void* block = g_alloc.load()(self, size, flags);
  if (block == nullptr) note_allocation_failure();
  return block;
}

void* noting_pool_alloc(host_pool* self, uint64_t size, uint64_t flags) {
  void* block = g_pool_alloc.load()(self, size, flags);
  if (block == nullptr) note_allocation_failure();
  return block;
}

void* noting_pool_realloc(host_pool* self, void* old, uint64_t size, uint64_t flags) {
  void* block = g_pool_realloc.load()(self, old, size, flags);
  if (block == nullptr && size != 0) note_allocation_failure();
  return block;
}

// Word 6 of the system-services object: the pool as the platform makes it,
// its allocations noted.
host_pool* noting_pool_create(host_sys_obj* sys, const void* params, host_pool* parent,
                              const char* name) {
  host_pool* pool = g_pool_create.load()(sys, params, parent, name);
  if (pool == nullptr) {
    note_allocation_failure();
    return nullptr;
  }
  if (pool->alloc != &noting_pool_alloc) {
    g_pool_alloc.store(pool->alloc);
    pool->alloc = &noting_pool_alloc;
  }
  if (pool->realloc != &noting_pool_realloc) {
    g_pool_realloc.store(pool->realloc);
    pool->realloc = &noting_pool_realloc;
  }
  return pool;
}

void route_allocations(Host& host) {
  host_allocator* allocator = host.allocator().object();
  if (allocator->alloc != &noting_alloc) {
    g_alloc.store(allocator->alloc);
    allocator->alloc = &noting_alloc;
  }
  void*& create = host.object()->host_sys->words[host_sys_pool_create];
  auto current = reinterpret_cast<PoolCreateFn>(create);
  if (current != nullptr && current != &noting_pool_create) {
    g_pool_create.store(current);
    host.set_sys_word(host_sys_pool_create, reinterpret_cast<void*>(&noting_pool_create));
  }
}

}  // namespace

void note_allocation_failure() { t_allocation_failed = true; }

bool take_allocation_failure() { return std::exchange(t_allocation_failed, false); }

// --- Calls ------------------------------------------------------------------------

RoutineCall::RoutineCall(slist_ctx* lists, void* environment) {
  frame_.lists = lists;
  frame_.environment = environment;
  add(0, 0);  // the object
  add(0, 0);  // the routine
}

void RoutineCall::set_object(void* object, double id) {
  slots_[0].object = object;
  slots_[0].number = id;
}

int32_t RoutineCall::add(int32_t kind, uint8_t flags) {
  wm_arg_slot& slot = slots_.emplace_back();
  std::memset(&slot, 0, sizeof slot);
  slot.kind = kind;
  slot.flags = flags;
  texts_.emplace_back();
  return size();
}

int32_t RoutineCall::add_list(void* list) {
  const int32_t position = add(wm_code_list, 0);
  slots_.back().object = list;
  return position;
}

int32_t RoutineCall::add_number(double value) {
  if (is_missing(value)) return add_missing_number();
  const int32_t position = add(wm_code_number, 0);
  slots_.back().number = value;
  return position;
}

int32_t RoutineCall::add_missing_number() {
  const int32_t position = add(wm_code_number, wm_slot_missing);
  slots_.back().number = missing_number();
  return position;
}

int32_t RoutineCall::add_text(std::string_view text) {
  const int32_t position = add(wm_code_char, 0);
  texts_.back().assign(text);
  return position;
}

int32_t RoutineCall::add_list_id(int32_t id) {
  const int32_t position = add(wm_code_list_id, 0);
  slots_.back().list_id = id;
  return position;
}

int32_t RoutineCall::add_missing_list_id() { return add(wm_code_list_id, wm_slot_missing); }

int32_t RoutineCall::add_result() {
  const int32_t position = add(wm_code_num_result, wm_slot_result);
  slots_.back().number = missing_number();
  return position;
}

int32_t RoutineCall::add_text_result() { return add(wm_code_char, wm_slot_result); }

int32_t RoutineCall::add_return_code() { return add(wm_code_list_id, wm_slot_result); }

int32_t RoutineCall::add_int(int32_t value) {
  const int32_t position = add(wm_code_num_result, 0);
  slots_.back().number = value;
  return position;
}

int32_t RoutineCall::add_char(char value) {
  const int32_t position = add(wm_code_one_char, 0);
  texts_.back().assign(1, value);
  return position;
}

std::string_view RoutineCall::text(int32_t position) const {
  const wm_arg_slot& s = slot(position);
  if ((s.kind != wm_code_char && s.kind != wm_code_one_char) || s.text == nullptr) return {};
  return texts_[static_cast<std::size_t>(position) + 1];
}

wm_call* RoutineCall::record() {
  for (std::size_t i = 0; i < slots_.size(); ++i) {
    wm_arg_slot& s = slots_[i];
    s.value = &s.number;
    if (s.kind == wm_code_one_char) {
      s.text = texts_[i].c_str();
      s.length = 1;
    } else if (s.kind == wm_code_char) {
      const bool has_text = (s.flags & wm_slot_result) == 0 || (s.flags & wm_slot_set) != 0;
      s.text = has_text ? texts_[i].c_str() : nullptr;
      s.length = has_text ? static_cast<int32_t>(texts_[i].size()) : 0;
    }
  }
  slots_[0].count = size();
  call_.frame = &frame_;
  call_.slots = slots_.data();
  return &call_;
}

HostRoutines::HostRoutines(Host& host) : host_(host) {}

slist_ctx* HostRoutines::context() {
  std::lock_guard lock(mutex_);
  if (context_ == nullptr) context_ = host_.part<HostLists>().new_context("QELHOST");
  return context_;
}

RoutineCall* HostRoutines::running(const wm_call* record) {
  if (record == nullptr) return nullptr;
  std::lock_guard lock(mutex_);
  auto it = running_.find(record);
  if (it != running_.end()) return it->second;
  // A copy the routine made of its record (a window method's init and term
  // do, to call with another list context) stands for the call: same number,
  // same slots.
  for (const auto& [original, call] : running_)
    if (original->serial == record->serial && original->slots == record->slots) return call;
  return nullptr;
}

std::optional<int32_t> HostRoutines::call(const void* module_data, int32_t number,
                                          RoutineCall& call) {
  using Routine = int32_t (*)(wm_call*, void*);
  if (number < 1) return std::nullopt;
  void* entry = host_.part<FunctionTables>().entry(module_data, number - 1);
  if (entry == nullptr) return std::nullopt;
  call.slots_[1].number = number;
  return run(call, [&](wm_call* record) {
    return reinterpret_cast<Routine>(entry)(record, call.slots_[0].object);
  });
}

wm_call* HostRoutines::begin(RoutineCall& call) {
  if (call.frame_.lists == nullptr) call.frame_.lists = context();
  wm_call* record = call.record();
  {
    std::lock_guard lock(mutex_);
    if (!running_.emplace(record, &call).second) return nullptr;
    record->serial = ++serial_;
  }
  take_allocation_failure();
  return record;
}

void HostRoutines::finish(RoutineCall& call) {
  {
    std::lock_guard lock(mutex_);
    running_.erase(&call.call_);
  }
  for (wm_arg_slot& s : call.slots_)
    if (s.kind == wm_code_list_id) s.id_cell = nullptr;
}

RoutineCall* HostRoutines::owning(const wm_arg_slot* slot) {
  std::lock_guard lock(mutex_);
  for (const auto& [record, call] : running_) {
    const wm_arg_slot* first = call->slots_.data();
    if (std::less_equal<>()(first, slot) && std::less<>()(slot, first + call->slots_.size()))
      return call;
  }
  return nullptr;
}

// --- Services of vector 233 ----------------------------------------------------------

struct RoutineServices {
  // The call of a record whose routine runs now, with the list identifiers
  // the routine has stored into its cells taken over.
  static RoutineCall* take_call(wm_call* record) {
    Host* host = Host::running();
    if (host == nullptr || record == nullptr) return nullptr;
    RoutineCall* call = host->part<HostRoutines>().running(record);
    if (call == nullptr) return nullptr;
    for (wm_arg_slot& s : call->slots_) {
      if (s.kind != wm_code_list_id || s.id_cell == nullptr) continue;
      const int32_t id = *s.id_cell;
      if (id == s.list_id) continue;
      s.list_id = id;
      s.flags = static_cast<uint8_t>(s.flags | wm_slot_changed);
      if (id == 0)
        s.flags = static_cast<uint8_t>(s.flags | wm_slot_missing);
      else
        s.flags = static_cast<uint8_t>(s.flags & ~wm_slot_missing);
    }
    return call;
  }

  // The running call a slot belongs to, with its position; null when the
  // slot is none of a running call's arguments.
  static RoutineCall* slot_call(const wm_arg_slot* slot, int32_t& position) {
    Host* host = Host::running();
    if (host == nullptr || slot == nullptr) return nullptr;
    RoutineCall* call = host->part<HostRoutines>().owning(slot);
    if (call == nullptr) return nullptr;
    const auto offset = reinterpret_cast<uintptr_t>(slot) -
                        reinterpret_cast<uintptr_t>(call->slots_.data());
    // An address inside a slot is no slot.
    position = offset % sizeof(wm_arg_slot) == 0
                   ? static_cast<int32_t>(offset / sizeof(wm_arg_slot))
                   : -1;
    return take_call(&call->call_);
  }

  // A number into a numeric result (code 4) or a list identifier (code 3,
  // truncated to an int32; a missing value or 0 leaves it missing). The
  // routine's own cell of that identifier is no longer read back: the value
  // set holds.
  static int32_t set_number(RoutineCall& call, int32_t position, double value) {
    if (position < 2 || position > call.size() + 1) return wm_status_bad_position;
    wm_arg_slot& s = call.slots_[static_cast<std::size_t>(position)];
    if (s.kind == wm_code_list_id) {
      int32_t id = 0;
      if (!is_missing(value) && value > std::numeric_limits<int32_t>::min() - 1.0 &&
          value < std::numeric_limits<int32_t>::max() + 1.0)
        id = static_cast<int32_t>(value);
      s.id_cell = nullptr;
      s.list_id = id;
      uint8_t flags = static_cast<uint8_t>(s.flags | wm_slot_set | wm_slot_changed);
      flags = id == 0 ? static_cast<uint8_t>(flags | wm_slot_missing)
                      : static_cast<uint8_t>(flags & ~wm_slot_missing);
      s.flags = flags;
      return 0;
    }
    if (s.kind != wm_code_num_result || (s.flags & wm_slot_result) == 0)
      return wm_status_not_result;
    s.number = value;
    s.flags = static_cast<uint8_t>(s.flags | wm_slot_set);
    return 0;
  }

  static int32_t set_char(wm_call* record, int32_t position, const char* text, int32_t length) {
    RoutineCall* call = take_call(record);
    if (call == nullptr) return wm_status_bad_call;
    return set_text(*call, position, text, length);
  }

  static int32_t set_text(RoutineCall& call_ref, int32_t position, const char* text,
                          int32_t length) {
    RoutineCall* call = &call_ref;
    if (position < 2 || position > call->size() + 1) return wm_status_bad_position;
    wm_arg_slot& s = call->slots_[static_cast<std::size_t>(position)];
    if (s.kind != wm_code_char || (s.flags & wm_slot_result) == 0) return wm_status_not_result;
    std::size_t n = 0;
    if (length < 0) {
      if (text != nullptr) n = strnlen(text, static_cast<std::size_t>(max_text) + 1);
    } else {
      n = static_cast<std::size_t>(length);
      if (n > 0 && text == nullptr) return wm_status_bad_text;
    }
    if (n > static_cast<std::size_t>(max_text)) return wm_status_bad_text;
    std::string copy(text != nullptr ? text : "", n);  // the text may be the slot's own
    std::string& kept = call->texts_[static_cast<std::size_t>(position)];
    kept = std::move(copy);
    s.text = kept.c_str();
    s.length = static_cast<int32_t>(kept.size());
    s.flags = static_cast<uint8_t>(s.flags | wm_slot_set);
    return 0;
  }
};

namespace {

// 16: (call, object, minimum, maximum, out count, then per declared argument
// a type code and its cells). Nothing is written unless every passed argument
// fits its declaration; a declared argument that was not passed keeps its
// cells as they were. The object is the routine's second argument, not read.
int32_t host_routine_get_args(wm_call* record, void* object, int32_t minimum, int32_t maximum,
                              int32_t* count, ...) {
  RoutineCall* call = RoutineServices::take_call(record);
  if (call == nullptr) return wm_status_bad_call;
  if (minimum < 0 || maximum < minimum || maximum > wm_max_args) return wm_status_bad_counts;
  const int32_t passed = record->slots[0].count;
  if (passed < minimum) return wm_status_too_few;
  if (passed > maximum) return wm_status_too_many;

  struct Declared {
    int32_t code;
    void* cells[2];
  };
  Declared declared[wm_max_args];
  va_list args;
  va_start(args, count);
  int32_t status = 0;
  for (int32_t i = 0; i < maximum && status == 0; ++i) {
    Declared& d = declared[i];
    d.code = va_arg(args, int32_t);
    switch (d.code) {
      case wm_code_list:
        d.cells[0] = va_arg(args, void*);
        d.cells[1] = nullptr;
        break;
      case wm_code_char:
      case wm_code_number:
      case wm_code_list_id:
      case wm_code_num_result:
        d.cells[0] = va_arg(args, void*);
        d.cells[1] = va_arg(args, void*);
        break;
      case wm_code_one_char:
        d.cells[0] = va_arg(args, void*);
        // The letter after the byte: 'U' is the only form callers pass.
        if (va_arg(args, int) != 'U') status = wm_status_unknown_code;
        d.cells[1] = nullptr;
        break;
      default:
        status = wm_status_unknown_code;  // its cells cannot be told apart from what follows
        continue;
    }
    if (i < passed && record->slots[i + 2].kind != d.code) status = wm_status_kind_mismatch;
  }
  va_end(args);
  if (status != 0) return status;

  for (int32_t i = 0; i < passed; ++i) {
    wm_arg_slot& s = record->slots[i + 2];
    void* const* cells = declared[i].cells;
    const bool is_missing_slot = (s.flags & wm_slot_missing) != 0;
    switch (declared[i].code) {
      case wm_code_list:
        if (cells[0] != nullptr) *static_cast<void**>(cells[0]) = s.object;
        break;
      case wm_code_one_char:
        if (cells[0] != nullptr) *static_cast<char*>(cells[0]) = s.text[0];
        break;
      case wm_code_char:
        if (cells[0] != nullptr) *static_cast<const char**>(cells[0]) = s.text;
        if (cells[1] != nullptr) *static_cast<int32_t*>(cells[1]) = s.text != nullptr ? s.length : 0;
        break;
      case wm_code_number:
        if (cells[0] != nullptr) *static_cast<double*>(cells[0]) = *s.value;
        if (cells[1] != nullptr) *static_cast<char*>(cells[1]) = is_missing_slot ? 1 : 0;
        break;
      case wm_code_list_id:
        if (cells[0] != nullptr) *static_cast<int32_t*>(cells[0]) = s.list_id;
        if (cells[1] != nullptr) *static_cast<char*>(cells[1]) = is_missing_slot ? 1 : 0;
        s.id_cell = static_cast<int32_t*>(cells[0]);
        break;
      case wm_code_num_result:
        if (cells[0] != nullptr) {
          const double v = *s.value;
          int32_t whole = 0;
          if (!is_missing(v) && v > std::numeric_limits<int32_t>::min() - 1.0 &&
              v < std::numeric_limits<int32_t>::max() + 1.0)
            whole = static_cast<int32_t>(v);
          *static_cast<int32_t*>(cells[0]) = whole;
        }
        break;
    }
  }
  if (count != nullptr) *count = passed;
  return 0;
}

// 24: (call, slot, value, flags): the numeric result or the list identifier
// in that slot (declared position + 1) takes the value. The flags are not
// read.
int32_t host_routine_set_num(wm_call* record, int32_t position, double value, int32_t flags) {
  RoutineCall* call = RoutineServices::take_call(record);
  if (call == nullptr) return wm_status_bad_call;
  return RoutineServices::set_number(*call, position, value);
}

// 25: (call, slot, text, length): the character result in that slot
// (declared position + 1) takes a copy of the text (a negative length:
// NUL-terminated).
int32_t host_routine_set_char(wm_call* record, int32_t position, const char* text, int32_t length) {
  return RoutineServices::set_char(record, position, text, length);
}

// 103/10: (slot, value): the return code in that argument slot (a list
// identifier or a numeric result of a running call) takes the value.
int32_t host_ret_set_rc(wm_arg_slot* slot, int32_t value) {
  int32_t position = 0;
  RoutineCall* call = RoutineServices::slot_call(slot, position);
  if (call == nullptr) return wm_status_bad_call;
  return RoutineServices::set_number(*call, position, value);
}

// 103/7: (slot, text, length): the character result in that argument slot
// takes a copy of the text (a negative length: NUL-terminated).
int32_t host_ret_set_msg(wm_arg_slot* slot, const char* text, int32_t length) {
  int32_t position = 0;
  RoutineCall* call = RoutineServices::slot_call(slot, position);
  if (call == nullptr) return wm_status_bad_call;
  return RoutineServices::set_text(*call, position, text, length);
}

// 30/30: () -> 1 when a host allocation failed on this thread since the
// previous call (or since the routine call began), else 0; clears the note.
int32_t host_util_mem_failed() { return take_allocation_failure() ? 1 : 0; }

}  // namespace

void install_host_routines(Host& host) {
  host.part<HostRoutines>();
  constexpr const char* unit = "host/modules/routines";
  QEL_SERVE(host, unit, host_routine_get_args, host_routine_set_num, host_routine_set_char,
            host_ret_set_rc, host_ret_set_msg, host_util_mem_failed);
  route_allocations(host);
}

}  // namespace qel::platform
