// The variable lists of GetLists over many variables, against what a user
// would write by hand for the same tree:
//   BM_VariablesByGroups/N   getVariablesByGroups over N variables in 200
//                            groups: the request frame, the walk, a group
//                            sublist found by name per variable, the group
//                            name inserted sorted and unique into GROUPS,
//                            and the list-XML reply;
//   BM_VariablesByRoles/N    getVariablesByRoles over the same variables:
//                            the role sublists made from the kernel's role
//                            tables, a role sublist found by name per
//                            variable, and the reply;
//   BM_GroupsFloor/N,        the same names grouped with std::map of
//   BM_RolesFloor/N          std::set (family, then group or role), the
//                            same values, and the tree written by the
//                            list-XML writer.
// N = 5,000 and 50,000: ten times the variables should cost about ten times
// the time, not a hundred.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "abi/kernel_records.h"
#include "bench/support/bench_host.h"
#include "platform/kernel/connection.h"
#include "platform/kernel/objects.h"
#include "src/riskreq/rskapi_handlers.h"
#include "src/riskreq/rskobj_variables.h"
#include "src/runtime/comp_control.h"
#include "src/runtime/host_services.h"
#include "src/runtime/host_sys_access.h"
#include "src/runtime/list_xml_writer.h"
#include "src/runtime/plist.h"
#include "src/runtime/sbuf.h"
#include "tests/support/risk_root.h"

namespace {

constexpr int group_count = 200;

// A variable as the floors see it: its family, group, role name, name and
// the value of its group item.
struct Row {
  std::string family, group, role, name, group_value;
};

// The kinds the variables cycle through, with a role of each kind's table.
struct KindRole {
  int32_t kind, role, type;
  const char* family;
};
constexpr KindRole kinds[] = {{2, 311, 13, "RFVAR"},
                              {3, 10, 2, "TRANSFIELD"},
                              {7, 401, 2, "OUTPUT"},
                              {11, 801, 2, "COUNTERPARTY"},
                              {12, 901, 2, "MITIGATION"}};

struct Connection {
  RSKAPIZYT_HANDLE* handle = nullptr;
  std::vector<Row> rows;
  bool ready = false;
};

struct Fixture {
  qel::platform::Host& host = qel::bench::bench_host().host;
  std::filesystem::path root;
  bool ready = false;
  std::map<int64_t, std::unique_ptr<Connection>> made;

  Fixture() {
    std::string dir =
        (std::filesystem::temp_directory_path() / "qel-varlist-bench-XXXXXX").string();
    if (mkdtemp(dir.data()) == nullptr) return;
    root = dir;
    ready = qel::test::set_up_risk_root(host, root, QEL_MODULE_DIR);
  }
  ~Fixture() {
    for (auto& [n, conn] : made) rskapi_handle_destroy(conn->handle);
    std::error_code ec;
    if (!root.empty()) std::filesystem::remove_all(root, ec);
  }

