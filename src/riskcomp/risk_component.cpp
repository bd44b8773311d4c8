// The server component Risk over the component template.
#include "src/riskcomp/risk_component.h"

#include "src/component/component.h"
#include "src/riskstubs/risk_methods.h"

namespace {
using RiskClass = qel::component::Component<qel::riskstubs::RiskComponent>;
using Data = RiskClass::Data;
}  // namespace

namespace qel::riskstubs {

// Both hooks only forward to the extern "C" functions below, which keep the making and the freeing
// of the private record together.
int32_t RiskComponent::instance_init(zyt_comp* impl, zyt_ctx* env) {
  return rsk_instance_init(impl, env);
}

int32_t RiskComponent::instance_term(zyt_comp* impl, zyt_ctx* env) {
  return rsk_instance_term(impl, env);
}

}  // namespace qel::riskstubs

extern "C" {

int32_t RiskU_MAIN(void*, void* args, void*, void*) { return RiskClass::main(args); }

int32_t RiskInitClassObject(void* class_data, uint64_t host_value, zyt_class_object** cell) {
  // The cast from void* is unchecked: class_data must really point to the Data of this template
  // instance.
  return RiskClass::init_class_object(static_cast<Data*>(class_data), host_value, cell);
}

int32_t RiskTermClassObject(zyt_class_object* class_object) {
  return RiskClass::term_class_object(class_object);
}

int32_t RiskTermClassData(void* class_data) {
  return RiskClass::term_class_data(static_cast<Data*>(class_data));
}

int32_t RiskClassNew(zyt_class_object* class_object, zyt_ctx* env, zyt_comp_ref** cell) {
  return RiskClass::class_new(class_object, env, cell);
}

int32_t CompDtor(zyt_comp* impl, zyt_ctx* env) { return RiskClass::comp_dtor(impl, env); }

// Returns 0 with the record attached to the instance, the status from failed_status when the
// record cannot be allocated, or 1 when the handle cannot be made.
int32_t rsk_instance_init(zyt_comp* impl, zyt_ctx* env) {
  host_allocator* alloc = impl->pool_allocator;
  auto* priv = static_cast<rsk_private*>(
      alloc->alloc(alloc, sizeof(rsk_private), qel::component::alloc_private));
  if (priv == nullptr) return RiskClass::failed_status(env, qel::component::status_no_memory);
  // Both fields are set to null and the record is attached before the handle is made, because
  // rsk_instance_term finds the record through private_data and reads both fields when it undoes a
  // failed start.
  priv->parent = nullptr;
  priv->handle = nullptr;
  impl->private_data = priv;
  priv->handle = rskapi_handle_create();
  if (priv->handle == nullptr) {
    rsk_instance_term(impl, env);
    return 1;
  }
  return 0;
}

int32_t rsk_instance_term(zyt_comp* impl, zyt_ctx* env) {
  auto* priv = static_cast<rsk_private*>(impl->private_data);
  // No record means nothing to undo, so a second call after a completed one returns 0 here.
  if (priv == nullptr) return 0;
  rskapi_handle_destroy(priv->handle);
  // The parent's reference that SetParent took goes with the instance.
  if (priv->parent != nullptr) qel::component::ref_release(env, priv->parent);
  host_allocator* alloc = impl->pool_allocator;
  alloc->free(alloc, priv, sizeof(rsk_private), 0);
  // Without this, a repeated call would free the record twice, and the methods that look up the
  // handle through private_data would read freed memory.
  impl->private_data = nullptr;
  return 0;
}

}  // extern "C"
