// The Risk component's late-bound invokers and in-process forwarders over
// recording stubs, and the engine's invoke service in front of them: every
// public method with its arguments by position, the reference held for the
// call, the interface method descriptor made current (and put back by a
// forwarder only on success), the call statistics under a clock the test
// sets, the conversion of interfaces returned from a class bound to another
// engine, and the HRESULTs of the service; the COM method entries through
// the service and with a recording service in its place.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "abi/zyt_automation.h"
#include "abi/zyt_component.h"
#include "platform/engine/automation.h"
#include "platform/engine/com_objects.h"
#include "platform/engine/component_engine.h"
#include "platform/engine/engine_bound_class.h"
#include "platform/engine/invoke_service.h"
#include "platform/host/host_status.h"
#include "platform/host/tasks/task_contexts.h"
#include "src/component/com.h"
#include "src/component/component.h"
#include "src/component/invoker.h"
#include "src/riskstubs/risk_methods.h"
#include "src/runtime/engine_call.h"
#include "src/runtime/os_clock.h"
#include "tests/support/host_fixture.h"
#include "tests/support/recording_invoke_service.h"

namespace {
namespace risk_late_bound_test {

using qel::component::Com;
using qel::component::LateBound;
using qel::component::method_index;
using qel::component::ParamKind;
using qel::component::ResultKind;
using qel::platform::ComponentEngine;
using qel::platform::EngineBoundClass;
using qel::riskstubs::RiskComponent;
using Risk = qel::component::Component<RiskComponent>;
// Slot 0 is SetParent, which is not public, so the loops over public methods start at slot 1. The
// tables below are indexed from a slot K by fixed steps: forwarder K + 1, invoker and public
// number K + 2, class descriptor K + 3, COM entry K + 6.
constexpr std::size_t slots = RiskComponent::methods.size();

template <std::size_t K>
using Stub = qel::component::Stub<RiskComponent, K>;
using RiskCom = Com<RiskComponent>;

// The COM table: IUnknown and IDispatch, then one entry per public method;
// GetMethodsInterface (number 3) first, DeleteRiskreport (number 83) last,
// and the methods behind the entries in the argument shapes of the invokers.
constexpr int slot_at(int entry) {
  return qel::component::slot_at_com_entry(RiskComponent::methods, entry);
}
// Seven entries of IUnknown and IDispatch, 0 to 6, and 81 public methods make 88. A method added
// to or taken from the table has to be followed here and in the next three assertions.
static_assert(RiskCom::size == 88);
static_assert(slot_at(7) == 1 && method_index(RiskComponent::methods, 1).public_number == 3);
static_assert(slot_at(87) == 81 && method_index(RiskComponent::methods, 81).public_number == 83);
static_assert(slot_at(6) == -1 && slot_at(88) == -1);
// The counts of the argument shapes add up to 81, one shape for each public method.
static_assert(qel::component::com_pattern_counts(RiskComponent::methods) ==
              std::array<int, qel::component::pattern_count>{5, 14, 30, 18, 7, 1, 1, 1, 1, 2, 1});

// --- Recording stubs ---------------------------------------------------------------------

struct Seen {
  // Counted up instead of set, so a stub that is run twice for one call shows as 2.
  int calls = 0;
  int slot = -1;
  zyt_comp_ref* ref = nullptr;
  zyt_ctx* env = nullptr;
  void* cell = nullptr;
  int32_t count_inside = 0;          // the reference's count during the call
  void* iface_method_inside = nullptr;
  std::vector<const char*> texts;
  std::vector<int32_t> ints;
};

// Filled by observe and record. Tests that look at it assign an empty value before the call;
// otherwise the texts and integers of earlier calls would still be in the lists.
Seen g_seen;
// What the fake stubs answer. It also decides what they put in the result cell: a value other than
// 0 makes them write null there.
int32_t g_status = 0;
char g_reply[] = "the reply";
void* g_returned = nullptr;  // what an interface method hands out
bool g_record = true;        // off while threads call at once
bool g_engine_reply = false;  // text replies in the engine's output strings
// Run by a stub with a result after its arguments are recorded and before the cell is written.
// Tests use it to look at or change state in the middle of a call, such as moving the clock or
// dropping a reference.
std::function<void()> g_inside;

template <class A>
void record(A a) {
  // Sorts an argument by its exact type. One of a third type would be recorded nowhere, and
  // expect_arguments would then find a list too short.
  if constexpr (std::is_same_v<A, const char*>)
    g_seen.texts.push_back(a);
  else if constexpr (std::is_same_v<A, int32_t>)
    g_seen.ints.push_back(a);
}

// Notes how the call looked from inside the stub. It does nothing while g_record is off, because
// g_seen has no lock and several threads would write it at once.
void observe(int slot, zyt_comp_ref* ref, zyt_ctx* env, void* cell) {
  if (!g_record) return;
  ++g_seen.calls;
  g_seen.slot = slot;
  g_seen.ref = ref;
  g_seen.env = env;
  g_seen.cell = cell;
  // Read here because the extra reference an invoker takes is given back before it returns, so
  // afterwards the count no longer shows it.
  g_seen.count_inside = ref->count;
  g_seen.iface_method_inside = env->iface_method;
}

// The index sequence is there so that a specialisation can spell out the parameter list, one type
// for each parameter; HasResult chooses between a stub that takes a result cell and one that does
// not.
template <std::size_t K,
          class Seq = std::make_index_sequence<RiskComponent::methods[K].param_count()>,
          bool HasResult = Stub<K>::has_result>
struct FakeStub;

template <std::size_t K, std::size_t... I>
struct FakeStub<K, std::index_sequence<I...>, true> {
  // The signature is built from Stub's own argument and result types. The address goes through a
  // void pointer into the class's stub table and is called from there, so nothing but this
  // agreement keeps the two ends of the call alike.
  static int32_t call(zyt_comp_ref* ref, zyt_ctx* env, typename Stub<K>::template Arg<I>... args,
                      typename Stub<K>::Result cell) {
    // Must come before g_inside runs: the error information test reaches the service's environment
    // through g_seen.env from inside that function.
    observe(static_cast<int>(K), ref, env, cell);
    if (g_record) (record(args), ...);
    if (g_inside) g_inside();
    // What a stub leaves in the cell: its result, null on failure; a reply
    // in an output string of the environment's engine when asked for.
    if constexpr (RiskComponent::methods[K].result == ResultKind::text) {
      *cell = g_status == 0 ? g_reply : nullptr;
      // Asks the environment for an output string of nine characters, the length of "the reply"
      // without its ending null, and copies the text in. This takes the place of the pointer to
      // g_reply set just above, for callers that give the reply back to the engine.
      if (g_status == 0 && g_engine_reply &&
          env->env_ops->alloc_string(env, 0, sizeof g_reply - 1, cell) == 0)
        std::memcpy(*cell, g_reply, sizeof g_reply - 1);
    }
    else
      *cell = g_status == 0 ? g_returned : nullptr;
    return g_status;
  }
};

template <std::size_t K, std::size_t... I>
struct FakeStub<K, std::index_sequence<I...>, false> {
  // A method without a result only notes the call and answers the status. Its arguments are not
  // recorded and g_inside is not run, so a test that needs either must choose a method with a
  // result.
  static int32_t call(zyt_comp_ref* ref, zyt_ctx* env, typename Stub<K>::template Arg<I>...) {
    observe(static_cast<int>(K), ref, env, nullptr);
    return g_status;
  }
};

template <std::size_t... K>
std::array<void*, slots> fake_stubs(std::index_sequence<K...>) {
  // Expanded in order, so the element at K is the stub of slot K, as the class's stub table needs.
  return {reinterpret_cast<void*>(&FakeStub<K>::call)...};
}

// --- Arguments made from a method's row ---------------------------------------------------

const char* const g_texts[] = {"first", "second", "third", "fourth"};
// Integers of every sign and width, by parameter position.
constexpr int32_t g_ints[] = {-1, INT32_MIN, INT32_MAX, 5};
// What a caller may leave in the high half of an integer's value word.
constexpr uint64_t garbage_high = 0xa5a5a5a5'00000000ull;

template <std::size_t K, std::size_t I>
auto arg() {
  // The value is picked by the parameter's position, not by its rank among those of its kind. A
  // method taking a text and two integers gets "first", INT32_MIN and INT32_MAX; two swapped
  // arguments therefore always show.
  if constexpr (RiskComponent::methods[K].params[I].kind == ParamKind::text)
    return g_texts[I];
  else
    return g_ints[I];
}

// The descriptors a caller builds for slot K, the result cell last, with
// `high` in the high half of each integer's value word.
template <std::size_t K>
std::vector<zyt_arg_desc> descriptors(void* cell, uint64_t high = garbage_high) {
  // One descriptor more than the method has parameters: the result cell takes the last place, and
  // a frame's argument count has to include it.
  constexpr auto& row = RiskComponent::methods[K];
  std::vector<zyt_arg_desc> d(row.param_count() + 1);
  for (std::size_t i = 0; i < row.param_count(); ++i) {
    // The integer goes through uint32_t before it is joined with the high half. Widened directly,
    // -1 would fill all 64 bits and hide the high half; this way it becomes a5a5a5a5ffffffff, and
    // an invoker that reads more than the low 32 bits is found out.
    if (row.params[i].kind == ParamKind::integer)
      d[i] = {zyt_arg_integer, zyt_arg_in, 0, high | static_cast<uint32_t>(g_ints[i]), 0};
    else
      d[i] = {zyt_arg_text, zyt_arg_in, 0, reinterpret_cast<uint64_t>(g_texts[i]), 0};
  }
  d.back() = {row.result == ResultKind::iface ? zyt_arg_iface_out : zyt_arg_text_out, zyt_arg_out, 0,
              reinterpret_cast<uint64_t>(cell), 0};
  return d;
}

// The texts and integers slot K's stub must see, in order.
template <std::size_t K>
void expect_arguments(const Seen& seen) {
  constexpr auto& row = RiskComponent::methods[K];
  std::vector<const char*> texts;
  std::vector<int32_t> ints;
  for (std::size_t i = 0; i < row.param_count(); ++i) {
    if (row.params[i].kind == ParamKind::integer)
      ints.push_back(g_ints[i]);
    else
      texts.push_back(g_texts[i]);
  }
  // The texts are compared as pointers, so the stub must receive the caller's own string and not a
  // copy with the same characters.
  EXPECT_EQ(seen.texts, texts);
  EXPECT_EQ(seen.ints, ints);
}

// --- The fixture: a class object over the recording stubs, the Risk tables ------------------

class RiskLateBound : public qel::test::HostFixture {
 public:
  // Builds by hand what the engine would hold for one instance: a class object with its tables, a
  // reference with a count of 1, an interface object and a COM object. They point at each other
  // and at members of the fixture, so none of them may outlive it.
  void SetUp() override {
    HostFixture::SetUp();
    g_seen = {};
    g_status = 0;
    // An interface of an instance whose class is not bound to another engine.
    g_returned = &iface;
    g_record = true;
    g_engine_reply = false;
    g_inside = nullptr;
    // Registered for the length of one test and taken out again in TearDown; the tests of type
    // information and calls by name load it from there.
    engine().classes().add_typelib(&qel::component::TypeLibrary<RiskComponent>::library);
    data = std::make_unique<Risk::Data>();
    // Zeroed first so that a table entry the fill functions below do not write reads as null and
    // not as a stray address.
    std::memset(data.get(), 0, sizeof *data);
    qel::component::fill_invoker_table<RiskComponent>(data->invokers);
    // The first two interface entries count references; the forwarders follow, with slot 1 at
    // index 2.
    data->iface_ops[0] = reinterpret_cast<void*>(&Risk::iface_addref);
    data->iface_ops[1] = reinterpret_cast<void*>(&Risk::iface_release);
    qel::component::fill_forwarders<RiskComponent>(data->iface_ops);
    stubs = fake_stubs(std::make_index_sequence<slots>{});
    // Each descriptor carries its own position, and there is one for each index the code may
    // compute. What the tests compare is its address, which tells exactly which descriptor was
    // picked.
    for (std::size_t k = 0; k < class_descs.size(); ++k)
      class_descs[k] = {zyt_method_desc_class, static_cast<int32_t>(k), nullptr, 0};
    for (std::size_t n = 0; n < iface_descs.size(); ++n)
      iface_descs[n] = {zyt_method_desc_iface, static_cast<int32_t>(n), nullptr, 0};
    iface_md.methods = iface_descs.data();
    iface_md.method_count = static_cast<uint32_t>(iface_descs.size());
    // The way from the class to an interface method's descriptor is class object, metadata,
    // interface list, interface metadata, descriptor array. Tests break single links of this chain
    // and have to mend them before the next case.
    iface_list[0].iface = &iface_md;
    metadata.methods = class_descs.data();
    metadata.method_count = static_cast<uint32_t>(class_descs.size());
    metadata.iface_count = 1;
    metadata.ifaces = iface_list;
    klass.class_id = RiskComponent::class_id;
    klass.metadata = &metadata;
    klass.stub_table = stubs.data();
    klass.invoker_table = data->invokers;
    klass.class_data = data.get();
    ref.class_object = &klass;
    // This one reference is the fixture's own. Calls must bring the count back to 1, which also
    // keeps the instance, a plain member here, from being handed to the engine for release.
    ref.count = 1;
    iface = {data->iface_ops, &ref, 1, 0};
    // A COM object of the instance, as the engine makes it.
    engine_obj.connection = 0xc0ec'7100'0000'0042ull;
    // A COM entry finds the instance by going from the object to its wrapper, to the binding, and
    // from there to the component reference and the engine object whose connection number it
    // passes on.
    binding.comp_ref = &ref;
    binding.engine = &engine_obj;
    wrapper.count = 1;
    wrapper.binding = &binding;
    com.ops = RiskCom::table.entries;
    com.wrapper = &wrapper;
    ASSERT_EQ(engine().init_environment(&env), 0);
    // The statistics belong to the engine's thread object and not to the fixture, so they are set
    // to zero here and the tests compare differences from then on.
    stats = engine().thread().stats();
    *stats = {};
  }
  void TearDown() override {
    g_inside = nullptr;
    // The environment is ended while the engine that made it is still there; the host goes last.
    env.env_ops->end(&env);
    engine().classes().remove_typelib(&qel::component::TypeLibrary<RiskComponent>::library);
    // The statistics test leaves the host's clock frozen, so it is set going again here whichever
    // test ran.
    host.os().thaw_clock();
    HostFixture::TearDown();
  }

