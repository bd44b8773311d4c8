// The vector an appendage module provides: the block it registers with the
// host, from which the host serves slot s of the appendage's vector. The block
// is three reserved words (zero), slot 0 (null), slots 1 to N and a
// terminating null, so slot s lies at word 3 + s.
//
// A module builds its block from the rows of its vector in the service table,
// binding each implementation to its row by name:
//
//   const auto block = qel::appendage_vector<382, 42, &report>(
//       qel::bind<qel::svc::appb_init, &appb_init>{}, ...);
//
// A binding whose implementation does not have its row's prototype, or whose
// row belongs to another vector or lies beyond N, does not compile; every slot
// goes in behind the guard, which reports an escaped exception through
// `Report` and answers the row's failure value. Slots left unbound are null:
// the host puts its trap there.
#pragma once

#include <cstddef>

#include "abi/guard.h"
#include "abi/host_object.h"

namespace qel {

template <unsigned N>
struct appendage_block {
  void* reserved[3];
  host_fn slots[N + 2];  // [0] and [N + 1] null
};

// Implementation `Impl` serves row `Row`.
template <class Row, auto Impl>
struct bind {
  using row = Row;
  static constexpr auto impl = Impl;
};

template <unsigned... S>
constexpr bool each_slot_once() {
  const unsigned slots[] = {0u, S...};
  for (std::size_t i = 1; i < sizeof slots / sizeof slots[0]; ++i)
    for (std::size_t j = 1; j < i; ++j)
      if (slots[i] == slots[j]) return false;
  return true;
}

template <unsigned V, unsigned N, EscapeReport Report, class... Binds>
appendage_block<N> appendage_vector(Binds...) {
  static_assert(each_slot_once<Binds::row::slot...>(), "a slot bound twice");
  static_assert(((Binds::row::vector == V) && ...), "a binding of another vector");
  static_assert(((Binds::row::slot >= 1 && Binds::row::slot <= N) && ...),
                "a binding beyond the vector's slots");
  appendage_block<N> block{};
  ((block.slots[Binds::row::slot] =
        reinterpret_cast<host_fn>(GuardedSlot<typename Binds::row, Binds::impl, Report>::call)),
   ...);
  return block;
}

static_assert(offsetof(appendage_block<42>, slots) == 3 * sizeof(void*));
static_assert(sizeof(appendage_block<42>) == (3 + 42 + 2) * sizeof(void*));

}  // namespace qel
