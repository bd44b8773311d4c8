// The method table of a server component and what follows from it at compile
// time: each method's stub signature, its trace texts and labels (UTF-16,
// with their lengths), its logger names, its public number and descriptor
// index, and the source-line texts of its stub's emits.
//
// A component is described by a descriptor type D with
//   static constexpr std::string_view name;          the component name ("Risk")
//   static constexpr const char* source;              the stub source file name
//   static constexpr int first_line;                  the line text of slot 0's first emit
//   static constexpr std::array<MethodRow, N> methods;
// so that every component's stubs come from the same template.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

struct zyt_comp_ref;
struct RSKAPIZYT_HANDLE;

namespace qel::component {

// `handle`: the request handle of the Risk instance that made a
// sub-component, passed only from component to component.
enum class ParamKind : uint8_t { none, text, integer, object, handle };
enum class ResultKind : uint8_t { none, text, iface };
// What a method's implementation does (the implementation table binds it).
enum class ImplKind : uint8_t {
  set_parent,
  factory,
  handler,
  handler_null_input,  // the handler is given no input
  returns_1,
  returns_3,
  graph_noop,  // 1 without a request handle, else 0
  // Sub-components:
  adapter,      // the call state entered, the named operation's reply copied out
  init,         // takes the Risk instance's request handle
  null_answer,  // 0 at once, null in the result cell
};

// Names are ASCII; the texts made from them are UTF-16.
struct Param {
  std::string_view name;
  ParamKind kind = ParamKind::none;
  bool traced = false;
};

inline constexpr std::size_t max_params = 4;

struct MethodRow {
  int slot = 0;
  std::string_view name;
  ResultKind result = ResultKind::none;
  ImplKind impl = ImplKind::handler;
  std::array<Param, max_params> params{};