  ComponentEngine& engine() { return host.part<ComponentEngine>(); }

  // Builds the frame of a COM caller for a public method number. The argument array stays the
  // caller's and must live until the invoker returns. The number chooses only the descriptor;
  // which method runs depends on the invoker that is given the frame.
  zyt_call_frame frame_for(int number, zyt_arg_desc* args, int16_t count) {
    zyt_call_frame f{};
    f.comp_ref = &ref;
    f.iface_index = 0;
    f.method_number = static_cast<int16_t>(number);
    f.caller_kind = zyt_caller_com;
    f.arg_count = count;
    f.args = args;
    f.result = -12345;  // the invoker must write it
    return f;
  }

  // Runs slot K's invoker on a frame built as a caller builds it.
  template <std::size_t K>
  int32_t invoke(void** cell, int16_t caller_kind = zyt_caller_com) {
    constexpr int number = method_index(RiskComponent::methods, K).public_number;
    std::vector<zyt_arg_desc> args = descriptors<K>(cell);
    zyt_call_frame f = frame_for(number, args.data(), static_cast<int16_t>(args.size()));
    f.caller_kind = caller_kind;
    // The table begins with the add-ref and release invokers, so slot K is at K + 2: slot 8 is
    // entry 10.
    const auto invoker = reinterpret_cast<zyt_invoker_fn>(data->invokers[K + 2]);
    invoker(&f, &env);
    return f.result;
  }

