// A class of another engine, for tests of returned interfaces.
#include "platform/engine/engine_bound_class.h"

#include <cstring>

namespace qel::platform {

// Ties one class object, one component reference and one engine record together, so that a
// callback handed only a reference gets back to this instance through class_data. The record stub
// and the interface release find their counters that way. Counts change through atomic_ref because
// they are plain ABI words.
EngineBoundClass::EngineBoundClass() {
  stubs_[1] = reinterpret_cast<void*>(&record_stub);
  iface_ops_[0] = reinterpret_cast<void*>(&iface_addref);
  iface_ops_[1] = reinterpret_cast<void*>(&iface_release);
  std::memcpy(class_object_.tag, "CLAS", 4);
  class_object_.flags = zyt_class_engine_bound;
  class_object_.stub_table = stubs_;
  class_object_.class_data = this;
  ref_.class_object = &class_object_;
  ref_.count = 1;
  record_.inner = &inner_;
}

EngineBoundClass* EngineBoundClass::owner_of(const zyt_comp_ref* ref) {
  return static_cast<EngineBoundClass*>(ref->class_object->class_data);
}

zyt_iface_object* EngineBoundClass::iface() {
  iface_.ops = iface_ops_;
  iface_.comp_ref = &ref_;
  // Each call starts the same object again at count 1, whatever count an earlier use left.
  iface_.count = 1;
  return &iface_;
}

int32_t EngineBoundClass::record_stub(zyt_comp_ref* ref, zyt_ctx*, zyt_engine_ref** cell) {
  EngineBoundClass* self = owner_of(ref);
  self->record_calls_.fetch_add(1);
  // With no kind chosen the answer is still 0 and the cell keeps its old content, so only a cell
  // cleared beforehand tells the caller that there is no record.
  if (!self->kind_) return 0;
  self->record_.kind = *self->kind_;
  std::atomic_ref<int64_t>(self->record_.count).fetch_add(1);
  *cell = &self->record_;
  return 0;
}

int32_t EngineBoundClass::iface_addref(zyt_iface_object* iface, zyt_ctx*, int32_t* cell) {
  const int32_t count = std::atomic_ref<int32_t>(iface->count).fetch_add(1) + 1;
  if (cell != nullptr) *cell = count;
  return 0;
}

int32_t EngineBoundClass::iface_release(zyt_iface_object* iface, zyt_ctx*, int32_t* cell) {
  owner_of(iface->comp_ref)->releases_.fetch_add(1);
  const int32_t count = std::atomic_ref<int32_t>(iface->count).fetch_sub(1) - 1;
  if (cell != nullptr) *cell = count;
  return 0;
}

}  // namespace qel::platform
