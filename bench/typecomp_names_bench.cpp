// GetCounterpartyTypeNames over many counterparty types, against the
// list-XML writer writing the same names:
//   BM_CounterpartyTypeNames/N      counterparty_types_names in a call state
//                                   on the request handle's control, as the
//                                   method adapter enters it, without a
//                                   request (every name): appendage B's
//                                   names slot, the unnamed counted texts
//                                   added to the result, the reply with its
//                                   status written, the call state given
//                                   back;
//   BM_CounterpartyTypeNamesSlot/N  appendage B's getCounterpartyTypeNames
//                                   slot alone, its status released: the
//                                   walk of the types table and the array of
//                                   names;
//   BM_NamesWriterFloor/N           the same names, from a std::vector of
//                                   std::string, added as unnamed counted
//                                   texts to a result list beside status 0
//                                   and written by the list-XML writer into
//                                   an sbuf, as plist_reply_xml writes a
//                                   reply;
//   BM_SlotNamesWriter/N            the slot, and the floor's writing over
//                                   the names it answers, where they lie in
//                                   the type records.
// N = 10, 1,000 and 100,000 types, each N made once, in an environment of
// its own, through appendage B's setCounterpartyTypeAttributes.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "abi/appendage_b_records.h"
#include "bench/support/bench_host.h"
#include "src/riskreq/rskapi_handle.h"
#include "src/riskreq/rskapi_handlers.h"
#include "src/runtime/comp_control.h"
#include "src/runtime/host_services.h"
#include "src/runtime/host_sys_access.h"
#include "src/runtime/list_xml_writer.h"
#include "src/runtime/plist.h"
#include "src/runtime/sbuf.h"
#include "src/typecomps/counterparty/counterparty.h"
#include "tests/support/risk_root.h"

namespace {

constexpr char kStatusZero[] = "<N n=\"status\">           0</N>";

std::string list_doc(const std::string& items) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n"
         "<L xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
         "xsi:noNamespaceSchemaLocation=\"slist.xsd\">" +
         items + "</L>";
}

// A handle whose environment holds n counterparty types, and their names.
struct Environment {
  RSKAPIZYT_HANDLE* handle = nullptr;
  std::vector<std::string> names;
  bool ready = false;
};

struct Fixture {
  qel::platform::Host& host = qel::bench::bench_host().host;
  std::filesystem::path root;
  bool ready = false;
  std::map<int64_t, std::unique_ptr<Environment>> made;

  Fixture() {
    std::string dir =
        (std::filesystem::temp_directory_path() / "qel-typenames-bench-XXXXXX").string();
    if (mkdtemp(dir.data()) == nullptr) return;
    root = dir;
    ready = qel::test::set_up_risk_root(host, root, QEL_MODULE_DIR);
  }
  ~Fixture() {
    for (auto& [n, env] : made) rskapi_handle_destroy(env->handle);
    std::error_code ec;
    if (!root.empty()) std::filesystem::remove_all(root, ec);
  }

