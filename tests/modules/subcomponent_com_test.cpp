// The COM face of the five sub-components, on instances of their real
// classes with all six libraries of QELRSKI registered: GetTypeInfo's checks,
// its cache and the interface it gives; which interface reports error
// information; the method entries' descriptions of their calls and their
// refusal of a null result cell.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "abi/zyt_automation.h"
#include "abi/zyt_component.h"
#include "platform/engine/automation.h"
#include "platform/engine/com_objects.h"
#include "src/component/com.h"
#include "src/component/component.h"
#include "src/riskstubs/risk_methods.h"
#include "tests/support/component_class_fixture.h"
#include "tests/support/recording_invoke_service.h"
#include "tests/support/subcomponent_modules.h"

namespace {

using qel::component::Com;
using qel::component::method_index;
using qel::riskstubs::RiskComponent;
using qel::test::g_service;
using qel::test::g_service_stores;
using qel::typecomps::CounterpartyTypes;
using qel::typecomps::Methods;
namespace typecomps = qel::typecomps;

// The six libraries of QELRSKI.
const zyt_typelib* const g_libraries[] = {
    &qel::component::TypeLibrary<RiskComponent>::library,
    &qel::component::TypeLibrary<CounterpartyTypes>::library,
    &qel::component::TypeLibrary<typecomps::PortfolioDataSources>::library,
    &qel::component::TypeLibrary<typecomps::InstrumentTypes>::library,
    &qel::component::TypeLibrary<typecomps::MitigationTypes>::library,
    &qel::component::TypeLibrary<Methods>::library,
};

// An instance of the component's class and its COM object as the engine
// makes it, every library of QELRSKI registered.
template <class D>
class SubcomponentCom : public qel::test::ComponentInstancesFixture<D> {
 protected:
  using Base = qel::test::ComponentInstancesFixture<D>;
  SubcomponentCom() : Base("subcomponent-com", qel::test::module_main<D>()) {}

  void SetUp() override {
    for (const zyt_typelib* library : g_libraries)
      if (library != this->libraries.front()) this->libraries.push_back(library);
    Base::SetUp();
    if (::testing::Test::HasFatalFailure()) return;
    ASSERT_EQ(Component::class_new(this->co, &this->env, &ref), 0);
    obj = this->engine().com_objects().make(ref);
    ASSERT_NE(obj, nullptr);
  }
  void TearDown() override {
    if (obj != nullptr) {
      EXPECT_EQ(entry<zyt_ulong>(obj, 2), 0u);
    }
    if (ref != nullptr) {
      EXPECT_EQ(Component::delete_by_ref(this->co, &this->env, ref), 0);
    }
    EXPECT_EQ(automation().live_type_infos(), 0u);
    Base::TearDown();
  }
  using Component = qel::component::Component<D>;
  qel::platform::Automation& automation() { return this->host.template part<qel::platform::Automation>(); }

  template <class R, class... A>
  static R entry(void* object, int at, A... args) {
    const void* const* table = *static_cast<const void* const* const*>(object);
    return reinterpret_cast<R (*)(void*, A...)>(const_cast<void*>(table[at]))(object, args...);
  }
  static int32_t type_info(void* o, uint32_t index, uint32_t lcid, zyt_itypeinfo** out) {
    return entry<int32_t>(o, 4, index, lcid, out);
  }
  static uint32_t count_of(zyt_itypeinfo* info) {
    info->ops->unknown.add_ref(info);
    return info->ops->unknown.release(info);
  }