  std::unique_ptr<Risk::Data> data;
  std::array<void*, slots> stubs{};
  // Three more than the slots, because slot K uses the class descriptor at K + 3.
  std::array<zyt_method_desc, slots + 3> class_descs{};
  // Indexed by public number, which is the slot plus two; the last method, slot 81 with number 83,
  // uses the last element.
  std::array<zyt_method_desc, slots + 2> iface_descs{};
  zyt_iface_metadata iface_md{};
  zyt_iface_list_entry iface_list[1] = {};
  zyt_class_metadata metadata{};
  zyt_class_object klass{};
  zyt_comp_ref ref{};
  zyt_iface_object iface{};
  zyt_engine engine_obj{};
  zyt_com_binding binding{};
  zyt_com_wrapper wrapper{};
  zyt_com_object com{};
  zyt_ctx env{};
  zyt_call_stats* stats = nullptr;
  // Only its address matters. Result cells and the current method descriptor are set to it
  // beforehand, so that a later null, a new value or a restored one can be told from something
  // never written.
  int marker = 0;
};

// --- Every method through its invoker and its forwarder --------------------------------------

using SlotRun = void (*)(RiskLateBound&);

template <std::size_t K, std::size_t... I>
int32_t call_forwarder(void* entry, zyt_iface_object* iface, zyt_ctx* env, void* cell,
                       std::index_sequence<I...>) {
  using Fn = int32_t (*)(zyt_iface_object*, zyt_ctx*, typename Stub<K>::template Arg<I>...,
                         typename Stub<K>::Result);
  // The arguments come from the same arg function that expect_arguments relies on by position,
  // followed by the result cell cast to the type this method returns through.
  return reinterpret_cast<Fn>(entry)(iface, env, arg<K, I>()...,
                                     static_cast<typename Stub<K>::Result>(cell));
}

// Calls slot K's COM method entry on a COM object with the slot's arguments.
template <std::size_t K, std::size_t... I>
int32_t call_com(zyt_com_object* com, void* cell, std::index_sequence<I...>) {
  using Fn =
      int32_t (*)(zyt_com_object*, typename Stub<K>::template Arg<I>..., typename Stub<K>::Result);
  // The entry is read from the object's own table at the method's COM index, as a client would do
  // it, and called with the object as its first argument.
  const void* entry = com->ops[method_index(RiskComponent::methods, K).com_entry];
  return reinterpret_cast<Fn>(const_cast<void*>(entry))(
      com, arg<K, I>()..., static_cast<typename Stub<K>::Result>(cell));
}

enum class Road { invoker, forwarder, com };

// Runs one method by three roads with five statuses each. For each run it checks what the stub
// saw, what the caller got back, and what was left behind in the environment, the reference count
// and the statistics.
template <std::size_t K>
void run_slot(RiskLateBound& t) {
  constexpr auto& row = RiskComponent::methods[K];
  constexpr auto index = method_index(RiskComponent::methods, K);
  SCOPED_TRACE(std::string(row.name));
  zyt_method_desc* const desc = &t.iface_descs[index.public_number];
  void* const expected_result = row.result == ResultKind::text ? static_cast<void*>(g_reply) : g_returned;

  // The invoker counts the call, holds the reference and leaves the
  // descriptor; the forwarder does neither and puts the caller's descriptor
  // back after 0. The COM entry goes through the engine's invoke service to
  // the invoker, in an environment of the service's own, and answers the
  // status as an HRESULT.
  void* const entry = t.data->iface_ops[index.forwarder];
  for (const Road road : {Road::invoker, Road::forwarder, Road::com}) {
    for (const int32_t status : {0, 1, 2, 3, 8}) {
      const char* const road_name = road == Road::invoker     ? "invoker"
                                    : road == Road::forwarder ? "forwarder"
                                                              : "COM entry";
      SCOPED_TRACE(testing::Message() << road_name << ", status " << status);
      g_seen = {};
      g_status = status;
      // Set again for each run, since an invoker, and a forwarder after a failure, leave the
      // method's descriptor here.
      t.env.iface_method = &t.marker;
      const int64_t calls = t.stats->calls;
      // Starts with a value that is not null, so the null expected after a failure proves that the
      // cell was written.
      void* cell = &t.marker;
      const auto sequence = std::make_index_sequence<row.param_count()>{};
      const int32_t result = road == Road::invoker ? t.invoke<K>(&cell)
                             : road == Road::forwarder
                                 ? call_forwarder<K>(entry, &t.iface, &t.env, &cell, sequence)
                                 : call_com<K>(&t.com, &cell, sequence);
      // The HRESULT is a fixed base plus the status: 8 becomes 80040208, while 0 stays 0.
      const uint32_t hresult = status == 0 ? 0u : 0x80040200u + static_cast<uint32_t>(status);
      EXPECT_EQ(result, road == Road::com ? static_cast<int32_t>(hresult) : status);
      EXPECT_EQ(g_seen.calls, 1);
      EXPECT_EQ(g_seen.slot, static_cast<int>(K));
      EXPECT_EQ(g_seen.ref, &t.ref);
      if (road == Road::com) {
        EXPECT_NE(g_seen.env, nullptr);
        EXPECT_NE(g_seen.env, &t.env);
      } else {
        EXPECT_EQ(g_seen.env, &t.env);
      }
      EXPECT_EQ(g_seen.cell, &cell);
      expect_arguments<K>(g_seen);
      // The invoker, which the COM road also ends in, holds a second reference during the call.
      // The forwarder adds none and relies on the one its caller has.
      EXPECT_EQ(g_seen.count_inside, road == Road::forwarder ? 1 : 2);
      EXPECT_EQ(g_seen.iface_method_inside, desc);
      const void* const descriptor_after =
          road == Road::invoker ? static_cast<void*>(desc)
          : road == Road::com   ? &t.marker
                                : (status != 0 ? static_cast<void*>(desc) : &t.marker);
      // Three outcomes: an invoker leaves the method's descriptor current; the COM road works in
      // an environment of its own and never touches this one; a forwarder puts the marker back
      // after status 0 and leaves the descriptor after any other.
      EXPECT_EQ(t.env.iface_method, descriptor_after);
      EXPECT_EQ(t.ref.count, 1);
      // Handed out as the stub left it.
      EXPECT_EQ(cell, status == 0 ? expected_result : nullptr);
      EXPECT_EQ(t.stats->calls, calls + (road == Road::forwarder ? 0 : 1));
    }
  }
}

template <std::size_t... K>
constexpr std::array<SlotRun, sizeof...(K)> slot_runs(std::index_sequence<K...>) {
  // Adding 1 skips slot 0, which is not public and has no invoker to run.
  return {&run_slot<K + 1>...};
}

TEST_F(RiskLateBound, EveryPublicMethodThroughItsInvokerItsForwarderAndItsComEntry) {
  EXPECT_EQ(data->invokers[0], reinterpret_cast<void*>(&qel::component::zyt_invoke_addref));
  EXPECT_EQ(data->invokers[1], reinterpret_cast<void*>(&qel::component::zyt_invoke_release));
  EXPECT_EQ(data->invokers[2], nullptr);  // SetParent is not public
  for (std::size_t i = 0; i < slots + 1; ++i) EXPECT_NE(data->iface_ops[i], nullptr) << i;
  // IUnknown, IDispatch, then every method's entry.
  for (std::size_t i = 0; i < RiskCom::size; ++i) EXPECT_NE(RiskCom::table.entries[i], nullptr) << i;
  EXPECT_EQ(RiskCom::table.entries[4],
            reinterpret_cast<void*>(&qel::component::zyt_com_get_type_info<RiskComponent>));
  // 81 methods by three roads and five statuses make 1215 calls, each of them traced by method,
  // road and status when it fails.
  for (SlotRun run : slot_runs(std::make_index_sequence<slots - 1>{})) run(*this);
}

// A frame's numbers are taken as they come: what the metadata does not have
// is no descriptor, and the call still runs.
TEST_F(RiskLateBound, NoDescriptorWhereTheMetadataHasNone) {
  struct Case {
    const char* what;
    int16_t iface_index;
    int16_t number;
    void (*arrange)(RiskLateBound&);
  };
  const Case cases[] = {
      {"no metadata entry", 0, 10, [](RiskLateBound& t) { t.klass.metadata = nullptr; }},
      {"no interface list", 0, 10, [](RiskLateBound& t) { t.metadata.ifaces = nullptr; }},
      {"no interface metadata", 0, 10, [](RiskLateBound& t) { t.iface_list[0].iface = nullptr; }},
      {"interface index 1", 1, 10, nullptr},
      {"interface index -1", -1, 10, nullptr},
      {"number past the descriptors", 0, slots + 2, nullptr},
      {"number -3", 0, -3, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.arrange != nullptr) c.arrange(*this);
    g_seen = {};
    char* cell = nullptr;
    // Slot 8 has no parameters, so its descriptor list is the result cell alone and the argument
    // count of 1 fits it.
    std::vector<zyt_arg_desc> args = descriptors<8>(&cell);  // GetEnvInfo
    zyt_call_frame f = frame_for(c.number, args.data(), 1);
    f.iface_index = c.iface_index;
    env.iface_method = &marker;
    // Entry 10 is the invoker of slot 8 whatever number the frame carries, so a wrong number or
    // interface index costs the descriptor and nothing else.
    reinterpret_cast<zyt_invoker_fn>(data->invokers[10])(&f, &env);
    EXPECT_EQ(f.result, 0);
    EXPECT_EQ(g_seen.slot, 8);
    EXPECT_EQ(g_seen.iface_method_inside, nullptr);
    EXPECT_EQ(env.iface_method, nullptr);

    using Fn = int32_t (*)(zyt_iface_object*, zyt_ctx*, char**);
    // A failing status is chosen because the forwarder then leaves its descriptor in the
    // environment, where it can be looked at after the call.
    g_status = 3;
    EXPECT_EQ(reinterpret_cast<Fn>(data->iface_ops[9])(&iface, &env, &cell), 3);
    // The forwarder is given no frame and uses its own number, 10. So it has no descriptor in the
    // cases that break the metadata, and still finds its own in the cases where only the frame is
    // wrong.
    EXPECT_EQ(env.iface_method, c.iface_index == 0 && c.number == 10 ? nullptr : &iface_descs[10]);
    g_status = 0;
    // Mends all three links whichever of them the case broke, so that the next case starts from
    // whole metadata.
    klass.metadata = &metadata;
    metadata.ifaces = iface_list;
    iface_list[0].iface = &iface_md;
  }
}

// --- References ---------------------------------------------------------------------------------

zyt_ctx* g_released_env = nullptr;
// Noted by release_op together with the environment, to show that the engine is asked about the
// same instance and in the caller's environment.
zyt_comp_ref* g_released_ref = nullptr;
int g_releases = 0;
// Stands in for the engine's release of an instance. It frees nothing, and its unusual answer 0x77
// shows that the invoker hands the engine's status on unchanged.
int32_t release_op(zyt_ctx* env, zyt_comp_ref* ref) {
  ++g_releases;
  g_released_env = env;
  g_released_ref = ref;
  return 0x77;
}

TEST_F(RiskLateBound, ReferenceInvokersCountAndGiveBackAtZero) {
  const zyt_ctx_comp_ops* const engine_ops = env.comp_ops;
  // A copy of the engine's table with one entry replaced, so the other operations still work and
  // the shared table is not altered.
  zyt_ctx_comp_ops ops = *env.comp_ops;
  ops.release_ref = &release_op;
  env.comp_ops = &ops;
  g_releases = 0;
  struct Case {
    bool addref;
    bool with_cell;
    int32_t count_after;
    int32_t result;
    int releases;
  };
  // From a count of 1: up twice, then down to 0.
  const Case cases[] = {
      {true, true, 2, 0, 0},   {true, false, 3, 0, 0},   {false, true, 2, 0, 0},
      {false, false, 1, 0, 0}, {false, true, 0, 0x77, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.addref ? "add-ref" : "release") << " to " << c.count_after);
    int32_t cell = -99;
    // A descriptor value of 0 is a null cell: the caller does not want the new count. The count
    // must change just the same and the local cell keep its -99.
    zyt_arg_desc arg{zyt_arg_integer, zyt_arg_out, 0, c.with_cell ? reinterpret_cast<uint64_t>(&cell) : 0, 0};
    zyt_call_frame f = frame_for(0, &arg, 1);
    if (c.addref) {
      reinterpret_cast<zyt_invoker_fn>(data->invokers[0])(&f, &env);
    } else {
      using Fn = int32_t (*)(zyt_call_frame*, zyt_ctx*);
      EXPECT_EQ(reinterpret_cast<Fn>(data->invokers[1])(&f, &env), c.result);
    }
    EXPECT_EQ(f.result, c.result);
    EXPECT_EQ(ref.count, c.count_after);
    EXPECT_EQ(cell, c.with_cell ? c.count_after : -99);
    EXPECT_EQ(g_releases, c.releases);
  }
  EXPECT_EQ(g_released_env, &env);
  EXPECT_EQ(g_released_ref, &ref);
  // The replaced table is a local variable, so the environment must get the engine's own back
  // before the test returns; TearDown still uses the environment.
  env.comp_ops = engine_ops;
}

// A release that comes while the call runs leaves the instance alive; the
// invoker's own release then gives the reference back.
TEST_F(RiskLateBound, TheInstanceOutlivesAReleaseDuringTheCall) {
  zyt_comp_ref* made = nullptr;
  // An instance made by the engine is needed here, since this one is truly released at the end;
  // the fixture's own is a plain member.
  ASSERT_EQ(engine().classes().new_ref(&klass, &made), 0);
  const uint64_t live = engine().classes().live_refs();
  int32_t count_after_release = -1;
  g_inside = [&] {
    zyt_arg_desc none{};
    zyt_call_frame f = frame_for(0, &none, 1);
    f.comp_ref = made;
    using Fn = int32_t (*)(zyt_call_frame*, zyt_ctx*);
    // The invoker has raised the count from 1 to 2, so this release takes it to 1 and answers 0.
    // Without that hold it would reach zero and the instance would be gone while its method still
    // runs.
    EXPECT_EQ(reinterpret_cast<Fn>(data->invokers[1])(&f, &env), 0);
    count_after_release = made->count;
  };
  char* cell = nullptr;
  std::vector<zyt_arg_desc> args = descriptors<33>(&cell);  // SetFlagChanged
  zyt_call_frame f = frame_for(35, args.data(), 1);
  f.comp_ref = made;
  reinterpret_cast<zyt_invoker_fn>(data->invokers[35])(&f, &env);
  EXPECT_EQ(f.result, 0);
  EXPECT_EQ(count_after_release, 1);
  // One live reference less than before: the release the invoker makes after the stub returns was
  // the last one and gave the instance back. No release was left over, as the next check shows.
  EXPECT_EQ(engine().classes().live_refs(), live - 1);
  EXPECT_EQ(engine().classes().stray_releases(), 0u);
}

// --- Call statistics ------------------------------------------------------------------------------

TEST_F(RiskLateBound, CallsAreCountedAndTimedInWholeMilliseconds) {
  // The host's clock reads whole milliseconds; each call starts on a second.
  int64_t second = 1'800'000'000;
  struct Case {
    int64_t elapsed_ns;
    int32_t status;
    double added;
  };
  const Case cases[] = {
      {12'345'600, 0, 0.012}, {1'999'900'000, 0, 1.999}, {0, 0, 0.0},
      {-5'000'000, 0, 0.0},   {12'345'600, 8, 0.012},    {7'000'000, 2, 0.007},
      {1'000'000, 0, 0.001},  {999'000'000, 0, 0.999},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.elapsed_ns << " ns, status " << c.status);
    // Starting on a whole second makes the cut to milliseconds fall on the elapsed time alone:
    // 12,345,600 ns add 0.012 s and 1,999,900,000 ns add 1.999 s.
    host.os().freeze_clock(second++, 0);
    g_status = c.status;
    double start = 0;
    int64_t calls_inside = 0;
    // Looks at the statistics while the stub runs, then moves the clock. The move is the whole
    // duration of the call, since the clock is frozen otherwise.
    g_inside = [&] {
      start = stats->last_clock;
      calls_inside = stats->calls;
      host.os().advance_clock(c.elapsed_ns);
    };
    const int64_t calls = stats->calls;
    const double total = stats->total_seconds;
    // The clock stands still until the stub runs, so this reading is the same as the one the
    // invoker takes at the start.
    const double before = os_now_dt();
    char* cell = nullptr;
    EXPECT_EQ(invoke<8>(reinterpret_cast<void**>(&cell)), c.status);
    EXPECT_EQ(start, before);  // the start reading, kept before the stub ran
    EXPECT_EQ(calls_inside, calls + 1);
    EXPECT_EQ(stats->calls, calls + 1);
    // A clock that went back by 5 ms adds nothing to the total, and a failing call is timed like
    // one that succeeds.
    EXPECT_NEAR(stats->total_seconds - total, c.added, 1e-9);
    EXPECT_EQ(stats->last_clock, os_now_dt());  // the end reading
  }
}

TEST(CallStats, AnElapsedTimeThatIsNotPositiveAddsNothing) {
  struct Case {
    double t0, t1, added;
  };
  const double nan = std::nan("");
  // 100.0 to 100.0125 is 12.5 ms and counts as 12. Equal readings, a step back and a reading that
  // is not a number add nothing, but the call is still counted and the end reading kept.
  const Case cases[] = {{100.0, 100.0125, 0.012}, {100.0, 100.0, 0.0}, {100.0, 99.0, 0.0},
                        {100.0, nan, 0.0},        {nan, 100.0, 0.0},   {0.0, 2.5, 2.5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.t0 << " to " << c.t1);
    zyt_call_stats stats{};
    stats.total_seconds = 1.0;
    qel::component::stats_start(&stats, c.t0);
    qel::component::stats_end(&stats, c.t0, c.t1);
    EXPECT_EQ(stats.calls, 1);
    EXPECT_NEAR(stats.total_seconds, 1.0 + c.added, 1e-12);
    // A value that is not a number is unequal even to itself, so it needs a check of its own.
    if (std::isnan(c.t1))
      EXPECT_TRUE(std::isnan(stats.last_clock));
    else
      EXPECT_EQ(stats.last_clock, c.t1);
  }
}

// Eight threads, each with its own environment, on one instance and one
// engine thread object: every call counted, the reference back where it was.
TEST_F(RiskLateBound, EightThreadsCountEveryCall) {
  constexpr int threads = 8;
  constexpr int calls_each = 100'000;
  // Must be off before the threads start, for the stub would otherwise write g_seen from eight of
  // them. The status, the reply and the empty g_inside are only read while they run.
  g_record = false;
  std::vector<std::thread> pool;
  std::atomic<int> failures{0};
  for (int i = 0; i < threads; ++i) {
    pool.emplace_back([&] {
      // An environment holds the current method descriptor, which an invoker writes on each call,
      // so the threads may share the instance and the statistics but not this.
      zyt_ctx mine{};
      if (engine().init_environment(&mine) != 0) {
        failures.fetch_add(1);
        return;
      }
      const auto invoker = reinterpret_cast<zyt_invoker_fn>(data->invokers[35]);
      for (int n = 0; n < calls_each; ++n) {
        char* cell = nullptr;
        zyt_arg_desc out{zyt_arg_text_out, zyt_arg_out, 0, reinterpret_cast<uint64_t>(&cell), 0};
        zyt_call_frame f = frame_for(35, &out, 1);
        invoker(&f, &mine);
        if (f.result != 0 || cell != g_reply) failures.fetch_add(1);
      }
      mine.env_ops->end(&mine);
    });
  }
  for (std::thread& t : pool) t.join();
  EXPECT_EQ(failures.load(), 0);
  // 8 times 100,000 calls make 800,000; a count that is raised without an atomic step would come
  // out lower.
  EXPECT_EQ(stats->calls, int64_t{threads} * calls_each);
  // Each call took one reference and gave it back, so after all threads are joined only the
  // fixture's own is left.
  EXPECT_EQ(ref.count, 1);
  EXPECT_GE(stats->total_seconds, 0.0);
}

// --- Interfaces returned from a class bound to another engine --------------------------------------

TEST_F(RiskLateBound, ReturnedInterfacesOfAnotherEngineAreConverted) {
  EngineBoundClass bound;
  enum class Out { iface, record, inner };
  struct Case {
    const char* what;
    std::optional<uint16_t> kind;  // of the record; none: no record
    int16_t caller_kind;
    bool flagged;
    Out out;
    int releases;          // of the returned interface
    int64_t record_count;  // after the call (the stub 1 call takes one)
    int request_mode;      // -1: no request
  };
  // The record's kind decides. Equal to the caller's, the record itself is handed out; otherwise
  // 0, 1 and 2 lead to a request for the inner interface; any other kind leaves the interface as
  // it was. The match with the caller comes first: kind 1 gives the record to a caller of kind 1
  // and the inner interface to one of kind 4. Kind 0xffff is 65535 and so does not match -1.
  const Case cases[] = {
      {"the caller's kind", 4, 4, true, Out::record, 1, 1, -1},
      {"the caller's own kind 1", 1, 1, true, Out::record, 1, 1, -1},
      {"kind 3", 3, 4, true, Out::iface, 0, 0, -1},
      {"kind 9", 9, 4, true, Out::iface, 0, 0, -1},
      {"kind 0xffff is not caller kind -1", 0xffff, -1, true, Out::iface, 0, 0, -1},
      {"kind 0", 0, 4, true, Out::inner, 1, 0, 0},
      {"kind 1", 1, 4, true, Out::inner, 1, 0, 1},
      {"kind 2", 2, 4, true, Out::inner, 1, 0, 2},
      {"no record", std::nullopt, 4, true, Out::iface, 0, 0, -1},
      {"a class not bound to an engine", 1, 4, false, Out::iface, 0, 0, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    bound.set_kind(c.kind);
    // The record serves all cases, so its count goes back to 0 before each; a 1 afterwards is then
    // the reference of this call.
    bound.record()->count = 0;
    bound.class_object()->flags = c.flagged ? zyt_class_engine_bound : 0;
    zyt_iface_object* returned = bound.iface();
    g_returned = returned;
    // The releases, record calls and requests add up over the cases, so each case compares with
    // the numbers before its call.
    const uint64_t releases = bound.releases();
    const uint64_t record_calls = bound.record_calls();
    const std::size_t requests = engine().classes().entry_requests().size();
    void* cell = nullptr;
    EXPECT_EQ(invoke<1>(&cell, c.caller_kind), 0);  // GetMethodsInterface
    const void* expected = c.out == Out::iface    ? static_cast<void*>(returned)
                           : c.out == Out::record ? static_cast<void*>(bound.record())
                                                  : bound.inner();
    EXPECT_EQ(cell, expected);
    // Whoever gets the record or the inner interface no longer holds the returned one, so that is
    // released once. Handed out unchanged, it must not be released, as its reference is now the
    // caller's.
    EXPECT_EQ(bound.releases() - releases, static_cast<uint64_t>(c.releases));
    EXPECT_EQ(bound.record_count(), c.record_count);
    // The class flag is looked at first: without it the class is not asked for its record,
    // whatever kind that has.
    EXPECT_EQ(bound.record_calls() - record_calls, c.flagged ? 1u : 0u);
    const auto seen = engine().classes().entry_requests();
    ASSERT_EQ(seen.size() - requests, c.request_mode < 0 ? 0u : 1u);
    if (c.request_mode >= 0) {
      const auto& r = seen.back();
      EXPECT_EQ(r.mode, c.request_mode);
      // The entry asked for is the mode plus one, so kinds 0, 1 and 2 ask for entries 1, 2 and 3;
      // only kind 0 is marked direct.
      EXPECT_EQ(r.entry, c.request_mode + 1);
      EXPECT_EQ(r.operation, zyt_request_take_ref);
      EXPECT_EQ(r.record, bound.record());
      EXPECT_EQ(r.direct, c.request_mode == 0);
      EXPECT_EQ(r.status, 0);
    }
  }
}

// A forwarder hands out what the stub returned, whatever its class.
TEST_F(RiskLateBound, AForwarderConvertsNothing) {
  EngineBoundClass bound;
  // With kind 1 an invoker would replace the interface by the inner one, so getting the same
  // pointer back here shows that the forwarder does not look at the class.
  bound.set_kind(1);
  zyt_iface_object* returned = bound.iface();
  g_returned = returned;
  void* cell = nullptr;
  using Fn = int32_t (*)(zyt_iface_object*, zyt_ctx*, void**);
  EXPECT_EQ(reinterpret_cast<Fn>(data->iface_ops[2])(&iface, &env, &cell), 0);  // GetMethodsInterface
  EXPECT_EQ(cell, returned);
  EXPECT_EQ(bound.record_calls(), 0u);
  EXPECT_EQ(bound.releases(), 0u);
  EXPECT_EQ(ref.count, 1);
}

TEST_F(RiskLateBound, NothingIsConvertedWithoutAReturnedInterface) {
  EngineBoundClass bound;
  bound.set_kind(1);
  struct Case {
    const char* what;
    int32_t status;
    bool returned;
  };
  const Case cases[] = {{"status 0 and null", 0, false}, {"a failure", 8, true}, {"status 1", 1, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    g_status = c.status;
    // In the two cases with a status other than 0 the interface is on offer, but the fake stub
    // writes null instead, as a failing stub does. The invoker must then neither ask the class nor
    // release anything.
    g_returned = c.returned ? bound.iface() : nullptr;
    const std::size_t requests = engine().classes().entry_requests().size();
    void* cell = &marker;
    EXPECT_EQ(invoke<5>(&cell), c.status);  // GetMitigationTypesInterface
    EXPECT_EQ(cell, nullptr);
    EXPECT_EQ(bound.record_calls(), 0u);
    EXPECT_EQ(bound.releases(), 0u);
    EXPECT_EQ(engine().classes().entry_requests().size(), requests);
  }
}

// --- The engine's invoke service --------------------------------------------------------------------

class RiskInvokeService : public RiskLateBound {
 protected:
  // A call block as a COM method entry builds it for public number `number`.
  int32_t call(zyt_call_frame& f, int32_t* stored) {
    // The block is zeroed and given only what the service is checked to need: the instance and the
    // frame. The class and interface descriptors stay null.
    zyt_com_call_block block{};
    block.comp_ref = f.comp_ref;
    block.frame = &f;
    block.com_object = &marker;
    block.entry_word = reinterpret_cast<const void*>(uintptr_t{1});  // never read
    const auto service =
        reinterpret_cast<host_sys_invoke_fn>(mcn_host_sys->words[host_sys_invoke]);
    // Called through the word in the host's table, the same way a COM entry finds the service; the
    // connection is 0.
    return service(mcn_host_sys, 0, &block, stored, nullptr, nullptr);
  }
};

TEST_F(RiskInvokeService, MethodStatusesBecomeHresults) {
  struct Case {
    int32_t status;
    uint32_t hresult;
  };
  // The base 80040200 leaves room up to 8004FFFF, which is status FDFF. FE00 would carry into the
  // upper half of the HRESULT, so from there on, and for negative statuses, the general failure is
  // answered.
  const Case cases[] = {{0, 0},          {1, 0x80040201u},      {3, 0x80040203u},
                        {8, 0x80040208u}, {0xFDFF, 0x8004FFFFu}, {0xFE00, 0x80004005u},
                        {-1, 0x80004005u}};
  const int64_t environments = engine().live_environments();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    EXPECT_EQ(qel::platform::hresult_of_status(c.status), static_cast<int32_t>(c.hresult));
    g_seen = {};
    g_status = c.status;
    char* cell = nullptr;
    zyt_arg_desc out{zyt_arg_text_out, zyt_arg_out, 0, reinterpret_cast<uint64_t>(&cell), 0};
    zyt_call_frame f = frame_for(35, &out, 1);
    // A value that no case expects, so the check below proves that the service stored its answer
    // as well as returning it.
    int32_t stored = 0x1234;
    EXPECT_EQ(call(f, &stored), static_cast<int32_t>(c.hresult));
    EXPECT_EQ(stored, static_cast<int32_t>(c.hresult));
    EXPECT_EQ(g_seen.slot, 33);  // SetFlagChanged
    EXPECT_NE(g_seen.env, &env);  // an environment of the service's own
    EXPECT_EQ(f.result, c.status);
  }
  // The service makes an environment for each call; the same number as before means that the
  // failing calls ended theirs too.
  EXPECT_EQ(engine().live_environments(), environments);  // each call's ended
}

// The calling thread's error information as the service left it: source and
// description, or nothing; taken out of the thread's slot.
struct ErrorSeen {
  bool present = false;
  std::u16string source;
  std::u16string description;
};
// Reading the information also empties the thread's slot, so each case starts clean. The texts and
// the object handed out here belong to this function, which frees them after copying; the count of
// live objects at the end of the test depends on it.
ErrorSeen take_error_info(qel::platform::Automation& automation) {
  ErrorSeen seen;
  zyt_ierrorinfo* info = nullptr;
  if (automation.get_error_info(0, &info) != zyt_s_ok || info == nullptr) return seen;
  seen.present = true;
  zyt_bstr source = nullptr;
  zyt_bstr description = nullptr;
  info->ops->get_source(info, &source);
  info->ops->get_description(info, &description);
  if (source != nullptr) seen.source.assign(source, automation.text_length(source));
  if (description != nullptr)
    seen.description.assign(description, automation.text_length(description));
  automation.free_text(source);
  automation.free_text(description);
  info->ops->unknown.release(info);
  return seen;
}

// A method that answers a status leaves error information naming the class,
// the method and the status, with the engine's text of the environment's
// status record when the method left one; success leaves none, and leaves
// what was there before as it was.
TEST_F(RiskInvokeService, AFailingMethodLeavesErrorInformation) {
  auto& automation = host.part<qel::platform::Automation>();
  take_error_info(automation);  // nothing from before
  const int64_t infos = qel::platform::Automation::live_error_infos();
  // The environment is given the address of this record while the stub runs, and the service reads
  // it after the stub has returned, so it must not live inside g_inside.
  static zyt_status_rec record{};
  struct Case {
    const char* what;
    int32_t status;
    int record;  // 0 none, 1 with a text, 2 a code alone
    const char16_t* description;  // null: no error information
  };
  const Case cases[] = {
      {"status 3", 3, 0, u"Risk::SetFlagChanged answered status 3."},
      {"status 8 with a text", 8, 1,
       u"Risk::SetFlagChanged answered status 8. The flag is held elsewhere"},
      {"status -2 with a code alone", -2, 2,
       u"Risk::SetFlagChanged answered status -2. status 0x8000305F"},
      {"success", 0, 0, nullptr},
      {"success with a record", 0, 1, nullptr},
  };
  const uint64_t texts_made = engine().thread().texts_made();
  int with_text = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    g_status = c.status;
    record = {};
    if (c.record == 1) {
      record.code = 8;
      // The text is longer than the length given: 26 characters end after "elsewhere". The
      // expected description stops there, so the service must go by the length and not look for an
      // ending null.
      record.text = u"The flag is held elsewhere, and more";
      record.length = 26;
    } else if (c.record == 2) {
      // No text and no length, so the description has to fall back on the code written as a
      // number, 0x8000305F.
      record.code = engine_no_interface;
    }
    // The service's environment is not known to the test beforehand; observe has just put it in
    // g_seen, and the record is hung on it there.
    g_inside = [&c] {
      if (c.record != 0) g_seen.env->status = &record;
    };
    // A text is made only when the call failed and left a record, which is so in two of the five
    // cases; the record of the successful call is not read.
    if (c.record != 0 && c.status != 0) ++with_text;
    char* cell = nullptr;
    zyt_arg_desc out{zyt_arg_text_out, zyt_arg_out, 0, reinterpret_cast<uint64_t>(&cell), 0};
    zyt_call_frame f = frame_for(35, &out, 1);
    int32_t stored = 0;
    call(f, &stored);
    const ErrorSeen error = take_error_info(automation);
    EXPECT_EQ(error.present, c.description != nullptr);
    if (c.description != nullptr) {
      EXPECT_EQ(error.source, u"Risk");
      EXPECT_EQ(error.description, c.description);
    }
  }
  // The last case sets a record on the environment, and this keeps that from happening in the call
  // further down.
  g_inside = nullptr;
  // Each status text the service read went back through the memory object.
  EXPECT_EQ(engine().thread().texts_made(), texts_made + with_text);
  EXPECT_EQ(engine().thread().texts_freed(), engine().thread().texts_made());

  // Success leaves the error information of before as it was.
  zyt_ierrorinfo* before = nullptr;
  ASSERT_EQ(automation.create_error_info(u"Earlier", u"left before", &before), zyt_s_ok);
  automation.set_error_info(0, before);
  // The thread's slot keeps a reference of its own, so the test gives back the one it got from
  // creating the object.
  before->ops->unknown.release(before);
  g_status = 0;
  char* cell = nullptr;
  zyt_arg_desc out{zyt_arg_text_out, zyt_arg_out, 0, reinterpret_cast<uint64_t>(&cell), 0};
  zyt_call_frame f = frame_for(35, &out, 1);
  int32_t stored = 0;
  EXPECT_EQ(call(f, &stored), 0);
  const ErrorSeen error = take_error_info(automation);
  EXPECT_TRUE(error.present);
  EXPECT_EQ(error.source, u"Earlier");
  EXPECT_EQ(error.description, u"left before");
  EXPECT_EQ(qel::platform::Automation::live_error_infos(), infos);
}

TEST_F(RiskInvokeService, AFrameThatLeadsToNoMethodCallsNothing) {
  struct Case {
    const char* what;
    int16_t iface_index;
    int16_t number;
    bool null_invoker;
    uint32_t hresult;
  };
  const Case cases[] = {
      {"number 2", 0, 2, false, 0x80020003u},     {"number 84", 0, 84, false, 0x80020003u},
      {"number -1", 0, -1, false, 0x80020003u},    {"interface 1", 1, 35, false, 0x80020003u},
      {"a null invoker", 0, 35, true, 0x80020003u}, {"number 83", 0, 83, false, 0},
  };
  // Public numbers run from 3 to 83, so 2, 84 and -1 lead to no method. The last case is the
  // counterpart: the same arguments with number 83 reach slot 81 and run.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    g_seen = {};
    // The invoker is put back at the end of the case, since the table is shared with the cases
    // that follow.
    void* const kept = data->invokers[35];
    if (c.null_invoker) data->invokers[35] = nullptr;
    char* cell = nullptr;
    std::vector<zyt_arg_desc> args = descriptors<81>(&cell);  // DeleteRiskreport's shape
    zyt_call_frame f = frame_for(c.number, args.data(), 2);
    f.iface_index = c.iface_index;
    int32_t stored = 0x1234;
    EXPECT_EQ(call(f, &stored), static_cast<int32_t>(c.hresult));
    EXPECT_EQ(stored, static_cast<int32_t>(c.hresult));
    EXPECT_EQ(g_seen.calls, c.hresult == 0 ? 1 : 0);
    // The frame's result keeps the value frame_for gave it when no invoker was run, so a caller
    // must go by the HRESULT there and not by the frame.
    EXPECT_EQ(f.result, c.hresult == 0 ? 0 : -12345);
    data->invokers[35] = kept;
  }
  // A block without its frame or instance is a failure, stored too.
  zyt_com_call_block empty{};
  int32_t stored = 0;
  const auto service = reinterpret_cast<host_sys_invoke_fn>(mcn_host_sys->words[host_sys_invoke]);
  EXPECT_EQ(service(mcn_host_sys, 0, &empty, &stored, nullptr, nullptr), zyt_e_fail);
  EXPECT_EQ(stored, zyt_e_fail);
  // Without a block and without a place to store the answer, the failure can only be returned; the
  // service must not write through the null pointer.
  EXPECT_EQ(service(mcn_host_sys, 0, nullptr, nullptr, nullptr, nullptr), zyt_e_fail);
}

