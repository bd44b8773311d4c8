// The automation layer through host_sys word 56 as a module reaches it: type
// libraries registered from the engine's type libraries (one library id shared
// by two modules), their type information, names to dispatch ids, calls by
// dispatch id on a dual object of this test's own whose entries record what
// reaches them (every coercion and refusal with its argument index, the
// reverse order of the arguments, the result variants, failures with the
// thread's error information), the error information slot per thread, and
// the counts that show no text or object left behind.
#include "platform/engine/automation.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "abi/zyt_automation.h"
#include "platform/boot/assembled_host.h"
#include "platform/engine/component_engine.h"
#include "platform/host/host.h"

namespace {
namespace automation_test {

using qel::platform::Automation;
using qel::platform::ComponentClasses;
using qel::platform::ComponentEngine;

// --- The dual object ----------------------------------------------------------------------

// What the entries saw.
struct Seen {
  // Rises by one for each entry reached through note. The tests read 0 as proof that a call was
  // refused before any entry ran, and 1 as proof that it was made exactly once.
  int calls = 0;
  void* self = nullptr;
  // Copied into strings, so the checks after a call do not depend on how long the argument buffers
  // live. The entries assign the whole list, so it shows the last call that recorded texts, not a
  // history.
  std::vector<std::string> texts;
  std::vector<int32_t> ints;
  int32_t touch_hr = 0;  // what Touch answers
  // Runs on across calls until seen is replaced, so a test that makes several interface calls
  // compares running totals.
  int iface_releases = 0;
};
// A global, since the entries are plain functions whose one link to the outside is the instance
// pointer. SetUp replaces it before a test, and the loops that expect exact call counts replace it
// again for every case. It has no lock: the test with threads must not go through the entries.
Seen seen;
// Set by SetUp to the class registry of the current test's host, and usable only while that host
// lives. reply needs it because the reply text must come from the same engine that later takes it
// back.
ComponentClasses* engine_classes = nullptr;
const zyt_automation_calls* automation_calls = nullptr;

// Called first by every entry of the dual object, so that a failing entry is counted as well.
void note(void* self) {
  ++seen.calls;
  seen.self = self;
}

// A reply as a method makes it: an output string of the engine, filled.
int32_t reply(const std::string& bytes, char** cell) {
  // The size goes along with the bytes, so a NUL inside a reply is part of it. The text now
  // belongs to the engine's count of live outputs, which the tests expect back at 0 once invoke
  // has returned.
  const int32_t rc = engine_classes->alloc_string(static_cast<int64_t>(bytes.size()), cell);
  if (rc != 0) return zyt_e_fail;
  std::memcpy(*cell, bytes.data(), bytes.size());
  return zyt_s_ok;
}

// The bar shows the order of the arguments: "a" and "b" give "a|b", and swapped ones would give
// "b|a". Both pointers go into std::string, so neither may be null; a null text has to arrive here
// as an empty one.
int32_t join_entry(void* self, const char* first, const char* second, char** cell) {
  note(self);
  seen.texts = {first, second};
  return reply(std::string(first) + "|" + second, cell);
}

// A reply of `count` bytes with a NUL at every third; a negative count fails
// without error information.
int32_t bytes_entry(void* self, int32_t count, char** cell) {
  note(self);
  seen.ints = {count};
  // Returns before the cell is written, so the caller gets a failure with neither a reply text nor
  // error information.
  if (count < 0) return static_cast<int32_t>(0x80040207u);
  std::string bytes;
  // With count 5 the indexes 1 and 4 become NUL and the others 'a' + i, so the reply is a, NUL, c,
  // d, NUL. A text cut at its first NUL, or one losing the NUL at its end, would show.
  for (int32_t i = 0; i < count; ++i) bytes += i % 3 == 1 ? '\0' : static_cast<char>('a' + i);
  return reply(bytes, cell);
}

// Integers and texts alternate, so an argument that slips by one place meets a parameter of the
// other kind. The call 1, "two", "3", "four" must leave the integers {1, 3} and the texts {"two",
// "four"}.
int32_t mixed_entry(void* self, int32_t a, const char* b, int32_t c, const char* d, char** cell) {
  note(self);
  seen.ints = {a, c};
  seen.texts = {b, d};
  return reply("ok", cell);
}

// Takes no cell, as its method has no result. The answer comes from seen.touch_hr, so one entry
// serves both the successful call and the failing one; set touch_hr after seen is replaced, or it
// is 0 again.
int32_t touch_entry(void* self) {
  note(self);
  return seen.touch_hr;
}

// An interface result: an object that counts its releases.
zyt_ulong fake_release(void*) { return static_cast<zyt_ulong>(++seen.iface_releases); }
// The first two slots are null, so nothing but release can be called on this object. An invoke
// that took a further reference to the result, instead of passing on the one it was given, would
// call through a null pointer.
const zyt_iunknown_ops fake_iface_ops = {nullptr, nullptr, &fake_release};
struct FakeIface {
  const zyt_iunknown_ops* ops;
} fake_iface{&fake_iface_ops};

// Also the recorder for the integer coercion cases: it stores what it was given and its reply
// needs no text from the engine. With 0 it still succeeds, but with a null interface.
int32_t iface_entry(void* self, int32_t present, void** cell) {
  note(self);
  seen.ints = {present};
  *cell = present != 0 ? &fake_iface : nullptr;
  return zyt_s_ok;
}

// A reply that is no output string of the engine.
char stray_text[] = "not the engine's";
// Answers success, so the failure the test expects can come only from the caller noticing that the
// pointer is not one of the engine's texts.
int32_t stray_entry(void* self, char** cell) {
  note(self);
  *cell = stray_text;
  return zyt_s_ok;
}

// Fails with error information of source "Fake" and the reason as its
// description, leaving a reply text behind.
int32_t fail_entry(void* self, const char* why, char** cell) {
  note(self);
  seen.texts = {why};
  // The reply is made although the call is about to fail: the caller has to give such a text back
  // too, which the check of live outputs after the failure shows.
  reply("left behind", cell);
  std::u16string description;
  // Widens byte by byte, which gives the right UTF-16 for ASCII reasons only; the tests pass no
  // others.
  for (const char* p = why; *p != 0; ++p) description += static_cast<char16_t>(*p);
  zyt_ierrorinfo* info = nullptr;
  if (automation_calls->create_error_info(u"Fake", description.c_str(), &info) == zyt_s_ok) {
    automation_calls->set_error_info(0, info);
    // The thread's slot holds a reference of its own, so dropping this one leaves the slot as the
    // holder.
    info->ops->unknown.release(info);
  }
  return static_cast<int32_t>(0x80040201u);
}

// The dual object's table: IUnknown and IDispatch (not reached here), then
// the entry of public number p at p + 4.
void* dual_ops[14] = {};
// Laid out like a COM object, with the pointer to its table as the first member. It points at
// dual_ops itself, so a change to that table, such as an entry set to null, is seen by the next
// call.
struct DualObject {
  void* const* ops;
} dual{dual_ops};

// These ids differ in their last byte alone, so a comparison that stopped early would take one for
// another, for instance a class id for the interface id.
constexpr zyt_guid fake_class_id{0x0a070000, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
constexpr zyt_guid fake_library_id{0x0a070000, 1, 2, {3, 4, 5, 6, 7, 8, 9, 11}};
constexpr zyt_guid fake_iid{0x0a070000, 1, 2, {3, 4, 5, 6, 7, 8, 9, 12}};
constexpr zyt_guid other_iid{0x0a070000, 1, 2, {3, 4, 5, 6, 7, 8, 9, 13}};
constexpr zyt_guid other_library_id{0x0a070000, 1, 2, {3, 4, 5, 6, 7, 8, 9, 14}};

// The last number of a row is the method's public number, which must agree with the slot that
// fill_dual_ops uses: Join has 3 and so stands in slot 7. SetParent has -1, meaning not public:
// neither its name nor a call with dispatch id -1 may find it.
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
    {u"Fail", zyt_result_text, 1, {zyt_param_text}, {u"why"}, 9},
};
// The 1 and 0 after the name are the version 1.0. It stands at the class; the library below
// carries no version of its own.
const zyt_typelib_class fake_class{fake_class_id,      fake_iid, u"Fake", 1, 0, "", "",
                                   std::size(methods), methods};
const zyt_typelib fake_library{fake_library_id, u"FakeLib", 1, &fake_class};

// The public numbers 3 to 9 fill the slots 7 to 13, the last of the fourteen; the slots 0 to 6
// stay null. It is run again for each test because one of them empties an entry.
void fill_dual_ops() {
  std::fill(std::begin(dual_ops), std::end(dual_ops), nullptr);
  dual_ops[3 + 4] = reinterpret_cast<void*>(&join_entry);
  dual_ops[4 + 4] = reinterpret_cast<void*>(&bytes_entry);
  dual_ops[5 + 4] = reinterpret_cast<void*>(&mixed_entry);
  dual_ops[6 + 4] = reinterpret_cast<void*>(&touch_entry);
  dual_ops[7 + 4] = reinterpret_cast<void*>(&iface_entry);
  dual_ops[8 + 4] = reinterpret_cast<void*>(&stray_entry);
  dual_ops[9 + 4] = reinterpret_cast<void*>(&fail_entry);
}

// --- The fixture --------------------------------------------------------------------------

// What a call by dispatch id answered.
struct Outcome {
  int32_t hr = 0;
  uint32_t arg_err = 0xdead;  // untouched unless an argument is refused
  zyt_variant result{};
  zyt_excepinfo excep{};
};

// Every test starts with fake_library registered and one reference each to its 1.0 type library
// and interface information. TearDown expects its own releases to bring both to 0 and then checks
// the live counts, so a test must give back each reference and text it takes, or it fails there
// rather than where the leak arose.
class EngineAutomation : public testing::Test {
 protected:
  void SetUp() override {
    seen = Seen{};
    fill_dual_ops();
    engine_classes = &classes();
    calls = static_cast<const zyt_automation_calls*>(
        host.object()->host_sys->words[host_sys_automation]);
    ASSERT_NE(calls, nullptr);
    automation_calls = calls;
    // This count is static and not the host's, so it need not start at 0 with a new host; TearDown
    // compares with the value found here.
    error_infos_before = Automation::live_error_infos();
    // Must come before the load below, which finds registered libraries only.
    classes().add_typelib(&fake_library);
    ASSERT_EQ(calls->load_reg_typelib(&fake_library_id, 1, 0, 0, &lib), zyt_s_ok);
    ASSERT_EQ(lib->ops->get_type_info_of_guid(lib, &fake_iid, &info), zyt_s_ok);
  }
  void TearDown() override {
    // A failed ASSERT in SetUp leaves these pointers null while TearDown still runs, hence the two
    // tests for null.
    if (info != nullptr) {
      EXPECT_EQ(info->ops->unknown.release(info), 0u);
    }
    if (lib != nullptr) {
      EXPECT_EQ(lib->ops->unknown.release(lib), 0u);
    }
    // Some tests have already removed the library themselves, so removing it a second time has to
    // be harmless.
    classes().remove_typelib(&fake_library);
    // Nothing is left behind: texts, type libraries and information, reply
    // texts of the engine, error information.
    zyt_ierrorinfo* left = nullptr;
    EXPECT_EQ(calls->get_error_info(0, &left), zyt_s_false);
    EXPECT_EQ(automation().live_texts(), 0u);
    EXPECT_EQ(automation().live_type_infos(), 0u);
    EXPECT_EQ(automation().live_type_libs(), 0u);
    EXPECT_EQ(classes().live_outputs(), 0u);
    EXPECT_EQ(Automation::live_error_infos(), error_infos_before);
  }

