// The routine tables modules register with the host (vector 0 slot 77:
// source table, destination table, count, task, module data). The host keeps
// one table per module data value, a copy of the source table's entries (also
// copied into the destination table when the module handed a separate one), and
// calls entry i as slot i. A later registration for the same module data
// replaces the earlier one. The host (and the command-line host) find a
// module's table by the data value it gave the module in mcn_main.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <type_traits>
#include <variant>
#include <vector>

namespace qel::platform {

class Host;

// What slot 77 answers when it refuses a table (0: accepted).
inline constexpr int32_t function_table_null = -101;       // a null source or destination
inline constexpr int32_t function_table_bad_count = -102;  // below 1 or above the limit

// The most entries one table may have.
inline constexpr int32_t function_table_max_entries = 4096;

struct FunctionTable {
  void* task = nullptr;  // the task that registered it
  std::vector<void*> entries;
  const void* destination = nullptr;  // the module's own table, kept while it is loaded
};

// The value a typed call gives back: the function's result, an empty value for
// a function returning void, or nothing when no function stands at the slot.
template <class R>
using FunctionCallResult = std::optional<std::conditional_t<std::is_void_v<R>, std::monostate, R>>;

class FunctionTables {
 public:
  explicit FunctionTables(Host& host);
  FunctionTables(const FunctionTables&) = delete;
  FunctionTables& operator=(const FunctionTables&) = delete;

  // What slot 77 does: 0 when the table is kept, else a refusal code.
  int32_t register_table(void* const* source, void** destination, int32_t count, void* task,
                         const void* module_data);
  // The modules' own tables of the registrations kept.
  std::vector<const void*> destinations() const;

  // The next registration is refused with `code` and keeps nothing; 0 clears.
  void refuse_next(int32_t code);

  // The table registered for a module data value.
  std::optional<FunctionTable> find(const void* module_data) const;
  // Entry `slot` of that table; null when there is no table, the slot lies
  // outside it or the module left it empty.
  void* entry(const void* module_data, int32_t slot) const;
  bool forget(const void* module_data);
  std::size_t size() const;
  // Calls of slot 77, accepted or refused.
  uint64_t registrations() const;

  // Calls entry `slot` as a function R(P...), e.g.
  // call<int32_t, int32_t, double>(data, 3, 7, 0.5).
  template <class R, class... P>
  FunctionCallResult<R> call(const void* module_data, int32_t slot,
                             std::type_identity_t<P>... args) const {
    void* address = entry(module_data, slot);
    if (address == nullptr) return std::nullopt;
    auto fn = reinterpret_cast<R (*)(P...)>(address);
    if constexpr (std::is_void_v<R>) {
      fn(args...);
      return std::monostate{};
    } else {
      return fn(args...);
    }
  }

 private:
  mutable std::mutex mutex_;
  std::map<const void*, FunctionTable> tables_;
  int32_t refusal_ = 0;
  uint64_t registrations_ = 0;
};

// Fills slot 77 of vector 0 and attaches the tables to the host; calling it
// again changes nothing.
void install_function_tables(Host& host);

}  // namespace qel::platform
