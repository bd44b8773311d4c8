// Component runtime around the engine: the engine service found in the host
// registry (override, found, marked down, started, failing to start) and the
// environment made from its template; environments initialised through an
// engine cell or through the engine of the "zytvxen" extension (module
// missing, no engine, released on every path); the wide trace printers'
// format rewriting, own buffer and allocator use; and the report forwarders.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "abi/host_extension.h"
#include "abi/host_statuses.h"
#include "platform/boot/assembled_host.h"
#include "platform/host/host_status.h"
#include "platform/host/modules/extensions.h"
#include "platform/host/tasks/registry.h"
#include "src/runtime/zyt_runtime.h"
#include "tests/support/host_fixture.h"

namespace {
namespace zyt_runtime_test {

using qel::host_status_text;
using qel::platform::AssembledHost;
using qel::platform::Host;
using qel::platform::HostExtension;
using qel::platform::HostExtensions;
using qel::platform::HostRegistry;
using qel::platform::StatusCall;
using qel::platform::utf16_to_utf8;
using qel::platform::wide_vformat;

// The status object receives 64-bit codes, so a 32-bit status has to be widened with its sign
// before the two are compared.
constexpr int64_t widened(int32_t code) { return static_cast<int64_t>(code); }

// The record is read as 8-byte words by position, whatever its fields are called. Copying the
// bytes avoids any demand on alignment or type.
uint64_t word_of(const void* record, int word) {
  uint64_t value;
  std::memcpy(&value, static_cast<const uint8_t*>(record) + word * 8, sizeof value);
  return value;
}

// ---------------------------------------------------------------------------
// A service descriptor as the engine registers it: template word i holds
// `base + i`, and operation 26 of its interface answers `default_context`.

struct ServiceSeen {
  int default_calls = 0;
  const zyt_service_iface_ops* table = nullptr;
  zyt_service_iface* iface = nullptr;
};
// The operations are plain function pointers and cannot carry a test's state, so what they see
// goes into globals. These have to be reset before each use, or counts of an earlier case leak in.
ServiceSeen g_service;

// The interface points at the table and the descriptor at the interface, all inside this object. A
// copy would still point into the original, so it has to stay where it was made.
struct FakeService {
  explicit FakeService(uint64_t base, uintptr_t default_context_value, uint64_t env_value) {
    ops.default_context = &answer_default;
    iface.ops = &ops;
    desc.iface = &iface;
    for (int i = 0; i < 25; ++i) {
      // With base 0x1000, word 11 of the template is 0x100B. Each word thus tells both its
      // position and the descriptor it came from.
      const uint64_t word = base + static_cast<uint64_t>(i);
      std::memcpy(desc.env_template + i * 8, &word, sizeof word);
    }
    desc.env_value = env_value;
    context = default_context_value;
  }
  // Only the interface pointer comes in, so the owner is found by stepping back from that member
  // to the start of the object. This works only for an interface embedded in a FakeService.
  static void* answer_default(const zyt_service_iface_ops* table, zyt_service_iface* self) {
    ++g_service.default_calls;
    g_service.table = table;
    g_service.iface = self;
    const auto* owner = reinterpret_cast<const FakeService*>(
        reinterpret_cast<const uint8_t*>(self) - offsetof(FakeService, iface));
    return reinterpret_cast<void*>(owner->context);
  }
  uint64_t template_word(int i) const { return word_of(desc.env_template, i); }