  Automation& automation() { return host.part<Automation>(); }
  ComponentClasses& classes() { return host.part<ComponentEngine>().classes(); }

  zyt_variant i4(int32_t value) {
    zyt_variant v{};
    v.vt = zyt_vt_i4;
    v.l_val = value;
    return v;
  }
  // The variant owns the new text, and invoke clears its arguments, so a variant made here is good
  // for one call. The length comes from the view: a text with a NUL inside must be given as a view
  // with an explicit length, as in the cases with "1\0" and 2.
  zyt_variant text(std::u16string_view units) {
    zyt_variant v{};
    v.vt = zyt_vt_bstr;
    v.bstr_val = calls->sys_alloc_string_len(units.data(), static_cast<uint32_t>(units.size()));
    return v;
  }
  // The text type with a null pointer, which by the COM convention means the same as an empty
  // text.
  zyt_variant null_text() {
    zyt_variant v{};
    v.vt = zyt_vt_bstr;
    return v;
  }
  // Sets the type and leaves the value zero. For an interface type this is a null pointer, so
  // clearing the variant has nothing to release.
  zyt_variant of_type(uint16_t vt) {
    zyt_variant v{};
    v.vt = vt;
    return v;
  }
  // Takes the length from the text's own count, not from a closing NUL, so NULs inside are
  // compared as well. A null text reads as empty; where the difference matters, the tests check
  // the pointer itself.
  std::u16string units_of(zyt_bstr text) {
    return std::u16string(text != nullptr ? text : u"", calls->sys_string_len(text));
  }

  // Calls `dispid` on the dual object with the arguments in parameter order
  // (given to Invoke the last first) and clears them afterwards.
  Outcome invoke(int32_t dispid, std::vector<zyt_variant> args,
                 uint16_t flags = zyt_dispatch_method, bool with_result = true,
                 bool with_excepinfo = true, std::vector<int32_t> named = {}) {
    // For n arguments, parameter p lands at index n - 1 - p: of four, the first goes to 3 and the
    // last to 0. The refusal cases expect exactly these indexes in arg_err.
    std::vector<zyt_variant> reversed(args.rbegin(), args.rend());
    zyt_dispparams params{reversed.data(), named.data(), static_cast<uint32_t>(reversed.size()),
                          static_cast<uint32_t>(named.size())};
    Outcome out;
    out.hr =
        info->ops->invoke(info, &dual, dispid, flags, &params, with_result ? &out.result : nullptr,
                          with_excepinfo ? &out.excep : nullptr, &out.arg_err);
    // Copying a variant copies its pointer, so args and reversed share the same texts. Just one of
    // the two may be cleared, and afterwards the variants in a test's case table point to texts
    // already given back.
    for (zyt_variant& v : reversed) EXPECT_EQ(calls->variant_clear(&v), zyt_s_ok);
    return out;
  }
  // To be called once per outcome: the variant is emptied, but the exception record keeps its
  // pointers after their texts are freed. The help file text is not freed here, as the failure
  // test expects it to be null.
  void clear(Outcome& out) {
    EXPECT_EQ(calls->variant_clear(&out.result), zyt_s_ok);
    calls->sys_free_string(out.excep.bstr_source);
    calls->sys_free_string(out.excep.bstr_description);
  }

