// A stand-in for the server components a Risk instance hands out, made from
// the same component template with the class id and interface id of one of
// them (entry I of the sub-component table): public methods that are not
// built, except slot 0 ("Touch"), which runs a request on the handle it was
// given; and Init in the last slot. Init records the handle it received,
// answers what the test sets, else takes the handle's control and keeps the
// handle until the instance ends.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "src/component/component.h"
#include "src/riskcomp/subcomponents.h"
#include "src/riskreq/rskapi_handle.h"
#include "src/riskreq/rskapi_handlers.h"
#include "src/runtime/comp_control.h"

namespace qel::test {

// What a test sets and reads of one dummy class.
struct DummyKnobs {
  std::atomic<int32_t> init_answer{0};             // 0: Init does its work; else Init answers it
  std::atomic<RSKAPIZYT_HANDLE*> handle{nullptr};  // the handle the last Init received
  std::atomic<int> inits{0};
  std::atomic<int> instances{0};  // made and not yet ended
};

inline constexpr std::array<std::string_view, 8> dummy_method_names = {
    "Touch", "Method1", "Method2", "Method3", "Method4", "Method5", "Method6", "Method7"};
inline constexpr std::array<std::string_view, 5> dummy_typelib_names = {
    "QELDMY1", "QELDMY2", "QELDMY3", "QELDMY4", "QELDMY5"};

// Public methods in slots 0 to N - 2, each with a text result; Init last.
template <std::size_t N>
constexpr std::array<component::MethodRow, N> dummy_methods() {
  using namespace component;
  std::array<MethodRow, N> rows{};
  for (std::size_t k = 0; k + 1 < N; ++k)
    rows[k] = MethodRow{
        static_cast<int>(k), dummy_method_names[k], ResultKind::text, ImplKind::handler, {}};
  rows[N - 1] = MethodRow{static_cast<int>(N - 1),
                          "Init",
                          ResultKind::none,
                          ImplKind::handler,
                          {Param{"handle", ParamKind::handle, false}}};
  return rows;
}

template <std::size_t I>
struct DummySub {
  static constexpr const riskcomp::SubComponent& sub = riskcomp::subcomponents[I];
  static constexpr std::string_view name = sub.name;
  static constexpr const char* source = "tests/support/dummy_subcomponent";
  static constexpr int first_line = 100;
  static constexpr std::string_view typelib_name = dummy_typelib_names[I];
  static constexpr zyt_guid class_id = sub.class_id;
  static constexpr zyt_guid iid = sub.iid;
  static constexpr zyt_guid typelib_id = sub.iid;
  static constexpr int32_t major_version = 1;
  static constexpr int32_t minor_version = 0;
  static constexpr const char* major_uuid = "dummy-major";
  static constexpr const char* minor_uuid = "dummy-minor";
  static constexpr std::array methods = dummy_methods<sub.init_slot + 1>();
  static constexpr std::size_t N = methods.size();

  static inline DummyKnobs knobs;

  // The private record: the handle Init kept.
  struct Private {
    RSKAPIZYT_HANDLE* handle;
  };

  static Private* private_of(zyt_comp* impl) { return static_cast<Private*>(impl->private_data); }

  static int32_t touch(zyt_comp* impl, zyt_ctx*, char** retval) {
    RSKAPIZYT_HANDLE* handle = private_of(impl)->handle;
    if (handle == nullptr) return 1;
    int32_t length = 0;
    const char* reply = rskapi_set_flag_changed(handle, &length);
    if (reply == nullptr) return 1;
    call_ctx_done(handle->control, nullptr);
    *retval = nullptr;
    return 0;
  }

  static int32_t init(zyt_comp* impl, zyt_ctx*, RSKAPIZYT_HANDLE* handle) {
    knobs.handle = handle;
    ++knobs.inits;
    if (const int32_t answer = knobs.init_answer.load(); answer != 0) return answer;
    if (comp_control_get(handle) == nullptr) return 1;
    rskapi_handle_keep(handle);
    private_of(impl)->handle = handle;
    return 0;
  }

  // The slots between the first and Init take nothing and answer nothing.
  static int32_t refuse(zyt_comp*, zyt_ctx*, char** retval) {
    *retval = nullptr;
    return 1;
  }

  static void fill_implementations(void* (&table)[N]) {
    for (void*& slot : table) slot = reinterpret_cast<void*>(&refuse);
    table[0] = reinterpret_cast<void*>(&touch);
    table[N - 1] = reinterpret_cast<void*>(&init);
  }

  static int32_t instance_init(zyt_comp* impl, zyt_ctx*) {
    host_allocator* alloc = impl->pool_allocator;
    auto* priv =
        static_cast<Private*>(alloc->alloc(alloc, sizeof(Private), component::alloc_private));
    if (priv == nullptr) return component::status_no_memory;
    priv->handle = nullptr;
    impl->private_data = priv;
    ++knobs.instances;
    return 0;
  }

  static int32_t instance_term(zyt_comp* impl, zyt_ctx*) {
    Private* priv = private_of(impl);
    rskapi_handle_destroy(priv->handle);
    host_allocator* alloc = impl->pool_allocator;
    alloc->free(alloc, priv, sizeof(Private), 0);
    impl->private_data = nullptr;
    --knobs.instances;
    return 0;
  }
};

}  // namespace qel::test
