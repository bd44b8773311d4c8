// The session's debug context and its SYN and SEM flags.
#include "src/runtime/debug_flags.h"

#include <cstring>
#include <mutex>
#include <unordered_set>

#include "abi/host_files.h"
#include "abi/zyt_engine.h"
#include "src/runtime/blank_text.h"
#include "src/runtime/host_messages.h"
#include "src/runtime/host_services.h"
#include "src/runtime/host_values.h"
#include "src/runtime/module_entry.h"

namespace {

// The records made here. They are never freed (the host and the kernel find
// the one in effect through the session), so a record of ours already in
// effect is filled afresh rather than replaced by a new one each time.
struct Made {
  std::mutex mutex;
  std::unordered_set<const void*> records;
};
// An object of the module itself, so that it goes when the module is unloaded.
Made& made() {
  static Made m;
  return m;
}

// Where the session's debug context hangs: its component options record.
host_comp_options* session_options(host_session_rec* session) {
  if (session == nullptr) return nullptr;
  auto* env = static_cast<host_env_rec*>(session->env_record);
  return env != nullptr ? env->options : nullptr;
}

}  // namespace

extern "C" {

void dbg_ctx_init(void) {
  host_session_rec* session = mcn_host_object->host_session;
  host_comp_options* options = session_options(session);
  if (options == nullptr) return;
  host_allocator* allocator = mcn_host_object->host_alloc;
  Made& ours = made();
  const std::lock_guard lock(ours.mutex);
  auto* ctx = static_cast<host_debug_ctx*>(options->debug_ctx);
  if (ours.records.count(ctx) == 0) {
    ctx = static_cast<host_debug_ctx*>(
        allocator->alloc(allocator, sizeof(host_debug_ctx), dbg_ctx_alloc_flags));
    if (ctx == nullptr) return;
    ours.records.insert(ctx);
  }
  ctx->syntax = 0;
  ctx->semantic = 0;
  options->debug_ctx = ctx;

  void* task = session->task_handle;
  host_util_op132(task);
  host_util_msg_buffer(task, reinterpret_cast<host_msg_buffer**>(&ctx->msg_buffer));
  ctx->msg_route = host_util_op119(nullptr);
  ctx->msg_state = host_util_op116(nullptr);
  ctx->msg_sink = host_util_op117(nullptr);
  host_util_msg_level(nullptr, -2);

  // The length the host gives is not used: the text runs to its NUL.
  int32_t given_length = 0;
  const char* setting = host_util_option_value("DEBUG", &given_length);
  if (setting == nullptr) return;
  const std::size_t measured = std::strlen(setting);
  const int32_t length = measured > INT32_MAX ? INT32_MAX : static_cast<int32_t>(measured);
  if (length == 0 || str_all_char(' ', setting, length) != 0) return;

  char local[dbg_ctx_local_text];
  char* work = local;
  if (length > dbg_ctx_local_text) {
    work = static_cast<char*>(
        allocator->alloc(allocator, static_cast<uint64_t>(length), dbg_ctx_alloc_flags));
    if (work == nullptr) return;
  }
  std::memcpy(work, setting, static_cast<std::size_t>(length));
  qel::runtime::host_upcase_name(work, length);
  ctx->syntax = str_find(work, length, "SYN", 3) >= 0 ? 1 : 0;
  ctx->semantic = str_find(work, length, "SEM", 3) >= 0 ? 1 : 0;
  if (work != local) allocator->free(allocator, work, 0, 4);
}

}  // extern "C"
