// Host object construction and the service vectors.
#include "platform/host/host.h"

#include <atomic>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "platform/host/calendar/calendar_services.h"
#include "platform/host/display/display_manager.h"
#include "platform/host/editor/editor.h"
#include "platform/host/files/files.h"
#include "platform/host/files/librefs.h"
#include "platform/host/lists/host_lists.h"
#include "platform/host/log/basic_services.h"
#include "platform/host/log/journals.h"
#include "platform/host/math/linalg.h"
#include "platform/host/memory/pool_services.h"
#include "platform/host/memory/task_pools.h"
#include "platform/host/modules/appendages.h"
#include "platform/host/modules/extensions.h"
#include "platform/host/modules/function_tables.h"
#include "platform/host/modules/module_services.h"
#include "platform/host/modules/routines.h"
#include "platform/host/modules/window_methods.h"
#include "platform/host/service_traps.h"
#include "platform/host/tasks/instance_locks.h"
#include "platform/host/tasks/registry.h"
#include "platform/host/tasks/task_contexts.h"
#include "platform/host/tasks/tasks.h"
#include "platform/host/text/converters.h"
#include "platform/host/text/format_services.h"
#include "platform/host/text/message_catalog.h"
#include "platform/host/text/name_parse.h"
#include "platform/host/text/options.h"
#include "platform/host/trees/tree_service.h"

