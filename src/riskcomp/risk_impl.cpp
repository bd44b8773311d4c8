// The implementations of the Risk methods, one per slot of the method table:
// the factories hand out a sub-component that works on the instance's
// request handle; the handler-calling ones copy the handler's reply into an
// output string of the call environment; the constant rows answer their
// status; the graph methods answer whether the instance has a handle;
// SetParent keeps the parent. Every handler row has its handler_of line
// below; the build fails for one that has none.
#include <atomic>
#include <cstring>

#include "src/component/component.h"
#include "src/riskcomp/risk_component.h"
#include "src/riskcomp/subcomponents.h"
#include "src/riskreq/rskapi_files.h"
#include "src/riskreq/rskapi_handlers.h"
#include "src/riskreq/rskapi_inputs.h"
#include "src/riskreq/rskapi_outputs.h"
#include "src/riskreq/rskapi_packages.h"
#include "src/riskreq/rskapi_properties.h"
#include "src/riskreq/rskapi_runs.h"
#include "src/riskreq/rskapi_templates.h"
#include "src/riskreq/rskapi_tfiles.h"
#include "src/riskreq/rskobj_dispatch.h"
#include "src/riskstubs/risk_methods.h"
#include "src/runtime/comp_control.h"

namespace {

using qel::component::ImplKind;
using qel::component::Stub;
using qel::riskstubs::RiskComponent;

// The request handler bound to slot K; none while it is not built.
template <std::size_t K>
constexpr auto handler_of = nullptr;
template <>
constexpr auto handler_of<6> = &rskapi_open_environment;
template <>
constexpr auto handler_of<7> = &rskapi_save_environment_as;
template <>
constexpr auto handler_of<8> = &rskapi_get_env_info;
template <>
constexpr auto handler_of<9> = &rskapi_is_current_env_changed;
template <>
constexpr auto handler_of<10> = &rskapi_get_files_in_search;
template <>
constexpr auto handler_of<11> = &rskapi_new_environment;
template <>
constexpr auto handler_of<13> = &rskapi_add_package_symbol;
template <>
constexpr auto handler_of<16> = &rskapi_check_env_write_status;
template <>
constexpr auto handler_of<17> = &rskapi_check_file;
template <>
constexpr auto handler_of<19> = &rskapi_check_report_kind;
template <>
constexpr auto handler_of<20> = &rskapi_check_reserve_variable;
template <>
constexpr auto handler_of<26> = &deleteEnvironment;
template <>
constexpr auto handler_of<30> = &rskapi_get_library_member;
template <>
constexpr auto handler_of<31> = &rskapi_search_path;
template <>
constexpr auto handler_of<27> = &rskobj_dispatch_get;
template <>
constexpr auto handler_of<28> = &rskobj_dispatch_lists;
template <>
constexpr auto handler_of<29> = &rskobj_dispatch_delete;
template <>
constexpr auto handler_of<32> = &rskobj_dispatch_set;
template <>
constexpr auto handler_of<33> = &rskapi_set_flag_changed;
template <>
constexpr auto handler_of<34> = &rskobj_dispatch_set_create;
template <>
constexpr auto handler_of<35> = &rskapi_validate_filter_info;
template <>
constexpr auto handler_of<36> = &rskapi_create_set_tfile_info;
template <>
constexpr auto handler_of<37> = &rskapi_get_tfile_trans_list;
template <>
constexpr auto handler_of<38> = &rskapi_view_env_info;
template <>
constexpr auto handler_of<39> = &rskapi_get_analysis_list;
template <>
constexpr auto handler_of<40> = &rskapi_get_variables_list;
template <>
constexpr auto handler_of<41> = &rskapi_get_output_detail;
template <>
constexpr auto handler_of<42> = &rskapi_get_inputds_info;
template <>
constexpr auto handler_of<43> = &rskapi_get_package_list;
template <>
constexpr auto handler_of<44> = &rskapi_get_entries_in_package;
template <>
constexpr auto handler_of<45> = &rskapi_get_property;
template <>
constexpr auto handler_of<46> = &getRiskreportInfo;
template <>
constexpr auto handler_of<47> = &setCurrencyCodesList;
template <>
constexpr auto handler_of<48> = &rskapi_set_currency_display;
template <>
constexpr auto handler_of<49> = &rskapi_new_inputds_info;
template <>
constexpr auto handler_of<50> = &rskapi_get_rates;
template <>
constexpr auto handler_of<51> = &rskapi_get_riskreport_open_info;
template <>
constexpr auto handler_of<52> = &rskapi_get_matrix_columns_rows;
template <>
constexpr auto handler_of<53> = &rskapi_new_parameter_matrix_info;
template <>
constexpr auto handler_of<54> = &rskapi_new_tdata_info;
template <>
constexpr auto handler_of<55> = &rskapi_get_vars_in_pds;
template <>
constexpr auto handler_of<56> = &rskapi_get_trans_var_values;
template <>
constexpr auto handler_of<57> = &rskapi_new_tsource_info;
template <>
constexpr auto handler_of<58> = &rskapi_get_prices;
template <>
constexpr auto handler_of<59> = &rskapi_new_project_info;
template <>
constexpr auto handler_of<60> = &rskapi_set_project_info;
template <>
constexpr auto handler_of<64> = &rskapi_run_project;
template <>
constexpr auto handler_of<66> = &rskapi_new_variable;
template <>
constexpr auto handler_of<67> = &rskapi_can_rename_variable;
template <>
constexpr auto handler_of<68> = &rskapi_valid_roletype_pair;
template <>
constexpr auto handler_of<69> = &rskapi_get_all_variables;
template <>
constexpr auto handler_of<71> = &rskapi_new_trans_stats_info;
template <>
constexpr auto handler_of<72> = &rskapi_new_timegrid_info;
template <>
constexpr auto handler_of<73> = &rskapi_set_rf_categories_list;
template <>
constexpr auto handler_of<77> = &rskapi_set_catalog_entry_info;
template <>
constexpr auto handler_of<78> = &rskapi_get_catalog_entry_info;
template <>
constexpr auto handler_of<79> = &rskapi_delete_catalog_entry;
template <>
constexpr auto handler_of<80> = &rskapi_new_riskreport_info;
template <>
constexpr auto handler_of<81> = &deleteRiskreport;

RSKAPIZYT_HANDLE* handle_of(const zyt_comp* impl) {
  const auto* priv = static_cast<const rsk_private*>(impl->private_data);
  return priv != nullptr ? priv->handle : nullptr;
}

// Copies a reply into a new output string of the environment and gives the
// control's lock back once copied. 0, or 1 when no string could be had (the
// cell then holds null).
int32_t copy_reply(zyt_ctx* env, RSKAPIZYT_HANDLE* handle, const char* reply, int32_t length,
                   char** retval) {
  const int32_t result = qel::component::copy_to_output_string(env, reply, length, retval);
  call_ctx_done(handle->control, nullptr);
  return result;
}

using RiskClass = qel::component::Component<RiskComponent>;

// Has the engine make the sub-component of `sub`, takes its interface, and
// hands it the instance's request handle through its Init; on success the
// caller owns the interface object, which alone holds the sub-component.
// The instance's reference is raised around Init. Whatever is made is undone
// on failure: the sub-component deleted through its class, the interface
// object released.
int32_t make_subcomponent(zyt_comp* impl, zyt_ctx* env, const qel::riskcomp::SubComponent& sub,
                          void** retval) {
  RSKAPIZYT_HANDLE* handle = handle_of(impl);
  if (handle == nullptr) return 1;
  zyt_comp_ref* made = nullptr;
  void* iface = nullptr;
  int32_t status = env->comp_ops->create(env, &sub.class_id, &made);
  env->status_code = status;
  if (status != 0) made = nullptr;
  if (status == 0) {
    status = env->env_ops->query_iface(made, env, &sub.iid, &iface);
    env->status_code = status;
    if (status != 0) iface = nullptr;
  }
  if (status == 0) {
    zyt_comp_ref* self = impl->comp_ref;
    qel::component::count_add(self->count, 1);
    using InitFn = int32_t (*)(zyt_comp_ref*, zyt_ctx*, RSKAPIZYT_HANDLE*);
    status = reinterpret_cast<InitFn>(
        const_cast<void*>(made->class_object->stub_table[sub.init_slot]))(made, env, handle);
    if (status == 0) {
      *retval = iface;
      iface = nullptr;
      // The interface object holds the sub-component; the creation
      // reference is not needed any more.
      qel::component::ref_release(env, made);
      made = nullptr;
    }
    qel::component::ref_release(env, self);
  }
  if (made != nullptr) {
    using DeleteFn = int32_t (*)(zyt_class_object*, zyt_ctx*, zyt_comp_ref*);
    zyt_class_object* co = made->class_object;
    reinterpret_cast<DeleteFn>(const_cast<void*>(co->ops[qel::component::op_delete_by_ref]))(
        co, env, made);
  }
  if (iface != nullptr) {
    auto* object = static_cast<zyt_iface_object*>(iface);
    using ReleaseFn = int32_t (*)(zyt_iface_object*, zyt_ctx*, int32_t*);
    reinterpret_cast<ReleaseFn>(const_cast<void*>(object->ops[qel::component::iface_op_release]))(
        object, env, nullptr);
  }
  return status;
}

template <std::size_t K,
          class Seq = std::make_index_sequence<RiskComponent::methods[K].param_count()>>
struct Impl;

template <std::size_t K, std::size_t... I>
struct Impl<K, std::index_sequence<I...>> {
  using S = Stub<RiskComponent, K>;
  static constexpr const qel::component::MethodRow& row = RiskComponent::methods[K];

