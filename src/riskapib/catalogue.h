// What the catalogue operations of appendage B share: the start of an
// operation (its call context and connection), the ways it ends (an error
// entry and rc 1, out of memory, success), the count and names shapes, views
// of texts in the call pool, and the environment fields of a record.
#pragma once

#include <cstddef>
#include <cstdint>

#include "abi/appendage_b_records.h"
#include "abi/htab.h"
#include "abi/kernel_records.h"
#include "src/riskapib/appb.h"

namespace qel::appb {

// Status codes of the catalogue operations.
inline constexpr uint32_t code_invalid_argument = 0x823fc001u;
inline constexpr uint32_t code_env_save_failed = 0x823fc002u;

// Journal levels.
inline constexpr int32_t level_error = 4;
inline constexpr int32_t level_warning = 3;

// A name a caller passes is usable when the record and its text are there
// and it has characters.
inline bool valid_name(const counted_str* name) {
  return name != nullptr && name->text != nullptr && name->length > 0;
}

// The (length, text) insertion of a counted name: 0 and "" for none.
inline int insert_length(const counted_str* name) {
  return name != nullptr && name->text != nullptr ? name->length : 0;
}
inline const char* insert_text(const counted_str* name) {
  return name != nullptr && name->text != nullptr ? name->text : "";
}

// One operation: its call context and the control's connection.
struct Op {
  appb_control* control;
  appb_call* call;
  rskcon* conn;
};
// A call context for the operation; false when none can be made (the
// operation then answers no status).
bool begin(appb_control* control, Op* op);

// Entries of the operation's journal; the insertion values as the code's
// message takes them.
void raise(Op& op, int32_t level, uint32_t code, ...);
// An error entry and rc 1.
appb_status* fail(Op& op, uint32_t code, ...);
// 0x823fc001 naming the operation.
appb_status* invalid(Op& op, const char* operation);
appb_status* out_of_memory(Op& op);
appb_status* done(Op& op);

// A counted view of `length` characters (of the NUL-terminated text for a
// negative length) in the call pool, size 0; null without memory.
counted_str* view(Op& op, const char* text, int64_t length);

// A NUL-terminated copy of `length` characters in engine memory (the
// connection's allocator), which the kernel may take over; null without
// memory. engine_free gives back one the kernel did not take.
char* engine_copy(rskcon* c, const char* text, std::size_t length);
void engine_free(rskcon* c, const void* block);

// The environment fields of a record: the views of the environment's name,
// description and library name (blanks cut), and its path. False without
// memory; a null environment fills nothing.
bool environment_fields(Op& op, const rsk_env* env, counted_str** name, counted_str** path,
                        counted_str** desc, counted_str** lib);

// The count shape over `n` objects.
appb_status* count_shape(Op& op, const char* operation, int32_t* count, int32_t n);

// The names shape over `n` objects: `walk(visit)` calls visit(name) for each
// object in order, from the first, until visit answers false, and answers
// false when the objects cannot be walked (no iterator).
template <class Walk>
appb_status* names_shape(Op& op, const char* operation, int32_t start, int32_t end,
                         counted_str*** names, int32_t* count, int32_t n, Walk walk);

// The count and names operations over a chain of the directory, which
// `chain` answers for a connection (null: no objects); each name is the
// address of the entry's name.
using ChainOf = const rsk_chain* (*)(const rskcon*);
appb_status* chain_count(appb_control* control, const char* operation, int32_t* count,
                         ChainOf chain);
appb_status* chain_names(appb_control* control, const char* operation, int32_t start, int32_t end,
                         counted_str*** names, int32_t* count, ChainOf chain);

// Walks the values of a table in its iteration order: visit(value) until it
// answers false. False when no iterator can be had.
template <class Visit>
bool table_walk(htab* table, Visit visit);

// --- template --------------------------------------------------------------

template <class Walk>
appb_status* names_shape(Op& op, const char* operation, int32_t start, int32_t end,
                         counted_str*** names, int32_t* count, int32_t n, Walk walk) {
  if (names == nullptr || count == nullptr) return invalid(op, operation);
  if (end < 0 || end > n) end = n;
  if (start < 0 || start > end) start = 0;
  *names = nullptr;
  *count = 0;
  if (end - start == 0) return done(op);
  auto** out =
      reinterpret_cast<counted_str**>(call_ptrs(op.call, static_cast<uint32_t>(end - start)));
  if (out == nullptr) return out_of_memory(op);
  *names = out;
  int32_t i = 0, stored = 0;
  const bool walked = walk([&](counted_str* name) {
    if (i >= start && i < end) out[stored++] = name;
    return ++i < end;
  });
  *count = stored;
  return walked ? done(op) : out_of_memory(op);
}

template <class Visit>
bool table_walk(htab* table, Visit visit) {
  if (table == nullptr || htab_count(table) == 0) return true;
  htab_iter* it = htab_iter_new(table);
  if (it == nullptr) return false;
  for (void* value = htab_iter_first(it); value != nullptr; value = htab_iter_next(it))
    if (!visit(value)) break;
  htab_iter_free(it);
  return true;
}

}  // namespace qel::appb
