// Calling a component method by name: a small class of this test's own (its
// class data head, class object, stub table, interface operation table and
// type library) registered with the engine, whose stubs and forwarders
// record what reaches them. The arguments' conversion and its refusals, the
// arguments arriving in order, the reply bytes copied out of the engine's
// output string (which goes back), failing statuses, interface results, the
// road through the forwarders answering as the stubs do and its refusals,
// and the lookup of a class's type-library record.
#include "platform/engine/component_call.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "abi/host_statuses.h"
#include "platform/boot/assembled_host.h"
#include "platform/engine/component_engine.h"
#include "platform/host/host.h"

namespace {

using qel::platform::CallRoad;
using qel::platform::ComponentClasses;
using qel::platform::ComponentEngine;
using qel::platform::MethodCall;

// What the stubs saw.
struct Seen {
  int calls = 0;
  zyt_comp_ref* ref = nullptr;
  zyt_ctx* env = nullptr;
  std::vector<std::string> texts;
  std::vector<int32_t> ints;
  int32_t touch_status = 0;  // what Touch answers
  int releases = 0;          // of the interface object
  void* released = nullptr;
  zyt_ctx* release_env = nullptr;
  void* release_reserved = reinterpret_cast<void*>(1);
  // The road through the interface: forwarder calls, the interface object
  // they were given, releases of the class's interface objects and what the
  // last one was, and a status the release answers in place of its own.
  int forwarded = 0;
  zyt_iface_object* forwarded_by = nullptr;
  int iface_releases = 0;
  zyt_iface_object* iface_released = nullptr;
  int32_t iface_release_status = 0;
};
Seen seen;

void note(zyt_comp_ref* ref, zyt_ctx* env) {
  ++seen.calls;
  seen.ref = ref;
  seen.env = env;
}

// A text result made the way a method makes it: an output string of the
// environment (operation 3), filled.
int32_t reply(zyt_ctx* env, const std::string& bytes, char** cell) {
  const int32_t rc = env->env_ops->alloc_string(env, 0, static_cast<int64_t>(bytes.size()), cell);
  if (rc != 0) return rc;
  std::memcpy(*cell, bytes.data(), bytes.size());
  return 0;
}

// The bytes Bytes answers for a count: letters with a NUL at every third.
std::string bytes_of(int32_t count) {
  std::string bytes;
  for (int32_t i = 0; i < count; ++i) bytes += i % 3 == 1 ? '\0' : static_cast<char>('a' + i % 26);
  return bytes;
}

// Slot 0: two texts, a text result.
int32_t join_stub(zyt_comp_ref* ref, zyt_ctx* env, const char* first, const char* second,
                  char** cell) {
  note(ref, env);
  seen.texts = {first, second};
  return reply(env, std::string(first) + "|" + second, cell);
}

// Slot 1: an integer, a text result of that many bytes; a negative count
// fails with a null result.
int32_t bytes_stub(zyt_comp_ref* ref, zyt_ctx* env, int32_t count, char** cell) {
  note(ref, env);
  seen.ints = {count};
  if (count < 0) {
    *cell = nullptr;
    return 7;
  }
  return reply(env, bytes_of(count), cell);
}

// Slot 2: the most words a stub takes (the last on the stack).
int32_t mixed_stub(zyt_comp_ref* ref, zyt_ctx* env, int32_t a, const char* b, int32_t c,
                   const char* d, char** cell) {
  note(ref, env);
  seen.ints = {a, c};
  seen.texts = {b, d};
  return reply(env, "ok", cell);
}

// Slot 3: nothing in, nothing out.
int32_t touch_stub(zyt_comp_ref* ref, zyt_ctx* env) {
  note(ref, env);
  return seen.touch_status;
}

// Slot 4: an object parameter.
int32_t set_parent_stub(zyt_comp_ref* ref, zyt_ctx* env, zyt_comp_ref*) {
  note(ref, env);
  return 0;
}

// Slot 5: an interface result, present when asked for.
int32_t iface_release(void* iface, zyt_ctx* env, void* reserved) {
  ++seen.releases;
  seen.released = iface;
  seen.release_env = env;
  seen.release_reserved = reserved;
  return 0;
}
void* const iface_ops[] = {nullptr, reinterpret_cast<void*>(&iface_release)};
zyt_iface_object iface_object{iface_ops, nullptr, 1, 0};

int32_t iface_stub(zyt_comp_ref* ref, zyt_ctx* env, int32_t present, void** cell) {
  note(ref, env);
  *cell = present != 0 ? &iface_object : nullptr;
  return 0;
}

// Slot 6: a text result that is no output string of the engine.
char stray_text[] = "not the engine's";
int32_t stray_stub(zyt_comp_ref* ref, zyt_ctx* env, char** cell) {
  note(ref, env);
  *cell = stray_text;
  return 0;
}

// Slot 7: a method that is not public, nothing in or out.
int32_t private_stub(zyt_comp_ref* ref, zyt_ctx* env) {
  note(ref, env);
  return 0;
}

void* const stubs[] = {
    reinterpret_cast<void*>(&join_stub),       reinterpret_cast<void*>(&bytes_stub),
    reinterpret_cast<void*>(&mixed_stub),      reinterpret_cast<void*>(&touch_stub),
    reinterpret_cast<void*>(&set_parent_stub), reinterpret_cast<void*>(&iface_stub),
    reinterpret_cast<void*>(&stray_stub),      reinterpret_cast<void*>(&private_stub),
};

// The forwarder of a stub: notes the interface object it was called with and
// calls the stub with the object's reference and the arguments as it got
// them.
template <auto stub>
struct Forward;
template <class... A, int32_t (*stub)(zyt_comp_ref*, zyt_ctx*, A...)>
struct Forward<stub> {
  static int32_t call(zyt_iface_object* iface, zyt_ctx* env, A... args) {
    ++seen.forwarded;
    seen.forwarded_by = iface;
    return stub(iface->comp_ref, env, args...);
  }
};

// The forwarder of each slot, placed in the interface operation table at the
// slot's public number - 1 when the slot is public.
void* const forwarders[] = {
    reinterpret_cast<void*>(&Forward<&join_stub>::call),
    reinterpret_cast<void*>(&Forward<&bytes_stub>::call),
    reinterpret_cast<void*>(&Forward<&mixed_stub>::call),
    reinterpret_cast<void*>(&Forward<&touch_stub>::call),
    reinterpret_cast<void*>(&Forward<&set_parent_stub>::call),
    reinterpret_cast<void*>(&Forward<&iface_stub>::call),
    reinterpret_cast<void*>(&Forward<&stray_stub>::call),
    reinterpret_cast<void*>(&Forward<&private_stub>::call),
};
static_assert(std::size(forwarders) == std::size(stubs));

// Release of the class's interface objects: the engine frees the object
// (component operation 7); a status set in `seen` stands for the answer.
int32_t fake_iface_release(zyt_iface_object* iface, zyt_ctx* env, int32_t*) {
  ++seen.iface_releases;
  seen.iface_released = iface;
  const int32_t freed = env->comp_ops->free_iface(env, iface);
  return seen.iface_release_status != 0 ? seen.iface_release_status : freed;
}

// The interface operation table: add-ref (not used here), release, then the
// forwarders; one entry per slot after the first.
void* fake_iface_ops[std::size(stubs) + 1] = {};

constexpr zyt_guid fake_class_id{0x0badcafe, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
constexpr zyt_guid fake_library_id{0x0badcafe, 1, 2, {3, 4, 5, 6, 7, 8, 9, 11}};
constexpr zyt_guid fake_iid{0x0badcafe, 1, 2, {3, 4, 5, 6, 7, 8, 9, 12}};
constexpr zyt_guid other_iid{0x0badcafe, 1, 2, {3, 4, 5, 6, 7, 8, 9, 13}};

const zyt_typelib_method methods[] = {
    {u"Join", zyt_result_text, 2, {zyt_param_text, zyt_param_text}, {u"first", u"second"}, 3},
    {u"Bytes", zyt_result_text, 1, {zyt_param_integer}, {u"count"}, 4},
    {u"Mixed",
     zyt_result_text,
     4,
     {zyt_param_integer, zyt_param_text, zyt_param_integer, zyt_param_text},
     {u"a", u"b", u"c", u"d"},
     5},
    {u"Touch", zyt_result_none, 0, {}, {}, 6},
    {u"SetParent", zyt_result_none, 1, {zyt_param_object}, {u"parent"}, -1},
    {u"Iface", zyt_result_iface, 1, {zyt_param_integer}, {u"present"}, 7},
    {u"Stray", zyt_result_text, 0, {}, {}, 8},
    {u"Private", zyt_result_none, 0, {}, {}, -1},
};
static_assert(std::size(methods) == std::size(stubs));

const zyt_typelib_class fake_class{fake_class_id,      fake_iid, u"Fake", 1, 0, "", "",
                                   std::size(methods), methods};

// The interface operation table as the class data holds it.
void fill_iface_ops() {
  std::fill(std::begin(fake_iface_ops), std::end(fake_iface_ops), nullptr);
  fake_iface_ops[1] = reinterpret_cast<void*>(&fake_iface_release);
  for (std::size_t k = 0; k < std::size(methods); ++k)
    if (methods[k].public_number >= 0) fake_iface_ops[methods[k].public_number - 1] = forwarders[k];
}
const zyt_typelib fake_library{fake_library_id, u"FakeLib", 1, &fake_class};

// The class object and the class data head InitClassObject reads.
int32_t class_release(zyt_class_object*, zyt_ctx*, int32_t*) { return 0; }
void* const class_ops[] = {nullptr, reinterpret_cast<void*>(&class_release)};
zyt_class_object class_object{};

int32_t init_class_object(void* class_data, uint64_t, zyt_class_object** cell) {
  class_object.ops = class_ops;
  class_object.class_data = class_data;
  std::memcpy(class_object.tag, "CLAS", 4);
  class_object.class_id = fake_class_id;
  class_object.stub_table = stubs;
  *cell = &class_object;
  return 0;
}

class ComponentCall : public testing::Test {
 protected:
  void SetUp() override {
    seen = Seen{};
    head.init_class_object = reinterpret_cast<void*>(&init_class_object);
    std::memcpy(head.tag, "CLAD", 4);
    head.class_id = fake_class_id;
    std::memcpy(head.class_name, "Fake", 4);
    head.class_name_length = 4;
    fill_iface_ops();
    head.iface = {&fake_iid, fake_iface_ops, 0, 0};
    classes().add_typelib(&fake_library);
    ASSERT_EQ(classes().add_class(&head, 0), 0);
    ASSERT_EQ(engine().init_environment(&env), 0);
    ASSERT_EQ(classes().new_ref(&class_object, &ref), 0);
  }
  void TearDown() override {
    classes().release_ref(ref);
    env.env_ops->end(&env);
    classes().end_classes();
    classes().remove_typelib(&fake_library);
  }

  ComponentEngine& engine() { return host.part<ComponentEngine>(); }
  ComponentClasses& classes() { return engine().classes(); }

  MethodCall call(const std::string& method, const std::vector<std::string>& args,
                  CallRoad road = CallRoad::stub) {
    return qel::platform::call_method(classes(), &env, ref, fake_class, method, args, road);
  }

  qel::platform::AssembledHost host;
  zyt_class_data_head head{};
  zyt_ctx env{};
  zyt_comp_ref* ref = nullptr;
};

TEST_F(ComponentCall, TheTypeLibraryRecordOfARegisteredClassIsFoundByClassId) {
  EXPECT_EQ(classes().typelib_class(fake_class_id), &fake_class);
  zyt_guid other = fake_class_id;
  other.data4[7] ^= 1;
  EXPECT_EQ(classes().typelib_class(other), nullptr);
  const auto found = classes().find_class("Fake");
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(classes().typelib_class(found->class_id), &fake_class);
  classes().remove_typelib(&fake_library);
  EXPECT_EQ(classes().typelib_class(fake_class_id), nullptr);
}

TEST_F(ComponentCall, MethodsAreFoundByTheirExactName) {
  EXPECT_EQ(qel::platform::find_method(fake_class, "Join"), 0);
  EXPECT_EQ(qel::platform::find_method(fake_class, "Stray"), 6);
  EXPECT_EQ(qel::platform::find_method(fake_class, "join"), -1);
  EXPECT_EQ(qel::platform::find_method(fake_class, "Joi"), -1);
  EXPECT_EQ(qel::platform::find_method(fake_class, "Join "), -1);
  EXPECT_EQ(qel::platform::find_method(fake_class, ""), -1);
}

// Arguments that do not fit: nothing is called, and the message names what
// is wrong.
TEST_F(ComponentCall, ArgumentsThatDoNotFitAreRefusedBeforeTheCall) {
  struct Case {
    const char* method;
    std::vector<std::string> args;
    const char* message;
  };
  const Case cases[] = {
      {"Nope", {}, "Fake has no method Nope"},
      {"join", {"a", "b"}, "Fake has no method join"},
      {"Join", {"a"}, "Join takes 2 arguments (first, second), 1 given"},
      {"Join", {"a", "b", "c"}, "Join takes 2 arguments (first, second), 3 given"},
      {"Touch", {"x"}, "Touch takes 0 arguments, 1 given"},
      {"Bytes", {}, "Bytes takes 1 argument (count), 0 given"},
      {"Bytes", {"abc"}, "Bytes: count: \"abc\" is not a whole decimal number"},
      {"Bytes", {""}, "Bytes: count: \"\" is not a whole decimal number"},
      {"Bytes", {"12x"}, "Bytes: count: \"12x\" is not a whole decimal number"},
      {"Bytes", {"1.5"}, "Bytes: count: \"1.5\" is not a whole decimal number"},
      {"Bytes", {"+1"}, "Bytes: count: \"+1\" is not a whole decimal number"},
      {"Bytes", {" 1"}, "Bytes: count: \" 1\" is not a whole decimal number"},
      {"Bytes", {"0x10"}, "Bytes: count: \"0x10\" is not a whole decimal number"},
      {"Bytes",
       {"2147483648"},
       "Bytes: count: 2147483648 is out of the range of a 32-bit integer (-2147483648 to "
       "2147483647)"},
      {"Bytes",
       {"-2147483649"},
       "Bytes: count: -2147483649 is out of the range of a 32-bit integer (-2147483648 to "
       "2147483647)"},
      {"Mixed",
       {"1", "b", "99999999999999999999", "d"},
       "Mixed: c: 99999999999999999999 is out of the range of a 32-bit integer"},
      {"SetParent",
       {"x"},
       "SetParent: parent is an object parameter, which cannot be given from the command line"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method);
    const MethodCall done = call(c.method, c.args);
    EXPECT_FALSE(done.called);
    EXPECT_NE(done.error.find(c.message), std::string::npos) << done.error;
  }
  EXPECT_EQ(seen.calls, 0);
  EXPECT_EQ(classes().live_outputs(), 0u);
}

// Each argument reaches the stub unchanged and in its place, integers at
// both ends of their range, with the reference and the environment first;
// the seventh word travels on the stack.
TEST_F(ComponentCall, ArgumentsArriveInOrderAndUnchanged) {
  constexpr int32_t lo = std::numeric_limits<int32_t>::min();
  constexpr int32_t hi = std::numeric_limits<int32_t>::max();
  struct Case {
    std::vector<std::string> args;
    std::vector<int32_t> ints;
    std::vector<std::string> texts;
  };
  const Case cases[] = {
      {{"-2147483648", "text with  blanks", "2147483647", ""}, {lo, hi}, {"text with  blanks", ""}},
      {{"0", "\"quoted\" \\ back", "-0", "caf\xc3\xa9"},
       {0, 0},
       {"\"quoted\" \\ back", "caf\xc3\xa9"}},
      {{"-1", "x", "007", "y"}, {-1, 7}, {"x", "y"}},
  };
  for (const Case& c : cases) {
    seen.calls = 0;
    const MethodCall done = call("Mixed", c.args);
    ASSERT_TRUE(done.called) << done.error;
    EXPECT_EQ(done.error, "");
    EXPECT_EQ(seen.calls, 1);
    EXPECT_EQ(seen.ref, ref);
    EXPECT_EQ(seen.env, &env);
    EXPECT_EQ(seen.ints, c.ints);
    EXPECT_EQ(seen.texts, c.texts);
    EXPECT_EQ(done.reply.status, 0);
    EXPECT_EQ(done.reply.text, "ok");
  }
  const MethodCall joined = call("Join", {"first one", "second"});
  ASSERT_TRUE(joined.called) << joined.error;
  EXPECT_EQ(seen.texts, (std::vector<std::string>{"first one", "second"}));
  EXPECT_EQ(joined.reply.text, "first one|second");
  EXPECT_EQ(classes().live_outputs(), 0u);
}

// The reply is every byte of the output string, NUL bytes and an empty
// reply included, and the string goes back to the engine.
TEST_F(ComponentCall, TheReplyIsEveryByteOfTheOutputString) {
  for (const int32_t count : {0, 1, 2, 5, 4096}) {
    SCOPED_TRACE(count);
    const MethodCall done = call("Bytes", {std::to_string(count)});
    ASSERT_TRUE(done.called) << done.error;
    EXPECT_EQ(done.reply.status, 0);
    EXPECT_EQ(done.reply.result, zyt_result_text);
    ASSERT_TRUE(done.reply.text.has_value());
    EXPECT_EQ(done.reply.text->size(), static_cast<std::size_t>(count));
    EXPECT_EQ(*done.reply.text, bytes_of(count));
    EXPECT_EQ(classes().live_outputs(), 0u);
  }
  EXPECT_EQ(std::string(bytes_of(5)), std::string("a\0cd\0", 5));
}

TEST_F(ComponentCall, AFailingStatusComesBackWithoutAReply) {
  const MethodCall failed = call("Bytes", {"-1"});
  ASSERT_TRUE(failed.called) << failed.error;
  EXPECT_EQ(failed.reply.status, 7);
  EXPECT_FALSE(failed.reply.text.has_value());
  EXPECT_EQ(failed.error, "");
  EXPECT_EQ(seen.ints, std::vector<int32_t>{-1});

  for (const int32_t status : {0, 3, -1}) {
    seen.touch_status = status;
    const MethodCall touched = call("Touch", {});
    ASSERT_TRUE(touched.called) << touched.error;
    EXPECT_EQ(touched.reply.status, status);
    EXPECT_EQ(touched.reply.result, zyt_result_none);
    EXPECT_FALSE(touched.reply.text.has_value());
  }
  EXPECT_EQ(classes().live_outputs(), 0u);
}

// An interface result is reported as present or null; a present one is
// released through its operation 1 with the environment.
TEST_F(ComponentCall, AnInterfaceResultIsReportedAndReleased) {
  const MethodCall absent = call("Iface", {"0"});
  ASSERT_TRUE(absent.called) << absent.error;
  EXPECT_EQ(absent.reply.result, zyt_result_iface);
  EXPECT_FALSE(absent.reply.iface);
  EXPECT_EQ(seen.releases, 0);

  const MethodCall present = call("Iface", {"1"});
  ASSERT_TRUE(present.called) << present.error;
  EXPECT_TRUE(present.reply.iface);
  EXPECT_EQ(seen.releases, 1);
  EXPECT_EQ(seen.released, &iface_object);
  EXPECT_EQ(seen.release_env, &env);
  EXPECT_EQ(seen.release_reserved, nullptr);
}

// A text result that the engine did not hand out is not read or given back.
TEST_F(ComponentCall, ATextThatIsNoOutputStringIsReportedAndLeftAlone) {
  const MethodCall done = call("Stray", {});
  EXPECT_TRUE(done.called);
  EXPECT_EQ(done.reply.status, 0);
  EXPECT_FALSE(done.reply.text.has_value());
  EXPECT_NE(done.error.find("not an output string of the engine"), std::string::npos) << done.error;
  EXPECT_STREQ(stray_text, "not the engine's");
}

TEST_F(ComponentCall, AnInstanceWithoutTheStubIsRefused) {
  const MethodCall done =
      qel::platform::call_method(classes(), &env, nullptr, fake_class, "Touch", {});
  EXPECT_FALSE(done.called);
  EXPECT_NE(done.error.find("no stub for Touch"), std::string::npos) << done.error;
  EXPECT_EQ(seen.calls, 0);
}

// Through the forwarder a method answers as through its stub: the same
// arguments reach the stub with the same reference, the same status and
// reply come back (NUL bytes, a failing status, the seventh word on the
// stack, interface results, a text that is no output string), and the
// interface object the forwarder was given is the engine's, released once.
TEST_F(ComponentCall, TheForwarderRoadAnswersAsTheStubRoad) {
  struct Case {
    const char* method;
    std::vector<std::string> args;
    int32_t touch_status = 0;
  };
  const Case cases[] = {
      {"Join", {"first one", "second"}},
      {"Bytes", {"5"}},
      {"Bytes", {"-1"}},
      {"Mixed", {"-2147483648", "b c", "2147483647", ""}},
      {"Touch", {}},
      {"Touch", {}, 3},
      {"Iface", {"0"}},
      {"Iface", {"1"}},
      {"Stray", {}},
  };
  const int32_t count = ref->count;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.method << " status " << c.touch_status);
    MethodCall done[2];
    Seen got[2];
    for (const CallRoad road : {CallRoad::stub, CallRoad::forward}) {
      const int r = road == CallRoad::forward;
      seen = Seen{};
      seen.touch_status = c.touch_status;
      done[r] = call(c.method, c.args, road);
      got[r] = seen;
      ASSERT_TRUE(done[r].called) << done[r].error;
      EXPECT_EQ(seen.calls, 1);
      EXPECT_EQ(seen.ref, ref);
      EXPECT_EQ(seen.env, &env);
      EXPECT_EQ(classes().live_outputs(), 0u);
      EXPECT_EQ(classes().live_ifaces(), 0u);
      EXPECT_EQ(ref->count, count);
    }
    EXPECT_EQ(done[1].reply.status, done[0].reply.status);
    EXPECT_EQ(done[1].reply.result, done[0].reply.result);
    EXPECT_EQ(done[1].reply.text, done[0].reply.text);
    EXPECT_EQ(done[1].reply.iface, done[0].reply.iface);
    EXPECT_EQ(done[1].error, done[0].error);
    EXPECT_EQ(got[1].texts, got[0].texts);
    EXPECT_EQ(got[1].ints, got[0].ints);
    EXPECT_EQ(got[1].releases, got[0].releases);
    EXPECT_EQ(got[0].forwarded, 0);
    EXPECT_EQ(got[0].iface_releases, 0);
    EXPECT_EQ(got[1].forwarded, 1);
    ASSERT_NE(got[1].forwarded_by, nullptr);
    EXPECT_EQ(got[1].iface_releases, 1);
    EXPECT_EQ(got[1].iface_released, got[1].forwarded_by);
  }
}

