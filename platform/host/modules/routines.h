// Calling the routines that modules register (vector 0 slot 77) with
// arguments, the way the host's programs call them: the host builds a call
// record with a calling frame and one argument slot per argument, calls
// routine k of the module's table as int32_t routine(wm_call*, void* object),
// and reads the results back from the slots afterwards. While the routine
// runs it reaches the slots through the services of vector 233: argument
// unpacking (16) and result setting (24 numbers, 25 texts).
//
// Window methods (window_methods.h) are called over the same records: their
// return code and message are set through the argument slot they go into
// (103/10 and 103/7), which finds its call among the running ones.
//
// A list identifier argument is passed by reference: the routine receives it
// in a cell of its own and may store another identifier there. The host reads
// those cells back each time the routine sets a result (the routines set
// their results last), never after the routine has returned.
//
// Also here: host_util_mem_failed (30/30), which tells a routine whether a
// host allocation failed on its thread.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "abi/host_routine.h"

namespace qel::platform {

class Host;

// One call as the host builds it: the object slot, the routine slot, then
// the arguments in the order they are added. Each add_ returns the
// argument's position (1 for the first), which the readers below take; the
// argument is in slot position + 1, the number the routine's result setters
// take. The records point into this object: it stays where it was made.
class RoutineCall {
 public:
  // The calling frame's list context (null: the host's routine context) and
  // frame environment.
  explicit RoutineCall(slist_ctx* lists = nullptr, void* environment = nullptr);
  RoutineCall(const RoutineCall&) = delete;
  RoutineCall& operator=(const RoutineCall&) = delete;

  // The object the call runs on and its id; the routine receives the object
  // as its second argument. None by default.
  void set_object(void* object, double id);

  int32_t add_list(void* list);  // a host list (or an object record)
  // A number; a value whose exponent bits are all ones goes as missing.
  int32_t add_number(double value);
  int32_t add_missing_number();
  int32_t add_text(std::string_view text);
  int32_t add_list_id(int32_t id);
  int32_t add_missing_list_id();
  int32_t add_result();       // a numeric result
  int32_t add_text_result();  // a character result
  // A window method's return code: a list identifier (code 3), 0 before the
  // method sets it.
  int32_t add_return_code();
  // A number the routine reads as an int32 (code 4, not a result).
  int32_t add_int(int32_t value);
  // One character (code 7): the routine receives the byte.
  int32_t add_char(char value);

  int32_t size() const { return static_cast<int32_t>(slots_.size()) - 2; }
  // The slot of the argument at a position (1..size()).
  const wm_arg_slot& slot(int32_t position) const {
    return slots_.at(static_cast<std::size_t>(position) + 1);
  }
  const wm_arg_slot& object_slot() const { return slots_[0]; }
  const wm_arg_slot& routine_slot() const { return slots_[1]; }

  // After the call: whether the routine set a result, the number of a number
  // or numeric result (the host's missing value while unset), the text of a
  // character argument, and the identifier of a list-identifier argument with
  // its flags.
  bool is_set(int32_t position) const { return (slot(position).flags & wm_slot_set) != 0; }
  double number(int32_t position) const { return slot(position).number; }
  std::string_view text(int32_t position) const;
  int32_t list_id(int32_t position) const { return slot(position).list_id; }
  bool missing(int32_t position) const { return (slot(position).flags & wm_slot_missing) != 0; }
  bool changed(int32_t position) const { return (slot(position).flags & wm_slot_changed) != 0; }

  // The call record, its pointers made current.
  wm_call* record();

 private:
  friend class HostRoutines;
  friend class WindowMethods;
  friend struct RoutineServices;
  int32_t add(int32_t kind, uint8_t flags);

  wm_call call_{};
  wm_frame frame_{};
  std::vector<wm_arg_slot> slots_;
  std::vector<std::string> texts_;  // by slot: the text of a character argument
};

// The routine calls of one host.
class HostRoutines {
 public:
  explicit HostRoutines(Host& host);
  HostRoutines(const HostRoutines&) = delete;
  HostRoutines& operator=(const HostRoutines&) = delete;

  // Calls routine `number` (1: the first of the table) that the module with
  // this data registered, and answers its result; nothing when the module
  // registered no routine of that number, or when the call is running already.
  // The calling thread's allocation-failure note is cleared first, so the
  // routine sees only the failures of its own call.
  std::optional<int32_t> call(const void* module_data, int32_t number, RoutineCall& call);

  // Runs `invoke` on the call's record as a running call (what call() does
  // around the routine): nothing when the call is running already.
  template <class F>
  std::optional<int32_t> run(RoutineCall& call, F&& invoke) {
    wm_call* record = begin(call);
    if (record == nullptr) return std::nullopt;
    struct Finish {
      HostRoutines& self;
      RoutineCall& call;
      ~Finish() { self.finish(call); }
    } finish{*this, call};
    return invoke(record);
  }

  // The running call whose argument slots hold this slot; null otherwise.
  RoutineCall* owning(const wm_arg_slot* slot);

  // The call a record belongs to while its routine runs (the record or a
  // copy of it, with the same number and slots); null otherwise.
  RoutineCall* running(const wm_call* record);

  // The list context of calls that bring none.
  slist_ctx* context();

 private:
  // A call's record made current and registered as running; null when it
  // runs already. finish() ends it: its record stops being a running call and
  // its cells, gone with the routine's frame, are forgotten.
  wm_call* begin(RoutineCall& call);
  void finish(RoutineCall& call);

  Host& host_;
  std::mutex mutex_;
  std::unordered_map<const wm_call*, RoutineCall*> running_;
  uint64_t serial_ = 0;
  slist_ctx* context_ = nullptr;
};

// Host allocations that failed, per thread: every failed allocation of the
// host allocator, and of the pools made through the system-services object,
// is noted for the thread that asked for it. host_util_mem_failed answers
// whether one was noted since its previous call on the thread (or since the
// routine call the thread runs began) and clears the note.
void note_allocation_failure();
bool take_allocation_failure();

// Attaches the routine calls to the host, installs 233/16, 233/24, 233/25,
// 103/7, 103/10 and 30/30, and routes the host's allocation operations through the failure
// note.
void install_host_routines(Host& host);

}  // namespace qel::platform
