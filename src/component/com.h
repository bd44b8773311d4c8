// The COM face of a server component, made from its method table like its
// stubs and invokers: the dual interface's table (IUnknown and IDispatch,
// then one method entry per public method), the error-info table and the
// class's COM description.
//
// A method entry (at its COM entry index) is called by a COM client on the
// instance's COM object with the method's own arguments. It describes them
// (a text {10, in, the pointer}, an integer {6, in, its four bytes, the high
// four zero}, the out cell last), builds the call frame and the call block
// from the object's binding and the class metadata, and hands the block to
// the engine's invoke service (host_sys word 32) with the engine's
// connection value. It answers the HRESULT the service stored, which starts
// as E_FAIL so that a service that stores nothing is no success. An object
// without its binding, or no service, answers E_FAIL and calls nothing.
// Nothing is allocated.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#include "abi/host_object.h"
#include "abi/zyt_automation.h"
#include "abi/zyt_component.h"
#include "abi/zyt_engine.h"
#include "src/component/invoker.h"
#include "src/component/method_table.h"
#include "src/component/stub.h"
#include "src/runtime/module_entry.h"

namespace qel::component {

// The entries of a COM table before the method entries: IUnknown (0-2) and
// IDispatch (3-6).
inline constexpr int com_leading_entries = 7;
inline constexpr int com_get_type_info = 4;

extern "C" {
// IUnknown of a COM object (the dual-interface object and the error-info
// object alike, through the wrapper in their word 1). The interface query
// and the final release are the engine's, in a guarded call; a query hands
// out null on every failure, and a final release that failed is told on
// the host's status object (COM's answer stays 0).
int32_t zyt_com_query_interface(zyt_com_object* self, const zyt_guid* iid, void** out);
zyt_ulong zyt_com_addref(zyt_com_object* self);
zyt_ulong zyt_com_release(zyt_com_object* self);
// IDispatch of a dual-interface object, save GetTypeInfo, which knows the
// component: one type information; names to dispatch ids and calls by
// dispatch id through the object's type information (interface id
// IID_NULL only), a call clearing the thread's error information first.
int32_t zyt_com_get_type_info_count(zyt_com_object* self, uint32_t* count);
int32_t zyt_com_get_ids_of_names(zyt_com_object* self, const zyt_guid* iid, zyt_olechar** names,
                                 uint32_t count, uint32_t lcid, int32_t* ids);
int32_t zyt_com_invoke(zyt_com_object* self, int32_t dispid, const zyt_guid* iid, uint32_t lcid,
                       uint16_t flags, zyt_dispparams* params, zyt_variant* result,
                       zyt_excepinfo* excepinfo, uint32_t* arg_err);
}

// The automation calls of the host (host_sys word 56); null without them.
const zyt_automation_calls* automation_calls();
// The object's type information through its own GetTypeInfo (entry 4).
int32_t com_type_info(zyt_com_object* self, uint32_t lcid, zyt_itypeinfo** out);
// What GetTypeInfo does after its index check: the type information of the
// interface `iid` in the registered library `library_id` (version major.0),
// loaded once and kept in the object's word 4 (the first of two racing
// loads is kept), with a reference added for the caller. E_POINTER for a
// null cell; only the neutral and the English languages.
int32_t load_type_info(zyt_com_object* self, const zyt_guid& library_id, uint16_t major,
                       const zyt_guid& iid, uint32_t lcid, zyt_itypeinfo** out);

// How many methods of a table are public.
template <std::size_t N>
constexpr int public_count(const std::array<MethodRow, N>& rows) {
  int n = 0;
  for (const MethodRow& m : rows) n += m.is_public() ? 1 : 0;
  return n;
}

// The slot whose method sits at COM entry `entry`; -1 when none does.
template <std::size_t N>
constexpr int slot_at_com_entry(const std::array<MethodRow, N>& rows, int entry) {
  for (std::size_t k = 0; k < N; ++k)
    if (method_index(rows, k).com_entry == entry) return static_cast<int>(k);
  return -1;
}

// How many methods with a COM entry have each argument pattern.
template <std::size_t N>
constexpr std::array<int, pattern_count> com_pattern_counts(const std::array<MethodRow, N>& rows) {
  std::array<int, pattern_count> counts{};
  for (int entry = com_leading_entries; entry < com_leading_entries + public_count(rows); ++entry)
    if (const int slot = slot_at_com_entry(rows, entry); slot >= 0)
      if (const Pattern p = pattern_of(rows[static_cast<std::size_t>(slot)]); p != Pattern::other)
        ++counts[static_cast<int>(p)];
  return counts;
}

// The class-level descriptor `at` of a class object's metadata; null when
// there is none.
inline zyt_method_desc* class_descriptor(const zyt_class_object* co, int at) {
  const zyt_class_metadata* md = co->metadata;
  if (md == nullptr || md->methods == nullptr || at < 0 ||
      static_cast<uint32_t>(at) >= md->method_count)
    return nullptr;
  return &md->methods[at];
}

// Hands a method's described arguments to the invoke service: what every
// method entry does after describing them. The HRESULT the service stored.
inline int32_t com_call(zyt_com_object* self, const MethodIndex& at, zyt_arg_desc* args,
                        int16_t count) {
  const zyt_com_wrapper* wrapper = self->wrapper;
  const zyt_com_binding* binding = wrapper != nullptr ? wrapper->binding : nullptr;
  zyt_comp_ref* ref = binding != nullptr ? binding->comp_ref : nullptr;
  const zyt_engine* engine = binding != nullptr ? binding->engine : nullptr;
  if (ref == nullptr || engine == nullptr) return zyt_e_fail;
  host_sys_obj* sys = mcn_host_sys;
  const auto service =
      sys != nullptr ? reinterpret_cast<host_sys_invoke_fn>(sys->words[host_sys_invoke]) : nullptr;
  if (service == nullptr) return zyt_e_fail;

  zyt_call_frame frame{};
  frame.comp_ref = ref;
  frame.iface_index = 0;
  frame.method_number = static_cast<int16_t>(at.public_number);
  frame.caller_kind = zyt_caller_com;
  frame.arg_count = count;
  frame.args = args;

  zyt_com_call_block block{};
  block.comp_ref = ref;
  block.frame = &frame;
  block.com_object = self;
  if (const zyt_class_object* co = ref->class_object) {
    block.iface_method = iface_descriptor(co, 0, at.iface_descriptor);
    block.class_method = class_descriptor(co, at.class_descriptor);
    // The method's own invoker, for a service that runs it without looking
    // the method up; the engine's own service does not read it.
    if (co->invoker_table != nullptr) block.entry_word = co->invoker_table[at.invoker];
  }

  int32_t hresult = zyt_e_fail;
  service(sys, engine->connection, &block, &hresult, nullptr, nullptr);
  return hresult;
}

// What the method entry of slot K knows of its method: what its invoker
// knows, and how its arguments are described.
template <class D, std::size_t K>
struct ComMethod : LateBound<D, K> {
  using L = LateBound<D, K>;
  using L::index;
  using L::params;
  using L::row;
  using typename L::S;
  template <std::size_t I>
  using Arg = typename L::template Arg<I>;
  using Result = typename L::Result;
  // The descriptors: one per in-parameter, then the out cell.
  static constexpr std::size_t count = params + (S::has_result ? 1 : 0);
  static_assert(index.com_entry >= com_leading_entries &&
                index.com_entry < com_leading_entries + public_count(D::methods));

