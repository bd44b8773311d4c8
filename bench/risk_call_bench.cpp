// A whole OpenEnvironment call of a Risk instance, from the method stub to
// the reply copied into the caller's output string, beside its parts, so
// that where the time goes is the difference of two rows:
//   BM_OpenEnvironmentCall     the stub (tracing off), the instance lock, the
//                              request frame, the kernel's work, the list-XML
//                              reply and its copy into an output string;
//   BM_OpenEnvironmentHandler  the request handler alone: frame, kernel's work
//                              and reply, with the control's lock given back;
//   BM_OpenEnvironmentKernel   the kernel's work alone: the environment opened
//                              and its counterparty and mitigation parts
//                              started, on the same connection;
//   BM_OpenEnvironmentSqlite   its anchor: plain SQLite reading the two
//                              catalogs the open reads, the environment's and
//                              the working layer's (_T<n> in WORK), every row
//                              of `entry` and `item`, every column.
// The kernel's open (the store's members read) is milliseconds, which hides
// the path around it; that path is measured with the method whose work is one
// byte, SetFlagChanged: the whole call, its handler alone, and the byte
// written alone. A NewEnvironment request without a name adds the reading
// of a small request document to the same path.
// SetFlagChanged is also called the two other ways a client calls a method,
// against the stub road (BM_SetFlagChangedCall), each counting the host
// allocations of a call:
//   BM_SetFlagChangedInvoked   late-bound, as a COM method entry calls it:
//                              the call block handed to the engine's invoke
//                              service, which runs the method's invoker;
//   BM_SetFlagChangedForwarded through the method's forwarder in the
//                              operation table of the instance's interface
//                              object;
//   BM_SetFlagChangedTraced    the stub road with the method's loggers at
//                              level 2 (the detailed traces);
//   BM_SetFlagChangedComEntry  the method's entry in the COM table of the
//                              instance's COM object, as a COM client calls
//                              it: the call block it builds handed to the
//                              invoke service.
// BM_CounterpartyTypeDefaultsCall is a type component's method through its
// stub and adapter (the call state entered on the handle's control, the
// 8-byte reply copied out), against the Risk call through its stub.
// BM_SetFlagChangedDispatch is an automation client's call by name against
// the COM entry: the name to its dispatch id (GetIDsOfNames) and the call
// by dispatch id (Invoke), whose reply comes back as an automation text.
// Each of the four also counts the heap allocations of a call (operator new,
// counted for the whole program), where the traces' texts are made.
// A GetLists request that answers N items (N objects of one kind in the
// open environment) goes the same way, against the floor every request of
// that size pays: the list-XML writer alone writing a list of the same N
// texts, the list made from a vector of them:
//   BM_GetListsCall/N          the stub, lock, frame, walk, reply and copy;
//   BM_GetListsWriterFloor/N   a pool, a list of N texts and its XML text.
// The instance is made through the engine's create operation, as a client's
// is; the environment (of the library ENVS under a root of the benchmark's
// own) is made once by a NewEnvironment call.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <new>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "abi/kernel_records.h"
#include "abi/zyt_automation.h"
#include "bench/support/bench_host.h"
#include "bench/support/sqlite_catalog.h"
#include "platform/engine/automation.h"
#include "platform/engine/com_objects.h"
#include "platform/engine/component_engine.h"
#include "platform/host/files/librefs.h"
#include "platform/host/files/paths.h"
#include "platform/host/log/logger.h"
#include "platform/host/modules/appendages.h"
#include "platform/host/text/options.h"
#include "platform/kernel/connection.h"
#include "platform/kernel/search_path.h"
#include "platform/store/member.h"
#include "src/component/component.h"
#include "src/riskcomp/risk_component.h"
#include "src/riskreq/rskapi_handlers.h"
#include "src/riskstubs/risk_methods.h"
#include "src/runtime/comp_control.h"
#include "src/runtime/host_services.h"
#include "src/runtime/host_sys_access.h"
#include "src/runtime/list_xml_writer.h"
#include "src/runtime/plist.h"
#include "src/runtime/sbuf.h"
#include "src/typecomps/counterparty/counterparty.h"
#include "tests/support/kernel_objects_fixture.h"

// Every heap allocation of the program, counted.
std::atomic<uint64_t> g_heap_allocations{0};

