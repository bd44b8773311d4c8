// Fuzz target for the request texts of the DeleteObject and GetObject
// handlers: the first byte picks the method (even GetObject, odd
// DeleteObject), the bytes up to the first NUL are the method name (the
// keyword), the rest the object name (a name, a type word, a flag letter or,
// for getFxForCurpair, list XML). The handlers run on a connection whose
// environment holds objects of every kind and variables of every kind the
// handlers read, defined again before each input. Besides the sanitizers it
// checks that
// - every reply is list XML that the reader takes, with its status;
// - a request leaves no host list behind, and no pool;
// - an unknown keyword gives no reply.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <unistd.h>

#include "fuzz/fuzz_support.h"
#include "platform/host/files/librefs.h"
#include "platform/host/files/paths.h"
#include "platform/host/lists/host_lists.h"
#include "platform/host/modules/appendages.h"
#include "platform/host/text/options.h"
#include "src/riskreq/rskapi_handle.h"
#include "src/riskreq/rskobj_dispatch.h"
#include "src/runtime/comp_control.h"
#include "src/runtime/host_sys_access.h"
#include "src/runtime/list_xml_reader.h"
#include "tests/support/kernel_objects_fixture.h"

namespace {

namespace ko = qel::test::kernel_objects;
using qel::kernel::ObjectKind;

struct Session {
  RSKAPIZYT_HANDLE* handle = nullptr;
  std::filesystem::path root;
};

rskcon* connection_of(const Session& s) { return reinterpret_cast<rskcon*>(s.handle->connection); }

// A variable of the directory, made once; the handlers may delete it.
rsk_var* variable(rskcon* c, const char* name, int32_t kind) {
  const counted_str cs{static_cast<uint16_t>(std::strlen(name)),
                       static_cast<uint16_t>(std::strlen(name)), name};
  if (rsk_var* v = appa_var_find(c, &cs)) return v;
  return ko::connection_of(c)->objects().define_variable(name, kind);
}

// Objects of every kind, loaded and not, and the variables the lists read.
void populate(const Session& s) {
  rskcon* c = connection_of(s);
  for (const qel::kernel::KindRow& row : qel::kernel::kind_rows()) {
    ko::define(c, row.kind, ko::typical(row.kind, "OBJ1"), true);
    ko::define(c, row.kind, ko::typical(row.kind, "OBJ2"), false);
  }
  for (const qel::kernel::Def& d : ko::actions_of_every_kind())
    ko::define(c, ObjectKind::action, d, true);
  ko::define(c, ObjectKind::inputds, ko::inputds("SPOTS", "FXSPOT", "M.S"), true);
  ko::define(c, ObjectKind::pmx, ko::pmx("PMNOT", false), true);
  if (rsk_var* v = variable(c, "CROSS", 3)) v->role = 201;
  if (rsk_var* v = variable(c, "FLAGGED", 1)) v->kind_flags = 0x0a;
  if (rsk_var* v = variable(c, "CPTYVAR", 11)) v->part_flags = 0x20;
  if (rsk_var* v = variable(c, "MITVAR", 12)) v->part_flags = 0x01;
  if (rsk_var* v = variable(c, "EURUSD_CURVE", 2)) {
    v->role = 341;
    std::memcpy(v->currency1, "EUR", 3);
    std::memcpy(v->currency2, "USD", 3);
    v->type_code = 60;
  }
}

Session& session() {
  static Session* s = [] {
    auto* made = new Session;
    qel::fuzz::FuzzHost& h = qel::fuzz::fuzz_host();
    made->root = std::filesystem::temp_directory_path() /
                 ("qel-risk-handlers-fuzz-" + std::to_string(::getpid()));
    std::filesystem::create_directories(made->root / "C" / "envs");
    if (!h.host.part<qel::platform::HostPaths>().set_root(made->root) ||
        !h.host.part<qel::platform::Appendages>().set_module_dir(QEL_MODULE_DIR) ||
        h.host.part<qel::platform::HostLibrefs>().assign("ENVS", "C:\\envs", {}, 0) != 0 ||
        !h.host.part<qel::platform::HostOptions>().set_text("RISKPATH", "C:\\envs"))
      qel::fuzz::fail("the host could not be set up");
    made->handle = rskapi_handle_create();
    if (made->handle == nullptr) qel::fuzz::fail("no request handle");
    // One request first, so that what the first request makes and keeps
    // (the call's context and its pools) is there before anything is counted.
    int32_t length = 0;
    if (rskobj_dispatch_get(made->handle, "EUR", "getCurrencyInfo", &length) == nullptr)
      qel::fuzz::fail("the warm-up request gave no reply");
    call_ctx_done(made->handle->control, nullptr);
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(session().root, ec);
    });
    return made;
  }();
  return *s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qel::fuzz;
  if (size == 0 || size > 70000) return 0;
  Session& s = session();
  FuzzHost& h = fuzz_host();
  populate(s);

  const bool deletes = (data[0] & 1) != 0;
  const std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::size_t nul = rest.find('\0');
  const std::string method = rest.substr(0, nul);
  const std::string object = nul == std::string::npos ? std::string() : rest.substr(nul + 1);
  // Without a NUL the request has no object name at all.
  const char* object_name = nul == std::string::npos ? nullptr : object.c_str();

  auto& lists = h.host.part<qel::platform::HostLists>();
  const std::size_t lists_before = lists.list_count();
  const uint64_t pools_before = h.host.pools().pools_alive();
  int32_t length = -1;
  const char* reply = deletes
                          ? rskobj_dispatch_delete(s.handle, object_name, method.c_str(), &length)
                          : rskobj_dispatch_get(s.handle, object_name, method.c_str(), &length);
  const int index =
      deletes
          ? rskobj_keyword_find(rskobj_delete_keywords, rskobj_delete_keyword_count, method.c_str())
          : rskobj_keyword_find(rskobj_get_keywords, rskobj_get_keyword_count, method.c_str());
  const bool selected = index >= 0 && !(deletes && method.empty());
  if (reply == nullptr) {
    if (selected) fail("no reply from " + method, object);
  } else {
    if (!selected) fail("a reply to the unknown keyword " + method, object);
    if (length <= 0) fail("a reply of length " + std::to_string(length), method);
    const std::string text(reply, static_cast<std::size_t>(length));
    call_ctx_done(s.handle->control, nullptr);
    host_pool* pool = host_sys_pool_new(host_pool_params_zeroed, nullptr, "FUZZREPL");
    if (pool == nullptr) fail("no pool for the reply");
    plist* list = plist_from_xml(text.data(), static_cast<int32_t>(text.size()), plist_new(pool));
    if (list == nullptr) fail("the reply of " + method + " is not list XML", text);
    touch_all(list);
    if (text.find("<N n=\"status\">") == std::string::npos)
      fail("the reply of " + method + " has no status", text);
    pool->destroy(pool);
  }
  if (lists.list_count() != lists_before)
    fail(method + " left " + std::to_string(lists.list_count() - lists_before) + " host lists",
         object);
  if (h.host.pools().pools_alive() != pools_before) fail(method + " left a pool", object);
  h.host.log().clear();
  return 0;
}