  template <std::size_t I>
  static void describe(zyt_arg_desc& d, Arg<I> value) {
    static_assert(row.params[I].kind == ParamKind::text ||
                  row.params[I].kind == ParamKind::integer);
    d.direction = zyt_arg_in;
    if constexpr (row.params[I].kind == ParamKind::integer) {
      d.type = zyt_arg_integer;
      d.value = static_cast<uint32_t>(value);
    } else {
      d.type = zyt_arg_text;
      d.value = reinterpret_cast<uintptr_t>(value);
    }
  }

  static void describe_out(zyt_arg_desc& d, void* cell) {
    d.type = row.result == ResultKind::iface ? zyt_arg_iface_out : zyt_arg_text_out;
    d.direction = zyt_arg_out;
    d.value = reinterpret_cast<uintptr_t>(cell);
  }
};

// The method entry of slot K, with the method's arguments after the COM
// object.
template <class D, std::size_t K, class Seq = std::make_index_sequence<D::methods[K].param_count()>,
          bool HasResult = D::methods[K].result != ResultKind::none>
struct ComEntry;

template <class D, std::size_t K, std::size_t... I>
struct ComEntry<D, K, std::index_sequence<I...>, true> {
  using M = ComMethod<D, K>;
  static int32_t call(zyt_com_object* self, typename M::template Arg<I>... args,
                      typename M::Result out) {
    if (out == nullptr) return zyt_e_pointer;
    zyt_arg_desc descs[M::count] = {};
    (M::template describe<I>(descs[I], args), ...);
    M::describe_out(descs[M::params], out);
    return com_call(self, M::index, descs, static_cast<int16_t>(M::count));
  }
};

template <class D, std::size_t K, std::size_t... I>
struct ComEntry<D, K, std::index_sequence<I...>, false> {
  using M = ComMethod<D, K>;
  static int32_t call(zyt_com_object* self, typename M::template Arg<I>... args) {
    zyt_arg_desc descs[M::count > 0 ? M::count : 1] = {};
    (M::template describe<I>(descs[I], args), ...);
    return com_call(self, M::index, descs, static_cast<int16_t>(M::count));
  }
};

// Whether the component's interface reports error information: S_OK for
// its own interface id, S_FALSE for any other (or none).
template <class D>
int32_t zyt_com_supports_error_info(void*, const zyt_guid* iid) {
  return iid != nullptr && std::memcmp(iid, &D::iid, sizeof(zyt_guid)) == 0 ? zyt_s_ok
                                                                            : zyt_s_false;
}

// GetTypeInfo of the component's dual interface: index 0 only, checked
// before the cell is touched.
template <class D>
int32_t zyt_com_get_type_info(zyt_com_object* self, uint32_t index, uint32_t lcid,
                              zyt_itypeinfo** out) {
  if (index != 0) return zyt_type_e_elementnotfound;
  return load_type_info(self, D::typelib_id, static_cast<uint16_t>(D::major_version), D::iid, lcid,
                        out);
}

// The COM table, the error-info table and the COM description of a
// component.
template <class D>
struct Com {
  static constexpr std::size_t size =
      static_cast<std::size_t>(com_leading_entries + public_count(D::methods));