void* operator new(std::size_t size) {
  g_heap_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
// The blocks come from malloc, so they go back to free (which the compiler,
// seeing new and free meet, would warn of).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace {

using qel::riskstubs::RiskComponent;
using OpenFn = int32_t (*)(zyt_comp_ref*, zyt_ctx*, const char*, char**);
using NewFn = OpenFn;
using FlagFn = int32_t (*)(zyt_comp_ref*, zyt_ctx*, char**);
using FlagForwarderFn = int32_t (*)(zyt_iface_object*, zyt_ctx*, char**);
using IfaceReleaseFn = int32_t (*)(zyt_iface_object*, zyt_ctx*, int32_t*);
using ListsFn = OpenFn;
using ComFlagFn = int32_t (*)(zyt_com_object*, char**);
using ComReleaseFn = zyt_ulong (*)(zyt_com_object*);
using ComNamesFn = int32_t (*)(zyt_com_object*, const zyt_guid*, zyt_olechar**, uint32_t, uint32_t,
                               int32_t*);
using ComInvokeFn = int32_t (*)(zyt_com_object*, int32_t, const zyt_guid*, uint32_t, uint16_t,
                                zyt_dispparams*, zyt_variant*, zyt_excepinfo*, uint32_t*);
constexpr int open_slot = 6;
constexpr int lists_slot = 28;
constexpr int new_slot = 11;
constexpr int flag_slot = 33;
// GetCounterpartyTypesInterface, and the Defaults of the component it makes.
using qel::typecomps::CounterpartyTypes;
using DefaultsFn = int32_t (*)(zyt_comp_ref*, zyt_ctx*, const char*, char**);
constexpr int counterparty_factory_slot = 4;
constexpr int defaults_slot = 2;
static_assert(RiskComponent::methods[counterparty_factory_slot].name ==
              "GetCounterpartyTypesInterface");
static_assert(CounterpartyTypes::methods[defaults_slot].name == "GetCounterpartyTypeDefaults");
// Where SetFlagChanged is found late-bound and through its forwarder.
constexpr qel::component::MethodIndex flag_at =
    qel::component::method_index(RiskComponent::methods, flag_slot);
static_assert(flag_at.public_number == 35 && flag_at.invoker == 35 && flag_at.forwarder == 34 &&
              flag_at.class_descriptor == flag_slot + 3);
constexpr const char* env_name = "ENVS.BENCH";
constexpr const char* env_member = "BENCH";  // its catalog in ENVS

struct Fixture {
  qel::platform::Host& host = qel::bench::bench_host().host;
  qel::platform::ComponentEngine& engine = host.part<qel::platform::ComponentEngine>();
  std::filesystem::path root;
  void* environment[6] = {};
  zyt_monitor monitor{};
  zyt_ctx env{};
  zyt_comp_ref* ref = nullptr;
  RSKAPIZYT_HANDLE* handle = nullptr;
  OpenFn open = nullptr;
  NewFn make = nullptr;
  FlagFn flag = nullptr;
  ListsFn lists = nullptr;
  zyt_iface_object* iface = nullptr;  // the instance's interface object
  FlagForwarderFn flag_forwarder = nullptr;
  zyt_com_object* com = nullptr;  // the instance's COM object
  ComFlagFn com_flag = nullptr;
  // A CounterpartyTypes component the instance's factory made, and the stub
  // of its Defaults.
  zyt_iface_object* counterparty = nullptr;
  DefaultsFn defaults = nullptr;
  bool ready = false;

  Fixture() {
    std::string dir = (std::filesystem::temp_directory_path() / "qel-risk-bench-XXXXXX").string();
    if (mkdtemp(dir.data()) == nullptr) return;
    root = dir;
    std::filesystem::create_directories(root / "C" / "envs");
    if (!host.part<qel::platform::HostPaths>().set_root(root) ||
        host.part<qel::platform::HostLibrefs>().assign("ENVS", "C:\\envs", {}, 0) != 0 ||
        !host.part<qel::platform::HostOptions>().set_text("RISKPATH", "C:\\envs") ||
        !host.part<qel::platform::Appendages>().set_module_dir(QEL_MODULE_DIR))
      return;
    auto& classes = engine.classes();
    classes.add_typelib(&qel::component::TypeLibrary<RiskComponent>::library);
    environment[5] = host.object()->host_alloc;
    monitor = {host.object()->host_alloc, nullptr, environment};
    void* class_data = nullptr;
    zyt_main_args args{&monitor, &class_data};
    if (RiskU_MAIN(nullptr, &args, nullptr, nullptr) != 0 || classes.add_class(class_data, 0) != 0)
      return;
    classes.add_typelib(&qel::component::TypeLibrary<CounterpartyTypes>::library);
    void* sub_data = nullptr;
    zyt_main_args sub_args{&monitor, &sub_data};
    if (CounterpartyTypesU_MAIN(nullptr, &sub_args, nullptr, nullptr) != 0 ||
        classes.add_class(sub_data, 0) != 0)
      return;
    if (engine.init_environment(&env) != 0 ||
        env.comp_ops->create(&env, &RiskComponent::class_id, &ref) != 0)
      return;
    handle = static_cast<rsk_private*>(ref->impl->private_data)->handle;
    void* const* stubs = ref->class_object->stub_table;
    open = reinterpret_cast<OpenFn>(const_cast<void*>(stubs[open_slot]));
    make = reinterpret_cast<NewFn>(const_cast<void*>(stubs[new_slot]));
    flag = reinterpret_cast<FlagFn>(const_cast<void*>(stubs[flag_slot]));
    lists = reinterpret_cast<ListsFn>(const_cast<void*>(stubs[lists_slot]));
    const std::string request =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n"
        "<L xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
        "xsi:noNamespaceSchemaLocation=\"slist.xsd\">"
        "<S n=\"NAME\">" +
        std::string(env_name) + "</S><S n=\"DESC\">benchmark</S></L>";
    char* out = nullptr;
    const int32_t made = make(ref, &env, request.c_str(), &out);
    const bool created =
        made == 0 && out != nullptr &&
        std::string(out, classes.output_length(out)).find(">           0<") != std::string::npos;
    classes.free_output(out);
    void* object = nullptr;
    if (env.env_ops->query_iface(ref, &env, &RiskComponent::iid, &object) != 0) return;
    iface = static_cast<zyt_iface_object*>(object);
    flag_forwarder =
        reinterpret_cast<FlagForwarderFn>(const_cast<void*>(iface->ops[flag_at.forwarder]));
    com = engine.com_objects().make(ref);
    if (com == nullptr) return;
    com_flag = reinterpret_cast<ComFlagFn>(const_cast<void*>(com->ops[flag_at.com_entry]));
    using FactoryFn = int32_t (*)(zyt_comp_ref*, zyt_ctx*, void**);
    void* made_sub = nullptr;
    if (reinterpret_cast<FactoryFn>(const_cast<void*>(stubs[counterparty_factory_slot]))(
            ref, &env, &made_sub) != 0)
      return;
    counterparty = static_cast<zyt_iface_object*>(made_sub);
    defaults = reinterpret_cast<DefaultsFn>(
        const_cast<void*>(counterparty->comp_ref->class_object->stub_table[defaults_slot]));
    ready = created && open_once();
  }
  ~Fixture() {
    if (com != nullptr) reinterpret_cast<ComReleaseFn>(const_cast<void*>(com->ops[2]))(com);
    if (counterparty != nullptr)
      reinterpret_cast<IfaceReleaseFn>(const_cast<void*>(counterparty->ops[1]))(counterparty, &env,
                                                                                nullptr);
    // The interface object's reference goes before the instance is deleted.
    if (iface != nullptr)
      reinterpret_cast<IfaceReleaseFn>(const_cast<void*>(iface->ops[1]))(iface, &env, nullptr);
    if (ref != nullptr) {
      using DeleteFn = int32_t (*)(zyt_class_object*, zyt_ctx*, zyt_comp_ref*);
      zyt_class_object* co = ref->class_object;
      reinterpret_cast<DeleteFn>(const_cast<void*>(co->ops[qel::component::op_delete_by_ref]))(
          co, &env, ref);
    }
    if (env.env_ops != nullptr) env.env_ops->end(&env);
    engine.classes().end_classes();
    std::error_code ec;
    if (!root.empty()) std::filesystem::remove_all(root, ec);
  }

  // One whole call; whether it answered status 0 in its reply.
  bool open_once() {
    char* out = nullptr;
    const int32_t status = open(ref, &env, env_name, &out);
    auto& classes = engine.classes();
    const bool ok =
        status == 0 && out != nullptr &&
        std::string(out, classes.output_length(out)).find(">           0<") != std::string::npos;
    classes.free_output(out);
    return ok;
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

bool usable(benchmark::State& state) {
  if (fixture().ready) return true;
  state.SkipWithError("the Risk instance or its environment could not be made");
  return false;
}

void BM_OpenEnvironmentCall(benchmark::State& state) {
  if (!usable(state)) return;
  Fixture& f = fixture();
  auto& classes = f.engine.classes();
  for (auto _ : state) {
    char* out = nullptr;
    benchmark::DoNotOptimize(f.open(f.ref, &f.env, env_name, &out));
    classes.free_output(out);
  }
}

void BM_OpenEnvironmentHandler(benchmark::State& state) {
  if (!usable(state)) return;
  Fixture& f = fixture();
  for (auto _ : state) {
    int32_t length = 0;
    benchmark::DoNotOptimize(rskapi_open_environment(f.handle, env_name, &length));
    call_ctx_done(f.handle->control, nullptr);
  }
}

void BM_OpenEnvironmentKernel(benchmark::State& state) {
  if (!usable(state)) return;
  Fixture& f = fixture();
  auto* c = reinterpret_cast<rskcon*>(f.handle->connection);
  const std::string name = env_name;
  const counted_str counted{static_cast<uint16_t>(name.size()), static_cast<uint16_t>(name.size()),
                            name.data()};
  for (auto _ : state) {
    benchmark::DoNotOptimize(appc_env_open(c, &counted, nullptr, 0, 0, 0, 0, 0, 0, nullptr, 2));
    benchmark::DoNotOptimize(appa_cpty_connection_init(c, 20));
    benchmark::DoNotOptimize(appa_mit_connection_init(c, 20));
  }
}

void BM_OpenEnvironmentSqlite(benchmark::State& state) {
  if (!usable(state)) return;
  Fixture& f = fixture();
  // The files of the two catalogs, found as the kernel finds them.
  const auto envs = qel::kernel::library_of_libref(f.host, "ENVS");
  const auto work = qel::kernel::library_of_libref(f.host, "WORK");
  const qel::kernel::Connection* conn =
      qel::kernel::Kernel::get().find(reinterpret_cast<rskcon*>(f.handle->connection));
  if (!envs || !work || conn == nullptr) {
    state.SkipWithError("the catalogs could not be found");
    return;
  }
  const std::filesystem::path files[] = {
      *qel::store::member_path(*envs, env_member, qel::store::MemberKind::catalog),
      *qel::store::member_path(*work, qel::kernel::temp_catalog_name(*conn),
                               qel::store::MemberKind::catalog)};
  qel::bench::CatalogRows rows;
  int64_t read = 0;  // rows of both catalogs, each time
  for (auto _ : state) {
    read = 0;
    for (const std::filesystem::path& file : files) {
      if (!qel::bench::sqlite_read_catalog(file, &rows))
        state.SkipWithError("a catalog could not be read");
      benchmark::DoNotOptimize(rows.numbers);
      read += rows.entries + rows.items;
    }
  }
  state.counters["rows"] = static_cast<double>(read);
}

uint64_t heap_allocations() { return g_heap_allocations.load(std::memory_order_relaxed); }

// Host allocation attempts and heap allocations per iteration since
// `before` and `heap_before`, as counters.
void count_allocations(benchmark::State& state, uint64_t before, uint64_t heap_before) {
  const auto per_call = [&](uint64_t made) {
    return static_cast<double>(made) /
           static_cast<double>(std::max<int64_t>(state.iterations(), 1));
  };
  state.counters["host_allocs"] = per_call(fixture().host.faults().attempts() - before);
  state.counters["heap_allocs"] = per_call(heap_allocations() - heap_before);
}

// A type component's method through its stub and adapter: the call state
// entered on the handle's control and left, the 8-byte reply copied out.
void BM_CounterpartyTypeDefaultsCall(benchmark::State& state) {
  if (!usable(state)) return;
  Fixture& f = fixture();
  auto& classes = f.engine.classes();
  zyt_comp_ref* sub = f.counterparty->comp_ref;
  const uint64_t before = f.host.faults().attempts();
  const uint64_t heap_before = heap_allocations();
  for (auto _ : state) {
    char* out = nullptr;
    benchmark::DoNotOptimize(f.defaults(sub, &f.env, "ENV", &out));
    classes.free_output(out);
  }
  count_allocations(state, before, heap_before);
}

void BM_SetFlagChangedCall(benchmark::State& state) {
  if (!usable(state)) return;
  Fixture& f = fixture();
  auto& classes = f.engine.classes();
  const uint64_t before = f.host.faults().attempts();
  const uint64_t heap_before = heap_allocations();
  for (auto _ : state) {
    char* out = nullptr;
    benchmark::DoNotOptimize(f.flag(f.ref, &f.env, &out));
    classes.free_output(out);
  }
  count_allocations(state, before, heap_before);
}

// What a COM method entry builds for a call of SetFlagChanged and hands the
// engine's invoke service; the HRESULT. The reply comes back in `cell`.
int32_t invoke_set_flag_changed(Fixture& f, char** cell) {
  zyt_arg_desc args[1] = {};
  args[0].type = zyt_arg_text_out;
  args[0].direction = zyt_arg_out;
  args[0].value = reinterpret_cast<uintptr_t>(cell);
  zyt_call_frame frame{};
  frame.comp_ref = f.ref;
  frame.iface_index = 0;
  frame.method_number = flag_at.public_number;
  frame.caller_kind = zyt_caller_com;
  frame.arg_count = 1;
  frame.args = args;
  const zyt_class_object* co = f.ref->class_object;
  zyt_com_call_block block{};
  block.comp_ref = f.ref;
  block.frame = &frame;
  block.com_object = &f;  // the service does not read it
  block.iface_method = co->metadata->ifaces[0].iface->methods + flag_at.public_number;
  block.class_method = co->metadata->methods + flag_at.class_descriptor;
  block.entry_word = co->invoker_table[flag_at.invoker];
  int32_t hresult = 0;
  reinterpret_cast<host_sys_invoke_fn>(mcn_host_sys->words[host_sys_invoke])(
      mcn_host_sys, 0, &block, &hresult, nullptr, nullptr);
  return hresult;
}

// Whether one call answered 0 (S_OK) with a reply of status 0, given back.
template <class Call>
bool flag_reply_ok(Fixture& f, Call call) {
  auto& classes = f.engine.classes();
  char* out = nullptr;
  const int32_t status = call(&out);
  const bool ok =
      status == 0 && out != nullptr &&
      std::string(out, classes.output_length(out)).find(">           0<") != std::string::npos;
  classes.free_output(out);
  return ok;
}

void BM_SetFlagChangedInvoked(benchmark::State& state) {
  if (!usable(state)) return;
  Fixture& f = fixture();
  auto& classes = f.engine.classes();
  if (!flag_reply_ok(f, [&](char** cell) { return invoke_set_flag_changed(f, cell); })) {
    state.SkipWithError("the invoke service did not answer the reply");
    return;
  }
  const uint64_t before = f.host.faults().attempts();
  const uint64_t heap_before = heap_allocations();
  for (auto _ : state) {
    char* out = nullptr;
    benchmark::DoNotOptimize(invoke_set_flag_changed(f, &out));
    classes.free_output(out);
  }
  count_allocations(state, before, heap_before);
}

void BM_SetFlagChangedForwarded(benchmark::State& state) {
  if (!usable(state)) return;
  Fixture& f = fixture();
  auto& classes = f.engine.classes();
  if (!flag_reply_ok(f, [&](char** cell) { return f.flag_forwarder(f.iface, &f.env, cell); })) {
    state.SkipWithError("the forwarder did not answer the reply");
    return;
  }
  const uint64_t before = f.host.faults().attempts();
  const uint64_t heap_before = heap_allocations();
  for (auto _ : state) {
    char* out = nullptr;
    benchmark::DoNotOptimize(f.flag_forwarder(f.iface, &f.env, &out));
    classes.free_output(out);
  }
  count_allocations(state, before, heap_before);
}

void BM_SetFlagChangedComEntry(benchmark::State& state) {
  if (!usable(state)) return;
  Fixture& f = fixture();
  auto& classes = f.engine.classes();
  if (!flag_reply_ok(f, [&](char** cell) { return f.com_flag(f.com, cell); })) {
    state.SkipWithError("the COM entry did not answer the reply");
    return;
  }
  const uint64_t before = f.host.faults().attempts();
  const uint64_t heap_before = heap_allocations();
  for (auto _ : state) {
    char* out = nullptr;
    benchmark::DoNotOptimize(f.com_flag(f.com, &out));
    classes.free_output(out);
  }
  count_allocations(state, before, heap_before);
}

// GetIDsOfNames and Invoke, as a script client calls a method by its name;
// the reply (an automation text) given back with the result variant.
void BM_SetFlagChangedDispatch(benchmark::State& state) {
  if (!usable(state)) return;
  Fixture& f = fixture();
  auto& automation = f.host.part<qel::platform::Automation>();
  const auto names_of = reinterpret_cast<ComNamesFn>(const_cast<void*>(f.com->ops[5]));
  const auto invoke = reinterpret_cast<ComInvokeFn>(const_cast<void*>(f.com->ops[6]));
  char16_t name[] = u"SetFlagChanged";
  zyt_olechar* names[] = {name};
  constexpr uint32_t english = 0x0409;
  const auto call = [&](zyt_variant& result) {
    int32_t dispid = 0;
    const int32_t found = names_of(f.com, &zyt_iid_null, names, 1, english, &dispid);
    if (found != zyt_s_ok) return found;
    zyt_dispparams params{};
    uint32_t arg_err = 0;
    return invoke(f.com, dispid, &zyt_iid_null, english, zyt_dispatch_method, &params, &result,
                  nullptr, &arg_err);
  };
  zyt_variant first{};
  const bool ok =
      call(first) == zyt_s_ok && first.vt == zyt_vt_bstr &&
      std::u16string_view(first.bstr_val).find(u">           0<") != std::u16string_view::npos;
  automation.variant_clear(&first);
  if (!ok) {
    state.SkipWithError("the call by name did not answer the reply");
    return;
  }
  const uint64_t before = f.host.faults().attempts();
  const uint64_t heap_before = heap_allocations();
  for (auto _ : state) {
    zyt_variant result{};
    benchmark::DoNotOptimize(call(result));
    automation.variant_clear(&result);
  }
  count_allocations(state, before, heap_before);
}

// The stub road with SetFlagChanged's two loggers at level 2 for the run,
// their levels put back after it.
void BM_SetFlagChangedTraced(benchmark::State& state) {
  if (!usable(state)) return;
  Fixture& f = fixture();
  auto& classes = f.engine.classes();
  const auto* data = static_cast<const zyt_class_data<RiskComponent::methods.size()>*>(
      f.ref->class_object->class_data);
  zyt_logger* const loggers[] = {data->app_loggers[flag_slot], data->perf_loggers[flag_slot]};
  std::pair<int32_t, int32_t> kept[2];
  for (int i = 0; i < 2; ++i) {
    if (loggers[i] == nullptr) {
      state.SkipWithError("SetFlagChanged has no loggers");
      return;
    }
    kept[i] = {loggers[i]->explicit_level, loggers[i]->effective_level};
    qel::platform::HostLogger::from_object(loggers[i])->set_levels(2, 0);
  }
  const bool ok = flag_reply_ok(f, [&](char** cell) { return f.flag(f.ref, &f.env, cell); });
  const uint64_t before = f.host.faults().attempts();
  const uint64_t heap_before = heap_allocations();
  if (ok) {
    for (auto _ : state) {
      char* out = nullptr;
      benchmark::DoNotOptimize(f.flag(f.ref, &f.env, &out));
      classes.free_output(out);
    }
    count_allocations(state, before, heap_before);
  } else {
    state.SkipWithError("the traced call did not answer the reply");
  }
  for (int i = 0; i < 2; ++i)
    qel::platform::HostLogger::from_object(loggers[i])->set_levels(kept[i].first, kept[i].second);
}

void BM_SetFlagChangedHandler(benchmark::State& state) {
  if (!usable(state)) return;
  Fixture& f = fixture();
  for (auto _ : state) {
    int32_t length = 0;
    benchmark::DoNotOptimize(rskapi_set_flag_changed(f.handle, &length));
    call_ctx_done(f.handle->control, nullptr);
  }
}

// The handler's own work: the connection's changed mark written.
void BM_SetFlagChangedWork(benchmark::State& state) {
  if (!usable(state)) return;
  Fixture& f = fixture();
  auto* volatile c = reinterpret_cast<rskcon*>(f.handle->connection);
  for (auto _ : state) {
    c->env_changed = 1;
    benchmark::ClobberMemory();
  }
}

// A small request read and refused: "No environment is given."
void BM_NewEnvironmentNamelessCall(benchmark::State& state) {
  if (!usable(state)) return;
  Fixture& f = fixture();
  auto& classes = f.engine.classes();
  const char* request =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n"
      "<L xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
      "xsi:noNamespaceSchemaLocation=\"slist.xsd\"><S n=\"DESC\">benchmark</S></L>";
  for (auto _ : state) {
    char* out = nullptr;
    benchmark::DoNotOptimize(f.make(f.ref, &f.env, request, &out));
    classes.free_output(out);
  }
}

// The keyword and the object kind of a list of `n` items: each size its own
// kind, so that both sizes live in the one environment.
struct ListCase {
  const char* keyword;
  qel::kernel::ObjectKind kind;
  const char* prefix;
};
ListCase list_case(int64_t n) {
  return n <= 10 ? ListCase{"getProjectsList", qel::kernel::ObjectKind::project, "PROJ"}
                 : ListCase{"getFiltersList", qel::kernel::ObjectKind::filter, "FILT"};
}

// The names of the `n` objects the list answers, defined in the working
// layer; again when `again` (an OpenEnvironment row between the rows
// emptied the layer).
const std::vector<std::string>& listed_names(int64_t n, bool again = false) {
  static std::map<int64_t, std::vector<std::string>> made;
  std::vector<std::string>& names = made[n];
  if (names.empty() || again) {
    namespace ko = qel::test::kernel_objects;
    auto* c = reinterpret_cast<rskcon*>(fixture().handle->connection);
    const ListCase lc = list_case(n);
    names.clear();
    for (int64_t i = 0; i < n; ++i) {
      names.push_back(lc.prefix + std::to_string(100000 + i));
      ko::define(c, lc.kind, ko::typical(lc.kind, names.back()), true);
    }
  }
  return names;
}

void BM_GetListsCall(benchmark::State& state) {
  if (!usable(state)) return;
  Fixture& f = fixture();
  auto& classes = f.engine.classes();
  const char* keyword = list_case(state.range(0)).keyword;
  // The reply holds every name, with status 0.
  const auto answers = [&](const std::vector<std::string>& names) {
    char* out = nullptr;
    const bool ok = f.lists(f.ref, &f.env, keyword, &out) == 0 && out != nullptr;
    const std::string reply = ok ? std::string(out, classes.output_length(out)) : std::string();
    classes.free_output(out);
    return reply.find(">           0<") != std::string::npos &&
           reply.find(names.back()) != std::string::npos;
  };
  if (!answers(listed_names(state.range(0))) && !answers(listed_names(state.range(0), true))) {
    state.SkipWithError("the GetLists request did not answer the list");
    return;
  }
  for (auto _ : state) {
    char* out = nullptr;
    benchmark::DoNotOptimize(f.lists(f.ref, &f.env, keyword, &out));
    classes.free_output(out);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_GetListsWriterFloor(benchmark::State& state) {
  if (!usable(state)) return;
  const auto& names = listed_names(state.range(0));
  for (auto _ : state) {
    host_pool* pool = host_sys_pool_new(host_pool_params_zeroed, nullptr, "BENCHLST");
    plist* list = plist_new(pool);
    for (const std::string& name : names) plist_add_str(list, nullptr, name.c_str());
    sbuf* buffer = sbuf_new_sized(pool, 0);
    if (plist_to_xml(list, "", buffer) == nullptr || sbuf_failed(buffer) != 0)
      state.SkipWithError("the writer failed");
    benchmark::DoNotOptimize(sbuf_data(buffer));
    pool->destroy(pool);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

BENCHMARK(BM_OpenEnvironmentCall);
BENCHMARK(BM_OpenEnvironmentHandler);
BENCHMARK(BM_OpenEnvironmentKernel);
BENCHMARK(BM_OpenEnvironmentSqlite);
BENCHMARK(BM_SetFlagChangedCall);
BENCHMARK(BM_CounterpartyTypeDefaultsCall);
BENCHMARK(BM_SetFlagChangedInvoked);
BENCHMARK(BM_SetFlagChangedForwarded);
BENCHMARK(BM_SetFlagChangedTraced);
BENCHMARK(BM_SetFlagChangedComEntry);
BENCHMARK(BM_SetFlagChangedDispatch);
BENCHMARK(BM_SetFlagChangedHandler);
BENCHMARK(BM_SetFlagChangedWork);
BENCHMARK(BM_NewEnvironmentNamelessCall);
BENCHMARK(BM_GetListsCall)->Arg(10)->Arg(10000);
BENCHMARK(BM_GetListsWriterFloor)->Arg(10)->Arg(10000);

}  // namespace

BENCHMARK_MAIN();