namespace qel::platform {
namespace {

// Builds a host and takes it down. The constructor fills the slot tables with traps, then the
// system-services object, the main session and the pointers of object_, and last lets the install
// functions add the platform's services. set_service changes a single slot, and a null function
// brings the trap back, so provides and served_by tell a served slot by comparing it with its
// trap. The newest host is the running one until its destructor has removed the parts and given
// the place back to the host before it.
Host* g_running = nullptr;

// Members of the system-services object that are operations; the others are
// records that later parts of the platform fill in.
constexpr unsigned sys_operation_words[] = {
    host_sys_journal_open_event, host_sys_journal_create, host_sys_pool_create,
    host_sys_module_load_wide,   host_sys_invoke,
};

// Word 6: (host_sys, three-word creation record, parent pool or null, name).
host_pool* pool_create_op(host_sys_obj* sys, const void* params, host_pool* parent,
                          const char* name) {
  return Host::from_sys(sys)->pools().create(name, parent);
}

}  // namespace

Host* Host::running() { return g_running; }

// The cast holds only while the record stands at the very start of SysObject.
Host* Host::from_sys(host_sys_obj* sys) { return reinterpret_cast<SysObject*>(sys)->owner; }

Host::Host() : allocator_(faults_, log_), pools_(faults_, log_) {
  for (const VectorShape& shape : vector_shapes()) {
    std::vector<host_fn>& table = slot_tables_.emplace_back(shape.slots);
    // Traps go in first, so that a slot nobody serves holds its trap and not null. vectors_ points
    // into these tables, which must not be resized afterwards.
    for (unsigned s = 0; s < shape.slots; ++s) table[s] = trap_for(shape.vector, s);
    vectors_[shape.vector] = table.data();
  }

  // Only ASCII letters and digits count: 'q' (113) becomes 113 - 97 + 65 = 81, 'Q'. Bytes from 128
  // up map to themselves and have class 0.
  for (unsigned c = 0; c < 256; ++c) {
    upcase_[c] = static_cast<uint8_t>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    uint8_t cls = 0;
    if (c >= 'A' && c <= 'Z') cls = ctype_upper;
    if (c >= 'a' && c <= 'z') cls = ctype_lower;
    if (c >= '0' && c <= '9') cls = ctype_digit;
    ctype_[c] = cls;
  }
  missing_.missing = std::bit_cast<double>(host_missing_bits);
  locale_.encoding_id = host_encoding_utf8;
  main_session_.current = 1;
  main_session_.task_handle = task_record_;
  attach_records(main_session_);
  global_ctx_.allocator = allocator_.object();
  sys_.owner = this;
  for (unsigned word : sys_operation_words) sys_.abi.words[word] = sys_trap_for(word);
  // The loop above puts a trap in this word too, so the real operation must be stored after it.
  sys_.abi.words[host_sys_pool_create] = reinterpret_cast<void*>(&pool_create_op);
  sys_.abi.words[host_sys_thread_record] = os_.thread_record();
  sys_.abi.words[host_sys_status_object] = status_.object();
  sys_.abi.words[host_sys_stack_limits] = os_.stack_limits();
  sys_.abi.words[host_sys_time_record] = os_.time_record();

  object_.host_vectors = vectors_.data();
  object_.host_vector_used = used_.data();
  object_.host_session = &main_session_;
  object_.host_alloc = allocator_.object();
  object_.host_upcase_table = upcase_.data();
  object_.host_ctype_table = ctype_.data();
  object_.host_missing_value = &missing_;
  object_.host_dbcs_flag = &dbcs_;
  object_.host_global_ctx = &global_ctx_;
  object_.host_locale = &locale_;
  object_.host_thread_session = nullptr;
  object_.host_lock_owner_free = nullptr;
  object_.host_sys = &sys_.abi;

  // The install functions get the whole host, so they come after the tables, records and pointers
  // above; before the first loop there would be no slot to set.
  install_basic_services(*this);
  install_format_services(*this);
  install_host_converters(*this);
  install_host_journals(*this);
  install_host_extensions(*this);
  install_host_lists(*this);
  install_message_services(*this);
  install_module_services(*this);
  install_host_appendages(*this);
  install_host_registry(*this);
  install_function_tables(*this);
  install_host_routines(*this);
  install_window_methods(*this);
  install_host_tasks(*this);
  install_host_locks(*this);
  install_task_contexts(*this);
  install_task_pools(*this);
  install_pool_services(*this);
  install_host_files(*this);
  install_host_linalg(*this);
  install_host_trees(*this);
  install_host_librefs(*this);
  install_host_options(*this);
  install_name_parse(*this);
  install_calendar_services(*this);
  install_display_manager(*this);
  install_host_editor(*this);

  // The former trap log and host are kept so that hosts can nest. The destructor puts them back,
  // which needs hosts to end in the reverse order of their making.
  previous_trap_log_ = trap_log();
  set_trap_log(&log_);
  previous_running_ = g_running;
  g_running = this;
}

Host::~Host() {
  // Parts go first, newest first, while the pools and the log still stand.
  // A part going can still find the older ones, never itself.
  while (!part_order_.empty()) {
    // The list is tested anew each round, so a part added while another goes would be taken down
    // too.
    auto last = std::move(part_order_.back());
    part_order_.pop_back();
    part_slots_[last.first].store(nullptr, std::memory_order_release);
    last.second.reset();
  }
  g_running = previous_running_;
  set_trap_log(previous_trap_log_);
}

// Numbers are shared by all hosts of the process and are not given back, hence the fixed limit.
// Relaxed order is enough, since only uniqueness matters.
std::size_t Host::next_part_number() {
  static std::atomic<std::size_t> next{0};
  const std::size_t number = next.fetch_add(1, std::memory_order_relaxed);
  if (number >= max_part_types) {
    std::fputs("host: more part types than the host's table holds\n", stderr);
    std::abort();
  }
  return number;
}

void Host::set_service(unsigned vector, unsigned slot, host_fn fn) {
  // slot_tables_ was filled in the order of vector_shapes(), so one index serves both.
  for (std::size_t i = 0; i < vector_shapes().size(); ++i) {
    const VectorShape& shape = vector_shapes()[i];
    if (shape.vector != vector) continue;
    if (slot >= shape.slots)
      throw std::out_of_range("host vector " + std::to_string(vector) + " has no slot " +
                              std::to_string(slot));
    slot_tables_[i][slot] = fn != nullptr ? fn : trap_for(vector, slot);
    return;
  }
  throw std::out_of_range("host vector " + std::to_string(vector) + " is not served");
}

void Host::serve_appendage(unsigned vector, void* const* block, const char* unit) {
  for (const VectorShape& shape : vector_shapes()) {
    if (shape.vector != vector) continue;
    // Slot 0 is left as it is. Slot 1 comes from block[4] and slot 2 from block[5]; a vector of 5
    // slots reads up to block[7], so the block must reach that far. A null word leaves the slot
    // trapped.
    for (unsigned slot = 1; slot < shape.slots; ++slot) {
      set_service(vector, slot, reinterpret_cast<host_fn>(block[3 + slot]));
      served_by_[key(vector, slot)] = unit;
    }
    return;
  }
  throw std::out_of_range("host vector " + std::to_string(vector) + " is not served");
}

// Each slot from 1 up gets its trap, not the function that served it before the appendage. An
// unknown vector is passed over without an error, unlike in serve_appendage.
void Host::withdraw_appendage(unsigned vector) {
  for (const VectorShape& shape : vector_shapes())
    if (shape.vector == vector)
      for (unsigned slot = 1; slot < shape.slots; ++slot) set_service(vector, slot, nullptr);
}

// Withdrawal leaves the entries of served_by_ in place, so the slot is also checked against its
// trap.
const char* Host::served_by(unsigned vector, unsigned slot) const {
  const auto found = served_by_.find(key(vector, slot));
  return found != served_by_.end() && service(vector, slot) != trap_for(vector, slot)
             ? found->second
             : nullptr;
}

// A trap is answered like any other function; provides is the test that tells them apart.
host_fn Host::service(unsigned vector, unsigned slot) const {
  for (std::size_t i = 0; i < vector_shapes().size(); ++i)
    if (vector_shapes()[i].vector == vector)
      return slot < slot_tables_[i].size() ? slot_tables_[i][slot] : nullptr;
  return nullptr;
}

bool Host::provides(unsigned vector, unsigned slot) const {
  host_fn fn = service(vector, slot);
  return fn != nullptr && fn != trap_for(vector, slot);
}

// The record is its own task handle and the caller gets a reference to it, so the elements of
// sessions_ must stay in place as it grows.
host_session_rec& Host::new_session() {
  host_session_rec& rec = sessions_.emplace_back();
  rec.current = 1;
  rec.task_handle = &rec;
  attach_records(rec);
  return rec;
}

// The session points into the new element, and env points to the options beside it, so
// session_records_ must not move its elements either.
void Host::attach_records(host_session_rec& session) {
  SessionRecords& records = session_records_.emplace_back();
  records.env.options = &records.options;
  session.env_record = &records.env;
  session.runtime_record = &records.runtime;
}

}  // namespace qel::platform