  struct Table {
    void* entries[size];
  };

  // IUnknown and IDispatch, then each public method's entry at its COM
  // entry index.
  static Table make_table() {
    Table t{};
    const void* leading[com_leading_entries] = {
        reinterpret_cast<void*>(&zyt_com_query_interface),
        reinterpret_cast<void*>(&zyt_com_addref),
        reinterpret_cast<void*>(&zyt_com_release),
        reinterpret_cast<void*>(&zyt_com_get_type_info_count),
        reinterpret_cast<void*>(&zyt_com_get_type_info<D>),
        reinterpret_cast<void*>(&zyt_com_get_ids_of_names),
        reinterpret_cast<void*>(&zyt_com_invoke)};
    for (int e = 0; e < com_leading_entries; ++e) t.entries[e] = const_cast<void*>(leading[e]);
    [&]<std::size_t... K>(std::index_sequence<K...>) {
      (
          [&] {
            if constexpr (D::methods[K].is_public())
              t.entries[method_index(D::methods, K).com_entry] =
                  reinterpret_cast<void*>(&ComEntry<D, K>::call);
          }(),
          ...);
    }
    (std::make_index_sequence<D::methods.size()>{});
    return t;
  }

  static inline const Table table = make_table();

  // The error-info object's IUnknown is the dual-interface object's: both
  // lead to one wrapper.
  static inline const zyt_errinfo_vtbl errinfo{
      reinterpret_cast<void*>(&zyt_com_query_interface), reinterpret_cast<void*>(&zyt_com_addref),
      reinterpret_cast<void*>(&zyt_com_release), &zyt_com_supports_error_info<D>};

  static inline const zyt_com_info info{
      &D::iid, table.entries, &zyt_iid_isupporterrorinfo, &errinfo, {nullptr, nullptr}};
};

// Leads the class object to its component's COM description.
template <class D>
void zyt_set_com_info(zyt_class_object* co) {
  co->com_info = &Com<D>::info;
}

}  // namespace qel::component