  std::pair<int32_t, std::vector<int32_t>> ids_of(std::vector<std::u16string> names,
                                                  zyt_itypeinfo* of = nullptr) {
    std::vector<zyt_olechar*> pointers;
    for (std::u16string& name : names) pointers.push_back(name.data());
    // The filler 12345 is neither a public number, a parameter position nor an expected answer, so
    // an id that the call left unwritten shows up in the comparison.
    std::vector<int32_t> ids(names.size(), 12345);
    of = of != nullptr ? of : info;
    const int32_t hr = of->ops->get_ids_of_names(
        of, pointers.data(), static_cast<uint32_t>(pointers.size()), ids.data());
    return {hr, ids};
  }

  // Googletest makes a new fixture for each test, so a host and its counters start afresh; that is
  // why some tests compare counters with plain totals.
  qel::platform::AssembledHost host;
  const zyt_automation_calls* calls = nullptr;
  zyt_itypelib* lib = nullptr;
  zyt_itypeinfo* info = nullptr;
  int64_t error_infos_before = 0;
};

// --- Registry, type libraries, type information ---------------------------------------------

TEST_F(EngineAutomation, TheEngineInstallsTheCallsInWord56) {
  EXPECT_EQ(host.object()->host_sys->words[host_sys_automation], automation().calls());
  EXPECT_EQ(Automation::running(), &automation());
  // fake_library has a single class, so one interface is known under its id and version.
  EXPECT_EQ(automation().interfaces(fake_library_id, 1, 0), 1u);
}

TEST_F(EngineAutomation, LoadRegTypeLibFindsARegisteredLibraryByIdAndVersion) {
  struct Case {
    const zyt_guid* id;
    uint16_t major;
    uint16_t minor;
    int32_t hr;
  };
  // The major version must match exactly, while the minor version asked for is a lower bound. With
  // 1.0 registered, 1.1 asks for more than there is, and 2.0 and 0.0 fail on the major number.
  const Case cases[] = {
      {&fake_library_id, 1, 0, zyt_s_ok},
      {&other_library_id, 1, 0, zyt_type_e_libnotregistered},
      {&fake_library_id, 2, 0, zyt_type_e_libnotregistered},
      {&fake_library_id, 0, 0, zyt_type_e_libnotregistered},
      {&fake_library_id, 1, 1, zyt_type_e_libnotregistered},  // a later minor version
      {&fake_iid, 1, 0, zyt_type_e_libnotregistered},         // an interface, not a library
  };
  for (const Case& c : cases) {
    // Starts as a non-null pointer that must not be used, so the check below proves that a failed
    // load writes null instead of leaving the variable alone.
    zyt_itypelib* found = reinterpret_cast<zyt_itypelib*>(&seen);
    EXPECT_EQ(calls->load_reg_typelib(c.id, c.major, c.minor, 0x409, &found), c.hr)
        << c.major << "." << c.minor;
    EXPECT_EQ(found == nullptr, c.hr != zyt_s_ok);
    if (found != nullptr) {
      // Reaches 0 although the fixture still holds its library, so every load hands out an object
      // with a count of its own.
      EXPECT_EQ(found->ops->unknown.release(found), 0u);
    }
  }
  EXPECT_EQ(calls->load_reg_typelib(&fake_library_id, 1, 0, 0, nullptr), zyt_e_pointer);

  // Type information by the interface's id only.
  for (const zyt_guid* guid : {&other_iid, &fake_class_id, &fake_library_id}) {
    zyt_itypeinfo* none = reinterpret_cast<zyt_itypeinfo*>(&seen);
    EXPECT_EQ(lib->ops->get_type_info_of_guid(lib, guid, &none), zyt_type_e_elementnotfound);
    EXPECT_EQ(none, nullptr);
  }

  // Once the library is gone, nothing is found in it, though the type
  // information already given out still names its methods.
  classes().remove_typelib(&fake_library);
  zyt_itypelib* gone = nullptr;
  EXPECT_EQ(calls->load_reg_typelib(&fake_library_id, 1, 0, 0, &gone), zyt_type_e_libnotregistered);
  zyt_itypeinfo* none = nullptr;
  // The library object loaded in SetUp is still held, yet finds nothing: its lookup follows the
  // present registrations and not a copy made when it was loaded.
  EXPECT_EQ(lib->ops->get_type_info_of_guid(lib, &fake_iid, &none), zyt_type_e_elementnotfound);
  EXPECT_EQ(ids_of({u"Join"}), (std::pair<int32_t, std::vector<int32_t>>{zyt_s_ok, {3}}));
}

TEST_F(EngineAutomation, OneLibraryIdCarriedByTwoModulesHoldsTheInterfacesOfBoth) {
  // A second module carries the same library id: a class at version 1.0 and
  // one at 1.3 (the version of a library is its classes').
  const zyt_guid second_iid{0x0a070000, 1, 2, {3, 4, 5, 6, 7, 8, 9, 20}};
  const zyt_guid later_iid{0x0a070000, 1, 2, {3, 4, 5, 6, 7, 8, 9, 21}};
  const zyt_typelib_method second_methods[] = {
      {u"Ping", zyt_result_none, 0, {}, {}, 3},
  };
  const zyt_typelib_class second_classes[] = {
      {fake_class_id, second_iid, u"Second", 1, 0, "", "", 1, second_methods},
      {fake_class_id, later_iid, u"Later", 1, 3, "", "", 1, second_methods},
  };
  const zyt_typelib second_library{fake_library_id, u"FakeLib", 2, second_classes};
  classes().add_typelib(&second_library);
  classes().add_typelib(&second_library);  // again: changes nothing
  // These two are the fixture's interface and Second. Later is at 1.3 and counted under that
  // version, and registering the library twice must not double anything.
  EXPECT_EQ(automation().interfaces(fake_library_id, 1, 0), 2u);
  zyt_itypelib* none = nullptr;
  EXPECT_EQ(calls->load_reg_typelib(&fake_library_id, 1, 4, 0, &none), zyt_type_e_libnotregistered);
  EXPECT_EQ(automation().interfaces(fake_library_id, 1, 3), 1u);

  // Each version's library holds its own interfaces; asking for 1.0 or 1.3
  // loads 1.3, the highest minor version at least the one asked for.
  struct Case {
    uint16_t minor_asked;
    const zyt_guid* iid;
    int32_t hr;
  };
  // A load gives one version's library, not a merged one. Asking for 1.0 yields 1.3, so the
  // fixture's interface is not found there although it is registered at 1.0.
  const Case cases[] = {
      {0, &later_iid, zyt_s_ok},
      {0, &fake_iid, zyt_type_e_elementnotfound},
      {0, &second_iid, zyt_type_e_elementnotfound},
      {3, &later_iid, zyt_s_ok},
      {3, &fake_iid, zyt_type_e_elementnotfound},
  };
  for (const Case& c : cases) {
    zyt_itypelib* found = nullptr;
    ASSERT_EQ(calls->load_reg_typelib(&fake_library_id, 1, c.minor_asked, 0, &found), zyt_s_ok);
    zyt_itypeinfo* ti = nullptr;
    EXPECT_EQ(found->ops->get_type_info_of_guid(found, c.iid, &ti), c.hr) << c.minor_asked;
    if (ti != nullptr) ti->ops->unknown.release(ti);
    found->ops->unknown.release(found);
  }
  // The library of the fixture (1.0) holds both modules' 1.0 interfaces.
  zyt_itypeinfo* second = nullptr;
  ASSERT_EQ(lib->ops->get_type_info_of_guid(lib, &second_iid, &second), zyt_s_ok);
  // Ping has the same number, 3, as Join in the other class. That "ping" is found here and "Join"
  // is not shows that names are looked up within one interface, not across the library.
  EXPECT_EQ(ids_of({u"ping"}, second), (std::pair<int32_t, std::vector<int32_t>>{zyt_s_ok, {3}}));
  EXPECT_EQ(ids_of({u"Join"}, second).first, zyt_disp_e_unknownname);
  second->ops->unknown.release(second);

  // The first module going leaves the second one's interfaces.
  classes().remove_typelib(&fake_library);
  EXPECT_EQ(automation().interfaces(fake_library_id, 1, 0), 1u);
  zyt_itypeinfo* ti = nullptr;
  EXPECT_EQ(lib->ops->get_type_info_of_guid(lib, &fake_iid, &ti), zyt_type_e_elementnotfound);
  EXPECT_EQ(lib->ops->get_type_info_of_guid(lib, &second_iid, &ti), zyt_s_ok);
  ti->ops->unknown.release(ti);
  // The library, its classes and its methods are locals of this test, so it must be unregistered
  // before they go out of scope.
  classes().remove_typelib(&second_library);
  EXPECT_EQ(automation().interfaces(fake_library_id, 1, 0), 0u);
  EXPECT_EQ(automation().interfaces(fake_library_id, 1, 3), 0u);
}

TEST_F(EngineAutomation, ReferencesOfTypeLibrariesAndTypeInformationAreCounted) {
  EXPECT_EQ(automation().live_type_libs(), 1u);
  EXPECT_EQ(automation().live_type_infos(), 1u);
  EXPECT_EQ(info->ops->unknown.add_ref(info), 2u);
  EXPECT_EQ(lib->ops->unknown.add_ref(lib), 2u);
  void* same = nullptr;
  // A successful query adds a reference. The information object goes from 1 to 2 by add_ref and to
  // 4 by two queries, so the releases below answer 3, 2, 1; the library goes from 1 to 2 to 3 and
  // answers 2, 1.
  EXPECT_EQ(info->ops->unknown.query_interface(info, &zyt_iid_itypeinfo, &same), zyt_s_ok);
  EXPECT_EQ(same, info);
  EXPECT_EQ(info->ops->unknown.query_interface(info, &zyt_iid_iunknown, &same), zyt_s_ok);
  EXPECT_EQ(lib->ops->unknown.query_interface(lib, &zyt_iid_itypelib, &same), zyt_s_ok);
  EXPECT_EQ(same, lib);
  // A refused query must set the pointer to null and add no reference; otherwise the counts in the
  // releases below would be one too high.
  EXPECT_EQ(info->ops->unknown.query_interface(info, &zyt_iid_idispatch, &same), zyt_e_nointerface);
  EXPECT_EQ(same, nullptr);
  EXPECT_EQ(lib->ops->unknown.query_interface(lib, &zyt_iid_itypeinfo, &same), zyt_e_nointerface);
  EXPECT_EQ(info->ops->unknown.release(info), 3u);
  EXPECT_EQ(info->ops->unknown.release(info), 2u);
  EXPECT_EQ(info->ops->unknown.release(info), 1u);
  EXPECT_EQ(lib->ops->unknown.release(lib), 2u);
  EXPECT_EQ(lib->ops->unknown.release(lib), 1u);
  // A second type information object counts apart.
  zyt_itypeinfo* again = nullptr;
  ASSERT_EQ(lib->ops->get_type_info_of_guid(lib, &fake_iid, &again), zyt_s_ok);
  EXPECT_NE(again, info);
  EXPECT_EQ(automation().live_type_infos(), 2u);
  EXPECT_EQ(again->ops->unknown.release(again), 0u);
  EXPECT_EQ(automation().live_type_infos(), 1u);
}

TEST_F(EngineAutomation, SlotsNotServedAnswerNotImplemented) {
  using Op = int32_t (*)(void*);
  // Reads the operation tables as plain arrays of pointers, so that slots can be called by their
  // number whatever their real signatures are. The calls pass the instance alone, so these slots
  // must answer without needing further arguments.
  const auto* lib_words = reinterpret_cast<void* const*>(lib->ops);
  const auto* info_words = reinterpret_cast<void* const*>(info->ops);
  // Slot 6, the lookup of type information by interface id, is left out because it is served. In
  // the list below, 10 and 11 are left out for the same reason: names to ids, and invoke.
  for (int slot : {3, 4, 5, 7, 8, 9, 10, 11, 12})
    EXPECT_EQ(reinterpret_cast<Op>(const_cast<void*>(lib_words[slot]))(lib), zyt_e_notimpl)
        << "type library slot " << slot;
  for (int slot : {3, 4, 5, 6, 7, 8, 9, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21})
    EXPECT_EQ(reinterpret_cast<Op>(const_cast<void*>(info_words[slot]))(info), zyt_e_notimpl)
        << "type information slot " << slot;
}

// --- Names ----------------------------------------------------------------------------------

TEST_F(EngineAutomation, NamesAreMatchedBlindToAsciiCaseAndGiveThePublicNumber) {
  const int32_t u = zyt_dispid_unknown;
  struct Case {
    std::vector<std::u16string> names;
    int32_t hr;
    std::vector<int32_t> ids;
  };
  // The first name is the method's and gives its public number; the rest are its parameters,
  // counted from 0 in declared order, so D, a, C of Mixed give 3, 0, 2. One unknown name fails the
  // whole call, but the ids that were found are still filled in. Without a known method its
  // parameters are not found either. U+017F has the capital S in Unicode, so a wider case folding
  // would wrongly find Bytes.
  const Case cases[] = {
      {{u"Join"}, zyt_s_ok, {3}},
      {{u"JOIN"}, zyt_s_ok, {3}},
      {{u"jOiN"}, zyt_s_ok, {3}},
      {{u"touch"}, zyt_s_ok, {6}},
      {{u"IFACE"}, zyt_s_ok, {7}},
      {{u"fail"}, zyt_s_ok, {9}},
      // Not public, or no method of that name.
      {{u"SetParent"}, zyt_disp_e_unknownname, {u}},
      {{u"setparent"}, zyt_disp_e_unknownname, {u}},
      {{u"Nope"}, zyt_disp_e_unknownname, {u}},
      {{u"Joi"}, zyt_disp_e_unknownname, {u}},
      {{u"Join "}, zyt_disp_e_unknownname, {u}},
      {{u""}, zyt_disp_e_unknownname, {u}},
      {{u"Byte\u017F"}, zyt_disp_e_unknownname, {u}},  // only ASCII letters fold
      // Parameter names after the method's: their positions.
      {{u"mixed", u"D", u"a", u"C"}, zyt_s_ok, {5, 3, 0, 2}},
      {{u"Join", u"second", u"third"}, zyt_disp_e_unknownname, {3, 1, u}},
      {{u"Join", u"count"}, zyt_disp_e_unknownname, {3, u}},  // another method's
      {{u"Nope", u"first"}, zyt_disp_e_unknownname, {u, u}},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE("case " + std::to_string(i));
    const auto [hr, ids] = ids_of(cases[i].names);
    EXPECT_EQ(hr, cases[i].hr);
    EXPECT_EQ(ids, cases[i].ids);
  }
  std::vector<int32_t> ids(1, 7);
  // A missing array of names and a count of zero are told apart by their codes.
  EXPECT_EQ(info->ops->get_ids_of_names(info, nullptr, 1, ids.data()), zyt_e_pointer);
  zyt_olechar* name = const_cast<zyt_olechar*>(u"Join");
  EXPECT_EQ(info->ops->get_ids_of_names(info, &name, 0, ids.data()), zyt_e_invalidarg);
}

// --- Calls by dispatch id -----------------------------------------------------------------

TEST_F(EngineAutomation, ArgumentsAreCoercedToTheirParametersKinds) {
  using Args = std::vector<zyt_variant>;
  struct Case {
    const char* what;
    int32_t dispid;
    Args args;  // in parameter order
    std::vector<int32_t> ints;
    std::vector<std::string> texts;
  };
  // The smallest integer needs care: its digits alone, 2147483648, do not fit an int32_t. Texts
  // must reach the entry as UTF-8: U+20AC becomes three bytes, the surrogate pair of U+1F600 four,
  // and a surrogate without its partner the bytes EF BF BD of U+FFFD.
  const Case cases[] = {
      // Iface takes one integer and records it.
      {"integer from I4", 7, {i4(-17)}, {-17}, {}},
      {"integer from a decimal text", 7, {text(u"42")}, {42}, {}},
      {"negative integer from a text", 7, {text(u"-305")}, {-305}, {}},
      {"leading zeros", 7, {text(u"007")}, {7}, {}},
      {"smallest integer", 7, {text(u"-2147483648")}, {INT32_MIN}, {}},
      {"largest integer", 7, {text(u"2147483647")}, {INT32_MAX}, {}},
      {"texts", 3, {text(u"left"), text(u"right")}, {}, {"left", "right"}},
      {"null and empty texts", 3, {null_text(), text(u"")}, {}, {"", ""}},
      {"text beyond ASCII",
       3,
       {text(u"\u00e9\u20ac\U0001F600"), text(u"x")},
       {},
       {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "x"}},
      {"an unpaired surrogate", 3, {text(u"a\xD800z"), text(u"")}, {}, {"a\xEF\xBF\xBDz", ""}},
      // Four arguments, each in its own place: rgvarg holds them last first.
      {"mixed", 5, {i4(1), text(u"two"), text(u"3"), text(u"four")}, {1, 3}, {"two", "four"}},
  };
  for (const Case& c : cases) {
    seen = Seen{};
    Outcome out = invoke(c.dispid, c.args);
    EXPECT_EQ(out.hr, zyt_s_ok) << c.what;
    EXPECT_EQ(out.arg_err, 0xdeadu) << c.what;
    EXPECT_EQ(seen.calls, 1) << c.what;
    EXPECT_EQ(seen.self, &dual) << c.what;
    EXPECT_EQ(seen.ints, c.ints) << c.what;
    EXPECT_EQ(seen.texts, c.texts) << c.what;
    clear(out);
  }
}

TEST_F(EngineAutomation, ArgumentsThatDoNotFitAreRefusedWithTheirIndexInRgvarg) {
  using Args = std::vector<zyt_variant>;
  struct Case {
    const char* what;
    int32_t dispid;
    Args args;  // in parameter order
    int32_t hr;
    uint32_t arg_err;  // the index in rgvarg: the last parameter is 0
  };
  // Overflow is for a well-formed decimal number beyond int32_t; a text that is not an optional
  // minus and ASCII digits is a type mismatch, and so is an empty or null text, although a text
  // parameter takes both. Integers are not turned into texts. A NUL inside a text is refused
  // because the entry gets a NUL-terminated pointer and would see only the part before it.
  const Case cases[] = {
      {"above the range", 4, {text(u"2147483648")}, zyt_disp_e_overflow, 0},
      {"below the range", 4, {text(u"-2147483649")}, zyt_disp_e_overflow, 0},
      {"far above the range", 4, {text(u"99999999999999999999")}, zyt_disp_e_overflow, 0},
      {"empty text for an integer", 4, {text(u"")}, zyt_disp_e_typemismatch, 0},
      {"null text for an integer", 4, {null_text()}, zyt_disp_e_typemismatch, 0},
      {"letters", 4, {text(u"12x")}, zyt_disp_e_typemismatch, 0},
      {"plus sign", 4, {text(u"+1")}, zyt_disp_e_typemismatch, 0},
      {"leading blank", 4, {text(u" 1")}, zyt_disp_e_typemismatch, 0},
      {"fraction", 4, {text(u"1.5")}, zyt_disp_e_typemismatch, 0},
      {"hexadecimal", 4, {text(u"0x10")}, zyt_disp_e_typemismatch, 0},
      {"minus alone", 4, {text(u"-")}, zyt_disp_e_typemismatch, 0},
      {"digits beyond ASCII", 4, {text(u"\uFF11")}, zyt_disp_e_typemismatch, 0},
      {"NUL inside a number",
       4,
       {text(std::u16string_view(u"1\0", 2))},
       zyt_disp_e_typemismatch,
       0},
      {"empty for an integer", 4, {of_type(zyt_vt_empty)}, zyt_disp_e_typemismatch, 0},
      {"object for an integer", 4, {of_type(zyt_vt_unknown)}, zyt_disp_e_typemismatch, 0},
      {"integer for the first text", 3, {i4(1), text(u"b")}, zyt_disp_e_typemismatch, 1},
      {"integer for the second text", 3, {text(u"a"), i4(2)}, zyt_disp_e_typemismatch, 0},
      {"NUL inside a text",
       3,
       {text(std::u16string_view(u"a\0b", 3)), text(u"")},
       zyt_disp_e_typemismatch,
       1},
      {"third of four", 5, {i4(1), text(u"b"), text(u"x"), text(u"d")}, zyt_disp_e_typemismatch, 1},
      {"second of four", 5, {i4(1), i4(2), i4(3), text(u"d")}, zyt_disp_e_typemismatch, 2},
      {"first of four",
       5,
       {text(u"9999999999"), text(u"b"), i4(3), text(u"d")},
       zyt_disp_e_overflow,
       3},
  };
  for (const Case& c : cases) {
    seen = Seen{};
    Outcome out = invoke(c.dispid, c.args);
    EXPECT_EQ(out.hr, c.hr) << c.what;
    EXPECT_EQ(out.arg_err, c.arg_err) << c.what;
    // One bad argument is enough to keep the entry from running, even when the others are good, so
    // no method sees half of its arguments converted.
    EXPECT_EQ(seen.calls, 0) << c.what;
    EXPECT_EQ(out.result.vt, zyt_vt_empty) << c.what;
  }
}

TEST_F(EngineAutomation, CallsThatCannotBeMadeAreRefusedBeforeTheEntry) {
  struct Case {
    const char* what;
    int32_t dispid;
    std::vector<zyt_variant> args;
    uint16_t flags;
    std::vector<int32_t> named;
    int32_t hr;
  };
  const uint16_t method = zyt_dispatch_method;
  // The flags must hold the method bit and not the put bit 4; method together with property get is
  // accepted further down. Dispatch id -1 must not reach SetParent, whose row carries that number,
  // and 2 lies just below the first public number.
  const Case cases[] = {
      {"too few", 3, {text(u"a")}, method, {}, zyt_disp_e_badparamcount},
      {"too many", 3, {text(u"a"), text(u"b"), text(u"c")}, method, {}, zyt_disp_e_badparamcount},
      {"none taken", 6, {i4(1)}, method, {}, zyt_disp_e_badparamcount},
      {"named", 4, {i4(1)}, method, {0}, zyt_disp_e_nonamedargs},
      {"property get", 6, {}, zyt_dispatch_propertyget, {}, zyt_disp_e_membernotfound},
      {"property put", 6, {}, 4, {}, zyt_disp_e_membernotfound},
      {"method and put", 6, {}, method | 4, {}, zyt_disp_e_membernotfound},
      {"no flags", 6, {}, 0, {}, zyt_disp_e_membernotfound},
      {"unknown dispid", 99, {}, method, {}, zyt_disp_e_membernotfound},
      {"unknown dispid -1", -1, {}, method, {}, zyt_disp_e_membernotfound},
      {"below the first", 2, {}, method, {}, zyt_disp_e_membernotfound},
  };
  for (const Case& c : cases) {
    seen = Seen{};
    Outcome out = invoke(c.dispid, c.args, c.flags, true, true, c.named);
    EXPECT_EQ(out.hr, c.hr) << c.what;
    EXPECT_EQ(seen.calls, 0) << c.what;
    // These refusals concern the call as a whole and no single argument, so the argument index
    // must stay as it was.
    EXPECT_EQ(out.arg_err, 0xdeadu) << c.what;
  }

  // No parameters, no instance, an empty entry.
  zyt_variant result{};
  EXPECT_EQ(info->ops->invoke(info, &dual, 6, method, nullptr, &result, nullptr, nullptr),
            zyt_e_invalidarg);
  zyt_dispparams none{nullptr, nullptr, 0, 0};
  EXPECT_EQ(info->ops->invoke(info, nullptr, 6, method, &none, &result, nullptr, nullptr),
            zyt_e_pointer);
  // Empties the entry of Touch, public number 6 in slot 10. It has to be put back before the last
  // call of this test, which expects to reach it.
  dual_ops[6 + 4] = nullptr;
  EXPECT_EQ(info->ops->invoke(info, &dual, 6, method, &none, &result, nullptr, nullptr),
            zyt_disp_e_membernotfound);
  EXPECT_EQ(seen.calls, 0);

  // A method that also asks for the result as a property is a method call.
  dual_ops[6 + 4] = reinterpret_cast<void*>(&touch_entry);
  Outcome both = invoke(6, {}, method | zyt_dispatch_propertyget);
  EXPECT_EQ(both.hr, zyt_s_ok);
  EXPECT_EQ(seen.calls, 1);
}

TEST_F(EngineAutomation, ResultsArriveAsVariantsAndReplyTextsGoBack) {
  // A text: converted from the session text, NULs inside kept.
  Outcome joined = invoke(3, {text(u"\u00e9"), text(u"\U0001F600")});
  ASSERT_EQ(joined.hr, zyt_s_ok);
  ASSERT_EQ(joined.result.vt, zyt_vt_bstr);
  EXPECT_EQ(units_of(joined.result.bstr_val), u"\u00e9|\U0001F600");
  EXPECT_EQ(classes().live_outputs(), 0u);
  // invoke has already cleared the arguments, so the one text alive is the result, which belongs
  // to the test until clear.
  EXPECT_EQ(automation().live_texts(), 1u);
  clear(joined);
  EXPECT_EQ(automation().live_texts(), 0u);

  Outcome bytes = invoke(4, {i4(5)});
  ASSERT_EQ(bytes.result.vt, zyt_vt_bstr);
  EXPECT_EQ(units_of(bytes.result.bstr_val), std::u16string(u"a\0cd\0", 5));
  clear(bytes);

  // An empty reply is an empty text; no reply text at all is the null text.
  Outcome empty = invoke(4, {i4(0)});
  ASSERT_EQ(empty.result.vt, zyt_vt_bstr);
  // units_of and the length treat a null text like an empty one, so this check of the pointer is
  // what tells the two apart.
  ASSERT_NE(empty.result.bstr_val, nullptr);
  EXPECT_EQ(calls->sys_string_len(empty.result.bstr_val), 0u);
  clear(empty);

  // Nothing: an empty variant.
  Outcome touched = invoke(6, {});
  EXPECT_EQ(touched.hr, zyt_s_ok);
  EXPECT_EQ(touched.result.vt, zyt_vt_empty);

  // An interface: the variant holds the reference, which VariantClear gives back.
  Outcome iface = invoke(7, {i4(1)});
  ASSERT_EQ(iface.result.vt, zyt_vt_unknown);
  EXPECT_EQ(iface.result.punk_val, &fake_iface);
  // The reference made by the entry has moved into the variant: nothing is released until the
  // variant is cleared.
  EXPECT_EQ(seen.iface_releases, 0);
  clear(iface);
  EXPECT_EQ(seen.iface_releases, 1);
  Outcome no_iface = invoke(7, {i4(0)});
  ASSERT_EQ(no_iface.result.vt, zyt_vt_unknown);
  EXPECT_EQ(no_iface.result.punk_val, nullptr);
  clear(no_iface);

  // Without a result variant the reply text still goes back and the
  // interface is released.
  Outcome unread = invoke(3, {text(u"a"), text(u"b")}, zyt_dispatch_method, false);
  EXPECT_EQ(unread.hr, zyt_s_ok);
  EXPECT_EQ(classes().live_outputs(), 0u);
  EXPECT_EQ(automation().live_texts(), 0u);
  Outcome dropped = invoke(7, {i4(1)}, zyt_dispatch_method, false);
  EXPECT_EQ(dropped.hr, zyt_s_ok);
  // The first release came from clearing iface, the second from the call without a result variant;
  // the null interface between them added none.
  EXPECT_EQ(seen.iface_releases, 2);

  // A reply text that is not the engine's is neither read nor given back.
  Outcome stray = invoke(8, {});
  // The entry itself succeeded, so this is the caller's own failure and comes back directly. When
  // an entry answers zyt_e_fail, as Touch does in the next test, the caller gets
  // zyt_disp_e_exception with that code in the record.
  EXPECT_EQ(stray.hr, zyt_e_fail);
  EXPECT_EQ(stray.result.vt, zyt_vt_empty);
  EXPECT_STREQ(stray_text, "not the engine's");
}

TEST_F(EngineAutomation, FailuresComeBackAsExceptionsWithTheThreadsErrorInformation) {
  struct Case {
    const char* what;
    int32_t dispid;
    std::vector<zyt_variant> args;
    int32_t touch_hr;
    int32_t scode;
    std::u16string source;  // empty: no text
    std::u16string description;
  };
  // The three cases fail with error information set, with a code of the method's own and none set,
  // and with the general failure code. All must come back as an exception, with the entry's own
  // code in scode.
  const Case cases[] = {
      {"with error information",
       9,
       {text(u"disk full")},
       0,
       static_cast<int32_t>(0x80040201u),
       u"Fake",
       u"disk full"},
      {"without", 4, {i4(-1)}, 0, static_cast<int32_t>(0x80040207u), u"", u""},
      {"E_FAIL", 6, {}, zyt_e_fail, zyt_e_fail, u"", u""},
  };
  for (const Case& c : cases) {
    seen = Seen{};
    seen.touch_hr = c.touch_hr;
    // Error information left from before the call is not this call's.
    zyt_ierrorinfo* stale = nullptr;
    ASSERT_EQ(calls->create_error_info(u"Old", u"stale", &stale), zyt_s_ok);
    calls->set_error_info(0, stale);
    stale->ops->unknown.release(stale);

    // If the slot were not emptied before the entry runs, the last two cases would come back with
    // "Old" and "stale", which their methods did not set.
    Outcome out = invoke(c.dispid, c.args);
    EXPECT_EQ(out.hr, zyt_disp_e_exception) << c.what;
    EXPECT_EQ(seen.calls, 1) << c.what;
    EXPECT_EQ(out.excep.scode, c.scode) << c.what;
    EXPECT_EQ(units_of(out.excep.bstr_source), c.source) << c.what;
    EXPECT_EQ(units_of(out.excep.bstr_description), c.description) << c.what;
    // A missing source must be a null pointer, not an empty text; the comparisons through units_of
    // above cannot tell these apart.
    EXPECT_EQ(out.excep.bstr_source != nullptr, !c.source.empty()) << c.what;
    EXPECT_EQ(out.excep.bstr_help_file, nullptr) << c.what;
    EXPECT_EQ(out.result.vt, zyt_vt_empty) << c.what;
    // The reply text left behind went back; the error information was taken.
    EXPECT_EQ(classes().live_outputs(), 0u) << c.what;
    zyt_ierrorinfo* left = nullptr;
    EXPECT_EQ(calls->get_error_info(0, &left), zyt_s_false) << c.what;
    clear(out);
  }

  // Without an exception record the failure itself comes back, and the
  // error information stays for the caller.
  Outcome bare = invoke(9, {text(u"no room")}, zyt_dispatch_method, true, false);
  EXPECT_EQ(bare.hr, static_cast<int32_t>(0x80040201u));
  zyt_ierrorinfo* error = nullptr;
  ASSERT_EQ(calls->get_error_info(0, &error), zyt_s_ok);
  zyt_bstr description = nullptr;
  ASSERT_EQ(error->ops->get_description(error, &description), zyt_s_ok);
  EXPECT_EQ(units_of(description), u"no room");
  calls->sys_free_string(description);
  // Taking the information moves the slot's reference to the caller, so this release is the last
  // one and the object goes.
  EXPECT_EQ(error->ops->unknown.release(error), 0u);
}

// --- Error information, texts, variants -------------------------------------------------

TEST_F(EngineAutomation, ErrorInformationIsHandedOverOnceAndCounted) {
  const uint64_t sets = automation().set_error_calls();
  const uint64_t gets = automation().get_error_calls();
  zyt_ierrorinfo* none = reinterpret_cast<zyt_ierrorinfo*>(&seen);
  EXPECT_EQ(calls->get_error_info(0, &none), zyt_s_false);
  EXPECT_EQ(none, nullptr);

  zyt_ierrorinfo* made = nullptr;
  ASSERT_EQ(calls->create_error_info(u"Src", nullptr, &made), zyt_s_ok);
  EXPECT_EQ(Automation::live_error_infos(), error_infos_before + 1);
  EXPECT_EQ(calls->set_error_info(0, made), zyt_s_ok);
  // Creating gives one reference and setting adds the slot's, so giving up the first leaves 1.
  // made may still be compared below because the slot keeps the object alive.
  EXPECT_EQ(made->ops->unknown.release(made), 1u);  // the slot holds it
  zyt_ierrorinfo* got = nullptr;
  EXPECT_EQ(calls->get_error_info(0, &got), zyt_s_ok);
  EXPECT_EQ(got, made);
  // The call before emptied the slot as it handed the object over, so a second taker finds
  // nothing.
  EXPECT_EQ(calls->get_error_info(0, &none), zyt_s_false);

  // Its texts and the rest of its record.
  zyt_bstr source = nullptr;
  zyt_bstr description = reinterpret_cast<zyt_bstr>(&seen);
  EXPECT_EQ(got->ops->get_source(got, &source), zyt_s_ok);
  EXPECT_EQ(got->ops->get_description(got, &description), zyt_s_ok);
  EXPECT_EQ(units_of(source), u"Src");
  EXPECT_EQ(calls->sys_string_len(description), 0u);
  calls->sys_free_string(source);
  calls->sys_free_string(description);
  // Starts from a value other than the expected one, so the comparison shows that the call wrote
  // the null id; the 7 in context does the same for the help context.
  zyt_guid guid = zyt_iid_iunknown;
  EXPECT_EQ(got->ops->get_guid(got, &guid), zyt_s_ok);
  EXPECT_EQ(std::memcmp(&guid, &zyt_iid_null, sizeof guid), 0);
  uint32_t context = 7;
  EXPECT_EQ(got->ops->get_help_context(got, &context), zyt_s_ok);
  EXPECT_EQ(context, 0u);
  void* same = nullptr;
  EXPECT_EQ(got->ops->unknown.query_interface(got, &zyt_iid_ierrorinfo, &same), zyt_s_ok);
  EXPECT_EQ(same, got);
  EXPECT_EQ(got->ops->unknown.release(got), 1u);

  // Setting another gives back the one before; null empties the slot.
  EXPECT_EQ(calls->set_error_info(0, got), zyt_s_ok);
  // The slot took its own reference, so the count went from 1 to 2 and is now 1. Setting null
  // below drops that last one, which brings the live count back to where it began.
  EXPECT_EQ(got->ops->unknown.release(got), 1u);
  EXPECT_EQ(calls->set_error_info(0, nullptr), zyt_s_ok);
  EXPECT_EQ(Automation::live_error_infos(), error_infos_before);
  EXPECT_EQ(calls->set_error_info(1, nullptr), zyt_e_invalidarg);
  EXPECT_EQ(calls->get_error_info(1, &none), zyt_e_invalidarg);
  // Four sets and four gets were made since the counters were read, and one of each was refused
  // for its first argument, 1; three of each are counted.
  EXPECT_EQ(automation().set_error_calls() - sets, 3u);
  EXPECT_EQ(automation().get_error_calls() - gets, 3u);
}

// Eight threads set and take error information at once: each finds its own.
TEST_F(EngineAutomation, EightThreadsEachHaveTheirOwnErrorInformation) {
  zyt_ierrorinfo* main_info = nullptr;
  ASSERT_EQ(calls->create_error_info(u"main", u"main", &main_info), zyt_s_ok);
  calls->set_error_info(0, main_info);

  constexpr int threads = 8;
  constexpr int rounds = 200;
  // Every thread writes its own element, so no lock is needed, and the results are compared after
  // all threads have been joined.
  std::vector<int> mismatches(threads, 0);
  std::vector<int> found_empty(threads, 0);
  const zyt_automation_calls* table = calls;
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t)
    pool.emplace_back([&, t] {
      zyt_ierrorinfo* start = nullptr;
      // The main thread's information is in its slot all this while; a slot shared between threads
      // would hand it to one of them here.
      if (table->get_error_info(0, &start) == zyt_s_false) ++found_empty[t];
      for (int r = 0; r < rounds; ++r) {
        // Names the thread and the last digit of the round: thread 2 in round 13 expects "thread C
        // 3". A text from another thread, or left over from the round before, would not match.
        const std::u16string mine = u"thread " +
                                    std::u16string(1, static_cast<char16_t>(u'A' + t)) + u" " +
                                    std::u16string(1, static_cast<char16_t>(u'0' + r % 10));
        zyt_ierrorinfo* info = nullptr;
        if (table->create_error_info(u"t", mine.c_str(), &info) != zyt_s_ok) {
          ++mismatches[t];
          continue;
        }
        table->set_error_info(0, info);
        info->ops->unknown.release(info);
        zyt_ierrorinfo* got = nullptr;
        zyt_bstr text = nullptr;
        // The order matters: the description is read only when the object taken is the one just
        // set, and its text compared only when reading it succeeded. info is still valid here
        // without a reference of its own, because the slot's reference has passed to got.
        if (table->get_error_info(0, &got) != zyt_s_ok || got != info ||
            got->ops->get_description(got, &text) != zyt_s_ok ||
            std::u16string(text, table->sys_string_len(text)) != mine)
          ++mismatches[t];
        table->sys_free_string(text);
        if (got != nullptr) got->ops->unknown.release(got);
      }
      // Left in the slot: given back when the thread ends.
      zyt_ierrorinfo* last = nullptr;
      // Nobody takes this one. If the end of the thread did not release it, the live count that
      // TearDown compares would be too high.
      if (table->create_error_info(u"t", u"left", &last) == zyt_s_ok) {
        table->set_error_info(0, last);
        last->ops->unknown.release(last);
      }
    });
  for (std::thread& t : pool) t.join();