// --- COM method entries with a recording service ---------------------------------------------

using qel::test::g_service;
using qel::test::g_service_stores;
using qel::test::recording_service;
using qel::test::ServiceCall;
using qel::test::zero_but;

// The recording service in host_sys word 32 for the length of each test.
class RiskComEntries : public RiskLateBound {
 protected:
  void SetUp() override {
    RiskLateBound::SetUp();
    // Put in place after the host is up, because it takes a word of the host's table, and removed
    // in TearDown before the host goes.
    service.emplace();
  }
  void TearDown() override {
    service.reset();
    RiskLateBound::TearDown();
  }
  std::optional<qel::test::RecordingInvokeService> service;
};

// Slot K's entry: its descriptors, frame and call block exactly, and the
// HRESULT the service stored answered.
template <std::size_t K>
void describe_slot(RiskLateBound& t) {
  constexpr auto& row = RiskComponent::methods[K];
  constexpr auto index = method_index(RiskComponent::methods, K);
  SCOPED_TRACE(std::string(row.name));
  // Emptied for each method, so a call count of 1 and the copied frame and block belong to this
  // entry.
  g_service = {};
  // Differs from slot to slot, 80040221 for slot 33, so an answer that comes from anywhere but
  // this call's stored value is noticed.
  g_service_stores = static_cast<int32_t>(0x80040200u + K);  // a value per method
  void* cell = &t.marker;
  const int32_t result = call_com<K>(&t.com, &cell, std::make_index_sequence<row.param_count()>{});
  EXPECT_EQ(result, static_cast<int32_t>(0x80040200u + K));
  EXPECT_EQ(cell, &t.marker);  // the recording service runs nothing
  EXPECT_EQ(g_seen.calls, 0);
  const ServiceCall& c = g_service;
  ASSERT_EQ(c.calls, 1);
  EXPECT_EQ(c.sys, mcn_host_sys);
  EXPECT_EQ(c.connection, t.engine_obj.connection);
  EXPECT_NE(c.hresult, nullptr);
  // The entry fills its HRESULT with the general failure before it calls, so a service that stores
  // nothing counts as a failure and not as success.
  EXPECT_EQ(c.hresult_on_entry, zyt_e_fail);
  EXPECT_EQ(c.reserved1, nullptr);
  EXPECT_EQ(c.reserved2, nullptr);

  // Descriptors: texts and integers in parameter order (an integer's high
  // half zero whatever its sign), the out cell last.
  const std::vector<zyt_arg_desc> want = descriptors<K>(&cell, 0);
  ASSERT_EQ(c.args.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "descriptor " << i);
    EXPECT_EQ(c.args[i].type, want[i].type);
    EXPECT_EQ(c.args[i].direction, want[i].direction);
    EXPECT_EQ(c.args[i].value, want[i].value);
    EXPECT_EQ(c.args[i].reserved8, 0u);
    EXPECT_EQ(c.args[i].reserved24, 0u);
  }
  if constexpr (K == 63) {  // UpdateGraph(actionName, byVarIndex, byValueIndex)
    EXPECT_EQ(c.args[1].value, 0x0000'0000'8000'0000ull);  // INT32_MIN
    EXPECT_EQ(c.args[2].value, 0x0000'0000'7fff'ffffull);
  }

  // The frame: instance, interface 0, the method's number, a COM caller.
  EXPECT_EQ(c.frame.comp_ref, &t.ref);
  EXPECT_EQ(c.frame.iface_index, 0);
  EXPECT_EQ(c.frame.method_number, index.public_number);
  EXPECT_EQ(c.frame.caller_kind, zyt_caller_com);
  EXPECT_EQ(c.frame.arg_count, static_cast<int16_t>(want.size()));
  EXPECT_NE(c.frame.args, nullptr);
  // The function clears the fields checked above, and what is left of the frame must then be zero.
  // A field newly filled by the entries needs a check of its own and a line here.
  EXPECT_TRUE(zero_but<zyt_call_frame>(c.frame, [](zyt_call_frame& f) {
    f.comp_ref = nullptr;
    f.iface_index = 0;
    f.method_number = 0;
    f.caller_kind = 0;
    f.arg_count = 0;
    f.args = nullptr;
  }));

  // The block: every word but the six named ones zero.
  EXPECT_EQ(c.block.comp_ref, &t.ref);
  EXPECT_NE(c.block.frame, nullptr);
  EXPECT_EQ(c.block.com_object, &t.com);
  // The three words are indexed differently: for slot 63 the interface descriptor is 65, the class
  // descriptor 66 and the invoker 65.
  EXPECT_EQ(c.block.iface_method, &t.iface_descs[index.public_number]);
  EXPECT_EQ(c.block.class_method, &t.class_descs[K + 3]);
  EXPECT_EQ(c.block.entry_word, t.data->invokers[K + 2]);  // the method's own invoker
  EXPECT_NE(c.block.entry_word, nullptr);
  EXPECT_TRUE(zero_but<zyt_com_call_block>(c.block, [](zyt_com_call_block& b) {
    b.comp_ref = nullptr;
    b.frame = nullptr;
    b.com_object = nullptr;
    b.iface_method = nullptr;
    b.class_method = nullptr;
    b.entry_word = nullptr;
  }));
}

template <std::size_t... K>
constexpr std::array<SlotRun, sizeof...(K)> describe_runs(std::index_sequence<K...>) {
  return {&describe_slot<K + 1>...};
}

TEST_F(RiskComEntries, EveryEntryDescribesItsCallToTheService) {
  for (SlotRun run : describe_runs(std::make_index_sequence<slots - 1>{})) run(*this);
}

// E_FAIL unless the service stores another HRESULT; nothing is called
// without the object's binding or a service.
TEST_F(RiskComEntries, TheEntryAnswersWhatTheServiceStored) {
  // One case sets the global pointer itself to null, so it is kept here to be put back.
  host_sys_obj* const sys = mcn_host_sys;
  struct Case {
    const char* what;
    std::optional<int32_t> stores;
    void (*arrange)(RiskComEntries&);
    int32_t hresult;
    int calls;
  };
  const Case cases[] = {
      {"S_OK stored", zyt_s_ok, nullptr, zyt_s_ok, 1},
      {"a method status stored", static_cast<int32_t>(0x80040203u), nullptr,
       static_cast<int32_t>(0x80040203u), 1},
      {"DISP_E_MEMBERNOTFOUND stored", zyt_disp_e_membernotfound, nullptr,
       zyt_disp_e_membernotfound, 1},
      {"nothing stored", std::nullopt, nullptr, zyt_e_fail, 1},
      {"no service", zyt_s_ok,
       [](RiskComEntries&) { mcn_host_sys->words[host_sys_invoke] = nullptr; }, zyt_e_fail, 0},
      {"no host_sys", zyt_s_ok, [](RiskComEntries&) { mcn_host_sys = nullptr; }, zyt_e_fail, 0},
      {"no wrapper", zyt_s_ok, [](RiskComEntries& t) { t.com.wrapper = nullptr; }, zyt_e_fail, 0},
      {"no binding", zyt_s_ok, [](RiskComEntries& t) { t.wrapper.binding = nullptr; }, zyt_e_fail,
       0},
      {"no component reference", zyt_s_ok, [](RiskComEntries& t) { t.binding.comp_ref = nullptr; },
       zyt_e_fail, 0},
      {"no engine object", zyt_s_ok, [](RiskComEntries& t) { t.binding.engine = nullptr; },
       zyt_e_fail, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    g_service = {};
    // Without a value the recording service leaves the HRESULT untouched, which shows what the
    // entry had put there.
    g_service_stores = c.stores;
    if (c.arrange != nullptr) c.arrange(*this);
    char* cell = nullptr;
    using Fn = int32_t (*)(zyt_com_object*, char**);
    constexpr int entry = method_index(RiskComponent::methods, 33).com_entry;  // SetFlagChanged
    const int32_t result = reinterpret_cast<Fn>(const_cast<void*>(com.ops[entry]))(&com, &cell);
    // The global pointer is restored first because the next line writes through it. This comes
    // before the checks and undoes any of the arrangements, so each case starts from a whole
    // chain.
    mcn_host_sys = sys;
    mcn_host_sys->words[host_sys_invoke] = reinterpret_cast<void*>(&recording_service);
    com.wrapper = &wrapper;
    wrapper.binding = &binding;
    binding.comp_ref = &ref;
    binding.engine = &engine_obj;
    EXPECT_EQ(result, c.hresult);
    EXPECT_EQ(g_service.calls, c.calls);
    // An emptied record has method number 0, so this also shows that no frame was passed when no
    // call was made.
    EXPECT_EQ(g_service.frame.method_number, c.calls == 1 ? 35 : 0);
  }
}

// A descriptor the class metadata does not have is null in the block; the
// call is made all the same.
TEST_F(RiskComEntries, NoDescriptorsWhereTheClassHasNone) {
  struct Case {
    const char* what;
    void (*arrange)(RiskComEntries&);
    bool iface_method, class_method, invoker;
  };
  const Case cases[] = {
      {"no metadata entry", [](RiskComEntries& t) { t.klass.metadata = nullptr; }, false, false,
       true},
      {"no class descriptors", [](RiskComEntries& t) { t.metadata.methods = nullptr; }, true, false,
       true},
      {"too few class descriptors", [](RiskComEntries& t) { t.metadata.method_count = 39; }, true,
       false, true},
      {"no interface list", [](RiskComEntries& t) { t.metadata.ifaces = nullptr; }, false, true,
       true},
      {"too few interface descriptors", [](RiskComEntries& t) { t.iface_md.method_count = 37; },
       false, true, true},
      {"no invoker table", [](RiskComEntries& t) { t.klass.invoker_table = nullptr; }, true, true,
       false},
      {"every descriptor", nullptr, true, true, true},
  };
  // The descriptors and the invoker only accompany the call, so each missing table gives one or
  // two null words and the rest must stay right. For slot 63 the counts 39 and 37 lie below the
  // indexes 66 and 65 it needs, and the entry may not read past them.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    g_service = {};
    if (c.arrange != nullptr) c.arrange(*this);
    char* cell = nullptr;
    using Fn = int32_t (*)(zyt_com_object*, const char*, int32_t, int32_t, char**);
    constexpr auto at = method_index(RiskComponent::methods, 63);  // UpdateGraph
    const int32_t result = reinterpret_cast<Fn>(const_cast<void*>(com.ops[at.com_entry]))(
        &com, "action", -7, 9, &cell);
    EXPECT_EQ(result, zyt_s_ok);
    ASSERT_EQ(g_service.calls, 1);
    EXPECT_EQ(g_service.block.iface_method,
              c.iface_method ? &iface_descs[at.public_number] : nullptr);
    EXPECT_EQ(g_service.block.class_method, c.class_method ? &class_descs[63 + 3] : nullptr);
    EXPECT_EQ(g_service.block.entry_word, c.invoker ? data->invokers[63 + 2] : nullptr);
    EXPECT_EQ(g_service.frame.method_number, at.public_number);
    ASSERT_EQ(g_service.args.size(), 4u);
    // -7 is fffffff9 in 32 bits; the upper half must be zero and not filled with the sign.
    EXPECT_EQ(g_service.args[1].value, 0x0000'0000'ffff'fff9ull);  // -7
    // Each case breaks one link, and all of them are set again here.
    klass.metadata = &metadata;
    metadata.methods = class_descs.data();
    metadata.method_count = static_cast<uint32_t>(class_descs.size());
    metadata.ifaces = iface_list;
    iface_md.method_count = static_cast<uint32_t>(iface_descs.size());
    klass.invoker_table = data->invokers;
  }
}

TEST(RiskComErrorInfo, OnlyTheRiskInterfaceReportsErrorInformation) {
  const zyt_errinfo_vtbl& table = RiskCom::errinfo;
  // The error-info object's IUnknown is the dual-interface object's.
  EXPECT_EQ(table.query_interface, RiskCom::table.entries[0]);
  EXPECT_EQ(table.add_ref, RiskCom::table.entries[1]);
  EXPECT_EQ(table.release, RiskCom::table.entries[2]);
  // The two altered identifiers differ from the real one in a single bit, one near the end and one
  // at the start, so a comparison of only a part of it would accept one of them.
  zyt_guid last_byte = RiskComponent::iid;
  last_byte.data4[7] ^= 1;
  zyt_guid first_byte = RiskComponent::iid;
  first_byte.data1 ^= 1;
  struct Case {
    const char* what;
    const zyt_guid* iid;
    int32_t answer;
  };
  const zyt_guid risk = RiskComponent::iid;  // a copy: compared by value
  const Case cases[] = {
      {"Risk's interface", &risk, zyt_s_ok},
      {"IDispatch", &zyt_iid_idispatch, zyt_s_false},
      {"IID_NULL", &zyt_iid_null, zyt_s_false},
      {"Risk's but the last byte", &last_byte, zyt_s_false},
      {"Risk's but the first byte", &first_byte, zyt_s_false},
      {"no iid", nullptr, zyt_s_false},
  };
  // A plain integer takes the object's place, which is enough because the answer depends on the
  // identifier alone.
  int object = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(table.supports_error_info(&object, c.iid), c.answer);
  }
}

}  // namespace risk_late_bound_test
}  // namespace

