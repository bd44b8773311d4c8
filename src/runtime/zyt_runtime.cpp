// Engine service lookup, environment initialisation, wide trace printing and
// the environment report forwarders.
#include "src/runtime/zyt_runtime.h"

#include <cstdarg>
#include <cstring>

#include "abi/host_extension.h"
#include "src/runtime/host_services.h"
#include "src/runtime/module_entry.h"
#include "src/runtime/zyt_forward.h"

namespace {

constexpr int32_t registry_kind_host = 0;

// N counts the terminator, which the length handed to the registry leaves out: "__KAVU_SERVICE" is
// an array of 15 and gives 14.
template <std::size_t N>
constexpr int32_t name_length(const char (&)[N]) {
  return static_cast<int32_t>(N - 1);
}
static_assert(name_length(zyt_service_name) == 14);
static_assert(name_length(zyt_service_down_name) == 19);
static_assert(name_length(zyt_service_start_name) == 24);

// Looks a host-wide named object up; 0 with the object in `out`, else the
// registry's status.
template <std::size_t N>
int32_t find_named(const char (&name)[N], void** out) {
  return host_util_registry_find(registry_kind_host, name, name_length(name), out, nullptr);
}

// The service descriptor, starting the service when it is absent and not
// marked down; 0 or one of the failure codes of zyt_kavu_find.
int32_t find_service(zyt_service_desc** desc) {
  void* found = nullptr;
  if (find_named(zyt_service_name, &found) == 0) {
    *desc = static_cast<zyt_service_desc*>(found);
    return 0;
  }
  // Here a successful lookup is the failing case: the mere presence of the down name stops the
  // start, and no host status is reported because no call failed.
  if (find_named(zyt_service_down_name, &found) == 0) return zyt_service_down;
  int32_t status = find_named(zyt_service_start_name, &found);
  if (status != 0) {
    host_kernel_rc_report(status);
    return zyt_service_not_started;
  }
  // The registered object is the start routine's own address. From here status holds the routine's
  // result instead of the lookup's.
  status = reinterpret_cast<zyt_service_start_fn>(found)();
  if (status != 0) {
    host_kernel_rc_report(status);
    return zyt_service_not_started;
  }
  // A start that answers 0 does not hand over the descriptor, and found still holds the start
  // routine, so the service name has to be looked up again.
  status = find_named(zyt_service_name, &found);
  if (status != 0) {
    host_kernel_rc_report(status);
    return zyt_service_not_started;
  }
  *desc = static_cast<zyt_service_desc*>(found);
  return 0;
}

int32_t raise_level4(host_status_obj* status, int32_t code) {
  return zyt_status_raise(status, zyt_engine_raise_level, code);
}

constexpr int64_t overlong_text_units =
    static_cast<int64_t>(sizeof(zyt_trace_overlong_text) / sizeof(char16_t)) - 1;
static_assert(overlong_text_units + 1 < zyt_trace_buffer_units);

// Prints `format` with "%s" rewritten as "%hs". A rewritten format that does
// not fit the own buffer is built in memory from `allocator`, or, without an
// allocator (the fixed printer), replaced by the overlong text.
void trace_vprint(host_status_obj* status, host_allocator* allocator, bool fixed,
                  const char16_t* format, va_list args) {
  if (status == nullptr || status->print == nullptr || format == nullptr) return;
  int64_t units = 0;
  int64_t inserted = 0;
  char16_t previous = 0;
  for (; format[units] != 0; ++units) {
    // Each "%s" grows by one unit, so "a%s" has 3 units, 1 insertion and needs 5 with the
    // terminator.
    if (format[units] == u's' && previous == u'%') ++inserted;
    previous = format[units];
  }
  const int64_t needed = units + inserted + 1;

  char16_t own[zyt_trace_buffer_units];
  char16_t* buffer = own;
  const uint64_t bytes = static_cast<uint64_t>(needed) * sizeof(char16_t);
  // The own buffer takes rewritten formats of up to 248 units plus the terminator; from 249 units
  // on, needed reaches 250 and this branch is taken.
  if (needed >= zyt_trace_buffer_units) {
    if (fixed) {
      // The replacement text contains no insertions, so the arguments passed along with it are not
      // consumed.
      status->print(status, zyt_trace_level, zyt_trace_overlong_text, overlong_text_units, args);
      return;
    }
    if (allocator == nullptr || allocator->alloc == nullptr) return;
    buffer = static_cast<char16_t*>(allocator->alloc(allocator, bytes, host_alloc_zero_flag));
    if (buffer == nullptr) return;
  }

  char16_t* to = buffer;
  previous = 0;
  for (int64_t i = 0; i < units; ++i) {
    // This test must stay the same as the counting one above, and previous must follow the source
    // rather than the output; otherwise the loop could write more units than were reserved.
    if (format[i] == u's' && previous == u'%') *to++ = u'h';
    *to++ = format[i];
    previous = format[i];
  }
  *to = 0;
  status->print(status, zyt_trace_level, buffer, units + inserted, args);

  // The allocator gets back the same byte count it was asked for; the own buffer lives on the
  // stack and must not reach it.
  if (buffer != own) allocator->free(allocator, buffer, bytes, 0);
}

// Expects a non-null ctx, which its caller has checked. The status object is read through the cell
// on every call, so a replaced object is picked up at the next print.
host_status_obj* trace_status(const zyt_trace_ctx* ctx) {
  if (ctx->owner == nullptr || ctx->owner->status_cell == nullptr) return nullptr;
  return *ctx->owner->status_cell;
}

}  // namespace

