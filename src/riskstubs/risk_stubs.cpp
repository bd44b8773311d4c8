// The Risk stubs, instantiated once here for the whole module, and the
// compile-time checks of what the method table gives them.
#include "src/riskstubs/risk_stubs.h"

#include <array>
#include <string_view>

namespace qel::riskstubs {

namespace {

using component::Emit;
using component::ParamKind;
using component::ResultKind;

template <std::size_t K>
using Texts = component::MethodTexts<RiskComponent, K>;

// The slots' line texts, against rows of the generated source.
template <std::size_t K>
constexpr bool lines_are(std::array<int, component::emit_count> want) {
  return Texts<K>::lines == want;
}
static_assert(lines_are<0>({438, 466, 479, 504, 630, 712, 725, 757}));
static_assert(lines_are<1>({920, 948, 961, 986, 1121, 1209, 1222, 1254}));
static_assert(lines_are<10>({5433, 5478, 5491, 5516, 5652, 5740, 5753, 5785}));
static_assert(lines_are<17>({9047, 9102, 9115, 9140, 9278, 9366, 9379, 9411}));
static_assert(lines_are<34>({17779, 17828, 17841, 17866, 18003, 18091, 18104, 18136}));
static_assert(lines_are<39>({20360, 20399, 20412, 20437, 20572, 20660, 20673, 20705}));
static_assert(lines_are<81>({41754, 41794, 41807, 41832, 41967, 42055, 42068, 42100}));
static_assert(std::string_view(Texts<6>::line_text<component::arm_start>.c_str()) == "3406");
static_assert(std::string_view(Texts<6>::line_text<component::return_error>.c_str()) == "3752");

// The trace texts of one method, and their lengths (m = 16 characters).
static_assert(Texts<10>::call_detailed.view() ==
              u"ZYT CALL {compRef:%p}->Risk::GetFilesInSearch():");
static_assert(Texts<10>::call_detailed.size() == 48 && Texts<10>::call_short.size() == 47 &&
              Texts<10>::early_return.size() == 60 && Texts<10>::return_detailed.size() == 52 &&
              Texts<10>::return_short.size() == 51 && Texts<10>::return_error.size() == 63);
static_assert(Texts<10>::return_error.view() ==
              u"ZYT RETURN %d={compRef:%p}->Risk::GetFilesInSearch(): text=%.*s");
static_assert(Texts<10>::early_return.view() ==
              u"ZYT RETURN (early) %d={compRef:%p}->Risk::GetFilesInSearch()");
static_assert(Texts<10>::label<0>.view() == u" type=" && Texts<10>::label<1>.view() == u" sample=");
static_assert(Texts<17>::label<0>.view() == u" fileName=" &&
              Texts<17>::label<1>.view() == u" type=" &&
              Texts<17>::label<2>.view() == u" inputOutputFlag=" &&
              Texts<17>::label<3>.view() == u" autosearchFlag=");
static_assert(Texts<40>::label<0>.size() == 10);
static_assert(Texts<30>::app_logger.view() == u"App.Risk.Risk.GetLibraryMember");
static_assert(Texts<30>::perf_logger.view() == u"Perf.ARM.ZYT.Risk.Risk.GetLibraryMember");
static_assert(Texts<0>::app_logger.view() == u"App.Risk.Risk.SetParent");

// Public numbers and descriptor entries.
constexpr component::MethodIndex index_of(std::size_t k) {
  return component::method_index(RiskComponent::methods, k);
}
static_assert(index_of(0).public_number == -1 && index_of(0).forwarder == -1 &&
              index_of(0).invoker == 2);
static_assert(index_of(1).public_number == 3 && index_of(1).com_entry == 7 &&
              index_of(1).forwarder == 2 && index_of(1).invoker == 3);
static_assert(index_of(40).public_number == 42);
static_assert(index_of(81).public_number == 83 && index_of(81).com_entry == 87 &&
              index_of(81).forwarder == 82 && index_of(81).invoker == 83);
// For Risk every public number is its slot + 2, and so is its invoker's entry.
static_assert([] {
  for (std::size_t k = 1; k < RiskComponent::methods.size(); ++k)
    if (index_of(k).public_number != static_cast<int>(k) + 2 || index_of(k).invoker != index_of(k).public_number)
      return false;
  return true;
}());
// The argument patterns of the late-bound calls, and how many methods take each.
static_assert(component::pattern_counts(RiskComponent::methods) ==
              std::array<int, component::pattern_count>{5, 14, 30, 18, 7, 1, 1, 1, 1, 2, 1});
static_assert(component::pattern_of(RiskComponent::methods[63]) == component::Pattern::text_int_int);
static_assert(component::pattern_of(RiskComponent::methods[48]) == component::Pattern::text_int);
static_assert(component::pattern_of(RiskComponent::methods[0]) == component::Pattern::other);
static_assert(RiskComponent::methods[0].descriptor_index() == 3);
static_assert(RiskComponent::methods[40].descriptor_index() == 43);
static_assert(RiskComponent::methods[81].descriptor_index() == 84);

// The table: slots in order, and its twelve signatures with their row counts.
constexpr bool slots_in_order() {
  for (std::size_t k = 0; k < risk_slots; ++k)
    if (RiskComponent::methods[k].slot != static_cast<int>(k)) return false;
  return true;
}
static_assert(slots_in_order());

constexpr int rows_with(std::array<ParamKind, component::max_params> kinds, ResultKind result) {
  int n = 0;
  for (const component::MethodRow& m : RiskComponent::methods) {
    bool same = m.result == result;
    for (std::size_t i = 0; i < component::max_params; ++i)
      same = same && m.params[i].kind == kinds[i];
    n += same ? 1 : 0;
  }
  return n;
}
constexpr auto T = ParamKind::text;
constexpr auto I = ParamKind::integer;
constexpr auto O = ParamKind::object;
constexpr auto N = ParamKind::none;
static_assert(rows_with({O, N, N, N}, ResultKind::none) == 1);
static_assert(rows_with({N, N, N, N}, ResultKind::iface) == 5);
static_assert(rows_with({N, N, N, N}, ResultKind::text) == 14);
static_assert(rows_with({T, N, N, N}, ResultKind::text) == 30);
static_assert(rows_with({T, T, N, N}, ResultKind::text) == 18);
static_assert(rows_with({T, T, T, N}, ResultKind::text) == 7);
static_assert(rows_with({T, T, T, T}, ResultKind::text) == 1);
static_assert(rows_with({I, N, N, N}, ResultKind::text) == 1);
static_assert(rows_with({T, I, N, N}, ResultKind::text) == 1);
static_assert(rows_with({I, T, N, N}, ResultKind::text) == 1);
static_assert(rows_with({I, T, T, N}, ResultKind::text) == 2);
static_assert(rows_with({T, I, I, N}, ResultKind::text) == 1);

// A parameter name that serves several rows keeps one kind. Every pair of
// differing kinds has an integer or object side, so only those parameters
// are compared by name with the others (a small evaluation for every
// compiler's step limit).
constexpr bool names_keep_their_kind() {
  for (const component::MethodRow& a : RiskComponent::methods)
    for (const component::Param& p : a.params) {
      if (p.kind != ParamKind::integer && p.kind != ParamKind::object) continue;
      for (const component::MethodRow& b : RiskComponent::methods)
        for (const component::Param& q : b.params)
          if (q.kind != p.kind && q.kind != ParamKind::none && p.name == q.name) return false;
    }
  return true;
}
static_assert(names_keep_their_kind());

}  // namespace

void fill_risk_stub_table(void* (&table)[risk_slots]) {
  component::fill_stub_table<RiskComponent>(table);
}

}  // namespace qel::riskstubs
