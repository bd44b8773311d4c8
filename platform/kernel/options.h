// The option bags of a connection: the environment options (a bag at +0x770
// of rskcon.options), the run options (+0xee0) and the run and static trace
// lists. Each bag is a Def; its record {tag, count, Def*} in rsk_options
// follows every change.
//
// The environment options come from the OPTIONS sublist of the header of the
// environment opened (T's copy of it) and go back into T's header when they
// are applied (C59), which the next save stores. The run options and the two
// trace lists are the connection's alone: nothing stores them.
#pragma once

#include <cstdint>

#include "abi/host_list.h"
#include "abi/kernel_records.h"
#include "platform/kernel/def.h"

namespace qel::kernel {

class Connection;

class Options {
 public:
  explicit Options(Connection& conn);
  Options(const Options&) = delete;
  Options& operator=(const Options&) = delete;

  // Points the bag records of rskcon.options at the bags (after the records
  // are made).
  void attach();

  // The bag a record of rskcon.options stands for, or null for any other
  // pointer.
  Def* bag_of(const void* record);
  const Def& env_options() const { return env_; }
  const Def& run_options() const { return run_; }

  // C60: the bag's numbers and texts appended to `list`, in order. 0, or
  // nonzero for an unknown bag or a list that cannot take them.
  int32_t to_list(const void* record, SLIST* list);
  // C62: the bag replaced by the list's numbers and texts (sublists left
  // out). A list that cannot be read leaves the bag as it was.
  int32_t from_list(void* record, const SLIST* list);

  enum class Trace { run, fixed };  // run trace (C98, C99), static trace (C104, C105)
  // The trace list written to `list` whole, or replaced by it whole.
  int32_t trace_to_list(Trace which, SLIST* list);
  int32_t trace_from_list(Trace which, const SLIST* list);

  // The environment options of the header T now carries (at an open).
  void load_env_options();
  // C59: the environment options into T's header, saved with the next save;
  // marks the environment changed.
  int32_t apply_env_options();

 private:
  void sync();

  Connection& conn_;
  Def env_, run_, run_trace_, static_trace_;
};

// The slots over the bags, each behind the kernel's slot wrapper.
int32_t slot_options_to_list(rskcon* c, SLIST* list, void* bag);    // C60
int32_t slot_options_from_list(rskcon* c, SLIST* list, void* bag);  // C62
int32_t slot_envopts_apply(rskcon* c);                              // C59
int32_t slot_runtrace_to_list(rskcon* c, SLIST* list);              // C98
int32_t slot_runtrace_from_list(rskcon* c, SLIST* list);            // C99
int32_t slot_statictrace_to_list(rskcon* c, SLIST* list);           // C104
int32_t slot_statictrace_from_list(rskcon* c, SLIST* list);         // C105

}  // namespace qel::kernel