namespace {
namespace risk_late_bound_test {

// --- IUnknown and IDispatch of the instance's COM object ----------------------------------------

using qel::platform::TaskContexts;

// The instance's COM object as the engine makes it from the class's COM
// description, reached only through its table, as a COM client reaches it.
class RiskDual : public RiskLateBound {
 protected:
  void SetUp() override {
    RiskLateBound::SetUp();
    // Must be set before the object is made, since the engine takes the COM tables from the
    // class's description.
    klass.com_info = &RiskCom::info;
    obj = objects().make(&ref);
    ASSERT_NE(obj, nullptr);
    ASSERT_EQ(obj->ops, RiskCom::table.entries);
    // Taken after the fixture's own environment is open, so a difference later can only come from
    // calls on the object.
    envs_before = engine().live_environments();
  }
  void TearDown() override {
    // A test that gives back the last reference itself sets obj to null; otherwise this is the
    // final release and must answer 0.
    if (obj != nullptr) {
      EXPECT_EQ(release(obj), 0u);
    }
    EXPECT_EQ(objects().live(), 0u);
    EXPECT_EQ(ref.count, 1) << "the object's reference on the instance is given back";
    EXPECT_EQ(engine().live_environments(), envs_before);
    // Equal numbers of entering and leaving, binding and unbinding show that no road through the
    // object, failing ones included, left the thread inside the host.
    EXPECT_EQ(tasks().enters(), tasks().leaves());
    EXPECT_EQ(tasks().binds(), tasks().unbinds());
    EXPECT_EQ(automation().live_type_infos(), 0u);
    EXPECT_EQ(automation().live_type_libs(), 0u);
    RiskLateBound::TearDown();
  }
  qel::platform::ComObjects& objects() { return engine().com_objects(); }
  TaskContexts& tasks() { return host.part<TaskContexts>(); }
  qel::platform::Automation& automation() { return host.part<qel::platform::Automation>(); }