  // A row whose handler is built: the handler's reply as an output string.
  static int32_t handler(zyt_comp* impl, zyt_ctx* env, typename S::template Arg<I>... args,
                         char** retval) {
    RSKAPIZYT_HANDLE* handle = handle_of(impl);
    if (handle == nullptr) return 1;
    int32_t length = 0;
    const char* reply = [&] {
      if constexpr (row.impl == ImplKind::handler_null_input)
        return handler_of<K>(handle, nullptr, &length);
      else
        return handler_of<K>(handle, args..., &length);
    }();
    if (reply == nullptr) return 1;
    return copy_reply(env, handle, reply, length, retval);
  }

  static int32_t factory(zyt_comp* impl, zyt_ctx* env, void** retval) {
    return make_subcomponent(impl, env, qel::riskcomp::subcomponents[K - 1], retval);
  }

  template <int32_t Status>
  static int32_t constant(zyt_comp*, zyt_ctx*, typename S::template Arg<I>..., char**) {
    return Status;
  }

  // The graph methods: nothing to do; success stores no reply.
  static int32_t graph(zyt_comp* impl, zyt_ctx*, typename S::template Arg<I>..., char** retval) {
    if (handle_of(impl) == nullptr) return 1;
    *retval = nullptr;
    return 0;
  }

