// The one guard of the platform's entry points: no exception leaves a service,
// an engine operation or a parser callback. What the caller gets instead, and
// where the failure is reported, is the entry point's own choice.
#pragma once

#include <exception>

namespace qel::platform {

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

}  // namespace qel::platform
