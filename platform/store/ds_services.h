// The host's data-set reading services: vector 203 (open, close, attributes,
// variables, bindings, start, read, fetch) and 39/39, 39/42, over the store's
// data-set handles. Librefs resolve through the host's libref table.
//
// Store faults are points of the host's fault plan, keyed by "LIBREF.MEMBER":
//   store.open.LIB.MEMBER     open answers the status; a positive one is a
//                             warning: the data set opens and the status is
//                             answered with the handle
//   store.attr.LIB.MEMBER.C   attribute C answers host_ds_attr_unknown
//   store.bind.LIB.MEMBER     the n-th bind_new or bind_var answers the status
//   store.read.LIB.MEMBER     the n-th read answers the status (no row read)
//   store.end.LIB.MEMBER      the n-th read answers end of data, as do the
//                             reads after it
//   store.fetch.LIB.MEMBER    the n-th fetch answers the status
// Reads and fetches run per row, so their points are only looked at once
// ds_fault has armed one: set them through it.
#pragma once

#include <cstdint>
#include <string_view>

namespace qel::platform {

class Host;

// Sets a store fault point in the host's fault plan (as FaultPlan::fail).
void ds_fault(Host& host, std::string_view point, int32_t status, uint64_t nth = 1,
              uint64_t count = 1);

void install_ds_services(Host& host);

}  // namespace qel::platform