  static void* pick() {
    if constexpr (row.impl == ImplKind::returns_1)
      return reinterpret_cast<void*>(&constant<1>);
    else if constexpr (row.impl == ImplKind::returns_3)
      return reinterpret_cast<void*>(&constant<3>);
    else if constexpr (row.impl == ImplKind::graph_noop)
      return reinterpret_cast<void*>(&graph);
    else if constexpr (row.impl == ImplKind::factory)
      return reinterpret_cast<void*>(&factory);
    else if constexpr (row.impl == ImplKind::set_parent)
      return reinterpret_cast<void*>(&rsk_set_parent);
    else
      return reinterpret_cast<void*>(&handler);
  }
};

// Whether the row of slot K has what it needs: a handler row its handler.
template <std::size_t K>
constexpr bool row_complete() {
  constexpr ImplKind impl = RiskComponent::methods[K].impl;
  return (impl != ImplKind::handler && impl != ImplKind::handler_null_input) ||
         !std::is_same_v<decltype(handler_of<K>), const std::nullptr_t>;
}
static_assert(
    []<std::size_t... K>(std::index_sequence<K...>) {
      return (row_complete<K>() && ...);
    }(std::make_index_sequence<RiskComponent::methods.size()>{}),
    "every handler row of the Risk table has its handler_of");

}  // namespace

namespace qel::riskstubs {

void RiskComponent::fill_implementations(void* (&table)[82]) {
  [&]<std::size_t... K>(std::index_sequence<K...>) { ((table[K] = Impl<K>::pick()), ...); }
  (std::make_index_sequence<82>{});
}

}  // namespace qel::riskstubs

extern "C" int32_t rsk_set_parent(zyt_comp* impl, zyt_ctx* env, zyt_comp_ref* parent) {
  auto* priv = static_cast<rsk_private*>(impl->private_data);
  if (priv == nullptr) return 1;
  if (parent != nullptr) qel::component::count_add(parent->count, 1);
  // The parent before is given back: only the last parent is kept.
  if (zyt_comp_ref* before = priv->parent) qel::component::ref_release(env, before);
  priv->parent = parent;
  impl->flags |= 4;
  return 0;
}
