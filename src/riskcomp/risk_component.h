// The server component Risk: its class data, class life cycle and instances
// (the component template over RiskComponent), and the private record of an
// instance, which owns the instance's request-handler handle.
#pragma once

#include <cstdint>

#include "abi/zyt_component.h"
#include "src/riskreq/rskapi_handle.h"

extern "C" {

// The private record of a Risk instance: the parent set by SetParent and the
// request-handler handle every method reads.
struct rsk_private {
  zyt_comp_ref* parent;
  RSKAPIZYT_HANDLE* handle;
};
static_assert(sizeof(rsk_private) == 16);

// The module's entry: (ignored, {monitor, class-data cell}).
int32_t RiskU_MAIN(void* ignored, void* args, void*, void*);
int32_t RiskInitClassObject(void* class_data, uint64_t host_value, zyt_class_object** cell);
int32_t RiskTermClassObject(zyt_class_object* class_object);
int32_t RiskTermClassData(void* class_data);
int32_t RiskClassNew(zyt_class_object* class_object, zyt_ctx* env, zyt_comp_ref** cell);
int32_t CompDtor(zyt_comp* impl, zyt_ctx* env);

// Slot 0: keeps the parent component (one reference on it while kept) and
// marks the instance with flag 4.
int32_t rsk_set_parent(zyt_comp* impl, zyt_ctx* env, zyt_comp_ref* parent);

// Instance hooks: the private record and its handle.
int32_t rsk_instance_init(zyt_comp* impl, zyt_ctx* env);
int32_t rsk_instance_term(zyt_comp* impl, zyt_ctx* env);

}  // extern "C"