// A method the interface does not reach is refused before anything is
// called, with the reason, and leaves no interface object behind.
TEST_F(ComponentCall, AMethodTheInterfaceDoesNotReachIsRefusedBeforeTheCall) {
  // The type-library record the call reads, changed by a case.
  std::vector<zyt_typelib_method> record(std::begin(methods), std::end(methods));
  zyt_typelib_class cls = fake_class;
  cls.methods = record.data();
  const auto numbered = [&](const char* name, int32_t number) {
    return [&record, name, number] {
      record[qel::platform::find_method(fake_class, name)].public_number = number;
    };
  };
  struct Case {
    const char* what;
    const char* method;
    std::function<void()> arrange;
    std::string message;
    int iface_releases;  // of an interface object made for the call
  };
  const std::string refused = "Touch cannot be called through its interface: ";
  const std::string no_iface =
      refused + "the engine made no interface object of Fake for the instance (status ";
  const Case cases[] = {
      {"not public", "Private", [] {},
       "Private cannot be called through its interface: it is not a public method", 0},
      {"no interface in the class data", "Touch", [&] { head.iface.iid = nullptr; },
       no_iface + std::to_string(static_cast<int32_t>(engine_no_interface)) + ")", 0},
      {"another interface", "Touch", [&] { head.iface.iid = &other_iid; },
       no_iface + std::to_string(static_cast<int32_t>(engine_no_interface)) + ")", 0},
      {"query-interface fails", "Touch", [&] { host.faults().fail("engine.query_iface", 0x6161); },
       no_iface + "24929)", 0},
      {"empty forwarder entry", "Touch", [] { fake_iface_ops[5] = nullptr; },
       refused + "its forwarder (entry 5 of the interface's operation table) is empty", 1},
      {"public number on the release", "Touch", numbered("Touch", 2),
       refused + "its public number 2 has no forwarder entry in the interface's operation table",
       0},
      {"public number past the table", "Touch", numbered("Touch", 10),
       refused + "its public number 10 has no forwarder entry in the interface's operation table",
       0},
  };
  const int32_t count = ref->count;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    seen = Seen{};
    record.assign(std::begin(methods), std::end(methods));
    cls.methods = record.data();
    fill_iface_ops();
    head.iface = {&fake_iid, fake_iface_ops, 0, 0};
    c.arrange();
    const MethodCall done =
        qel::platform::call_method(classes(), &env, ref, cls, c.method, {}, CallRoad::forward);
    EXPECT_FALSE(done.called);
    EXPECT_EQ(done.error, c.message);
    EXPECT_EQ(seen.calls, 0);
    EXPECT_EQ(seen.forwarded, 0);
    EXPECT_EQ(seen.iface_releases, c.iface_releases);
    EXPECT_EQ(classes().live_ifaces(), 0u);
    EXPECT_EQ(ref->count, count);
    // The stub road does not ask for the interface.
    EXPECT_TRUE(qel::platform::call_method(classes(), &env, ref, cls, c.method, {}).called);
  }
  head.iface = {&fake_iid, fake_iface_ops, 0, 0};
  fill_iface_ops();
}

