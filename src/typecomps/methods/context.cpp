// The Methods context, Init and the end of an instance.
#include "src/typecomps/methods/context.h"

#include <cstring>

#include "abi/host_services.h"
#include "abi/kernel_records.h"
#include "src/runtime/host_messages.h"
#include "src/runtime/host_sys_access.h"
#include "src/typecomps/common/comp_logic.h"
#include "src/typecomps/methods/reader.h"

namespace {

constexpr char pool_name[] = "TRNZYT";
// The module qelxomi: kind 2, vector 507. Nothing here uses it; a failed load
// is no reason to stop.
constexpr int32_t qelxomi_id = 0x201FB;
// The trailing blank fills the name to eight characters.
constexpr char qelxomi_name[] = "QELXOMI ";
constexpr int32_t qelxomi_flags = 2;

constexpr int32_t msg_table = 167;
constexpr int32_t msg_no_reader = 6003;

// Null when the handle has no connection, so a message can still be put without one.
const int32_t* selector_of(const RSKAPIZYT_HANDLE* handle) {
  const auto* conn = reinterpret_cast<const rskcon*>(handle->connection);
  return conn != nullptr ? conn->msg_selector : nullptr;
}

comp_logic_data* logic_of(const zyt_comp* impl) {
  return static_cast<comp_logic_data*>(impl->private_data);
}

}  // namespace

extern "C" {

// Builds in the order pool, context, reader; a failure at each step gives back what the earlier
// steps made and returns null.
methods_context* methods_init(RSKAPIZYT_HANDLE* handle) {
  if (handle == nullptr) return nullptr;
  const uint64_t params[3] = {};
  host_pool* pool = host_sys_pool_new(params, nullptr, pool_name);
  if (pool == nullptr) return nullptr;
  // Zero-filled, so the method object, the source text and its lengths start out null or 0 without
  // being set here.
  auto* context =
      static_cast<methods_context*>(pool->alloc(pool, sizeof(methods_context), host_pool_zero_flag));
  if (context == nullptr) {
    host_util_log_msg("%1zUnable to create memory pool for ZYT.");
    // The pool is destroyed directly, since there is no context yet for methods_free_context to
    // take it from.
    pool->destroy(pool);
    return nullptr;
  }
  context->pool = pool;
  context->handle = handle;
  // The three texts point into the context's own buffers, so a context must not be copied or moved
  // by bytes.
  context->name = counted_str{methods_name_capacity, 0, context->name_text};
  context->description = counted_str{methods_description_capacity, 0, context->description_text};
  context->parse_message =
      counted_str{methods_parse_message_capacity, 0, context->parse_message_text};
  const auto* conn = reinterpret_cast<const rskcon*>(handle->connection);
  context->engine_pool = conn != nullptr ? conn->allocator : nullptr;

  (void)host_kernel_appendage_load(qelxomi_id, qelxomi_name, qelxomi_flags);

  context->reader = methods_parser_create(context, 0);
  if (context->reader == nullptr) {
    msg_put(selector_of(handle), msg_table, msg_no_reader);
    methods_free_context(context);
    return nullptr;
  }
  return context;
}

void methods_free_context(methods_context* context) {
  if (context == nullptr) return;
  methods_parser_free(context->reader);
  context->reader = nullptr;
  // Read out first, because destroying the pool also frees the context that holds this pointer.
  host_pool* pool = context->pool;
  pool->destroy(pool);
}

int32_t methods_set_name(methods_context* context, const char* text, int64_t length) {
  char* name = context->name_text;
  // A null text or a negative length counts as an empty name and is accepted with 0.
  if (text == nullptr || length < 0) length = 0;
  // The buffer has one byte more than the capacity: a length of 32 puts the NUL at index 32, while
  // 33 is refused.
  if (length > methods_name_capacity) {
    context->name.length = 0;
    name[0] = '\0';
    return 1;
  }
  if (length > 0) std::memcpy(name, text, static_cast<std::size_t>(length));
  name[length] = '\0';
  context->name.length = static_cast<uint16_t>(length);
  return 0;
}

// With "aé" (bytes 61 C3 A9) and most 2, the byte at index 2 is a continuation byte, so n steps
// back to 1 and only "a" is kept.
int64_t methods_cut_length(const char* text, int64_t length, int64_t most) {
  if (length <= most) return length;
  // Here n is below length, so reading text[n] stays within the text.
  int64_t n = most < 0 ? 0 : most;
  // Back to the first byte of the character the cut falls in.
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  return n;
}

int32_t methods_logic_init(zyt_comp* impl, zyt_ctx*, RSKAPIZYT_HANDLE* handle) {
  comp_logic_data* data = logic_of(impl);
  if (data == nullptr || handle == nullptr) return 1;
  methods_context* context = methods_init(handle);
  if (context == nullptr) return 1;
  // The new hold is taken before the old one is given back, so a second Init with the same handle
  // never lets go of it in between.
  rskapi_handle_keep(handle);
  // A second Init gives the first context and hold back.
  auto* before = static_cast<methods_context*>(data->context);
  RSKAPIZYT_HANDLE* held = data->handle;
  // Both fields are replaced before the old context is freed, so the logic data never points at a
  // freed one.
  data->handle = handle;
  data->context = context;
  methods_free_context(before);
  rskapi_handle_destroy(held);
  return 0;
}

}  // extern "C"
