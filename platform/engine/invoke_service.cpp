// The engine's invoke service.
#include "platform/engine/invoke_service.h"

#include <string>

#include "abi/zyt_automation.h"
#include "platform/engine/automation.h"
#include "platform/engine/component_engine.h"
#include "platform/host/host.h"
#include "platform/host/host_status.h"

namespace qel::platform {
namespace {

std::u16string text_or_empty(const char16_t* text) { return text != nullptr ? text : u""; }

// The engine's text of the environment's status record, if it has one.
std::u16string status_text(zyt_ctx& env) {
  if (env.status == nullptr || env.engine == nullptr) return {};
  auto* thread = static_cast<zyt_engine_thread*>(env.engine->thread_object);
  if (thread == nullptr || thread->status_text == nullptr) return {};
  int64_t length = 0;
  const char16_t* text = thread->status_text(&env, thread, nullptr, env.status, &length);
  if (text == nullptr) return {};
  std::u16string copy(text, static_cast<std::size_t>(length > 0 ? length : 0));
  if (env.memory != nullptr) env.memory->free(env.memory, text);
  return copy;
}

// The calling thread's error information for a method that answered a
// failure: the class as its source, "Class::Method answered status s." and
// the status text as its description.
void set_error_info(Host& host, const zyt_typelib_class& cls, const zyt_typelib_method& method,
                    int32_t status, const std::u16string& detail) {
  const std::u16string source = text_or_empty(cls.name);
  std::u16string description = source + u"::" + text_or_empty(method.name) +
                               u" answered status " + utf8_to_utf16(std::to_string(status)) +
                               u".";
  if (!detail.empty()) description += u" " + detail;
  zyt_ierrorinfo* info = nullptr;
  if (Automation::create_error_info(source.c_str(), description.c_str(), &info) != zyt_s_ok ||
      info == nullptr)
    return;
  host.part<Automation>().set_error_info(0, info);
  info->ops->unknown.release(info);  // the thread's slot holds its own
}

// A COM client is given COM objects: an interface object of the engine's
// that a method handed out through its interface cell is exchanged for the
// COM object of its instance (E_NOINTERFACE when that class has none, the
// interface object given back all the same). Anything else is left as the
// method gave it.
int32_t give_com_object(ComponentEngine& engine, const zyt_call_frame& frame, zyt_ctx& env) {
  if (frame.args == nullptr || frame.arg_count <= 0) return zyt_s_ok;
  const zyt_arg_desc& out = frame.args[frame.arg_count - 1];
  if (out.type != zyt_arg_iface_out || out.value == 0) return zyt_s_ok;
  void** cell = reinterpret_cast<void**>(static_cast<uintptr_t>(out.value));
  if (*cell == nullptr || !engine.classes().is_live_iface(*cell)) return zyt_s_ok;
  auto* iface = static_cast<zyt_iface_object*>(*cell);
  zyt_com_object* com = engine.com_objects().make(iface->comp_ref);
  using Release = int32_t (*)(zyt_iface_object*, zyt_ctx*, int32_t*);
  reinterpret_cast<Release>(const_cast<void*>(iface->ops[1]))(iface, &env, nullptr);
  *cell = com;
  return com != nullptr ? zyt_s_ok : zyt_e_nointerface;
}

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
  const zyt_typelib_method* method = nullptr;
  for (uint32_t slot = 0; slot < cls->method_count; ++slot) {
    if (cls->methods[slot].public_number != frame->method_number) continue;
    invoker = reinterpret_cast<zyt_invoker_fn>(const_cast<void*>(co->invoker_table[slot + 2]));
    method = &cls->methods[slot];
    break;
  }
  if (invoker == nullptr) return zyt_disp_e_membernotfound;

  zyt_ctx env{};
  if (engine.init_environment(&env) != 0) return zyt_e_fail;
  invoker(frame, &env);
  // The status text goes with the environment: read it before its end.
  if (frame->result != 0)
    set_error_info(*Host::from_sys(sys), *cls, *method, frame->result, status_text(env));
  int32_t result = hresult_of_status(frame->result);
  if (result == zyt_s_ok && frame->caller_kind == zyt_caller_com)
    result = give_com_object(engine, *frame, env);
  env.env_ops->end(&env);
  return result;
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