  zyt_service_iface_ops ops{};
  zyt_service_iface iface{};
  zyt_service_desc desc{};
  uintptr_t context = 0;
};

// The start function: counts its calls, answers `result` and, when asked,
// registers `registers` as the service first.
struct StartSeen {
  int calls = 0;
  int32_t result = 0;
  zyt_service_desc* registers = nullptr;
};
StartSeen g_start;

int32_t start_service() {
  ++g_start.calls;
  // Registering happens before the result is returned and does not depend on it, so a start that
  // reports failure can still leave a service behind.
  if (g_start.registers != nullptr)
    Host::running()->part<HostRegistry>().put(zyt_service_name, g_start.registers);
  return g_start.result;
}

class KavuFind : public qel::test::HostFixture {
 protected:
  void SetUp() override {
    HostFixture::SetUp();
    g_service = {};
    g_start = {};
    // A non-zero pattern fills the environment, so a word that should be cleared but was not
    // touched stands out.
    std::memset(&env, 0xAB, sizeof env);
  }
  HostRegistry& registry() { return host.part<HostRegistry>(); }
  // The count must be taken before the action and the log must not be cleared in between, or the
  // start of the range would lie past the end.
  std::vector<std::string> new_log_lines(std::size_t before) {
    const auto lines = host.log().lines();
    return {lines.begin() + static_cast<std::ptrdiff_t>(before), lines.end()};
  }
  zyt_ctx env;
};

constexpr int32_t start_failure = static_cast<int32_t>(0x80001040u);

// Which named objects the registry holds before the lookup.
struct Registered {
  bool service = false;
  bool down = false;
  bool start = false;
};

TEST_F(KavuFind, EachPathOfTheServiceLookup) {
  FakeService service(0x1000, 0xC0, 0x3434);
  struct Case {
    const char* what;
    Registered registered;
    int32_t start_result;
    bool start_registers;
    int32_t result;
    int start_calls;
    std::vector<int32_t> reported;  // statuses written through host_kernel_rc_report
  };
  // The flags stand for service, down mark and start function. The down mark matters only when the
  // service is absent, and then the start function is not called even though it would succeed. A
  // failing start function counts as not started although it registered the service. A start that
  // succeeds is followed by another look in the registry, so success without a registered service
  // fails too.
  const Case cases[] = {
      {"found", {true, false, true}, 0, false, 0, 0, {}},
      {"found although marked down", {true, true, true}, 0, false, 0, 0, {}},
      {"absent and marked down", {false, true, true}, 0, true, zyt_service_down, 0, {}},
      {"absent, no start function", {false, false, false}, 0, false, zyt_service_not_started, 0,
       {qel::platform::registry_not_found}},
      {"start function fails", {false, false, true}, start_failure, true,
       zyt_service_not_started, 1, {start_failure}},
      {"started but still absent", {false, false, true}, 0, false, zyt_service_not_started, 1,
       {qel::platform::registry_not_found}},
      {"started and registered", {false, false, true}, 0, true, 0, 1, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // All three names go first, because an earlier case put them there and its start function may
    // have registered the service itself.
    registry().remove(zyt_service_name);
    registry().remove(zyt_service_down_name);
    registry().remove(zyt_service_start_name);
    if (c.registered.service) registry().put(zyt_service_name, &service.desc);
    if (c.registered.down) registry().put(zyt_service_down_name, &service);
    if (c.registered.start)
      registry().put(zyt_service_start_name, reinterpret_cast<void*>(&start_service));
    // This sets the call count back to 0 along with the answers for this case.
    g_start = {0, c.start_result, c.start_registers ? &service.desc : nullptr};
    std::memset(&env, 0xAB, sizeof env);
    // The count is taken after the registry is set up and right before the call, so only lines
    // from the lookup are compared.
    const std::size_t log_before = host.log().lines().size();

    EXPECT_EQ(zyt_kavu_find(&env, zyt_ctx_size, nullptr), c.result);
    EXPECT_EQ(g_start.calls, c.start_calls);
    std::vector<std::string> want;
    for (int32_t status : c.reported) want.push_back(host_status_text(status));
    EXPECT_EQ(new_log_lines(log_before), want);
    if (c.result == 0) {
      // Word 24 comes from the descriptor's own env_value; the template would have given 0x1000 +
      // 24 = 0x1018.
      EXPECT_EQ(word_of(&env, 24), 0x3434u);
      EXPECT_EQ(env.default_context, reinterpret_cast<void*>(0xC0));
    } else {
      // On failure the environment is cleared as a whole. None of the 0xAB pattern may remain, and
      // no part of a template either.
      for (int w = 0; w < 25; ++w) EXPECT_EQ(word_of(&env, w), 0u) << "word " << w;
    }
  }
}

TEST_F(KavuFind, OverrideDescriptorIsUsedWithoutSearchingTheRegistry) {
  FakeService own(0x2000, 0xD0, 0x77);
  const zyt_service_override override{&own.desc, nullptr, nullptr};
  // The registry counts its lookups, so an unchanged number shows it was not asked at all, not
  // merely that its answer went unused.
  const uint64_t lookups = registry().lookups();
  EXPECT_EQ(zyt_kavu_find(&env, zyt_ctx_size, &override), 0);
  EXPECT_EQ(registry().lookups(), lookups);
  EXPECT_EQ(env.default_context, reinterpret_cast<void*>(0xD0));
  EXPECT_EQ(word_of(&env, 0), 0x2000u);
}

// The words of the environment made from a descriptor, for each kind of
// override: 8, 9, 20 and 21 cleared, 10 the override's context or operation
// 26, 11 the override's extra value or the template's, 24 descriptor word 34,
// every other word from the template.
TEST_F(KavuFind, EnvironmentWordsFromTemplateAndOverride) {
  // The two bases lie far enough apart that no template word of one equals a word of the other:
  // 0x1000 to 0x1018 against 0x5000 to 0x5018.
  FakeService registered(0x1000, 0xC0, 0x3434);
  FakeService own(0x5000, 0xD0, 0x5656);
  registry().put(zyt_service_name, &registered.desc);
  // The addresses of these locals serve only as two distinct non-null pointers.
  int context_value = 0;
  int extra_value = 0;
  void* const context = &context_value;
  void* const extra = &extra_value;

  struct Case {
    const char* what;
    // A separate flag is needed because passing no override and passing one whose fields are null
    // are different inputs that must give the same environment.
    bool has_override;
    zyt_service_override override;
    const FakeService* used;
    void* word10;  // null: operation 26 of the descriptor used
    void* word11;  // null: the template's word
  };
  // The three fields act independently. With a descriptor and a context, for example, word 0 is
  // 0x5000, word 10 the given context and word 11 still 0x500B from the template.
  const Case cases[] = {
      {"no override", false, {}, &registered, nullptr, nullptr},
      {"override of nulls", true, {nullptr, nullptr, nullptr}, &registered, nullptr, nullptr},
      {"descriptor only", true, {&own.desc, nullptr, nullptr}, &own, nullptr, nullptr},
      {"context and extra", true, {nullptr, context, extra}, &registered, context, extra},
      {"descriptor and context", true, {&own.desc, context, nullptr}, &own, context, nullptr},
      {"extra only", true, {nullptr, nullptr, extra}, &registered, nullptr, extra},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    g_service = {};
    std::memset(&env, 0xAB, sizeof env);
    ASSERT_EQ(zyt_kavu_find(&env, zyt_ctx_size, c.has_override ? &c.override : nullptr), 0);
    for (int w = 0; w < 25; ++w) {
      SCOPED_TRACE("word " + std::to_string(w));
      const uint64_t got = word_of(&env, w);
      switch (w) {
        case 8: case 9: case 20: case 21:
          EXPECT_EQ(got, 0u);
          break;
        case 10:
          EXPECT_EQ(got, reinterpret_cast<uint64_t>(c.word10 != nullptr
                                                        ? c.word10
                                                        : reinterpret_cast<void*>(c.used->context)));
          break;
        case 11:
          EXPECT_EQ(got, c.word11 != nullptr ? reinterpret_cast<uint64_t>(c.word11)
                                             : c.used->template_word(11));
          break;
        case 24:
          EXPECT_EQ(got, c.used->desc.env_value);
          break;
        default:
          EXPECT_EQ(got, c.used->template_word(w));
      }
    }
    // Operation 26 is asked once when the override has no context, and not at all when it has one.
    // It must get the table and interface of the descriptor in use, not those of the registered
    // one.
    if (c.word10 == nullptr) {
      EXPECT_EQ(g_service.default_calls, 1);
      EXPECT_EQ(g_service.table, &c.used->ops);
      EXPECT_EQ(g_service.iface, &c.used->iface);
    } else {
      EXPECT_EQ(g_service.default_calls, 0);
    }
  }
}

// ---------------------------------------------------------------------------
// zyt_ctx_init

struct EngineSeen {
  int calls = 0;
  zyt_engine* engine = nullptr;
  void* env = nullptr;
  int64_t size = 0;
  zyt_engine** cell = nullptr;
  int32_t result = 0;
};
// The recorded arguments and the answer to give share this record, so resetting it also sets the
// result back to 0.
EngineSeen g_engine;

int32_t fake_env_init(zyt_engine* engine, void* env, int64_t size, zyt_engine** cell) {
  ++g_engine.calls;
  g_engine.engine = engine;
  g_engine.env = env;
  g_engine.size = size;
  g_engine.cell = cell;
  return g_engine.result;
}

// The other operations stay null, so environment initialisation can use only env_init of this
// engine.
constexpr zyt_engine_ops fake_engine_ops = [] {
  zyt_engine_ops ops{};
  ops.env_init = &fake_env_init;
  return ops;
}();

// The extension "zytvxen": operation 22 answers `engine` (or null).
struct VxenSeen {
  int made = 0;
  int engine_calls = 0;
  int released = 0;
  void* reserved1 = nullptr;
  void* reserved2 = nullptr;
  host_status_obj* status = nullptr;
  zyt_engine* engine = nullptr;
};
VxenSeen g_vxen;

// Clients see only the module pointer. The abi part is the first member of the record, so that
// pointer can be cast back to the record to reach the owner.
class FakeVxen final : public HostExtension {
 public:
  FakeVxen() {
    record_.abi.release = &release_op;
    record_.abi.engine = &engine_op;
    record_.owner = this;
  }
  host_extension* object() override { return reinterpret_cast<host_extension*>(&record_.abi); }

 private:
  struct Record {
    zyt_vxen_module abi;
    FakeVxen* owner;
  };
  static void release_op(zyt_vxen_module* self) {
    // The count goes up before release_self, since the module may not exist after that call.
    ++g_vxen.released;
    reinterpret_cast<Record*>(self)->owner->release_self();
  }
  static zyt_engine* engine_op(zyt_vxen_module*, void* reserved1, void* reserved2,
                               host_status_obj* status) {
    ++g_vxen.engine_calls;
    g_vxen.reserved1 = reserved1;
    g_vxen.reserved2 = reserved2;
    g_vxen.status = status;
    return g_vxen.engine;
  }
  Record record_{};
};

std::unique_ptr<HostExtension> make_vxen(Host&) {
  // Counting here shows how often the extension was really made, apart from how often its engine
  // was asked for.
  ++g_vxen.made;
  return std::make_unique<FakeVxen>();
}

// A maker that returns null stands for a module that cannot be made; it leaves g_vxen.made alone.
std::unique_ptr<HostExtension> make_nothing(Host&) { return nullptr; }

class CtxInit : public qel::test::HostFixture {
 protected:
  void SetUp() override {
    HostFixture::SetUp();
    g_engine = {};
    g_vxen = {};
    engine.ops = &fake_engine_ops;
    // The base set-up has to run first, because the status object is read through mcn_host_sys.
    status = static_cast<host_status_obj*>(mcn_host_sys->words[host_sys_status_object]);
    host.status().set_message(static_cast<uint32_t>(zyt_engine_module_missing),
                              u"The module %s could not be loaded.");
    // Calls recorded during set-up are dropped, so the tests can count from zero.
    host.status().clear_calls();
  }
  void TearDown() override {
    // This runs after each test of the class, while the host still exists, and so covers the error
    // paths as well: a module loaded for its engine has to be released again.
    EXPECT_EQ(extensions().live(), 0u) << "engine module left loaded";
    HostFixture::TearDown();
  }
  HostExtensions& extensions() { return host.part<HostExtensions>(); }
  // Only operation 7, the raise, is kept, in the order of the calls.
  std::vector<StatusCall> raises() {
    std::vector<StatusCall> out;
    for (const StatusCall& call : host.status().calls())
      if (call.op == 7) out.push_back(call);
    return out;
  }
  zyt_engine engine{};
  host_status_obj* status = nullptr;
  uint8_t block[zyt_ctx_com_size]{};
};

TEST_F(CtxInit, EngineInTheCellIsUsedAndItsResultReturned) {
  // The module is registered although it should not be needed; otherwise an unwanted load could
  // not be told from one that had nothing to find.
  extensions().add(zyt_vxen_name, &make_vxen);
  for (const int32_t result : {0, static_cast<int32_t>(0x80004005u)}) {
    SCOPED_TRACE(result);
    g_engine = {};
    g_engine.result = result;
    zyt_engine* cell = &engine;
    EXPECT_EQ(zyt_ctx_init(block, zyt_ctx_com_size, &cell), result);
    EXPECT_EQ(g_engine.calls, 1);
    EXPECT_EQ(g_engine.engine, &engine);
    EXPECT_EQ(g_engine.env, block);
    EXPECT_EQ(g_engine.size, zyt_ctx_com_size);
    // The engine gets the caller's cell itself and not the address of a local copy.
    EXPECT_EQ(g_engine.cell, &cell);
  }
  EXPECT_EQ(g_vxen.made, 0) << "the engine module is not loaded when the cell has an engine";
  EXPECT_TRUE(host.status().calls().empty());
}

TEST_F(CtxInit, EngineFromTheExtensionModule) {
  extensions().add(zyt_vxen_name, &make_vxen);
  g_vxen.engine = &engine;
  // This cell exists but holds no engine, which must lead to the module just as a missing cell
  // does.
  zyt_engine* empty_cell = nullptr;
  struct Case {
    const char* what;
    zyt_engine** cell;
    int32_t result;
  };
  const Case cases[] = {
      {"no cell", nullptr, 0},
      {"cell without an engine", &empty_cell, 0},
      {"engine refuses", nullptr, static_cast<int32_t>(0x80070057u)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    g_engine = {};
    g_engine.result = c.result;
    // The counters are reset one by one, because clearing the whole record would also drop the
    // engine the module answers with.
    g_vxen.made = g_vxen.engine_calls = g_vxen.released = 0;
    EXPECT_EQ(zyt_ctx_init(block, 208, c.cell), c.result);
    EXPECT_EQ(g_vxen.made, 1);
    EXPECT_EQ(g_vxen.engine_calls, 1);
    EXPECT_EQ(g_vxen.reserved1, nullptr);
    EXPECT_EQ(g_vxen.reserved2, nullptr);
    EXPECT_EQ(g_vxen.status, status);
    // The module is released once in each case, also when the engine refuses. The engine is called
    // although the module is not kept for the caller.
    EXPECT_EQ(g_vxen.released, 1);
    EXPECT_EQ(extensions().live(), 0u);
    EXPECT_EQ(g_engine.calls, 1);
    EXPECT_EQ(g_engine.engine, &engine);
    EXPECT_EQ(g_engine.env, block);
    EXPECT_EQ(g_engine.size, 208);
    // The cell is passed on as it came, null included, even though the engine was found elsewhere.
    EXPECT_EQ(g_engine.cell, c.cell);
  }
  // A refusal by the engine goes back as the result only; no status is raised for it.
  EXPECT_TRUE(raises().empty());
}

TEST_F(CtxInit, ModuleWithoutAnEngineRaisesOnce) {
  extensions().add(zyt_vxen_name, &make_vxen);
  g_vxen.engine = nullptr;
  // Here the module loads but has no engine. It must still be released, and only the missing
  // engine is raised, without the message about a missing module.
  EXPECT_EQ(zyt_ctx_init(block, zyt_ctx_com_size, nullptr), zyt_engine_missing);
  EXPECT_EQ(g_vxen.released, 1);
  EXPECT_EQ(g_engine.calls, 0);
  const auto calls = raises();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].level, zyt_engine_raise_level);
  EXPECT_EQ(calls[0].code, widened(zyt_engine_missing));
}

TEST_F(CtxInit, MissingModuleRaisesTheNameThenNoEngine) {
  struct Case {
    const char* what;
    HostExtensions::Maker maker;
    // The fault makes the load fail before the maker runs, so g_vxen.made stays 0 even for the
    // maker that would succeed.
    bool fault;  // the host's fault plan fails the load
  };
  const Case cases[] = {
      {"the module cannot be made", &make_nothing, false},
      {"the load fails", &make_vxen, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    extensions().add(zyt_vxen_name, c.maker);
    if (c.fault) host.faults().fail_nth(1);
    host.status().clear_calls();
    EXPECT_EQ(zyt_ctx_init(block, zyt_ctx_com_size, nullptr), zyt_engine_missing);
    EXPECT_EQ(g_vxen.made, 0);
    EXPECT_TRUE(host.log().contains("host extension \"zytvxen\" could not be loaded"));
    // The log is cleared so that the next case has to produce the line itself.
    host.log().clear();
    EXPECT_EQ(g_engine.calls, 0);
    const auto calls = raises();
    // The order matters: the first raise names the module and the second says that no engine is
    // available. The code of the second is also the result.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].level, zyt_engine_raise_level);
    EXPECT_EQ(calls[0].code, widened(zyt_engine_module_missing));
    EXPECT_EQ(utf16_to_utf8(calls[0].text), "The module zytvxen could not be loaded.");
    EXPECT_EQ(calls[1].level, zyt_engine_raise_level);
    EXPECT_EQ(calls[1].code, widened(zyt_engine_missing));
  }
}

// ---------------------------------------------------------------------------
// Trace printers

// A status object that keeps what its print operation received.
struct Printed {
  int64_t level = 0;
  // The address is kept only for comparison with an allocated block. The block is freed after
  // printing, so the units are copied into format_text during the call.
  const char16_t* format = nullptr;
  std::u16string format_text;  // the format as passed, `length` units
  int64_t length = 0;
  bool terminated = false;     // a zero follows the `length` units
  std::string text;            // what the format made of the insertions
};

class RecordingStatus {
 public:
  RecordingStatus() {
    record_.abi.print = &print_op;
    record_.owner = this;
  }
  host_status_obj* object() { return &record_.abi; }
  std::vector<Printed> printed;

 private:
  struct Record {
    // This has to be the first member: the print operation receives a pointer to it and casts that
    // to the whole record.
    host_status_obj abi;
    RecordingStatus* owner;
  };
  static int32_t print_op(host_status_obj* self, int64_t level, const char16_t* format,
                          int64_t length, va_list args) {
    Printed p;
    p.level = level;
    p.format = format;
    p.format_text.assign(format, static_cast<std::size_t>(length));
    p.length = length;
    // This reads one unit past the given length, so the printer has to pass a terminated buffer
    // and not just the right count.
    p.terminated = format[length] == u'\0';
    p.text = utf16_to_utf8(wide_vformat(format, length, args));
    reinterpret_cast<Record*>(self)->owner->printed.push_back(std::move(p));
    return 0;
  }
  Record record_{};
};

// An allocator that records its calls and can refuse.
class RecordingAllocator {
 public:
  struct Call {
    bool alloc;
    void* pointer;
    uint64_t size;
    uint64_t flags;
  };
  RecordingAllocator() {
    record_.abi.alloc = &alloc_op;
    record_.abi.free = &free_op;
    record_.owner = this;
  }
  host_allocator* object() { return &record_.abi; }
  std::vector<Call> calls;
  bool refuse = false;

 private:
  struct Record {
    host_allocator abi;
    RecordingAllocator* owner;
  };
  static void* alloc_op(host_allocator* self, uint64_t size, uint64_t flags) {
    RecordingAllocator& a = *reinterpret_cast<Record*>(self)->owner;
    // A refused request is recorded as well, with a null pointer, so a test can tell it from one
    // that was not made.
    void* p = a.refuse ? nullptr : std::calloc(1, size);
    a.calls.push_back({true, p, size, flags});
    return p;
  }
  static void free_op(host_allocator* self, void* pointer, uint64_t size, uint64_t flags) {
    // The size handed back is kept, to be compared with the size asked for.
    reinterpret_cast<Record*>(self)->owner->calls.push_back({false, pointer, size, flags});
    std::free(pointer);
  }
  Record record_{};
};

// A trace context leading to a status object through its owner record.
struct TraceCtx {
  // The printer reaches the status object in steps: context, owner record, cell, object. Each link
  // can be cut separately to test that case. The pointers lead into this object, so it must not be
  // copied.
  explicit TraceCtx(host_status_obj* status) : status_cell(status) {
    owner.status_cell = &status_cell;
    ctx.allocator = allocator.object();
    ctx.owner = &owner;
  }
  RecordingAllocator allocator;
  host_status_obj* status_cell;
  zyt_trace_owner owner{};
  zyt_trace_ctx ctx{};
};

std::u16string units(std::size_t n, char16_t c) { return std::u16string(n, c); }

TEST(TracePrintf, PercentSGainsAnHBothPrinters) {
  struct Case {
    const char16_t* format;
    const char16_t* rewritten;
    const char* text;
  };
  // The rewriting goes by the units '%' and 's' standing next to each other and does not treat
  // "%%" as a pair of its own. So "%%s" becomes "%%hs" and prints "%hs", while "%ls" stays because
  // another unit lies between.
  const Case cases[] = {
      {u"%s", u"%hs", "alpha"},
      {u"%%s", u"%%hs", "%hs"},
      {u"%%%s", u"%%%hs", "%alpha"},
      {u"%d and %s", u"%d and %hs", "7 and beta"},
      {u"%ls%s", u"%ls%hs", "wide8"},
      {u"s %%d", u"s %%d", "s %d"},
      {u"", u"", ""},
  };
  // Both printers write to this one object, so each case leaves two entries that must agree.
  RecordingStatus status;
  TraceCtx trace(status.object());
  const char16_t wide[] = u"wide";
  for (const Case& c : cases) {
    SCOPED_TRACE(utf16_to_utf8(c.format));
    // Each format takes what it needs from the same insertions.
    const std::u16string format(c.format);
    // Insertions are read by the type their conversion names, so the formats with %d and %ls need
    // calls of their own. Formats without a conversion leave "alpha" unread.
    if (format == u"%d and %s") {
      zyt_trace_printf(&trace.ctx, c.format, 7, "beta");
      zyt_trace_printf_fixed(status.object(), c.format, 7, "beta");
    } else if (format == u"%ls%s") {
      zyt_trace_printf(&trace.ctx, c.format, wide, "8");
      zyt_trace_printf_fixed(status.object(), c.format, wide, "8");
    } else {
      zyt_trace_printf(&trace.ctx, c.format, "alpha");
      zyt_trace_printf_fixed(status.object(), c.format, "alpha");
    }
    ASSERT_EQ(status.printed.size(), 2u);
    for (const Printed& p : status.printed) {
      EXPECT_EQ(p.level, zyt_trace_level);
      EXPECT_EQ(p.format_text, c.rewritten);
      EXPECT_EQ(p.length, static_cast<int64_t>(std::u16string(c.rewritten).size()));
      EXPECT_TRUE(p.terminated);
      EXPECT_EQ(p.text, c.text);
    }
    status.printed.clear();
  }
  // All these formats are short, so the printer used its own buffer and did not call the context's
  // allocator.
  EXPECT_TRUE(trace.allocator.calls.empty());
}

// Formats by the units their rewriting needs: below 250 the own buffer, from
// 250 on the context's allocator (zyt_trace_printf) or the fixed text
// (zyt_trace_printf_fixed).
TEST(TracePrintf, OwnBufferAllocatorOrFixedTextByLength) {
  struct Case {
    const char* what;
    std::size_t plain;   // units other than the "%s"
    int percent_s;       // "%s" at the end
    bool allocates;
  };
  // What counts is the rewritten length plus the terminating zero. Five %s turn 240 units into
  // 245, which need 246 and fit. 248 plain units need 249 and still fit, but 249 need 250 and do
  // not. 248 units with one %s grow to 249, so they allocate although the original would have
  // fitted.
  const Case cases[] = {
      {"240 units with five %s", 230, 5, false},
      {"248 units", 248, 0, false},
      {"249 units", 249, 0, true},
      {"248 units with one %s", 246, 1, true},
      {"600 units", 600, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::u16string format = units(c.plain, u'x');
    std::u16string rewritten = format;
    for (int i = 0; i < c.percent_s; ++i) {
      format += u"%s";
      rewritten += u"%hs";
    }
    // Two bytes for each unit and for the terminating zero: 249 rewritten units ask for (249 + 1)
    // * 2 = 500 bytes.
    const uint64_t needed_bytes = (rewritten.size() + 1) * 2;
    RecordingStatus status;
    TraceCtx trace(status.object());

    // Five insertions are passed each time and the format reads as many as it has %s; the wanted
    // text takes the same number of letters from "abcde".
    zyt_trace_printf(&trace.ctx, format.c_str(), "a", "b", "c", "d", "e");
    ASSERT_EQ(status.printed.size(), 1u);
    EXPECT_EQ(status.printed[0].format_text, rewritten);
    EXPECT_EQ(status.printed[0].text, std::string(c.plain, 'x') + std::string("abcde", c.percent_s));
    if (c.allocates) {
      // Exactly one allocation and one release are expected, in this order, and the release names
      // the same block and size.
      ASSERT_EQ(trace.allocator.calls.size(), 2u);
      const auto& alloc = trace.allocator.calls[0];
      const auto& release = trace.allocator.calls[1];
      EXPECT_TRUE(alloc.alloc);
      EXPECT_EQ(alloc.size, needed_bytes);
      EXPECT_EQ(alloc.flags, 2u);
      EXPECT_EQ(status.printed[0].format, alloc.pointer) << "printed from the allocated block";
      EXPECT_FALSE(release.alloc);
      EXPECT_EQ(release.pointer, alloc.pointer);
      EXPECT_EQ(release.size, needed_bytes);
      EXPECT_EQ(release.flags, 0u);
    } else {
      EXPECT_TRUE(trace.allocator.calls.empty());
    }

    status.printed.clear();
    zyt_trace_printf_fixed(status.object(), format.c_str(), "a", "b", "c", "d", "e");
    ASSERT_EQ(status.printed.size(), 1u);
    if (c.allocates) {
      // The fixed printer has no allocator to turn to. It prints the notice in place of the
      // format, and the insertions are left unread.
      EXPECT_EQ(status.printed[0].format_text, zyt_trace_overlong_text);
      EXPECT_EQ(status.printed[0].text,
                "***** Trace format string exceeded maximum length - ignoring ...");
    } else {
      EXPECT_EQ(status.printed[0].format_text, rewritten);
    }
    // The two calls counted here are those of the first printer.
    EXPECT_EQ(trace.allocator.calls.size(), c.allocates ? 2u : 0u) << "the fixed printer allocates nothing";
  }
}

TEST(TracePrintf, NothingPrintedWithoutStatusObjectOrMemory) {
  const std::u16string long_format = units(300, u'y');
  RecordingStatus status;

  TraceCtx refusing(status.object());
  refusing.allocator.refuse = true;
  zyt_trace_printf(&refusing.ctx, long_format.c_str());
  // One call means that the refused request was neither repeated nor followed by a release of the
  // null pointer.
  ASSERT_EQ(refusing.allocator.calls.size(), 1u);
  EXPECT_EQ(refusing.allocator.calls[0].pointer, nullptr);

  zyt_trace_printf(nullptr, u"%s", "lost");
  zyt_trace_printf_fixed(nullptr, u"%s", "lost");

  TraceCtx no_status(nullptr);
  // The format is long enough to need memory, yet the allocator is not called: the status object
  // is looked up first, so nothing is allocated for a text that cannot be printed.
  zyt_trace_printf(&no_status.ctx, long_format.c_str());
  TraceCtx no_cell(status.object());
  // Here the object exists but the path to it is cut, first at the cell and then at the owner
  // record.
  no_cell.owner.status_cell = nullptr;
  zyt_trace_printf(&no_cell.ctx, u"short");
  TraceCtx no_owner(status.object());
  no_owner.ctx.owner = nullptr;
  zyt_trace_printf(&no_owner.ctx, u"short");

  EXPECT_TRUE(status.printed.empty());
  EXPECT_TRUE(no_status.allocator.calls.empty());
}

TEST(TracePrintf, PrintsThroughTheHostStatusObject) {
  AssembledHost host;
  host.status().record_calls(true);
  // The object is taken straight from the host here, so no module state has to be stored or
  // cleared.
  auto* status = static_cast<host_status_obj*>(host.object()->host_sys->words[host_sys_status_object]);
  TraceCtx trace(status);
  // The host reads a bare %s as wide, so this narrow text comes out right only because the printer
  // turned it into %hs.
  zyt_trace_printf(&trace.ctx, u"run %s: %d%%", "nightly", 42);
  zyt_trace_printf_fixed(status, u"set %s", "base");
  const auto calls = host.status().calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].op, 5);
  EXPECT_EQ(calls[0].level, 1);
  EXPECT_EQ(utf16_to_utf8(calls[0].text), "run nightly: 42%");
  EXPECT_EQ(utf16_to_utf8(calls[1].text), "set base");
  EXPECT_TRUE(host.log().contains("run nightly: 42%"));
}

// ---------------------------------------------------------------------------
// Report forwarders

struct ReportSeen {
  int calls = 0;
  zyt_ctx* env = nullptr;
  int32_t code = 0;
  void* value = nullptr;
  int first = 0;
  std::string second;
};
ReportSeen g_report;

// The insertions are read as an int and then a narrow text, so calls that reach this function have
// to pass them in that order and with those types.
int32_t record_report(zyt_ctx* env, int32_t code, void* value, va_list args) {
  ++g_report.calls;
  g_report.env = env;
  g_report.code = code;
  g_report.value = value;
  g_report.first = va_arg(args, int);
  g_report.second = va_arg(args, const char*);
  return 0;
}

TEST(CtxReport, OperationTenGetsTheValueOfEachForwarder) {
  zyt_ctx_comp_ops ops{};
  ops.report = &record_report;
  int report_value = 0;
  int thread_object = 0;
  // The first forwarder passes on the first entry of this record, not the record's own address.
  void* report_record[2] = {&report_value, nullptr};
  // The second forwarder takes its value from the second field of the engine record; the first
  // field is null, so a mix-up would show.
  zyt_engine_rec engine{nullptr, &thread_object};
  zyt_ctx env{};
  env.comp_ops = &ops;
  env.report_record = report_record;
  env.engine = &engine;

  struct Case {
    const char* what;
    // Both forwarders have the same variadic signature, so one loop can run them with the same
    // arguments.
    void (*forward)(zyt_ctx*, int32_t, ...);
    void* value;
  };
  const Case cases[] = {
      {"report", &zyt_ctx_report, &report_value},
      {"report_engine", &zyt_ctx_report_engine, &thread_object},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    g_report = {};
    c.forward(&env, static_cast<int32_t>(0x807fc1a0u), 31, "detail");
    EXPECT_EQ(g_report.calls, 1);
    EXPECT_EQ(g_report.env, &env);
    EXPECT_EQ(g_report.code, static_cast<int32_t>(0x807fc1a0u));
    EXPECT_EQ(g_report.value, c.value);
    EXPECT_EQ(g_report.first, 31);
    EXPECT_EQ(g_report.second, "detail");

    g_report = {};
    // Without an environment there is no operation table to follow; the forwarder must return
    // without a report.
    c.forward(nullptr, 1, 2, "x");
    EXPECT_EQ(g_report.calls, 0);
  }
}

}  // namespace zyt_runtime_test
}  // namespace
