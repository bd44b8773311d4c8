// A class of another engine, for tests of the interfaces methods return: its
// class object has zyt_class_engine_bound set, and its stub 1 hands out the
// engine record of its one object, with a reference taken, of a chosen engine
// kind, or no record at all. Interface objects of the object count their
// releases; the record's inner reference is a word of the class.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>

#include "abi/zyt_component.h"
#include "abi/zyt_engine.h"

namespace qel::platform {

class EngineBoundClass {
 public:
  EngineBoundClass();
  EngineBoundClass(const EngineBoundClass&) = delete;
  EngineBoundClass& operator=(const EngineBoundClass&) = delete;

  // The engine kind of the record stub 1 hands out; nullopt: none.
  void set_kind(std::optional<uint16_t> kind) { kind_ = kind; }

  zyt_class_object* class_object() { return &class_object_; }
  // An interface object of the class's object, count 1 (one at a time).
  zyt_iface_object* iface();
  zyt_engine_ref* record() { return &record_; }
  void* inner() { return &inner_; }
  int64_t record_count() const { return std::atomic_ref<const int64_t>(record_.count).load(); }
  int32_t iface_count() const { return std::atomic_ref<const int32_t>(iface_.count).load(); }
  uint64_t releases() const { return releases_.load(); }
  uint64_t record_calls() const { return record_calls_.load(); }

 private:
  static int32_t record_stub(zyt_comp_ref* ref, zyt_ctx* env, zyt_engine_ref** cell);
  static int32_t iface_addref(zyt_iface_object* iface, zyt_ctx* env, int32_t* cell);
  static int32_t iface_release(zyt_iface_object* iface, zyt_ctx* env, int32_t* cell);
  static EngineBoundClass* owner_of(const zyt_comp_ref* ref);

  std::optional<uint16_t> kind_;
  void* stubs_[2] = {};
  void* iface_ops_[2] = {};
  zyt_class_object class_object_{};
  zyt_comp_ref ref_{};
  zyt_iface_object iface_{};
  zyt_engine_ref record_{};
  uint64_t inner_ = 0;
  std::atomic<uint64_t> releases_{0};
  std::atomic<uint64_t> record_calls_{0};
};

}  // namespace qel::platform
