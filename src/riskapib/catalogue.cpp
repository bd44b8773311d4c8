// The start and ends of a catalogue operation, views in the call pool and the
// environment fields of the records.
#include "src/riskapib/catalogue.h"

#include <algorithm>
#include <cstdarg>
#include <cstring>

namespace qel::appb {

// On false, *op is left untouched and there is no status to answer with, so callers return null.
// On true, the context sits on the control's active list until its status is released.
bool begin(appb_control* control, Op* op) {
  if (control == nullptr) return false;
  appb_call* call = call_acquire(control);
  if (call == nullptr) return false;
  *op = Op{control, call, control->conn};
  return true;
}

namespace {

void raise_list(Op& op, int32_t level, uint32_t code, va_list args) {
  host_journal* journal = op.call->journal;
  journal->raise(journal, level, static_cast<int32_t>(code), args);
}

}  // namespace

void raise(Op& op, int32_t level, uint32_t code, ...) {
  va_list args;
  va_start(args, code);
  raise_list(op, level, code, args);
  va_end(args);
}

// The specific code goes only into the journal; the status gets code_failed. As status_set keeps
// the larger code, an earlier code_no_memory stays in place.
appb_status* fail(Op& op, uint32_t code, ...) {
  va_list args;
  va_start(args, code);
  raise_list(op, level_error, code, args);
  va_end(args);
  return status_set(op.call, code_failed);
}

appb_status* invalid(Op& op, const char* operation) {
  return fail(op, code_invalid_argument, 2, operation);
}

appb_status* out_of_memory(Op& op) { return status_set(op.call, code_no_memory); }

// Success does not lower a code recorded earlier in the same operation, and entries already in the
// journal are still rendered into the message.
appb_status* done(Op& op) { return status_set(op.call, code_ok); }

// The characters are not copied, so the text must outlive the view. A negative length means up to
// the NUL; 70,000 is cut to 65,535. Null text gives an empty view, while a null result means the
// pool had no memory.
counted_str* view(Op& op, const char* text, int64_t length) {
  auto* cs = static_cast<counted_str*>(
      op.call->pool->alloc(op.call->pool, sizeof(counted_str), host_pool_zero_flag));
  if (cs == nullptr) return nullptr;
  if (text != nullptr && length < 0) length = static_cast<int64_t>(std::strlen(text));
  if (length > 0xFFFF) length = 0xFFFF;
  // With size 0 the test length < size in cstr_terminate fails, so a non-empty view is copied
  // there before use as a C string.
  cs->size = 0;
  cs->length = static_cast<uint16_t>(text != nullptr && length > 0 ? length : 0);
  cs->text = text;
  return cs;
}

// The block comes from the connection's allocator, not the call pool, so releasing the context
// does not free it; engine_free does.
char* engine_copy(rskcon* c, const char* text, std::size_t length) {
  host_allocator* a = c->allocator;
  auto* copy = static_cast<char*>(a->alloc(a, length + 1, 0x2000));
  if (copy == nullptr) return nullptr;
  if (length != 0) std::memcpy(copy, text, length);
  copy[length] = '\0';
  return copy;
}

void engine_free(rskcon* c, const void* block) {
  if (block != nullptr) c->allocator->free(c->allocator, const_cast<void*>(block), 0, 4);
}

namespace {

// A stored length, or for a negative one the text's up to its NUL, within
// its field.
int64_t field_length(const char* field, std::size_t room, int64_t stored) {
  if (stored >= 0) return std::min<int64_t>(stored, static_cast<int64_t>(room));
  return static_cast<int64_t>(strnlen(field, room));
}

}  // namespace

bool environment_fields(Op& op, const rsk_env* env, counted_str** name, counted_str** path,
                        counted_str** desc, counted_str** lib) {
  // The four outputs stay as the caller set them.
  if (env == nullptr) return true;
  int64_t lib_length = sizeof env->libref;
  while (lib_length > 0 && env->libref[lib_length - 1] == ' ') --lib_length;
  *name = view(op, env->name, field_length(env->name, sizeof env->name, env->name_length));
  *desc = view(op, env->desc, field_length(env->desc, sizeof env->desc, env->desc_length));
  *lib = view(op, env->libref, lib_length);
  *path = const_cast<counted_str*>(&env->path);
  // The path is not tested: it points into the record itself and needs no allocation.
  return *name != nullptr && *desc != nullptr && *lib != nullptr;
}

appb_status* count_shape(Op& op, const char* operation, int32_t* count, int32_t n) {
  if (count == nullptr) return invalid(op, operation);
  *count = n;
  return done(op);
}

appb_status* chain_count(appb_control* control, const char* operation, int32_t* count,
                         ChainOf chain) {
  Op op;
  if (!begin(control, &op)) return nullptr;
  const rsk_chain* c = chain(op.conn);
  return count_shape(op, operation, count, c != nullptr ? c->count : 0);
}

appb_status* chain_names(appb_control* control, const char* operation, int32_t start, int32_t end,
                         counted_str*** names, int32_t* count, ChainOf chain) {
  Op op;
  if (!begin(control, &op)) return nullptr;
  const rsk_chain* c = chain(op.conn);
  return names_shape(op, operation, start, end, names, count, c != nullptr ? c->count : 0,
                     [&](auto visit) {
                       // The visitor gets addresses inside the chain's own entries, not copies,
                       // and ends the walk early by answering false.
                       for (rsk_node* n = c->first; n != nullptr; n = n->next)
                         if (!visit(&n->entry->name)) break;
                       return true;
                     });
}

}  // namespace qel::appb