  template <class R, class... A>
  static R entry(void* object, int at, A... args) {
    // The first word of a COM object is the address of its table. The function type is made from
    // the arguments exactly as given, without conversion to the real parameter types, so callers
    // must pass the right width, such as uint32_t{1} for a count or a typed null pointer.
    const void* const* table = *static_cast<const void* const* const*>(object);
    return reinterpret_cast<R (*)(void*, A...)>(const_cast<void*>(table[at]))(object, args...);
  }
  static int32_t query(void* o, const zyt_guid* iid, void** out) {
    return entry<int32_t>(o, 0, iid, out);
  }
  static zyt_ulong add_ref(void* o) { return entry<zyt_ulong>(o, 1); }
  static zyt_ulong release(void* o) { return entry<zyt_ulong>(o, 2); }
  static int32_t type_info(void* o, uint32_t index, uint32_t lcid, zyt_itypeinfo** out) {
    return entry<int32_t>(o, 4, index, lcid, out);
  }
  static int32_t ids_of_names(void* o, const zyt_guid* iid, const char16_t* name, int32_t* id) {
    // The call takes names that may be written to, so the name is copied into a local buffer. It
    // holds 63 characters and an ending null.
    char16_t buffer[64] = {};
    std::char_traits<char16_t>::copy(buffer, name, std::char_traits<char16_t>::length(name));
    zyt_olechar* names[] = {buffer};
    return entry<int32_t>(o, 5, iid, names, uint32_t{1}, english, id);
  }
  static int32_t invoke(void* o, int32_t dispid, const zyt_guid* iid, zyt_dispparams* params,
                        zyt_variant* result, zyt_excepinfo* excepinfo) {
    uint32_t arg_err = 0;
    return entry<int32_t>(o, 6, dispid, iid, english, zyt_dispatch_method, params, result,
                          excepinfo, &arg_err);
  }
  // Read atomically because other threads may be changing the count through the object's entries.
  int32_t wrapper_count() { return std::atomic_ref<int32_t>(obj->wrapper->count).load(); }
  static uint32_t count_of(zyt_itypeinfo* info) {
    // A count can be read only from what release answers, so one reference is added and given
    // back: the result is the count as it was before.
    info->ops->unknown.add_ref(info);
    return info->ops->unknown.release(info);
  }
  // The status object's prints and raises since the last look.
  std::vector<qel::platform::StatusCall> told() {
    std::vector<qel::platform::StatusCall> calls;
    // Of the status object's calls only operations 5 and 7 are kept, a message told and a code
    // raised; then the list is emptied, so a call made merely to discard what came before is
    // useful too.
    for (auto& call : host.status().calls())
      if (call.op == 5 || call.op == 7) calls.push_back(call);
    host.status().clear_calls();
    return calls;
  }
  void expect_nothing_entered_left() {
    EXPECT_EQ(tasks().enters(), tasks().leaves());
    EXPECT_EQ(tasks().binds(), tasks().unbinds());
    EXPECT_EQ(engine().live_environments(), envs_before);
  }