  constexpr std::size_t param_count() const {
    std::size_t n = 0;
    while (n < max_params && params[n].kind != ParamKind::none) ++n;
    return n;
  }
  constexpr int traced(ParamKind kind) const {
    int n = 0;
    for (const Param& p : params)
      if (p.traced && p.kind == kind) ++n;
    return n;
  }
  constexpr int traced() const { return traced(ParamKind::text) + traced(ParamKind::integer); }
  // Whether the method is on the class's interface: SetParent and a
  // sub-component's Init are reached only through the stub table.
  constexpr bool is_public() const {
    if (impl == ImplKind::set_parent) return false;
    for (const Param& p : params)
      if (p.kind == ParamKind::handle) return false;
    return true;
  }
  // The entry of the class-level method descriptors the stub makes current.
  constexpr int descriptor_index() const { return slot + 3; }
};

// Where a method sits in its component's tables, from one rule over the rows:
// the public methods are numbered 1, 2, ... in slot order (their ordinal).
struct MethodIndex {
  int ordinal = 0;            // 0: not public
  int public_number = -1;     // ordinal + 2: the interface's method number (DISPID)
  int com_entry = -1;         // ordinal + 6: the dual interface's operation table
  int forwarder = -1;         // ordinal + 1: the in-process interface's operation table
  int invoker = 0;            // slot + 2: the invoker table (a null entry when not public)
  int class_descriptor = 0;   // slot + 3: the class-level descriptors
  int iface_descriptor = -1;  // the public number: the interface-level descriptors
};

template <std::size_t N>
constexpr MethodIndex method_index(const std::array<MethodRow, N>& rows, std::size_t slot) {
  MethodIndex at;
  at.invoker = static_cast<int>(slot) + 2;
  at.class_descriptor = static_cast<int>(slot) + 3;
  if (!rows[slot].is_public()) return at;
  for (std::size_t k = 0; k <= slot; ++k)
    if (rows[k].is_public()) ++at.ordinal;
  at.public_number = at.ordinal + 2;
  at.com_entry = at.ordinal + 6;
  at.forwarder = at.ordinal + 1;
  at.iface_descriptor = at.public_number;
  return at;
}

// The largest public number of a table (2 when none is public).
template <std::size_t N>
constexpr int last_public_number(const std::array<MethodRow, N>& rows) {
  int last = 2;
  for (std::size_t k = 0; k < N; ++k)
    if (rows[k].is_public()) last = method_index(rows, k).public_number;
  return last;
}

// --- Argument patterns of late-bound calls -------------------------------------------
//
// The in-parameter kinds of a public method and its result, as the call
// frames of the engine carry them; the invokers take their values by the
// row's kinds, so a pattern names a shape, it does not pick code.
enum class Pattern : int {
  iface_out,      // none -> interface
  text_out,       // none -> text
  text1,          // text -> text
  text2,          // text, text -> text
  text3,          // text, text, text -> text
  text4,          // text x 4 -> text
  int1,           // integer -> text
  int_text,       // integer, text -> text
  text_int,       // text, integer -> text
  int_text_text,  // integer, text, text -> text
  text_int_int,   // text, integer, integer -> text
  count,
  other = -1,  // not a late-bound shape (or not public)
};
inline constexpr int pattern_count = static_cast<int>(Pattern::count);

constexpr Pattern pattern_of(const MethodRow& m) {
  if (!m.is_public()) return Pattern::other;
  constexpr ParamKind T = ParamKind::text, I = ParamKind::integer, X = ParamKind::none;
  struct Shape {
    Pattern pattern;
    ResultKind result;
    ParamKind p[max_params];
  };
  constexpr Shape shapes[] = {
      {Pattern::iface_out, ResultKind::iface, {X, X, X, X}},
      {Pattern::text_out, ResultKind::text, {X, X, X, X}},
      {Pattern::text1, ResultKind::text, {T, X, X, X}},
      {Pattern::text2, ResultKind::text, {T, T, X, X}},
      {Pattern::text3, ResultKind::text, {T, T, T, X}},
      {Pattern::text4, ResultKind::text, {T, T, T, T}},
      {Pattern::int1, ResultKind::text, {I, X, X, X}},
      {Pattern::int_text, ResultKind::text, {I, T, X, X}},
      {Pattern::text_int, ResultKind::text, {T, I, X, X}},
      {Pattern::int_text_text, ResultKind::text, {I, T, T, X}},
      {Pattern::text_int_int, ResultKind::text, {T, I, I, X}},
  };
  for (const Shape& s : shapes) {
    bool same = s.result == m.result;
    for (std::size_t i = 0; i < max_params && same; ++i) same = s.p[i] == m.params[i].kind;
    if (same) return s.pattern;
  }
  return Pattern::other;
}

// How many rows of a table have each pattern.
template <std::size_t N>
constexpr std::array<int, pattern_count> pattern_counts(const std::array<MethodRow, N>& rows) {
  std::array<int, pattern_count> counts{};
  for (const MethodRow& m : rows)
    if (const Pattern p = pattern_of(m); p != Pattern::other) ++counts[static_cast<int>(p)];
  return counts;
}

// --- Types of the stub signatures -------------------------------------------------

template <ParamKind K>
struct ParamTypeOf;
template <>
struct ParamTypeOf<ParamKind::text> {
  using type = const char*;
};
template <>
struct ParamTypeOf<ParamKind::integer> {
  using type = int32_t;
};
template <>
struct ParamTypeOf<ParamKind::object> {
  using type = zyt_comp_ref*;
};
template <>
struct ParamTypeOf<ParamKind::handle> {
  using type = RSKAPIZYT_HANDLE*;
};

// The result cell: the caller's text pointer or interface pointer.
template <ResultKind R>
struct ResultTypeOf {
  using type = void;
};
template <>
struct ResultTypeOf<ResultKind::text> {
  using type = char**;
};
template <>
struct ResultTypeOf<ResultKind::iface> {
  using type = void**;
};

// --- Constant UTF-16 and 8-bit texts -------------------------------------------------

// A NUL-terminated text of N characters built at compile time.
template <class Char, std::size_t N>
struct FixedText {
  Char data[N + 1] = {};
  static constexpr std::size_t size() { return N; }
  constexpr std::basic_string_view<Char> view() const { return {data, N}; }
  constexpr const Char* c_str() const { return data; }
};

constexpr std::size_t part_size(std::string_view p) { return p.size(); }
constexpr std::size_t part_size(std::u16string_view p) { return p.size(); }

template <class... Parts>
constexpr std::size_t total_size(Parts... parts) {
  return (part_size(parts) + ...);
}

template <std::size_t N>
constexpr void append16(FixedText<char16_t, N>& out, std::size_t& at, std::string_view p) {
  for (char c : p) out.data[at++] = static_cast<char16_t>(static_cast<unsigned char>(c));
}
template <std::size_t N>
constexpr void append16(FixedText<char16_t, N>& out, std::size_t& at, std::u16string_view p) {
  for (char16_t c : p) out.data[at++] = c;
}

// The parts (8-bit ASCII or UTF-16) joined into one UTF-16 text of N characters.
template <std::size_t N, class... Parts>
constexpr FixedText<char16_t, N> join16(Parts... parts) {
  FixedText<char16_t, N> out;
  std::size_t at = 0;
  (append16(out, at, parts), ...);
  return out;
}

// The 8-bit parts joined into one text of N characters.
template <std::size_t N, class... Parts>
constexpr FixedText<char, N> join8(Parts... parts) {
  FixedText<char, N> out;
  std::size_t at = 0;
  (
      (void)[&] {
        for (char c : std::string_view(parts)) out.data[at++] = c;
      }(),
      ...);
  return out;
}

// The decimal digits of a non-negative number.
constexpr std::size_t digits(int n) {
  std::size_t d = 1;
  while (n >= 10) {
    n /= 10;
    ++d;
  }
  return d;
}
template <int Value>
constexpr FixedText<char, digits(Value)> decimal() {
  FixedText<char, digits(Value)> out;
  int n = Value;
  for (std::size_t i = digits(Value); i-- > 0; n /= 10)
    out.data[i] = static_cast<char>('0' + n % 10);
  return out;
}

// --- Source-line texts ------------------------------------------------------------------

// The eight emits of a stub, in the order of their line texts.
enum Emit : int {
  arm_start,        // A
  call_detailed,    // D
  call_short,       // S
  early_return,     // R
  arm_stop,         // P
  return_detailed,  // Q
  return_short,     // T
  return_error,     // E
  emit_count,
};

// The line numbers of the stub source that the emits of each slot pass, slot
// by slot: each stub's lines follow from the one before it and from its own
// parameters.
template <std::size_t N>
constexpr std::array<std::array<int, emit_count>, N> line_numbers(
    const std::array<MethodRow, N>& methods, int first_line) {
  std::array<std::array<int, emit_count>, N> out{};
  int previous_error = 0;
  for (std::size_t k = 0; k < N; ++k) {
    const MethodRow& m = methods[k];
    const int n = m.traced();
    const bool set_parent = m.impl == ImplKind::set_parent;
    std::array<int, emit_count>& l = out[k];
    l[arm_start] = k == 0 ? first_line : previous_error + 163 + n;
    l[call_detailed] = n == 0 ? l[arm_start] + 28
                              : l[arm_start] + 35 + 5 * m.traced(ParamKind::text) +
                                    4 * m.traced(ParamKind::integer);
    l[call_short] = l[call_detailed] + 13;
    l[early_return] = l[call_short] + 25;
    l[arm_stop] = set_parent ? l[early_return] + 126
                             : l[early_return] + 134 + n + (m.result == ResultKind::iface ? 1 : 0);
    l[return_detailed] = l[arm_stop] + (set_parent ? 82 : 88);
    l[return_short] = l[return_detailed] + 13;
    l[return_error] = l[return_short] + 32;
    previous_error = l[return_error];
  }
  return out;
}

// --- Per-method derivations --------------------------------------------------------------

// Everything a stub of slot K of component D needs as constants.
template <class D, std::size_t K>
struct MethodTexts {
  static constexpr const MethodRow& row = D::methods[K];
  static constexpr std::string_view comp = D::name;
  static constexpr std::string_view method = row.name;

#define QEL_JOIN16(...) join16<total_size(__VA_ARGS__)>(__VA_ARGS__)
  static constexpr auto call_detailed =
      QEL_JOIN16(u"ZYT CALL {compRef:%p}->", comp, u"::", method, u"():");
  static constexpr auto call_short =
      QEL_JOIN16(u"ZYT CALL {compRef:%p}->", comp, u"::", method, u"()");
  static constexpr auto early_return =
      QEL_JOIN16(u"ZYT RETURN (early) %d={compRef:%p}->", comp, u"::", method, u"()");
  static constexpr auto return_detailed =
      QEL_JOIN16(u"ZYT RETURN 0={compRef:%p}->", comp, u"::", method, u"():");
  static constexpr auto return_short =
      QEL_JOIN16(u"ZYT RETURN 0={compRef:%p}->", comp, u"::", method, u"()");
  static constexpr auto return_error =
      QEL_JOIN16(u"ZYT RETURN %d={compRef:%p}->", comp, u"::", method, u"(): text=%.*s");

  // " name=" of parameter I.
  template <std::size_t I>
  static constexpr auto label = QEL_JOIN16(u" ", row.params[I].name, u"=");
  static constexpr auto retval_label = QEL_JOIN16(u" retval=");

  // "App.<C>.<C>.<method>" and "Perf.ARM.ZYT.<C>.<C>.<method>".
  static constexpr auto app_logger = QEL_JOIN16(u"App.", comp, u".", comp, u".", method);
  static constexpr auto perf_logger = QEL_JOIN16(u"Perf.ARM.ZYT.", comp, u".", comp, u".", method);
#undef QEL_JOIN16

  static constexpr std::array<int, emit_count> lines = line_numbers(D::methods, D::first_line)[K];
  template <Emit E>
  static constexpr auto line_text = decimal<lines[E]>();
};

}  // namespace qel::component