  EXPECT_EQ(mismatches, std::vector<int>(threads, 0));
  EXPECT_EQ(found_empty, std::vector<int>(threads, 1));
  zyt_ierrorinfo* got = nullptr;
  ASSERT_EQ(calls->get_error_info(0, &got), zyt_s_ok);
  EXPECT_EQ(got, main_info);
  // The test still holds the reference from creating main_info and got the slot's by taking it, so
  // the two releases answer 1 and 0.
  EXPECT_EQ(got->ops->unknown.release(got), 1u);
  EXPECT_EQ(main_info->ops->unknown.release(main_info), 0u);
  // One set by the main thread and 201 by each of eight threads make 1609. The gets come to the
  // same number: one look at the start and 200 rounds per thread, and the main thread's one at the
  // end.
  EXPECT_EQ(automation().set_error_calls(), 1u + threads * (rounds + 1));
  EXPECT_EQ(automation().get_error_calls(), 1u + threads * (rounds + 1));
}

TEST_F(EngineAutomation, TextsAreCountedFromMakingToGivingBack) {
  // Takes 3 of the 6 units. The unit after them must be a NUL written by the call, where the
  // source has a "d".
  zyt_bstr copied = calls->sys_alloc_string_len(u"abcdef", 3);
  ASSERT_NE(copied, nullptr);
  EXPECT_EQ(calls->sys_string_len(copied), 3u);
  EXPECT_EQ(units_of(copied), u"abc");
  EXPECT_EQ(copied[3], u'\0');
  uint32_t prefix = 0;
  // A BSTR keeps its length in the four bytes before its first unit, in bytes and without the
  // closing NUL: 3 units of 2 bytes make 6. memcpy reads it without assuming anything about
  // alignment or type.
  std::memcpy(&prefix, reinterpret_cast<const char*>(copied) - 4, 4);
  EXPECT_EQ(prefix, 6u);  // its length in bytes
  // Without a source the call makes a text of the length asked for; it must not answer null or an
  // empty text.
  zyt_bstr zeros = calls->sys_alloc_string_len(nullptr, 2);
  ASSERT_NE(zeros, nullptr);
  EXPECT_EQ(units_of(zeros), std::u16string(2, u'\0'));
  EXPECT_EQ(calls->sys_string_len(nullptr), 0u);
  EXPECT_EQ(automation().live_texts(), 2u);

  const uint64_t frees = automation().text_frees();
  calls->sys_free_string(copied);
  calls->sys_free_string(nullptr);  // nothing
  EXPECT_EQ(automation().text_frees() - frees, 1u);
  EXPECT_EQ(automation().live_texts(), 1u);
  // A text given back twice is not freed again.
  calls->sys_free_string(copied);
  // Counted as a stray free and not as a normal one. The live count stays at 1 for zeros, so the
  // second call took nothing off it.
  EXPECT_EQ(automation().stray_text_frees(), 1u);
  EXPECT_EQ(automation().live_texts(), 1u);

  // VariantClear gives back what a variant holds and empties it.
  const uint64_t clears = automation().variant_clears();
  zyt_variant holding{};
  // The variant takes over zeros, so clearing it is what frees that text; freeing zeros as well
  // would be a second free.
  holding.vt = zyt_vt_bstr;
  holding.bstr_val = zeros;
  EXPECT_EQ(calls->variant_clear(&holding), zyt_s_ok);
  EXPECT_EQ(holding.vt, zyt_vt_empty);
  EXPECT_EQ(holding.bstr_val, nullptr);
  EXPECT_EQ(automation().live_texts(), 0u);
  zyt_variant number = i4(3);
  EXPECT_EQ(calls->variant_clear(&number), zyt_s_ok);
  EXPECT_EQ(number.vt, zyt_vt_empty);
  // A type the call does not handle is refused and the variant left as it was, so that its value
  // is not lost by being marked empty.
  zyt_variant odd = of_type(5);
  EXPECT_EQ(calls->variant_clear(&odd), zyt_disp_e_badvartype);
  EXPECT_EQ(odd.vt, 5);
  EXPECT_EQ(calls->variant_clear(nullptr), zyt_e_invalidarg);
  // Four clears were made since the counter was read, and two of them were refused; the count is
  // expected to rise by three.
  EXPECT_EQ(automation().variant_clears() - clears, 3u);
}

}  // namespace automation_test
}  // namespace
