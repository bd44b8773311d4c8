// The engine thread object: enter and leave, status texts, trace records.
#include "platform/engine/engine_thread.h"

#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "abi/guard.h"
#include "platform/engine/engine_status.h"
#include "platform/host/host_status.h"

namespace qel::platform {
namespace {

// The text of the trace record last started on this thread.
struct TraceBuffer {
  std::u16string text;
};
// Each thread reaches only its own copy, so appends need no lock, and the address differs from
// thread to thread.
thread_local TraceBuffer t_trace;

// The buffer of a record started on this thread, else null.
TraceBuffer* buffer_of(zyt_trace_rec* rec) {
  // The buffer's address works as a tag: trace_start puts it in engine_word, so a record started
  // on another thread or never started does not match, and append refuses it.
  return rec != nullptr && rec->engine_word == &t_trace ? &t_trace : nullptr;
}

// Appends " label=" and the value a render function writes; the record's
// text is then the whole text.
template <class Render>
int32_t append(zyt_trace_rec* rec, const char16_t* label, int64_t label_length, Render render) {
  return guarded(
      [&]() -> int32_t {
        TraceBuffer* buffer = buffer_of(rec);
        if (buffer == nullptr) return engine_bad_request;
        if (label != nullptr) {
          // A negative length means the label ends at its null. With the label u"count=", -1
          // appends all of it, 3 appends "cou" and 0 appends nothing.
          if (label_length < 0)
            buffer->text.append(label);
          else
            buffer->text.append(label, static_cast<std::size_t>(label_length));
        }
        render(buffer->text);
        // Appending can move the string's storage, so the record's pointer is taken again after
        // every append; the earlier one may dangle.
        rec->text = buffer->text.c_str();
        return 0;
      },
      [](const std::exception*) { return engine_request_failed; });
}

// The step through unsigned char stops sign extension where char is signed: byte 0xE9 becomes
// 0x00E9, not 0xFFE9.
void append_ascii(std::u16string& out, const char* text) {
  for (; *text != 0; ++text)
    out.push_back(static_cast<char16_t>(static_cast<unsigned char>(*text)));
}

// Slot 5: the 32-bit integer at the address, in decimal.
int32_t add_int(zyt_ctx*, zyt_trace_rec* rec, const char16_t* label, int64_t label_length,
                const void* value) {
  return append(rec, label, label_length, [&](std::u16string& out) {
    if (value == nullptr) return append_ascii(out, "(null)");
    // The longest value, -2147483648, takes 11 characters and the null, so 16 are enough.
    char digits[16];
    std::snprintf(digits, sizeof digits, "%d", *static_cast<const int32_t*>(value));
    append_ascii(out, digits);
  });
}

// Slot 6: the pointer itself, as "%p" renders it.
int32_t add_object(zyt_ctx*, zyt_trace_rec* rec, const char16_t* label, int64_t label_length,
                   const void* value) {
  return append(rec, label, label_length, [&](std::u16string& out) {
    char rendered[32];
    std::snprintf(rendered, sizeof rendered, "%p", value);
    append_ascii(out, rendered);
  });
}

// Slot 7: the UTF-8 text whose pointer is at the address.
int32_t add_text(zyt_ctx*, zyt_trace_rec* rec, const char16_t* label, int64_t label_length,
                 const void* value) {
  return append(rec, label, label_length, [&](std::u16string& out) {
    // There are two levels to check: a null address and a null pointer stored at the address both
    // render as "(null)".
    const char* text = value != nullptr ? *static_cast<const char* const*>(value) : nullptr;
    if (text == nullptr) return append_ascii(out, "(null)");
    out.append(utf8_to_utf16(text));
  });
}

}  // namespace

EngineThread::EngineThread(uint64_t mark, void* engine) {
  object_.abi.reserved0[0] = reinterpret_cast<void*>(static_cast<uintptr_t>(mark));
  object_.abi.reserved0[1] = engine;
  // Filling the reserved words gives a call through one of them a real function to land in instead
  // of a null pointer.
  for (void*& word : object_.abi.reserved3) word = reinterpret_cast<void*>(&unsupported_op);
  // Releasing frees nothing, because the object is a member of its EngineThread and lives exactly
  // as long.
  object_.abi.release = [](zyt_engine_thread*) {};
  object_.abi.leave = [](zyt_engine_thread* self, zyt_ctx* env) {
    if (EngineThread* owner = owner_of(self)) owner->leave(env);
  };
  object_.abi.enter = [](zyt_engine_thread* self, zyt_ctx* env) -> uint8_t {
    EngineThread* owner = owner_of(self);
    return owner != nullptr ? owner->enter(env) : 0;
  };
  object_.abi.status_text = [](zyt_ctx*, zyt_engine_thread* self, void*, void* status,
                               int64_t* length) -> const char16_t* {
    // The length is cleared first, so a null answer, whether from a missing owner, a null status
    // or an exception, comes with length 0.
    if (length != nullptr) *length = 0;
    EngineThread* owner = owner_of(self);
    if (owner == nullptr) return nullptr;
    return guarded(
        [&] { return owner->status_text(static_cast<const zyt_status_rec*>(status), length); },
        [](const std::exception*) -> const char16_t* { return nullptr; });
  };
  object_.abi.trace_start = [](zyt_ctx*, zyt_engine_thread* self, zyt_trace_rec* rec,
                               const char16_t* format, int64_t length,
                               const void* pointer) -> int32_t {
    EngineThread* owner = owner_of(self);
    if (owner == nullptr) return engine_bad_request;
    return guarded([&] { return owner->trace_start(rec, format, length, pointer); },
                   [](const std::exception*) { return engine_request_failed; });
  };
  // This pointer and the owner pointers lead back into this instance, so it has to stay at one
  // address while callers hold its objects.
  object_.abi.stats = &stats_;
  object_.owner = this;

  memory_.abi.free = [](zyt_mem* self, const void* block) {
    if (self == nullptr || block == nullptr) return;
    EngineThread* owner = reinterpret_cast<Memory*>(self)->owner;
    guarded([&] { owner->free_block(block); }, [](const std::exception*) {});
  };
  memory_.owner = this;

  // The text service frees the same texts as the memory object.
  for (void*& word : text_service_.abi.reserved) word = reinterpret_cast<void*>(&unsupported_op);
  text_service_.abi.free = [](zyt_text_service* self, const void* text) {
    if (self == nullptr || text == nullptr) return;
    EngineThread* owner = reinterpret_cast<TextService*>(self)->owner;
    guarded([&] { owner->free_block(text); }, [](const std::exception*) {});
  };
  text_service_.owner = this;
}

EngineThread::~EngineThread() {
  // free_block takes a text out of the set before deleting it, so what is left here has not been
  // freed yet. Callers must not use or free such a text after this.
  for (const void* text : texts_out_) delete[] static_cast<const char16_t*>(text);
}

EngineThread* EngineThread::owner_of(zyt_engine_thread* self) {
  // The cast holds because abi is the first member of Object, so both share one address. It is
  // valid only for pointers that came from object().
  return self != nullptr ? reinterpret_cast<Object*>(self)->owner : nullptr;
}

void EngineThread::set_appends(void** table) {
  auto* ops = reinterpret_cast<zyt_ctx_ops*>(table);
  ops->add_int = &add_int;
  ops->add_object = &add_object;
  ops->add_text = &add_text;
}

void EngineThread::refuse_enter(bool refuse) {
  std::lock_guard lock(mutex_);
  refuse_enter_ = refuse;
}

void EngineThread::fail_trace_start(int32_t status) {
  std::lock_guard lock(mutex_);
  trace_start_status_ = status;
}

uint8_t EngineThread::enter(zyt_ctx*) {
  std::lock_guard lock(mutex_);
  // A refused enter is counted too, so enters can exceed leaves even when callers pair them
  // correctly.
  ++enters_;
  return refuse_enter_ ? 0 : 1;
}

void EngineThread::leave(zyt_ctx*) {
  std::lock_guard lock(mutex_);
  ++leaves_;
}

const char16_t* EngineThread::status_text(const zyt_status_rec* status, int64_t* length) {
  if (status == nullptr) return nullptr;
  std::u16string text;
  // A negative length means the text ends at its null. Without a text the code is shown as eight
  // hex digits: 10 gives "status 0x0000000A".
  if (status->text != nullptr)
    text = status->length >= 0
               ? std::u16string(status->text, static_cast<std::size_t>(status->length))
               : std::u16string(status->text);
  else
    text = wide_format(u"status 0x%08X", -1, static_cast<unsigned>(status->code));
  // The block has room for the null, which the answered length leaves out: "abc" takes 4 units and
  // answers 3.
  auto* copy = new char16_t[text.size() + 1];
  std::memcpy(copy, text.c_str(), (text.size() + 1) * sizeof(char16_t));
  {
    std::lock_guard lock(mutex_);
    texts_out_.insert(copy);
    ++texts_made_;
  }
  if (length != nullptr) *length = static_cast<int64_t>(text.size());
  return copy;
}

void EngineThread::free_block(const void* block) {
  {
    std::lock_guard lock(mutex_);
    // Erasing under the lock decides who owns the block: if two threads free the same text, one
    // erase answers 1 and goes on to delete, the other answers 0 and is only counted.
    if (texts_out_.erase(block) == 0) {
      ++bad_frees_;  // freed already, or never ours
      return;
    }
    ++texts_freed_;
  }
  // The block was made as a char16_t array, so it must be deleted as one; the set keeps only
  // untyped addresses.
  delete[] static_cast<const char16_t*>(block);
}

int32_t EngineThread::trace_start(zyt_trace_rec* rec, const char16_t* format, int64_t length,
                                  const void* pointer) {
  {
    std::lock_guard lock(mutex_);
    // The planned status comes before the argument checks, so it is answered even for a null
    // record, and the record stays untouched.
    if (trace_start_status_ != 0) return trace_start_status_;
  }
  if (rec == nullptr || format == nullptr) return engine_bad_request;
  // Copied, not moved in: the thread's buffer keeps its room for the next record.
  const std::u16string formatted = wide_format(format, length, pointer);
  // Formatting has finished by now, so if it throws, the previous record's text is still whole.
  t_trace.text.assign(formatted.data(), formatted.size());
  // From here on the appends accept this record on this thread.
  rec->engine_word = &t_trace;
  rec->text = t_trace.text.c_str();
  std::lock_guard lock(mutex_);
  // Only starts that succeeded are counted; planned failures and bad arguments returned earlier.
  ++traces_started_;
  return 0;
}

uint64_t EngineThread::enters() const {
  std::lock_guard lock(mutex_);
  return enters_;
}
uint64_t EngineThread::leaves() const {
  std::lock_guard lock(mutex_);
  return leaves_;
}
uint64_t EngineThread::traces_started() const {
  std::lock_guard lock(mutex_);
  return traces_started_;
}
uint64_t EngineThread::texts_made() const {
  std::lock_guard lock(mutex_);
  return texts_made_;
}
// Texts made minus texts freed gives the texts still out, which the destructor would delete.
uint64_t EngineThread::texts_freed() const {
  std::lock_guard lock(mutex_);
  return texts_freed_;
}
// Null blocks are not among these when freed through the memory object or the text service, as
// both return before free_block.
uint64_t EngineThread::bad_frees() const {
  std::lock_guard lock(mutex_);
  return bad_frees_;
}

}  // namespace qel::platform