  static constexpr uint32_t english = 0x0409;
  zyt_com_object* obj = nullptr;
  int64_t envs_before = 0;
};

TEST_F(RiskDual, TheWrappersCountIsTheObjectsAndTheLastReleaseGoesToTheEngine) {
  // The instance has the fixture's reference and the object's. References added to the object
  // itself are counted in its wrapper and do not change this number.
  EXPECT_EQ(ref.count, 2) << "the object holds the instance";
  EXPECT_EQ(add_ref(obj), 2u);
  EXPECT_EQ(release(obj), 1u);
  EXPECT_EQ(tasks().enters(), 0u) << "a release that leaves a count asks no host";
  EXPECT_EQ(objects().releases(), 0u);
  EXPECT_EQ(release(obj), 0u);
  // The object is gone, and this keeps TearDown from releasing it a second time.
  obj = nullptr;
  EXPECT_EQ(objects().releases(), 1u);
  EXPECT_EQ(tasks().enters(), 1u);
  EXPECT_EQ(tasks().binds(), 1u);
  EXPECT_EQ(tasks().abandons(), 0u);
}

TEST_F(RiskDual, EightThreadsCountOneObject) {
  constexpr int rounds = 20000;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < rounds; ++i) {
        // The fixture's reference stays throughout, so the count never falls below 1 and no
        // release in the loop is a final one. After 160,000 pairs it must be 1 again.
        add_ref(obj);
        release(obj);
      }
    });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(wrapper_count(), 1);
  EXPECT_EQ(objects().releases(), 0u);
}

TEST_F(RiskDual, QueryInterfaceHandsOutTheObjectsOfTheInstance) {
  struct Case {
    const char* what;
    zyt_guid iid;
    int32_t hresult;
    bool error_info;  // the error-info object, not the dual one
  };
  zyt_guid other = RiskComponent::iid;
  other.data4[7] ^= 1;
  const Case cases[] = {
      {"IUnknown", zyt_iid_iunknown, zyt_s_ok, false},
      {"IDispatch", zyt_iid_idispatch, zyt_s_ok, false},
      {"Risk's interface", RiskComponent::iid, zyt_s_ok, false},
      {"ISupportErrorInfo", zyt_iid_isupporterrorinfo, zyt_s_ok, true},
      {"another interface", other, zyt_e_nointerface, false},
      {"IID_NULL", zyt_iid_null, zyt_e_nointerface, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Not null beforehand, so a refused query has to clear the cell to pass.
    void* out = &marker;
    EXPECT_EQ(query(obj, &c.iid, &out), c.hresult);
    if (c.hresult != zyt_s_ok) {
      EXPECT_EQ(out, nullptr);
      EXPECT_EQ(wrapper_count(), 1);
      continue;
    }
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(wrapper_count(), 2) << "the query adds a reference";
    if (c.error_info) {
      EXPECT_NE(out, obj);
      EXPECT_EQ(*static_cast<const void* const*>(out), &RiskCom::errinfo);
      EXPECT_EQ(entry<int32_t>(out, 3, &RiskComponent::iid), zyt_s_ok);
      EXPECT_EQ(entry<int32_t>(out, 3, &zyt_iid_idispatch), zyt_s_false);
      // The error-info object answers queries as the dual one does.
      void* back = nullptr;
      EXPECT_EQ(query(out, &zyt_iid_idispatch, &back), zyt_s_ok);
      EXPECT_EQ(back, obj);
      // Two references are left after this one: the fixture's and the one held through the
      // error-info object, which counts in the same wrapper.
      EXPECT_EQ(release(back), 2u);
    } else {
      EXPECT_EQ(out, obj);
    }
    EXPECT_EQ(release(out), 1u);
  }
  // A missing cell is refused before the host is entered, so this query is not among the seven
  // counted below: six cases and the one made through the error-info object.
  EXPECT_EQ(query(obj, &zyt_iid_idispatch, nullptr), zyt_e_pointer);
  // Every query entered the host's task context and left it.
  EXPECT_EQ(tasks().enters(), 7u);
  expect_nothing_entered_left();
}

// What the engine answers reaches the client through its status mapping;
// a frame that cannot be set up is E_FAIL; nothing is handed out on a
// failure and whatever was entered, bound or made is undone.
TEST_F(RiskDual, AQueryThatFailsHandsOutNothing) {
  struct Case {
    const char* what;
    const char* point;
    int32_t status;
    int32_t hresult;
  };
  const Case cases[] = {
      {"no task context", "task.enter", static_cast<int32_t>(engine_bad_request), zyt_e_fail},
      {"not bound", "task.bind", static_cast<int32_t>(engine_bad_request), zyt_e_fail},
      {"no such interface", "engine.com.query", static_cast<int32_t>(engine_no_interface),
       zyt_e_nointerface},
      {"out of memory", "engine.com.query", static_cast<int32_t>(0x80000803u), zyt_e_outofmemory},
      {"another failure", "engine.com.query", static_cast<int32_t>(engine_bad_request),
       static_cast<int32_t>(engine_bad_request)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The faults strike at three depths: entering the task context, binding, and the engine's own
    // query. The first two give the general failure whatever their status; of the engine's
    // statuses two have an HRESULT of their own and the third is passed on as it is.
    host.faults().fail(c.point, c.status);
    void* out = &marker;
    EXPECT_EQ(query(obj, &zyt_iid_idispatch, &out), c.hresult);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(wrapper_count(), 1);
    host.faults().clear();
    expect_nothing_entered_left();
  }
}

// The host abandons a bound call through the guard: its message is told at
// level 2 and the call fails (a final release answers 0 and keeps the
// objs); when it abandons the telling too, the guard's code is raised
// instead. Whatever was entered, bound or made is undone.
TEST_F(RiskDual, TheHostAbandonsAQueryOrAFinalReleaseAndItsMessage) {
  struct Case {
    const char* what;
    bool final_release;
    uint64_t passes;  // of "engine.com.abandon"
  };
  const Case cases[] = {
      {"a query", false, 1},
      {"a query and its message", false, 2},
      {"a final release", true, 1},
      {"a final release and its message", true, 2},
  };
  const int64_t environments = engine().live_environments();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Discards what was told before, so exactly one message or raise is expected from the call
    // below.
    told();
    host.faults().fail("engine.com.abandon", engine_no_interface, 1, c.passes);
    if (c.final_release) {
      EXPECT_EQ(release(obj), 0u);
      // Abandoned before the engine gave anything back.
      EXPECT_EQ(engine().com_objects().live(), 1u);
      EXPECT_EQ(obj->wrapper->count, 0);
      // The release took the count to 0 but the engine still holds the object. The count is set
      // back to 1 by hand so that the next case and TearDown can release it properly.
      obj->wrapper->count = 1;
    } else {
      void* out = &marker;
      EXPECT_EQ(query(obj, &zyt_iid_idispatch, &out), zyt_e_fail);
      EXPECT_EQ(out, nullptr);
      EXPECT_EQ(obj->wrapper->count, 1);
    }
    const auto calls = told();
    ASSERT_EQ(calls.size(), 1u);
    if (c.passes == 1) {
      EXPECT_EQ(calls[0].op, 5);
      EXPECT_EQ(calls[0].level, zyt_com_abandon_level);
      EXPECT_EQ(calls[0].text, u"The host abandoned the call (0x8000305F).");
    } else {
      EXPECT_EQ(calls[0].op, 7);
      EXPECT_EQ(calls[0].code, zyt_com_abandoned_twice);
    }
    // Nothing of the fault is left, so it struck as many times as the case armed it for: once for
    // the call, and a second time for the telling where the case asks for it.
    EXPECT_EQ(host.faults().take("engine.com.abandon"), 0);
    EXPECT_EQ(tasks().binds(), tasks().unbinds());
    EXPECT_EQ(tasks().bindings_on_this_thread(), 0u);
    EXPECT_EQ(tasks().live_entries(), 0u);
    EXPECT_EQ(engine().live_environments(), environments);
  }
  // One, two, one and two times in the four cases make 6.
  EXPECT_EQ(tasks().abandons(), 6u);
}

// A final release the engine refuses keeps COM's answer 0 and is told on
// the host's status object.
TEST_F(RiskDual, AFailedFinalReleaseIsTold) {
  // A second object, so that the fixture's own is left alone for TearDown.
  zyt_com_object* other = objects().make(&ref);
  ASSERT_NE(other, nullptr);
  told();
  host.faults().fail("engine.com.release", static_cast<int32_t>(engine_bad_request));
  EXPECT_EQ(release(other), 0u);
  host.faults().clear();
  const auto calls = told();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].op, 5);
  EXPECT_EQ(calls[0].level, zyt_com_abandon_level);
  EXPECT_EQ(calls[0].text, u"The final release of a COM object failed (0x80003053).");
  expect_nothing_entered_left();
  // The engine still holds the objects; it gives them back when asked again.
  EXPECT_EQ(objects().live(), 2u);
  // The object's count is already 0, so it cannot be released through its own table any more. The
  // engine is asked directly, in an environment made for this; without it TearDown would find a
  // live object and a second reference on the instance.
  zyt_ctx e{};
  ASSERT_EQ(engine().init_environment(&e), 0);
  EXPECT_EQ(objects().release_wrapper(&e, other->wrapper), 0);
  e.env_ops->end(&e);
}