  // A new handle on a new environment ENVS.CPn holding n counterparty
  // types CP000000, CP000001, ..., made once.
  Environment& with(int64_t n) {
    std::unique_ptr<Environment>& env = made[n];
    if (env != nullptr) return *env;
    env = std::make_unique<Environment>();
    env->handle = rskapi_handle_create();
    if (env->handle == nullptr) return *env;
    const std::string doc =
        list_doc("<S n=\"NAME\">ENVS.CP" + std::to_string(n) + "</S><S n=\"DESC\">types</S>");
    int32_t length = 0;
    const char* reply = rskapi_new_environment(env->handle, doc.c_str(), &length);
    if (reply == nullptr) return *env;
    const bool opened = std::string_view(reply, static_cast<std::size_t>(length)).find(kStatusZero) !=
                        std::string_view::npos;
    call_ctx_done(env->handle->control, nullptr);
    if (!opened) return *env;
    auto* control = static_cast<appb_control*>(env->handle->appb_control);
    for (int64_t i = 0; i < n; ++i) {
      char name[24];
      std::snprintf(name, sizeof name, "CP%06lld", static_cast<long long>(i));
      std::string text = name;  // appendage B may upper-case what it is given
      counted_str cs{static_cast<uint16_t>(text.size() + 1), static_cast<uint16_t>(text.size()),
                     text.data()};
      appb_counterparty_type r;
      appb_init_counterparty_type_attributes(&r);
      r.name = &cs;
      appb_status* status = setCounterpartyTypeAttributes(control, &r);
      const bool set = status != nullptr && status->rc == 0;
      if (status != nullptr) appb_release_status(control, status);
      if (!set) return *env;
      env->names.push_back(name);
    }
    env->ready = true;
    return *env;
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

Environment* usable(benchmark::State& state) {
  Fixture& f = fixture();
  Environment* env = f.ready ? &f.with(state.range(0)) : nullptr;
  if (env != nullptr && env->ready) return env;
  state.SkipWithError("the environment or its types could not be made");
  return nullptr;
}

// One Names operation in a call state; the reply's length, or -1 when the
// call state could not be entered or the operation gave no reply. With
// `text` the reply is copied there.
int64_t names_call(RSKAPIZYT_HANDLE* handle, std::string* text) {
  comp_control* control = comp_control_get(handle);
  call_ctx ctx{};
  if (control == nullptr || call_ctx_enter(control, &ctx) != 0) return -1;
  int32_t length = 0;
  const char* reply = qel::typecomps::counterparty_types_names(&ctx, "ENV", nullptr, &length);
  if (reply != nullptr && text != nullptr) text->assign(reply, static_cast<std::size_t>(length));
  benchmark::DoNotOptimize(reply);
  call_ctx_done(control, &ctx);
  return reply != nullptr ? length : -1;
}

void BM_CounterpartyTypeNames(benchmark::State& state) {
  Environment* env = usable(state);
  if (env == nullptr) return;
  std::string text;
  if (names_call(env->handle, &text) < 0 || text.find(kStatusZero) == std::string::npos ||
      text.find("<![CDATA[" + env->names.back() + "]]>") == std::string::npos) {
    state.SkipWithError("the operation did not answer the names");
    return;
  }
  int64_t bytes = 0;
  for (auto _ : state) bytes = names_call(env->handle, nullptr);
  state.counters["reply_bytes"] = static_cast<double>(bytes);
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_CounterpartyTypeNamesSlot(benchmark::State& state) {
  Environment* env = usable(state);
  if (env == nullptr) return;
  auto* control = static_cast<appb_control*>(env->handle->appb_control);
  for (auto _ : state) {
    counted_str** names = nullptr;
    int32_t count = 0;
    appb_status* status = getCounterpartyTypeNames(control, 0, -1, &names, &count);
    if (status == nullptr || status->rc != 0 || count != state.range(0)) {
      state.SkipWithError("the slot did not answer every name");
      if (status != nullptr) appb_release_status(control, status);
      break;
    }
    benchmark::DoNotOptimize(names);
    appb_release_status(control, status);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_NamesWriterFloor(benchmark::State& state) {
  Environment* env = usable(state);
  if (env == nullptr) return;
  int64_t bytes = 0;
  for (auto _ : state) {
    host_pool* pool = host_sys_pool_new(host_pool_params_zeroed, nullptr, "BENCHNAM");
    plist* doc = plist_new(pool);
    plist* result = plist_new(pool);
    plist_add_num(doc, "status", 0);
    for (const std::string& name : env->names) {
      const counted_str cs{static_cast<uint16_t>(name.size()), static_cast<uint16_t>(name.size()),
                           name.data()};
      plist_add_counted(result, nullptr, &cs);
    }
    plist_add_list(doc, "", result);
    sbuf* buffer = sbuf_new_sized(pool, 0);
    if (plist_to_xml(doc, "", buffer) == nullptr || sbuf_failed(buffer) != 0)
      state.SkipWithError("the writer failed");
    benchmark::DoNotOptimize(sbuf_data(buffer));
    bytes = sbuf_len(buffer);
    pool->destroy(pool);
  }
  state.counters["reply_bytes"] = static_cast<double>(bytes);
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

// The floor's writing over the names where appendage B's slot answers them,
// in the type records, instead of a std::vector: the slot, the same result
// list and reply written in a pool of its own, the status released. Beside
// BM_CounterpartyTypeNames it shows what the call state and the operation
// add; beside BM_NamesWriterFloor, what reading the names from the records
// costs.
void BM_SlotNamesWriter(benchmark::State& state) {
  Environment* env = usable(state);
  if (env == nullptr) return;
  auto* control = static_cast<appb_control*>(env->handle->appb_control);
  int64_t bytes = 0;
  for (auto _ : state) {
    counted_str** names = nullptr;
    int32_t count = 0;
    appb_status* status = getCounterpartyTypeNames(control, 0, -1, &names, &count);
    if (status == nullptr || status->rc != 0 || count != state.range(0)) {
      state.SkipWithError("the slot did not answer every name");
      if (status != nullptr) appb_release_status(control, status);
      break;
    }
    host_pool* pool = host_sys_pool_new(host_pool_params_zeroed, nullptr, "BENCHNAM");
    plist* doc = plist_new(pool);
    plist* result = plist_new(pool);
    plist_add_num(doc, "status", 0);
    for (int32_t i = 0; i < count; ++i) plist_add_counted(result, nullptr, names[i]);
    plist_add_list(doc, "", result);
    sbuf* buffer = sbuf_new_sized(pool, 0);
    if (plist_to_xml(doc, "", buffer) == nullptr || sbuf_failed(buffer) != 0)
      state.SkipWithError("the writer failed");
    benchmark::DoNotOptimize(sbuf_data(buffer));
    bytes = sbuf_len(buffer);
    pool->destroy(pool);
    appb_release_status(control, status);
  }
  state.counters["reply_bytes"] = static_cast<double>(bytes);
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

BENCHMARK(BM_CounterpartyTypeNames)->Arg(10)->Arg(1000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CounterpartyTypeNamesSlot)
    ->Arg(10)
    ->Arg(1000)
    ->Arg(100000)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_NamesWriterFloor)->Arg(10)->Arg(1000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SlotNamesWriter)->Arg(10)->Arg(1000)->Arg(100000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
