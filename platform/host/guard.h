// The platform's operation words on the one guard of abi/guard.h: no exception
// leaves an engine operation or a parser callback, and a null record answers
// the operation's failure.
#pragma once

#include <exception>
#include <functional>
#include <type_traits>
#include <utility>

#include "abi/guard.h"

namespace qel::platform {

namespace guard_detail {

template <class M>
struct MemberOf;
template <class Object, class T>
struct MemberOf<T Object::*> {
  using type = Object;
};

// The object serving `self` (see guarded_op); null when there is none.
template <auto Owner, class Self>
auto owner_of(Self* self) {
  if constexpr (std::is_member_object_pointer_v<decltype(Owner)>)
    return reinterpret_cast<typename MemberOf<decltype(Owner)>::type*>(self)->*Owner;
  else
    return Owner(self);
}

template <auto Method, class Owner, class Self, class... A>
decltype(auto) call(Owner owner, Self* self, A... args) {
  if constexpr (std::is_invocable_v<decltype(Method), Owner, Self*, A...>)
    return std::invoke(Method, owner, self, args...);
  else
    return std::invoke(Method, owner, args...);
}

template <auto Owner, auto Method, class Self, class... A>
using Result = decltype(call<Method>(owner_of<Owner>(std::declval<Self*>()), std::declval<Self*>(),
                                     std::declval<A>()...));

// A failure value, or what a failure function of the operation's arguments answers.
template <class R, auto Failure, class Self, class... A>
R failure(Self* self, A... args) {
  if constexpr (std::is_invocable_v<decltype(Failure), Self*, A...>)
    return Failure(self, args...);
  else
    return Failure;
}

// The failure of a null record, and that of an escaped exception.
template <auto Null, auto Escape = Null>
struct Failures {
  static constexpr auto null = Null;
  static constexpr auto escape = Escape;
};

}  // namespace guard_detail

// An operation word of an ABI record that the platform serves, in one line:
//   object_.abi.alloc = &guarded_op<&Object::owner, &Target::alloc, nullptr>;
// `Owner` leads from the record to the object serving it: the word of the
// struct that begins with the record (&Object::owner), or a function of the
// record. `Method` is called on that object with the operation's arguments
// after the record; a method that takes one more gets the record first (a
// release that must know which record goes).
// A null record, or one without an owner, answers the failure; so does an
// exception that would leave the method, unless a second failure is given for
// it. A failure is a value, or a function of the operation's arguments for a
// failure with a side effect. An operation that answers nothing takes none.
template <auto Owner, auto Method, auto... Failure, class Self, class... A>
auto guarded_op(Self* self, A... args) noexcept -> guard_detail::Result<Owner, Method, Self, A...> {
  using R = guard_detail::Result<Owner, Method, Self, A...>;
  static_assert(std::is_void_v<R> ? sizeof...(Failure) == 0
                                  : sizeof...(Failure) == 1 || sizeof...(Failure) == 2,
                "an operation that answers takes a failure, and one for exceptions if it differs");
  auto owner = self != nullptr ? guard_detail::owner_of<Owner>(self) : nullptr;
  if constexpr (std::is_void_v<R>) {
    if (owner == nullptr) return;
    guarded([&] { guard_detail::call<Method>(owner, self, args...); },
            [](const std::exception*) {});
  } else {
    using Fails = guard_detail::Failures<Failure...>;
    if (owner == nullptr) return guard_detail::failure<R, Fails::null>(self, args...);
    return guarded([&]() -> R { return guard_detail::call<Method>(owner, self, args...); },
                   [&](const std::exception*) {
                     return guard_detail::failure<R, Fails::escape>(self, args...);
                   });
  }
}

}  // namespace qel::platform
