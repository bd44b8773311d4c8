// The one guard of every entry point that code on the other side of the
// boundary calls (host services, engine operations, parser callbacks, the slots
// of an appendage's vector): no exception leaves it. What the caller gets
// instead, and where the failure is reported, is the entry point's choice.
#pragma once

#include <exception>
#include <type_traits>

namespace qel {

// Runs `body`. An exception that would leave it goes to `on_escape`, given the
// exception (null when it is not a std::exception), whose answer the call
// returns in place of the body's.
template <class Body, class OnEscape>
auto guarded(Body&& body, OnEscape&& on_escape) noexcept -> decltype(body()) {
  try {
    return body();
  } catch (const std::exception& e) {
    return on_escape(&e);
  } catch (...) {
    return on_escape(static_cast<const std::exception*>(nullptr));
  }
}

// The text to report for an escaped exception.
inline const char* escape_text(const std::exception* e) {
  return e != nullptr ? e->what() : "unknown exception";
}

// Where the guard of a table slot reports an exception that its
// implementation let out.
using EscapeReport = void (*)(unsigned vector, unsigned slot, const char* name, const char* why);

// The guarded entry of implementation `Impl` for the slot of table row `Row`
// (a tag of qel::svc): an exception is reported through `Report` and the call
// answers the row's failure value. A variadic slot cannot be forwarded and
// goes in as it is: it keeps exceptions in itself.
template <class Row, auto Impl, EscapeReport Report, class F = typename Row::type>
struct GuardedSlot;

template <class Row, auto Impl, EscapeReport Report, class R, class... A>
struct GuardedSlot<Row, Impl, Report, R(A...)> {
  static_assert(std::is_same_v<decltype(Impl), R (*)(A...)>,
                "the implementation does not have the prototype of its row");
  static R call(A... args) noexcept {
    return guarded([&] { return Impl(args...); },
                   [](const std::exception* e) -> R {
                     Report(Row::vector, Row::slot, Row::label, escape_text(e));
                     return Row::failure();
                   });
  }
};

template <class Row, auto Impl, EscapeReport Report, class R, class... A>
struct GuardedSlot<Row, Impl, Report, R(A..., ...)> {
  static_assert(std::is_same_v<decltype(Impl), R (*)(A..., ...)>,
                "the implementation does not have the prototype of its row");
  static constexpr auto call = Impl;
};

}  // namespace qel