TEST_F(RiskDual, GetTypeInfoChecksInOrderAndKeepsWhatItLoaded) {
  uint32_t count = 0;
  EXPECT_EQ(entry<int32_t>(obj, 3, &count), zyt_s_ok);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(entry<int32_t>(obj, 3, static_cast<uint32_t*>(nullptr)), zyt_e_pointer);

  auto* const untouched = reinterpret_cast<zyt_itypeinfo*>(&marker);
  zyt_itypeinfo* out = untouched;
  // A wrong index wins over a missing cell, as the next line shows, and a missing cell is reported
  // before anything is loaded.
  EXPECT_EQ(type_info(obj, 1, english, &out), zyt_type_e_elementnotfound);
  EXPECT_EQ(out, untouched) << "the index is checked before the cell is touched";
  EXPECT_EQ(type_info(obj, 1, english, nullptr), zyt_type_e_elementnotfound);
  EXPECT_EQ(type_info(obj, 0, english, nullptr), zyt_e_pointer);
  EXPECT_EQ(type_info(obj, 0, 0x0407, &out), zyt_disp_e_unknownlcid);
  EXPECT_EQ(out, nullptr);
  // None of the refused calls loaded the library, so the checks come before the costly step.
  EXPECT_EQ(automation().typelib_loads(), 0u);
  EXPECT_EQ(obj->type_info, nullptr);

  zyt_itypeinfo* first = nullptr;
  ASSERT_EQ(type_info(obj, 0, english, &first), zyt_s_ok);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(obj->type_info, first);
  EXPECT_EQ(count_of(first), 2u) << "the object's and the caller's";
  // Besides US English, plain English, the neutral 0 and British English are accepted, while 0407
  // was refused above. They share the one type information, so no further load is made.
  for (const uint32_t lcid : {0x0409u, 0x0009u, 0u, 0x0809u}) {
    SCOPED_TRACE(lcid);
    zyt_itypeinfo* again = nullptr;
    ASSERT_EQ(type_info(obj, 0, lcid, &again), zyt_s_ok);
    EXPECT_EQ(again, first);
    // The object's reference, the one kept in first, and the one just handed out.
    EXPECT_EQ(count_of(first), 3u);
    again->ops->unknown.release(again);
  }
  EXPECT_EQ(automation().typelib_loads(), 1u) << "loaded once";
  first->ops->unknown.release(first);
  EXPECT_EQ(automation().live_type_infos(), 1u) << "kept by the object until its end";
}

TEST_F(RiskDual, TwoThreadsLoadingTheTypeInformationLeakNothing) {
  for (int round = 0; round < 50; ++round) {
    // A new object for each round, because type information is loaded only while the object has
    // none yet and the race exists just that once.
    zyt_com_object* fresh = objects().make(&ref);
    ASSERT_NE(fresh, nullptr);
    std::atomic<int> ready{0};
    zyt_itypeinfo* got[2] = {};
    int32_t hr[2] = {};
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t)
      threads.emplace_back([&, t] {
        ready.fetch_add(1);
        // Both threads wait until the other has arrived, so that they call as nearly at the same
        // time as possible.
        while (ready.load() < 2) {
        }
        hr[t] = type_info(fresh, 0, english, &got[t]);
      });
    for (std::thread& t : threads) t.join();
    ASSERT_EQ(hr[0], zyt_s_ok);
    ASSERT_EQ(hr[1], zyt_s_ok);
    EXPECT_EQ(got[0], got[1]);
    EXPECT_EQ(fresh->type_info, got[0]);
    // Both callers must get the object the COM object kept: its own reference and one for each of
    // them make 3. Type information loaded by the thread that came second must be released, or the
    // live count below would not reach 0.
    EXPECT_EQ(count_of(got[0]), 3u);
    for (zyt_itypeinfo* info : got) info->ops->unknown.release(info);
    EXPECT_EQ(release(fresh), 0u);
    EXPECT_EQ(automation().live_type_infos(), 0u);
  }
}

TEST_F(RiskDual, NamesAndCallsAreOnlyForIidNull) {
  int32_t id = 77;
  zyt_dispparams none{};
  zyt_variant result{};
  // Even the identifier of the Risk interface is refused here, and so is a missing one. The
  // refusal comes before the library is loaded, the id is written or a method is run.
  for (const zyt_guid* iid : {&zyt_iid_idispatch, &RiskComponent::iid,
                              static_cast<const zyt_guid*>(nullptr)}) {
    EXPECT_EQ(ids_of_names(obj, iid, u"GetEnvInfo", &id), zyt_disp_e_unknowninterface);
    EXPECT_EQ(invoke(obj, 10, iid, &none, &result, nullptr), zyt_disp_e_unknowninterface);
  }
  EXPECT_EQ(id, 77);
  EXPECT_EQ(g_seen.calls, 0);
  EXPECT_EQ(automation().typelib_loads(), 0u);
}

// A call by name reaches the method's entry through the type information,
// with the thread's error information cleared first; a method's failure
// comes back as an exception telling the method and its status.
TEST_F(RiskDual, ACallByNameReachesTheMethodThroughItsEntry) {
  // On this road the reply is turned into an automation string and the engine's output string is
  // given back, so the stub must hand out a real one and not the address of g_reply.
  g_engine_reply = true;
  int32_t id = 0;
  // Names are matched without regard to case, and the id is the public method number. SetParent is
  // not public and is therefore an unknown name.
  ASSERT_EQ(ids_of_names(obj, &zyt_iid_null, u"setFLAGchanged", &id), zyt_s_ok);
  EXPECT_EQ(id, 35);
  EXPECT_EQ(ids_of_names(obj, &zyt_iid_null, u"SetParent", &id), zyt_disp_e_unknownname);
  EXPECT_EQ(id, zyt_dispid_unknown);

  // Error information left on the thread by an earlier call is cleared.
  const zyt_automation_calls* calls = automation().calls();
  zyt_ierrorinfo* stale = nullptr;
  ASSERT_EQ(calls->create_error_info(u"Earlier", u"an earlier failure", &stale), zyt_s_ok);
  calls->set_error_info(0, stale);
  // The slot now holds the only reference, so clearing the slot also ends the object.
  stale->ops->unknown.release(stale);

  zyt_dispparams none{};
  zyt_variant result{};
  ASSERT_EQ(invoke(obj, 35, &zyt_iid_null, &none, &result, nullptr), zyt_s_ok);
  EXPECT_EQ(g_seen.slot, 33);
  ASSERT_EQ(result.vt, zyt_vt_bstr);
  EXPECT_EQ(std::u16string(result.bstr_val), u"the reply");
  // The result belongs to the caller, and clearing it frees the string; the count of live texts at
  // the end includes it.
  calls->variant_clear(&result);
  auto* left = reinterpret_cast<zyt_ierrorinfo*>(&marker);
  EXPECT_EQ(calls->get_error_info(0, &left), zyt_s_false);
  EXPECT_EQ(left, nullptr);
  // The engine's string was freed once its text had been copied into the result.
  EXPECT_EQ(engine().classes().live_outputs(), 0u);

  g_status = 8;
  zyt_excepinfo ex{};
  EXPECT_EQ(invoke(obj, 35, &zyt_iid_null, &none, &result, &ex), zyt_disp_e_exception);
  EXPECT_EQ(ex.scode, static_cast<int32_t>(zyt_hresult_status_base + 8));
  ASSERT_NE(ex.bstr_description, nullptr);
  // Searching backwards from position 0 can match only at the start, so this compares the
  // beginning of the description and leaves room for text after it.
  EXPECT_EQ(std::u16string(ex.bstr_description).rfind(u"Risk::SetFlagChanged answered status 8.", 0),
            0u);
  ASSERT_NE(ex.bstr_source, nullptr);
  EXPECT_EQ(std::u16string(ex.bstr_source), u"Risk");
  // The strings of an exception belong to whoever receives it, so they are freed here before the
  // live texts are counted.
  calls->sys_free_string(ex.bstr_description);
  calls->sys_free_string(ex.bstr_source);
  calls->sys_free_string(ex.bstr_help_file);
  EXPECT_EQ(automation().live_texts(), 0u);
}

}  // namespace risk_late_bound_test
}  // namespace
