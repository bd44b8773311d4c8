// The COM objects the engine makes for instances that COM clients hold, and
// the engine object's operations on them:
// - make(ref): the instance's dual-interface object, made from its class
//   object's COM description (class object word 6, zyt_com_info): word 0 the
//   class's COM table, word 1 the wrapper (count 1, the caller's), whose
//   binding record holds the instance's reference (word 8, a reference of
//   the object's own on the instance) and the engine object (word 9); the
//   error-info object of the same instance (word 0 the class's error-info
//   table) shares the wrapper, so both count as one COM identity;
// - operation 28 (release_wrapper): gives back the objects of a wrapper whose
//   count reached 0, with the type information the dual object kept (its
//   word 4), and drops their instance reference, ending the instance when
//   only its implementation record holds it besides; a wrapper not
//   live, or still counted, answers engine_bad_request;
// - operation 31 (query_interface): IUnknown, IDispatch and the class's
//   interface id give the dual-interface object, IID_ISupportErrorInfo the
//   error-info object, each with a reference added; any other id answers
//   status 0 with found 0; found is written whenever the status is 0;
// - operation 56 (hresult_of_status): 0 is S_OK, the host's "no such
//   interface" E_NOINTERFACE, "no memory" E_OUTOFMEMORY, any other failure
//   status itself, anything else E_FAIL.
//
// The fault points "engine.com.make", "engine.com.query" and
// "engine.com.release" of the host's fault plan make those fail with the
// planned status (release then keeps the objects). Counters show what is
// live and what the operations did.
#pragma once

#include <cstdint>
#include <mutex>
#include <unordered_map>
#include <memory>
#include <vector>

#include "abi/zyt_component.h"
#include "abi/zyt_engine.h"
#include "platform/host/call_recorder.h"

namespace qel::platform {

class Host;
class ComponentClasses;

// One call of operation 31.
struct ComQuery {
  zyt_guid iid{};
  int32_t status = 0;
  int32_t found = 0;
};

class ComObjects {
 public:
  ComObjects(Host& host, ComponentClasses& classes, zyt_engine* engine);
  ~ComObjects();  // gives back the objects still out and their references
  ComObjects(const ComObjects&) = delete;
  ComObjects& operator=(const ComObjects&) = delete;

  // The dual-interface object of the instance, with one reference (the
  // caller's); null when its class has no COM description or the fault
  // point "engine.com.make" fires.
  zyt_com_object* make(zyt_comp_ref* ref);

  // What the operations do.
  int32_t release_wrapper(zyt_ctx* env, zyt_com_wrapper* wrapper);
  int32_t query_interface(zyt_ctx* env, zyt_com_binding* binding, const zyt_guid* iid,
                          void** out, int32_t* found);
  static int32_t hresult_of_status(int64_t status);

  // Counters.
  uint64_t live() const;          // COM identities made and not yet released
  uint64_t releases() const;      // calls of operation 28
  uint64_t stray_releases() const;  // operation 28 on a wrapper not live
  uint64_t queries_answered() const;  // calls of operation 31 that answered status 0
  std::vector<ComQuery> queries() const { return queries_.calls(); }
  void record_calls(bool on) { queries_.record(on); }

 private:
  struct Identity;
  static void release_type_info(Identity& identity);
  Host& host_;
  ComponentClasses& classes_;
  zyt_engine* engine_;
  mutable std::mutex mutex_;
  std::unordered_map<zyt_com_wrapper*, std::unique_ptr<Identity>> live_;
  std::unordered_map<zyt_com_binding*, Identity*> by_binding_;
  uint64_t releases_ = 0;
  uint64_t queries_answered_ = 0;
  uint64_t stray_releases_ = 0;
  CallRecorder<ComQuery> queries_;
};

}  // namespace qel::platform
