// The engine's invoke service.
#include "platform/engine/invoke_service.h"

#include "platform/engine/component_engine.h"
#include "platform/host/host.h"

namespace qel::platform {
namespace {

int32_t run(host_sys_obj* sys, const zyt_com_call_block* block) {
  if (sys == nullptr || block == nullptr || block->frame == nullptr) return zyt_e_fail;
  zyt_call_frame* frame = block->frame;
  const zyt_comp_ref* ref = block->comp_ref;
  if (ref == nullptr || frame->comp_ref == nullptr || ref->class_object == nullptr)
    return zyt_e_fail;
  const zyt_class_object* co = ref->class_object;
  if (frame->iface_index != 0 || frame->method_number < 0) return zyt_disp_e_membernotfound;

  ComponentEngine& engine = Host::from_sys(sys)->part<ComponentEngine>();
  const zyt_typelib_class* cls = engine.classes().typelib_class(co->class_id);
  if (cls == nullptr || co->invoker_table == nullptr) return zyt_disp_e_membernotfound;
  zyt_invoker_fn invoker = nullptr;
  for (uint32_t slot = 0; slot < cls->method_count; ++slot) {
    if (cls->methods[slot].public_number != frame->method_number) continue;
    invoker = reinterpret_cast<zyt_invoker_fn>(const_cast<void*>(co->invoker_table[slot + 2]));
    break;
  }
  if (invoker == nullptr) return zyt_disp_e_membernotfound;

  zyt_ctx env{};
  if (engine.init_environment(&env) != 0) return zyt_e_fail;
  invoker(frame, &env);
  env.env_ops->end(&env);
  return hresult_of_status(frame->result);
}

}  // namespace

int32_t hresult_of_status(int32_t status) {
  if (status == 0) return zyt_s_ok;
  if (status > 0 && status <= zyt_hresult_status_max)
    return static_cast<int32_t>(zyt_hresult_status_base + static_cast<uint32_t>(status));
  return zyt_e_fail;
}

int32_t invoke_service(host_sys_obj* sys, uint64_t, zyt_com_call_block* block, int32_t* hresult,
                       void*, void*) {
  const int32_t result = run(sys, block);
  if (hresult != nullptr) *hresult = result;
  return result;
}

}  // namespace qel::platform
