// The instance layer of the type components (and the logic data Methods
// shares with them).
#include "src/typecomps/common/comp_logic.h"

#include <cmath>
#include <cstring>

#include "src/component/component.h"
#include "src/riskreq/rskapi_options.h"
#include "src/runtime/comp_control.h"
#include "src/runtime/host_services.h"
#include "src/runtime/status_reply.h"
#include "src/typecomps/common/adapter.h"
#include "src/typecomps/methods/context.h"

namespace {

comp_logic_data* logic_of(const zyt_comp* impl) {
  return static_cast<comp_logic_data*>(impl->private_data);
}

// One number of a Names request, or the default when it is missing, not a
// number item or the missing value.
int32_t range_bound(const plist* request, const char* name, int32_t fallback) {
  if (request == nullptr) return fallback;
  const plist_item* item = plist_find(const_cast<plist*>(request), name);
  if (item == nullptr || item->type != plist_type_num || std::isnan(item->value.num))
    return fallback;
  return qel::riskreq::switch_value(item->value.num);
}

}  // namespace

extern "C" {

int32_t comp_logic_data_alloc(zyt_comp* impl, zyt_ctx* env) {
  host_allocator* alloc = impl->pool_allocator;
  auto* data = static_cast<comp_logic_data*>(
      alloc->alloc(alloc, sizeof(comp_logic_data), qel::component::alloc_private));
  if (data == nullptr) return qel::component::raise_status(env, qel::component::status_no_memory);
  std::memset(data, 0, sizeof *data);
  impl->private_data = data;
  return 0;
}

int32_t comp_logic_data_free(zyt_comp* impl) {
  comp_logic_data* data = logic_of(impl);
  if (data == nullptr) return 0;
  // The instance's hold on the handle: the last one ends it.
  rskapi_handle_destroy(data->handle);
  host_allocator* alloc = impl->pool_allocator;
  alloc->free(alloc, data, sizeof(comp_logic_data), 0);
  impl->private_data = nullptr;
  return 0;
}

int32_t methods_logic_data_free(zyt_comp* impl) {
  // The context (its reader, then its pool), then the handle's hold.
  if (comp_logic_data* data = logic_of(impl)) {
    methods_free_context(static_cast<methods_context*>(data->context));
    data->context = nullptr;
  }
  return comp_logic_data_free(impl);
}

int32_t comp_logic_init(zyt_comp* impl, zyt_ctx*, RSKAPIZYT_HANDLE* handle) {
  comp_logic_data* data = logic_of(impl);
  if (data == nullptr || handle == nullptr) return 1;
  comp_control* control = comp_control_get(handle);
  if (control == nullptr) return 1;
  rskapi_handle_keep(handle);
  // A second Init gives the first handle's hold back.
  RSKAPIZYT_HANDLE* before = data->handle;
  data->handle = handle;
  data->control = control;
  rskapi_handle_destroy(before);
  return 0;
}

const char* comp_defaults(call_ctx*, int32_t* length) {
  static constexpr char text[] = "DefaultS";
  *length = sizeof text - 1;
  return text;
}

int32_t comp_wev_scoring_model_names(zyt_comp*, zyt_ctx*, const char*, char** retval) {
  *retval = nullptr;
  return 0;
}

void comp_names_range(const plist* request, int32_t* start, int32_t* end) {
  *start = range_bound(request, "START", 0);
  *end = range_bound(request, "END", -1);
}

int32_t comp_name_descriptor(const char* text, int32_t extra, counted_str* out) {
  *out = counted_str{};
  if (text == nullptr) return 0;
  const std::size_t length = std::strlen(text);
  if (length + static_cast<std::size_t>(extra) > 0xffff) return 1;
  out->length = static_cast<uint16_t>(length);
  out->size = static_cast<uint16_t>(length + static_cast<std::size_t>(extra));
  out->text = text;
  return 0;
}

const char* comp_reply(call_ctx* ctx, plist* result, appb_status* status, int32_t* length) {
  const char* reply =
      plist_reply_xml(result, reinterpret_cast<const status_rec*>(status), ctx, length);
  if (status != nullptr) appb_release_status(static_cast<appb_control*>(ctx->appb_control), status);
  return *length > 0 ? reply : nullptr;
}

}  // extern "C"

namespace qel::typecomps {

int32_t run_operation(zyt_comp* impl, zyt_ctx* env, OperationThunk thunk, const void* arguments,
                      char** retval) {
  *retval = nullptr;
  const comp_logic_data* data = logic_of(impl);
  comp_control* control = data != nullptr ? data->control : nullptr;
  if (control == nullptr) return 1;
  call_ctx ctx{};
  // A failed enter keeps nothing: no lock, no resource.
  if (call_ctx_enter(control, &ctx) != 0) return 1;
  int32_t length = 0;
  const char* reply = thunk(arguments, &ctx, &length);
  int32_t result = 1;
  if (reply != nullptr) result = component::copy_to_output_string(env, reply, length, retval);
  // The reply is not read after this: the call state goes, then the lock.
  call_ctx_done(control, &ctx);
  return result;
}

}  // namespace qel::typecomps
