// sbuf: a growable byte buffer in a host pool, for rendering replies.
#include "src/runtime/sbuf.h"

#include <cstring>

#include "src/runtime/host_services.h"
#include "src/runtime/host_sys_access.h"

namespace {

// A pool of this object's own, made through the host's system services.
host_pool* make_own_pool() {
  return host_sys_pool_new(host_pool_params_zeroed, nullptr, "CMPSBUFF");
}

// Used for the first allocation and for each growth alike, so a zero-fill buffer asks for cleared
// memory both times.
uint64_t data_flags(const sbuf* b) { return b->zero_fill != 0 ? host_pool_zero_flag : 0; }

// Makes room for n more bytes. The data moves only when the reallocation
// succeeds; on failure the buffer keeps its bytes and is marked failed.
bool grow(sbuf* b, uint64_t n) {
  // The sum is taken in 64 bits, so a length near the 32-bit limit cannot wrap round and pass for
  // a small need.
  const uint64_t need = uint64_t{b->length} + n;
  if (need <= b->capacity) return true;
  // With capacity 256 and length 200, 100 more bytes need 300 and get 512; 1000 more need 1200,
  // which is above 512, so they get exactly 1200.
  uint64_t capacity = uint64_t{b->capacity} * 2;
  if (capacity < need) capacity = need;
  // Doubling may pass the 32-bit limit while the need does not: 3,000,000,000 doubled is too
  // large, but a need of 3,000,000,100 still fits.
  if (capacity > UINT32_MAX) capacity = need;
  if (capacity > UINT32_MAX) {
    b->failed = 1;
    return false;
  }
  void* data = b->pool->realloc(b->pool, b->data, capacity, data_flags(b));
  if (data == nullptr) {
    b->failed = 1;
    return false;
  }
  b->data = static_cast<char*>(data);
  b->capacity = static_cast<uint32_t>(capacity);
  return true;
}

}  // namespace

extern "C" {

sbuf* sbuf_new(sbuf_params* params) {
  if (params == nullptr) return nullptr;
  host_pool* pool = params->pool;
  const bool own = pool == nullptr;
  if (own) {
    pool = make_own_pool();
    if (pool == nullptr) return nullptr;
  }
  // The default goes back into the caller's record, so a record used again yields buffers of the
  // same capacity.
  if (params->capacity <= 0) params->capacity = sbuf_default_capacity;

  auto* b = static_cast<sbuf*>(pool->alloc(pool, sizeof(sbuf), host_pool_zero_flag));
  void* data = nullptr;
  if (b != nullptr) {
    b->zero_fill = params->zero_fill;
    data = pool->alloc(pool, static_cast<uint32_t>(params->capacity), data_flags(b));
  }
  // Covers both failures, since data stays null when the record could not be allocated. An own
  // pool is destroyed whole, taking the record with it; in a caller's pool only the record is
  // given back.
  if (data == nullptr) {
    if (own) {
      pool->destroy(pool);
    } else if (b != nullptr) {
      pool->free(pool, b);
    }
    return nullptr;
  }
  b->pool = pool;
  b->data = static_cast<char*>(data);
  b->capacity = static_cast<uint32_t>(params->capacity);
  b->length = 0;
  b->own_pool = own ? 1 : 0;
  b->failed = 0;
  return b;
}

sbuf* sbuf_new_sized(host_pool* pool, int32_t capacity) {
  // The parameter record is local, so the capacity sbuf_new writes back does not reach the caller.
  // A null pool passes through and gives the buffer one of its own.
  sbuf_params params{pool, capacity > 0 ? capacity : sbuf_sized_default_capacity, 0};
  sbuf* b = sbuf_new(&params);
  if (b == nullptr) host_util_log_msg("%1zMemory error.");
  return b;
}

int32_t sbuf_append(sbuf* b, const void* bytes, int32_t n) {
  if (b == nullptr || b->failed != 0) return 1;
  if (n == 0) return 0;
  if (bytes == nullptr) return 1;
  const uint64_t count =
      n < 0 ? std::strlen(static_cast<const char*>(bytes)) : static_cast<uint64_t>(n);
  if (count == 0) return 0;
  // The bytes may lie in this buffer's own data, which growth may move.
  const char* src = static_cast<const char*>(bytes);
  const bool inside = b->data != nullptr && src >= b->data && src < b->data + b->capacity;
  // An offset survives the move where a pointer would not: a source 10 bytes into the old data is
  // read 10 bytes into the new.
  const uint64_t offset = inside ? static_cast<uint64_t>(src - b->data) : 0;
  if (!grow(b, count)) return 1;
  if (inside) src = b->data + offset;
  // A source inside the buffer may overlap the place written to, which memmove allows and memcpy
  // does not.
  std::memmove(b->data + b->length, src, count);
  b->length += static_cast<uint32_t>(count);
  return 0;
}

sbuf* sbuf_append_n(sbuf* b, const void* bytes, int32_t n) {
  if (b != nullptr && bytes != nullptr && n != 0) sbuf_append(b, bytes, n);
  return b;
}

sbuf* sbuf_append_str(sbuf* b, const char* text) { return sbuf_append_n(b, text, -1); }

sbuf* sbuf_append_counted(sbuf* b, const counted_str* text) {
  if (text != nullptr && text->length != 0) sbuf_append_n(b, text->text, text->length);
  return b;
}

sbuf* sbuf_append_sbuf(sbuf* b, const sbuf* other) {
  if (other != nullptr && other->length != 0) {
    // A larger length would turn negative as an int32_t, and sbuf_append would then look for a NUL
    // that the data need not have.
    if (other->length > INT32_MAX) {
      if (b != nullptr) b->failed = 1;
      return b;
    }
    sbuf_append_n(b, other->data, static_cast<int32_t>(other->length));
  }
  return b;
}

uint32_t sbuf_len(const sbuf* b) { return b != nullptr ? b->length : 0; }

char* sbuf_data(const sbuf* b) { return b != nullptr ? b->data : nullptr; }

int32_t sbuf_failed(const sbuf* b) { return b != nullptr && b->failed != 0 ? 1 : 0; }

// Capacity and data block are kept, so a reused buffer does not have to grow again.
void sbuf_reset(sbuf* b) {
  if (b == nullptr) return;
  b->length = 0;
  b->failed = 0;
  // Clears beyond the current length too, as earlier, longer content may have reached further.
  if (b->zero_fill != 0 && b->data != nullptr) std::memset(b->data, 0, b->capacity);
}

void sbuf_free(sbuf* b) {
  if (b == nullptr) return;
  // Read before anything is freed: the record itself lies in this pool, and for the same reason
  // the data goes before the record below.
  host_pool* pool = b->pool;
  if (b->own_pool != 0) {
    pool->destroy(pool);
    return;
  }
  pool->free(pool, b->data);
  pool->free(pool, b);
}

}  // extern "C"