// A release of the interface object that fails is told after the call, with
// what went wrong reading the reply.
TEST_F(ComponentCall, AFailedReleaseOfTheInterfaceObjectIsTold) {
  struct Case {
    const char* method;
    std::string error;
  };
  const Case cases[] = {
      {"Touch", "releasing the interface object Touch was called through answered 5"},
      {"Stray",
       "Stray answered a text that is not an output string of the engine; releasing the "
       "interface object Stray was called through answered 5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method);
    seen = Seen{};
    seen.iface_release_status = 5;
    const MethodCall done = call(c.method, {}, CallRoad::forward);
    EXPECT_TRUE(done.called);
    EXPECT_EQ(done.reply.status, 0);
    EXPECT_EQ(done.error, c.error);
    EXPECT_EQ(seen.forwarded, 1);
    EXPECT_EQ(seen.iface_releases, 1);
  }
}

TEST(ComponentCallNames, Utf16NamesBecomeUtf8) {
  EXPECT_EQ(qel::platform::utf8_of(u"Risk"), "Risk");
  EXPECT_EQ(qel::platform::utf8_of(nullptr), "");
  EXPECT_EQ(qel::platform::utf8_of(u"caf\u00e9 \u20ac \U0001F600"),
            "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80");
}

}  // namespace
