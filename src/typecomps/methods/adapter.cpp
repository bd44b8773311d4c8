// The method adapters' common run: the handle's lock around the operation
// and the copy of its answer.
#include "src/typecomps/methods/adapter.h"

#include "src/runtime/comp_control.h"
#include "src/typecomps/common/comp_logic.h"

extern "C" {

int32_t methods_run_operation(zyt_comp* impl, zyt_ctx* env, methods_thunk thunk,
                              const void* arguments, char** retval) {
  const auto* data = static_cast<const comp_logic_data*>(impl->private_data);
  auto* context = data != nullptr ? static_cast<methods_context*>(data->context) : nullptr;
  if (context == nullptr) return 1;
  *retval = nullptr;
  comp_control* control = comp_control_get(context->handle);
  if (control == nullptr) return 1;
  comp_control_hold(control);
  int32_t length = 0;
  const char* answer = thunk(arguments, context, &length);
  // No document is no answer: the client gets no string.
  const int32_t result =
      answer != nullptr ? qel::component::copy_to_output_string(env, answer, length, retval) : 1;
  // The answer is not read after this.
  call_ctx_done(control, nullptr);
  return result;
}

}  // extern "C"