extern "C" {

int32_t zyt_kavu_find(zyt_ctx* out, int32_t, const zyt_service_override* override) {
  // Clearing first is what leaves the environment all zeros on each failure return below.
  std::memset(out, 0, zyt_ctx_size);
  zyt_service_desc* desc = nullptr;
  // A descriptor in the override bypasses the registry altogether, including the down marker and
  // the start routine.
  if (override != nullptr && override->desc != nullptr) {
    desc = override->desc;
  } else {
    const int32_t status = find_service(&desc);
    if (status != 0) return status;
  }

  // The template overwrites the whole environment, so the individual fields can only be set after
  // it.
  std::memcpy(out, desc->env_template, zyt_ctx_size);
  out->class_method = nullptr;
  out->iface_method = nullptr;
  out->reserved20 = nullptr;
  out->pool = nullptr;
  out->service_value = desc->env_value;
  // The override's members count independently: one that names only a context still uses the
  // registered descriptor, and the interface is then not asked for a context.
  if (override != nullptr && override->default_context != nullptr)
    out->default_context = override->default_context;
  else
    out->default_context = desc->iface->ops->default_context(desc->iface->ops, desc->iface);
  // Without an override value, extra keeps what the template brought.
  if (override != nullptr && override->extra != nullptr) out->extra = override->extra;
  return 0;
}

int32_t zyt_ctx_init(void* env, int64_t size, zyt_engine** cell) {
  if (cell != nullptr && *cell != nullptr) {
    zyt_engine* engine = *cell;
    return engine->ops->env_init(engine, env, size, cell);
  }

  // With no system object, status and module both stay null; the raises below then do nothing and
  // the caller still gets zyt_engine_missing.
  host_sys_obj* sys = mcn_host_sys;
  host_status_obj* status = nullptr;
  zyt_vxen_module* module = nullptr;
  if (sys != nullptr) {
    status = static_cast<host_status_obj*>(sys->words[host_sys_status_object]);
    auto load = reinterpret_cast<host_extension_load_fn>(sys->words[host_sys_module_load_wide]);
    if (load != nullptr)
      module = reinterpret_cast<zyt_vxen_module*>(
          load(sys, zyt_vxen_name, zyt_vxen_name_length, status));
  }
  if (module == nullptr) {
    // Two raises in a fixed order: first the specific cause with the module name as its insertion,
    // then the general code, which is also the result.
    zyt_status_raise(status, zyt_engine_raise_level, zyt_engine_module_missing, zyt_vxen_name);
    raise_level4(status, zyt_engine_missing);
    return zyt_engine_missing;
  }

  zyt_engine* engine = module->engine(module, nullptr, nullptr, status);
  // Released before the engine is tested, so both outcomes give the module back. The engine is
  // used after this point and must not depend on this hold.
  module->release(module);
  if (engine == nullptr) {
    raise_level4(status, zyt_engine_missing);
    return zyt_engine_missing;
  }
  // On this path cell is either null or points at a null engine, and is passed on as it came.
  return engine->ops->env_init(engine, env, size, cell);
}

void zyt_trace_printf(const zyt_trace_ctx* ctx, const char16_t* format, ...) {
  if (ctx == nullptr) return;
  va_list args;
  va_start(args, format);
  trace_vprint(trace_status(ctx), ctx->allocator, false, format, args);
  va_end(args);
}

// With fixed set, an overlong format returns before the allocator is looked at, which is why null
// can be passed for it.
void zyt_trace_printf_fixed(host_status_obj* status, const char16_t* format, ...) {
  va_list args;
  va_start(args, format);
  trace_vprint(status, nullptr, true, format, args);
  va_end(args);
}

void zyt_ctx_report(zyt_ctx* env, int32_t code, ...) {
  if (env == nullptr || env->comp_ops == nullptr || env->comp_ops->report == nullptr) return;
  // A missing report record does not suppress the report; the operation is still called, with a
  // null value.
  void* value = env->report_record != nullptr ? env->report_record[0] : nullptr;
  va_list args;
  va_start(args, code);
  env->comp_ops->report(env, code, value, args);
  va_end(args);
}

void zyt_ctx_report_engine(zyt_ctx* env, int32_t code, ...) {
  if (env == nullptr || env->comp_ops == nullptr || env->comp_ops->report == nullptr) return;
  void* value = env->engine != nullptr ? env->engine->thread_object : nullptr;
  va_list args;
  va_start(args, code);
  env->comp_ops->report(env, code, value, args);
  va_end(args);
}

}  // extern "C"
