// The engine's COM objects: one identity (a wrapper shared by the
// dual-interface object and the error-info object) per make, its queries and
// its release.
#include "platform/engine/com_objects.h"

#include <atomic>
#include <cstring>
#include <utility>

#include "abi/host_statuses.h"
#include "abi/zyt_automation.h"
#include "platform/engine/component_classes.h"
#include "platform/host/host.h"

namespace qel::platform {
namespace {

bool same_guid(const zyt_guid& a, const zyt_guid& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The host's "no memory" status, as the component modules answer it.
constexpr int32_t host_no_memory = xmlext_no_entry;

}  // namespace

// One COM identity: the wrapper both objects lead to, its binding, the
// dual-interface object and the error-info object.
struct ComObjects::Identity {
  zyt_com_wrapper wrapper{};
  zyt_com_binding binding{};
  zyt_com_object dual{};
  zyt_com_object errinfo{};
  const zyt_com_info* info = nullptr;
};

ComObjects::ComObjects(Host& host, ComponentClasses& classes, zyt_engine* engine)
    : host_(host), classes_(classes), engine_(engine) {}

ComObjects::~ComObjects() {
  // The instances are not ended here (their modules may be going): only the
  // objects' references go, the last one through the classes.
  for (auto& [wrapper, identity] : live_) {
    zyt_comp_ref* ref = identity->binding.comp_ref;
    if (std::atomic_ref<int32_t>(ref->count).fetch_sub(1) - 1 == 0) classes_.release_ref(ref);
  }
}

zyt_com_object* ComObjects::make(zyt_comp_ref* ref) {
  if (ref == nullptr || ref->class_object == nullptr) return nullptr;
  const auto* info = static_cast<const zyt_com_info*>(ref->class_object->com_info);
  if (info == nullptr || info->com_table == nullptr || info->iid == nullptr) return nullptr;
  if (host_.faults().take("engine.com.make") != 0) return nullptr;
  auto identity = std::make_unique<Identity>();
  Identity& id = *identity;
  id.info = info;
  id.wrapper.count = 1;
  id.wrapper.binding = &id.binding;
  id.binding.comp_ref = ref;
  id.binding.engine = engine_;
  id.dual.ops = info->com_table;
  id.dual.wrapper = &id.wrapper;
  id.errinfo.ops = reinterpret_cast<const void* const*>(info->errinfo_table);
  id.errinfo.wrapper = &id.wrapper;
  std::atomic_ref<int32_t>(ref->count).fetch_add(1);
  std::lock_guard lock(mutex_);
  by_binding_.emplace(&id.binding, &id);
  live_.emplace(&id.wrapper, std::move(identity));
  return &id.dual;
}

int32_t ComObjects::release_wrapper(zyt_ctx* env, zyt_com_wrapper* wrapper) {
  std::unique_ptr<Identity> identity;
  {
    std::lock_guard lock(mutex_);
    ++releases_;
    const auto it = live_.find(wrapper);
    if (wrapper == nullptr || it == live_.end()) {
      ++stray_releases_;
      return engine_bad_request;
    }
    // Still held: nothing to give back.
    if (std::atomic_ref<int32_t>(wrapper->count).load() != 0) return engine_bad_request;
    if (const int32_t fault = host_.faults().take("engine.com.release")) return fault;
    identity = std::move(it->second);
    by_binding_.erase(&identity->binding);
    live_.erase(it);
  }
  release_type_info(*identity);
  return classes_.drop_instance_ref(env, identity->binding.comp_ref);
}

// The type information the dual object kept (its word 4) goes with it.
void ComObjects::release_type_info(Identity& identity) {
  auto* info = static_cast<zyt_itypeinfo*>(std::exchange(identity.dual.type_info, nullptr));
  if (info != nullptr) info->ops->unknown.release(info);
}

int32_t ComObjects::query_interface(zyt_ctx*, zyt_com_binding* binding, const zyt_guid* iid,
                                    void** out, int32_t* found) {
  ComQuery call;
  if (iid != nullptr) call.iid = *iid;
  const auto answer = [&](int32_t status, int32_t was_found) {
    call.status = status;
    call.found = was_found;
    queries_.add(call);
    return status;
  };
  if (binding == nullptr || iid == nullptr || out == nullptr || found == nullptr) {
    if (found != nullptr) *found = 0;
    return answer(engine_bad_request, 0);
  }
  std::lock_guard lock(mutex_);
  const auto it = by_binding_.find(binding);
  if (it == by_binding_.end()) {
    *found = 0;
    return answer(engine_bad_request, 0);
  }
  if (const int32_t fault = host_.faults().take("engine.com.query")) return answer(fault, 0);
  Identity& id = *it->second;
  void* object = nullptr;
  if (same_guid(*iid, zyt_iid_iunknown) || same_guid(*iid, zyt_iid_idispatch) ||
      same_guid(*iid, *id.info->iid))
    object = &id.dual;
  else if (id.info->errinfo_iid != nullptr && id.info->errinfo_table != nullptr &&
           same_guid(*iid, *id.info->errinfo_iid))
    object = &id.errinfo;
  ++queries_answered_;
  if (object == nullptr) {
    *found = 0;
    return answer(0, 0);
  }
  std::atomic_ref<int32_t>(id.wrapper.count).fetch_add(1);
  *out = object;
  *found = 1;
  return answer(0, 1);
}

int32_t ComObjects::hresult_of_status(int64_t status) {
  if (status == 0) return zyt_s_ok;
  // Failure statuses come sign-extended or as their unsigned 32-bit value.
  const bool failure = (status >= INT32_MIN && status < 0) ||
                       (status >= int64_t{0x80000000} && status <= int64_t{0xFFFFFFFF});
  if (!failure) return zyt_e_fail;
  const auto code = static_cast<int32_t>(static_cast<uint32_t>(status));
  if (code == engine_no_interface) return zyt_e_nointerface;
  if (code == host_no_memory) return zyt_e_outofmemory;
  return code;
}

uint64_t ComObjects::live() const {
  std::lock_guard lock(mutex_);
  return live_.size();
}

uint64_t ComObjects::releases() const {
  std::lock_guard lock(mutex_);
  return releases_;
}

uint64_t ComObjects::stray_releases() const {
  std::lock_guard lock(mutex_);
  return stray_releases_;
}

uint64_t ComObjects::queries_answered() const {
  std::lock_guard lock(mutex_);
  return queries_answered_;
}

}  // namespace qel::platform
