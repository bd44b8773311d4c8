// Call contexts of appendage B: made on first need and kept for reuse, each
// with its own pool and journal; the status an operation answers, with the
// journal rendered into its message; the out-of-memory message, rendered once
// per control so that it can be shown when nothing more can be allocated.
#include <algorithm>
#include <cstddef>
#include <cstring>

#include "abi/host_services.h"
#include "src/riskapib/appb.h"
#include "src/runtime/host_sys_access.h"
#include "src/runtime/module_entry.h"
#include "src/runtime/zyt_forward.h"

namespace qel::appb {

namespace {

// The journal option word the contexts' journals are made with.
struct journal_params {
  uint64_t reserved0;
  uint64_t options;
  uint64_t reserved1;
};
const journal_params context_journal_params = {0, 0x10000, 0};

void push(appb_call*& head, appb_call* call) {
  call->prev = nullptr;
  call->next = head;
  if (head != nullptr) head->prev = call;
  head = call;
}

void unlink(appb_call*& head, appb_call* call) {
  if (call->prev != nullptr)
    call->prev->next = call->next;
  else
    head = call->next;
  if (call->next != nullptr) call->next->prev = call->prev;
  call->prev = call->next = nullptr;
}

host_status_obj* as_status(host_journal* journal) {
  return reinterpret_cast<host_status_obj*>(journal);
}

// The control's out-of-memory text in the session's encoding, at most 31
// characters; left unrendered (length 0) when the host gives no text.
void render_oom_text(appb_control* control, host_journal* journal) {
  char16_t wide[32];
  int64_t wide_length = 0;
  if (zyt_status_text(as_status(journal), static_cast<int32_t>(code_no_memory), wide, 32,
                      &wide_length) != 0)
    return;
  const host_locale_rec* locale =
      mcn_host_object != nullptr ? mcn_host_object->host_locale : nullptr;
  host_converter* transcoder = locale != nullptr ? locale->transcoder : nullptr;
  if (transcoder == nullptr || wide_length <= 0) return;
  const int64_t capacity = sizeof control->oom_text - 1;
  int64_t length = 0;
  if (transcoder->convert(transcoder, wide, wide_length * 2, control->oom_text, capacity, &length,
                          0) != 0)
    return;
  length = std::clamp<int64_t>(length, 0, capacity);
  control->oom_text[length] = '\0';
  control->oom_length = static_cast<uint64_t>(length);
}

// Mirrors the context's text into its status message.
void mirror_message(appb_call* call) {
  call->status.message.text = call->text;
  call->status.message.length =
      static_cast<uint16_t>(std::min(call->text_length, message_length_limit));
  call->status.message.size =
      static_cast<uint16_t>(std::min(call->text_capacity, message_length_limit));
}

// Appends n characters to the context's text, after a line feed when `line`
// is set and the text holds something already.
int32_t append(appb_call* call, bool line, const char* text, int64_t n) {
  if (n <= 0) return 0;
  const uint64_t feed = line && call->text_length != 0 ? 1 : 0;
  const uint64_t count = static_cast<uint64_t>(n) + feed;
  // A text of capacity 0 is borrowed (the out-of-memory text): never written
  // into nor freed; the text grows into a buffer of the context's own.
  const bool own = call->text_capacity != 0;
  if (!own || count >= call->text_capacity - call->text_length) {
    const uint64_t capacity = call->text_length + count + 1;
    auto* grown = static_cast<char*>(call->pool->alloc(call->pool, capacity, 0));
    if (grown == nullptr) return static_cast<int32_t>(code_no_memory);
    if (call->text_length != 0) std::memcpy(grown, call->text, call->text_length);
    if (own) call->pool->free(call->pool, call->text);
    call->text = grown;
    call->text_capacity = capacity;
  }
  if (feed != 0) call->text[call->text_length] = '\n';
  std::memcpy(call->text + call->text_length + feed, text, count - feed);
  call->text_length += count;
  call->text[call->text_length] = '\0';
  mirror_message(call);
  return 0;
}

// The callback of a status's render: each journal entry on a line of its own.
int32_t entry_append(void* cookie, const char* text, int64_t n) {
  return append(static_cast<appb_call*>(cookie), true, text, n);
}

// The text sink of a render.
int32_t sink_nothing(host_text_sink*) { return 0; }

int32_t sink_write_bytes(host_text_sink* sink, const char* bytes, int64_t n) {
  if (n <= 0) return 0;
  if (sink->buffer != nullptr && sink->size - sink->used >= n) {
    std::memcpy(sink->buffer + sink->used, bytes, static_cast<std::size_t>(n));
    sink->used += n;
    return 0;
  }
  return sink->user(sink->cookie, bytes, n);
}

// UTF-16 units to the session text: through the sink's converter, or, when
// there is none or it fails, each unit's low byte. Answers the bytes written.
int64_t convert_chunk(host_text_sink* sink, const char16_t* text, int64_t n, char* out,
                      int64_t capacity) {
  int64_t length = 0;
  if (sink->converter != nullptr &&
      sink->converter->convert(sink->converter, text, n * 2, out, capacity, &length, 0) == 0)
    return std::clamp<int64_t>(length, 0, capacity);
  const int64_t count = std::min(n, capacity);
  for (int64_t i = 0; i < count; ++i) out[i] = static_cast<char>(text[i] & 0xFF);
  return count;
}

int32_t sink_write_utf16(host_text_sink* sink, const char16_t* text, int64_t n) {
  if (n <= 0) return 0;
  // Into the sink's buffer, a line each, when the chunk and its line feed fit.
  if (sink->buffer != nullptr && sink->size - sink->used >= n + 1) {
    const int64_t written =
        convert_chunk(sink, text, n, sink->buffer + sink->used, sink->size - sink->used - 1);
    sink->buffer[sink->used + written] = '\n';
    sink->used += written + 1;
    return 0;
  }
  // Else to the user callback, cut to the longest chunk it takes; room for
  // every unit as up to three bytes of the session text.
  n = std::min(n, render_chunk_limit);
  char local[render_chunk_limit * 3 + 1];
  const int64_t written = convert_chunk(sink, text, n, local, sizeof local - 1);
  return sink->user(sink->cookie, local, written);
}

host_converter* session_converter() {
  host_sys_obj* sys = mcn_host_sys;
  if (sys == nullptr || sys->words[host_sys_converter_factory] == nullptr) return nullptr;
  auto* factory = static_cast<host_converter_factory*>(sys->words[host_sys_converter_factory]);
  return factory->open(factory, host_encoding_session_text, 0, 0);
}

}  // namespace

appb_control* control_of(const appb_call* call) {
  return reinterpret_cast<appb_control*>(reinterpret_cast<char*>(call->control_link) -
                                         offsetof(appb_control, active));
}

host_journal* journal_new() {
  host_sys_obj* sys = mcn_host_sys;
  if (sys == nullptr || sys->words[host_sys_journal_create] == nullptr) return nullptr;
  auto create = reinterpret_cast<host_journal_create_fn>(sys->words[host_sys_journal_create]);
  return create(sys, &context_journal_params, nullptr, "journal");
}

appb_call* call_acquire(appb_control* control) {
  if (control->free == nullptr) {
    host_pool* working = control->pool;
    auto* call =
        static_cast<appb_call*>(working->alloc(working, sizeof(appb_call), host_pool_zero_flag));
    if (call == nullptr) return nullptr;
    call->control_link = &control->active;
    call->status.owner = call;
    call->pool = host_sys_pool_new(zeroed_pool_params, nullptr, "RISK API Thread POOL");
    call->journal = call->pool != nullptr ? journal_new() : nullptr;
    if (call->journal == nullptr) {
      if (call->pool != nullptr) call->pool->destroy(call->pool);
      working->free(working, call);
      return nullptr;
    }
    if (control->oom_length == 0) render_oom_text(control, call->journal);
    push(control->free, call);
  }
  appb_call* call = control->free;
  unlink(control->free, call);
  push(control->active, call);
  call->active = 1;
  return call;
}

void** call_ptrs(appb_call* call, uint32_t n) {
  return static_cast<void**>(
      call->pool->alloc(call->pool, uint64_t{n} * sizeof(void*), host_pool_zero_flag));
}

appb_status* status_set(appb_call* call, uint32_t code) {
  call->status.rc = static_cast<int32_t>(std::max(static_cast<uint32_t>(call->status.rc), code));
  if (code == code_no_memory) {
    // Nothing more may be allocated: the message is the control's own text,
    // and the journal keeps its entries for the next status of this context.
    appb_control* control = control_of(call);
    call->text = control->oom_text;
    call->text_length = control->oom_length;
    call->text_capacity = 0;
    mirror_message(call);
  } else if ((call->journal->has_entries(call->journal) & 0xFF) != 0) {
    journal_render(call->journal, nullptr, nullptr, &entry_append, call);
  }
  return &call->status;
}

int32_t text_append(void* cookie, const char* text, int64_t n) {
  return append(static_cast<appb_call*>(cookie), false, text, n);
}

int32_t journal_render(host_journal* journal, char* buffer, int64_t* capacity,
                       int32_t (*callback)(void* cookie, const char* text, int64_t n),
                       void* cookie) {
  host_text_sink sink{};
  sink.tag = host_text_sink_tag;
  sink.begin = &sink_nothing;
  sink.end = &sink_nothing;
  sink.write_bytes = &sink_write_bytes;
  sink.write_utf16 = &sink_write_utf16;
  sink.user = callback;
  sink.cookie = cookie;
  sink.buffer = buffer;
  sink.size = capacity != nullptr ? *capacity : 0;
  sink.used = 0;
  sink.converter = session_converter();
  auto release = [&] {
    if (sink.converter != nullptr) sink.converter->release(sink.converter);
  };
  if (journal->render(journal, host_journal_render_utf16, 0, &sink, 0, 0, 0, 0, 0) != 0) {
    release();
    return 1;
  }
  journal->empty(journal);
  journal->render(journal, host_journal_render_utf16, 0, nullptr, 0, 0, 0, 0, 0);
  release();
  if (capacity != nullptr) *capacity = sink.used;
  return 0;
}

void call_release(appb_control* control, appb_call* call) {
  // A second release would push the context on the free list again, linked
  // to itself, and two operations would share one status.
  if (call->active == 0) {
    host_diag_printf("RISK API: a status released twice; the second release is ignored.");
    return;
  }
  call->active = 0;
  unlink(control->active, call);
  call->pool->empty(call->pool);
  std::memset(call->result, 0, sizeof call->result);
  call->text = nullptr;
  call->text_length = 0;
  call->text_capacity = 0;
  call->status.rc = 0;
  call->status.message = counted_str{};
  push(control->free, call);
}

void calls_destroy(appb_control* control) {
  for (appb_call** list : {&control->active, &control->free}) {
    for (appb_call* call = *list; call != nullptr; call = call->next) {
      call->journal->close(call->journal);
      call->pool->destroy(call->pool);
      call->journal = nullptr;
      call->pool = nullptr;
    }
    *list = nullptr;
  }
}

int32_t cstr_terminate(appb_call* call, const counted_str** name) {
  const counted_str* given = *name;
  if (given == nullptr || given->text == nullptr || given->length == 0) {
    *name = nullptr;
    return 1;
  }
  if (given->length < given->size && given->text[given->length] == '\0') return 1;
  // The record and its characters in one block of the call pool.
  const uint64_t bytes = sizeof(counted_str) + given->length + 1u;
  auto* copy = static_cast<counted_str*>(call->pool->alloc(call->pool, bytes, 0));
  if (copy == nullptr) {
    *name = nullptr;
    return 0;
  }
  char* text = reinterpret_cast<char*>(copy + 1);
  std::memcpy(text, given->text, given->length);
  text[given->length] = '\0';
  copy->size = static_cast<uint16_t>(std::min<uint32_t>(given->length + 1u, 0xFFFF));
  copy->length = given->length;
  copy->text = text;
  *name = copy;
  return 1;
}

}  // namespace qel::appb
