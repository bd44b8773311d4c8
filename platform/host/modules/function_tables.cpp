// Routine tables registered by the modules.
#include "platform/host/modules/function_tables.h"

#include <algorithm>
#include <type_traits>

#include "platform/host/host.h"
#include "abi/host_services.h"

namespace qel::platform {
namespace {

// Slot 77 of vector 0.
int32_t xyidv2g(void* const* source, void** destination, int32_t count, void* task,
                void* module_data) {
  // The slot's arguments name no host, so the tables are reached through the running one.
  return Host::running()->part<FunctionTables>().register_table(source, destination, count, task,
                                                                module_data);
}

}  // namespace

FunctionTables::FunctionTables(Host&) {}

int32_t FunctionTables::register_table(void* const* source, void** destination,
                                       int32_t count, void* task, const void* module_data) {
  std::lock_guard guard(mutex_);
  // Counted before any check, so refused calls raise the number too.
  ++registrations_;
  // A planned refusal serves one call: it is cleared before returning, and it comes before the
  // argument checks, so its code is answered even for a null table.
  if (refusal_ != 0) {
    const int32_t code = refusal_;
    refusal_ = 0;
    return code;
  }
  // Null pointers are tested before the count, so a null source with count 0 answers -101, not
  // -102.
  if (source == nullptr || destination == nullptr) return function_table_null;
  if (count < 1 || count > function_table_max_entries) return function_table_bad_count;
  // Reached only once the arguments have passed, so a refused registration leaves the module's
  // earlier table as it was.
  FunctionTable& table = tables_[module_data];
  table.task = task;
  // assign drops the old entries, so registering 2 entries after 5 leaves slots 0 and 1 only.
  table.entries.assign(source, source + count);
  table.destination = destination;
  // The module's own table gets the entries too when it handed a separate one.
  if (destination != source) std::copy(source, source + count, destination);
  return 0;
}

std::vector<const void*> FunctionTables::destinations() const {
  std::lock_guard guard(mutex_);
  std::vector<const void*> out;
  // The order is that of the module data pointers, not of registration.
  for (const auto& [data, table] : tables_) out.push_back(table.destination);
  return out;
}

void FunctionTables::refuse_next(int32_t code) {
  std::lock_guard guard(mutex_);
  refusal_ = code;
}

std::optional<FunctionTable> FunctionTables::find(const void* module_data) const {
  std::lock_guard guard(mutex_);
  auto it = tables_.find(module_data);
  if (it == tables_.end()) return std::nullopt;
  // The caller gets a copy, which stays usable after the lock is gone and does not follow later
  // registrations.
  return it->second;
}

void* FunctionTables::entry(const void* module_data, int32_t slot) const {
  std::lock_guard guard(mutex_);
  auto it = tables_.find(module_data);
  if (it == tables_.end() || slot < 0) return nullptr;
  const std::vector<void*>& entries = it->second.entries;
  // With 3 entries, slots 0 to 2 answer what the module stored and slot 3 gives null.
  return static_cast<std::size_t>(slot) < entries.size() ? entries[slot] : nullptr;
}

bool FunctionTables::forget(const void* module_data) {
  std::lock_guard guard(mutex_);
  return tables_.erase(module_data) != 0;
}

std::size_t FunctionTables::size() const {
  std::lock_guard guard(mutex_);
  return tables_.size();
}

uint64_t FunctionTables::registrations() const {
  std::lock_guard guard(mutex_);
  return registrations_;
}

void install_function_tables(Host& host) {
  host.part<FunctionTables>();
  QEL_SERVE(host, "host/modules/function_tables", xyidv2g);
}

}  // namespace qel::platform