  // A handle whose connection holds n variables (after the kernel's own),
  // made once.
  Connection& with(int64_t n) {
    std::unique_ptr<Connection>& conn = made[n];
    if (conn != nullptr) return *conn;
    conn = std::make_unique<Connection>();
    conn->handle = rskapi_handle_create();
    if (conn->handle == nullptr) return *conn;
    auto* c = reinterpret_cast<rskcon*>(conn->handle->connection);
    qel::kernel::Connection* kc = qel::kernel::Kernel::get().find(c);
    for (int64_t i = 0; i < n; ++i) {
      char name[24], group[8];
      std::snprintf(name, sizeof name, "V%06lld", static_cast<long long>(i));
      std::snprintf(group, sizeof group, "G%03d", static_cast<int>(i % group_count));
      const KindRole& k = kinds[i % std::size(kinds)];
      rsk_var* v = kc->objects().define_variable(name, k.kind);
      if (v == nullptr) return *conn;
      v->role = k.role;
      v->type_code = k.type;
      v->storage = rsk_storage_number;
      v->group_length = 4;
      std::memcpy(v->group, group, 4);
      const std::string label = "Label of " + std::string(name);
      v->props.head = kc->text(label);
      char* role = nullptr;
      const int16_t role_length = appa_varrole_name(c, k.role, &role);
      std::string value = std::string(name);
      value.resize(20, ' ');
      conn->rows.push_back({k.family, group, std::string(role, role_length), name, value + label});
    }
    conn->ready = true;
    return *conn;
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

Connection* usable(benchmark::State& state) {
  Fixture& f = fixture();
  Connection* conn = f.ready ? &f.with(state.range(0)) : nullptr;
  if (conn != nullptr && conn->ready) return conn;
  state.SkipWithError("the handle or its variables could not be made");
  return nullptr;
}

// A handler call; whether it answered status 0 with a reply holding `last`.
bool answers(RSKAPIZYT_HANDLE* handle, const char* (*handler)(RSKAPIZYT_HANDLE*, int32_t*),
             const std::string& last) {
  int32_t length = 0;
  const char* reply = handler(handle, &length);
  const std::string_view text =
      reply != nullptr ? std::string_view(reply, static_cast<std::size_t>(length)) : "";
  const bool ok = text.find(">           0<") != std::string_view::npos &&
                  text.find(last) != std::string_view::npos;
  if (reply != nullptr) call_ctx_done(handle->control, nullptr);
  return ok;
}

void handler_rounds(benchmark::State& state, const char* (*handler)(RSKAPIZYT_HANDLE*, int32_t*)) {
  Connection* conn = usable(state);
  if (conn == nullptr) return;
  if (!answers(conn->handle, handler, conn->rows.back().name)) {
    state.SkipWithError("the request did not answer the list");
    return;
  }
  for (auto _ : state) {
    int32_t length = 0;
    benchmark::DoNotOptimize(handler(conn->handle, &length));
    call_ctx_done(conn->handle->control, nullptr);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_VariablesByGroups(benchmark::State& state) { handler_rounds(state, getVariablesByGroups); }
void BM_VariablesByRoles(benchmark::State& state) { handler_rounds(state, getVariablesByRoles); }

// The rows grouped by family and then by group (or role) in std::map of
// std::set, with GROUPS, and the tree written by the list-XML writer.
void floor_rounds(benchmark::State& state, bool by_group) {
  Connection* conn = usable(state);
  if (conn == nullptr) return;
  for (auto _ : state) {
    std::map<std::string, std::map<std::string, std::set<std::string>>> tree;
    std::set<std::string> groups;
    std::map<std::string, const Row*> by_name;
    for (const Row& r : conn->rows) {
      tree[r.family][by_group ? r.group : r.role].insert(r.name);
      by_name.emplace(r.name, &r);
      if (by_group) groups.insert(r.group);
    }
    host_pool* pool = host_sys_pool_new(host_pool_params_zeroed, nullptr, "BENCHVAR");
    plist* top = plist_new(pool);
    for (const auto& [family, subs] : tree) {
      plist* f = plist_new(pool);
      for (const auto& [key, names] : subs) {
        plist* sub = plist_new(pool);
        for (const std::string& name : names) {
          const Row& r = *by_name[name];
          plist_add_str(sub, name.c_str(), by_group ? r.group_value.c_str() : name.c_str());
        }
        plist_add_list(f, key.c_str(), sub);
      }
      plist_add_list(top, family.c_str(), f);
    }
    if (by_group) {
      plist* g = plist_new(pool);
      for (const std::string& name : groups) plist_add_str(g, nullptr, name.c_str());
      plist_add_list(top, "GROUPS", g);
    }
    sbuf* buffer = sbuf_new_sized(pool, 0);
    if (plist_to_xml(top, "", buffer) == nullptr || sbuf_failed(buffer) != 0)
      state.SkipWithError("the writer failed");
    benchmark::DoNotOptimize(sbuf_data(buffer));
    pool->destroy(pool);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_GroupsFloor(benchmark::State& state) { floor_rounds(state, true); }
void BM_RolesFloor(benchmark::State& state) { floor_rounds(state, false); }

BENCHMARK(BM_VariablesByGroups)->Arg(5000)->Arg(50000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GroupsFloor)->Arg(5000)->Arg(50000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VariablesByRoles)->Arg(5000)->Arg(50000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RolesFloor)->Arg(5000)->Arg(50000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