  zyt_comp_ref* ref = nullptr;
  zyt_com_object* obj = nullptr;
  int marker = 0;
};

TYPED_TEST_SUITE(SubcomponentCom, qel::test::Subcomponents);

// The dispatch id a type information gives a name; -1 when it has none.
int32_t dispid_of(zyt_itypeinfo* info, std::string_view name) {
  std::u16string text(name.begin(), name.end());
  zyt_olechar* names[] = {text.data()};
  int32_t id = -77;
  return info->ops->get_ids_of_names(info, names, 1, &id) == zyt_s_ok ? id : -1;
}

// Index, then cell, then language; the type information is loaded once and
// is the component's own interface, not another of the library's.
TYPED_TEST(SubcomponentCom, GetTypeInfoChecksInOrderAndGivesItsOwnInterface) {
  using D = TypeParam;
  auto* const untouched = reinterpret_cast<zyt_itypeinfo*>(&this->marker);
  struct Case {
    const char* what;
    uint32_t index, lcid;
    bool cell;
    int32_t hresult;
    bool cleared;  // the cell holds null afterwards
  };
  const Case refusals[] = {
      {"index 1", 1, 0x0409, true, zyt_type_e_elementnotfound, false},
      {"index 1, no cell", 1, 0x0409, false, zyt_type_e_elementnotfound, false},
      {"no cell", 0, 0x0409, false, zyt_e_pointer, false},
      {"German", 0, 0x0407, true, zyt_disp_e_unknownlcid, true},
  };
  for (const Case& c : refusals) {
    SCOPED_TRACE(c.what);
    zyt_itypeinfo* out = untouched;
    EXPECT_EQ(this->type_info(this->obj, c.index, c.lcid, c.cell ? &out : nullptr), c.hresult);
    EXPECT_EQ(out, c.cleared ? nullptr : untouched);
  }
  EXPECT_EQ(this->automation().typelib_loads(), 0u);
  EXPECT_EQ(this->obj->type_info, nullptr);

  zyt_itypeinfo* first = nullptr;
  for (const uint32_t lcid : {0x0409u, 0x0809u, 0u}) {
    SCOPED_TRACE(lcid);
    zyt_itypeinfo* info = nullptr;
    ASSERT_EQ(this->type_info(this->obj, 0, lcid, &info), zyt_s_ok);
    ASSERT_NE(info, nullptr);
    if (first == nullptr) first = info;
    EXPECT_EQ(info, first) << "the same object every time";
    EXPECT_EQ(this->obj->type_info, first);
    EXPECT_EQ(this->count_of(info), 2u) << "the object's and this caller's";
    info->ops->unknown.release(info);
  }
  EXPECT_EQ(this->automation().typelib_loads(), 1u) << "the library is loaded once";
  // Its own methods at their public numbers; Init, Risk's and another
  // component's methods are not on it.
  for (std::size_t k = 0; k + 1 < D::methods.size(); ++k)
    EXPECT_EQ(dispid_of(first, D::methods[k].name), method_index(D::methods, k).public_number)
        << D::methods[k].name;
  EXPECT_EQ(dispid_of(first, "Init"), -1);
  EXPECT_EQ(dispid_of(first, "GetEnvInfo"), -1);
  const std::string_view other = std::is_same_v<D, Methods>
                                     ? CounterpartyTypes::methods[0].name
                                     : Methods::methods[0].name;
  EXPECT_EQ(dispid_of(first, other), -1);
}

// ISupportErrorInfo of the instance's COM object answers S_OK for the
// component's own interface only.
TYPED_TEST(SubcomponentCom, OnlyItsOwnInterfaceReportsErrorInformation) {
  using D = TypeParam;
  void* errinfo = nullptr;
  ASSERT_EQ(this->template entry<int32_t>(this->obj, 0, &zyt_iid_isupporterrorinfo, &errinfo),
            zyt_s_ok);
  ASSERT_NE(errinfo, nullptr);
  EXPECT_EQ(*static_cast<const void* const*>(errinfo), &Com<D>::errinfo);
  const zyt_guid own = D::iid;  // a copy: compared by value
  const zyt_guid other = std::is_same_v<D, Methods> ? CounterpartyTypes::iid : Methods::iid;
  struct Case {
    const char* what;
    const zyt_guid* iid;
    int32_t answer;
  };
  const Case cases[] = {
      {"its own interface", &own, zyt_s_ok},
      {"Risk's interface", &RiskComponent::iid, zyt_s_false},
      {"another sub-component's interface", &other, zyt_s_false},
      {"IDispatch", &zyt_iid_idispatch, zyt_s_false},
      {"no iid", nullptr, zyt_s_false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(this->template entry<int32_t>(errinfo, 3, c.iid), c.answer);
  }
  EXPECT_EQ(this->template entry<zyt_ulong>(errinfo, 2), 1u);
}

// A null result cell at any method entry: E_POINTER, and no service called.
template <class D, std::size_t K, std::size_t... I>
int32_t call_entry(zyt_com_object* obj, char** cell, std::index_sequence<I...>) {
  using S = qel::component::Stub<D, K>;
  using Fn = int32_t (*)(zyt_com_object*, typename S::template Arg<I>..., char**);
  const void* at = obj->ops[method_index(D::methods, K).com_entry];
  return reinterpret_cast<Fn>(const_cast<void*>(at))(obj, ((void)I, "text")..., cell);
}

TYPED_TEST(SubcomponentCom, ANullResultCellIsRefusedAtEveryEntry) {
  using D = TypeParam;
  qel::test::RecordingInvokeService service;
  [&]<std::size_t... K>(std::index_sequence<K...>) {
    (
        [&] {
          SCOPED_TRACE(std::string(D::methods[K].name));
          constexpr auto params = std::make_index_sequence<D::methods[K].param_count()>{};
          g_service = {};
          EXPECT_EQ((call_entry<D, K>(this->obj, nullptr, params)), zyt_e_pointer);
          EXPECT_EQ(g_service.calls, 0);
          // With a cell the same entry reaches the service.
          char* cell = nullptr;
          EXPECT_EQ((call_entry<D, K>(this->obj, &cell, params)), zyt_s_ok);
          EXPECT_EQ(g_service.calls, 1);
          EXPECT_EQ(g_service.frame.method_number, method_index(D::methods, K).public_number);
        }(),
        ...);
  }(std::make_index_sequence<D::methods.size() - 1>{});
}

class CounterpartyTypesCom : public SubcomponentCom<CounterpartyTypes> {};

// GetCounterpartyTypeNames(env_identifier, inputXML) goes to the service as
// public number 4 with three descriptors: two texts in, the text cell out.
TEST_F(CounterpartyTypesCom, GetCounterpartyTypeNamesDescribesItsCall) {
  qel::test::RecordingInvokeService service;
  g_service_stores = static_cast<int32_t>(0x80040201u);
  const char* env_identifier = "WORK";
  const char* input = "<LIST/>";
  char* cell = nullptr;
  using Fn = int32_t (*)(zyt_com_object*, const char*, const char*, char**);
  const void* at = obj->ops[7 + 1];
  ASSERT_EQ(method_index(CounterpartyTypes::methods, 1).com_entry, 8);
  EXPECT_EQ(reinterpret_cast<Fn>(const_cast<void*>(at))(obj, env_identifier, input, &cell),
            static_cast<int32_t>(0x80040201u));
  ASSERT_EQ(g_service.calls, 1);
  EXPECT_EQ(g_service.frame.method_number, 4);
  EXPECT_EQ(g_service.frame.arg_count, 3);
  EXPECT_EQ(g_service.frame.comp_ref, ref);
  EXPECT_EQ(g_service.frame.caller_kind, zyt_caller_com);
  ASSERT_EQ(g_service.args.size(), 3u);
  const struct {
    uint8_t type, direction;
    uint64_t value;
  } want[] = {{10, 1, reinterpret_cast<uint64_t>(env_identifier)},
              {10, 1, reinterpret_cast<uint64_t>(input)},
              {26, 2, reinterpret_cast<uint64_t>(&cell)}};
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(g_service.args[i].type, want[i].type);
    EXPECT_EQ(g_service.args[i].direction, want[i].direction);
    EXPECT_EQ(g_service.args[i].value, want[i].value);
  }
  EXPECT_EQ(g_service.block.entry_word, cd->invokers[1 + 2]);
  EXPECT_EQ(g_service.block.class_method, &co->metadata->methods[1 + 3]);
  EXPECT_EQ(cell, nullptr);
}

}  // namespace
