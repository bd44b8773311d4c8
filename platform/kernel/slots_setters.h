// The kernel slots the setters use: the from-list slots of the kinds a
// client defines from a list, and the environment-level lists of the
// working environment.
#pragma once

#include <cstdint>

#include "abi/counted_str.h"
#include "abi/host_list.h"
#include "abi/kernel_records.h"
#include "platform/kernel/kinds.h"

namespace qel::kernel {

// C3, C6, C38, C70, C72, C74, C76, C86, C97, C107, C113, C120: defines or
// replaces the object of kind K the list describes, owned by the working
// environment T, and answers its entry through `out`. The caller's list is
// not changed; a refused list (no usable NAME) leaves any previous
// definition as it was and answers nonzero.
template <ObjectKind K>
int32_t kind_from_list(rskcon* c, SLIST* list, slist_ctx* ctx, int32_t, int32_t, rsk_entry** out,
                       void* extra);

extern template int32_t kind_from_list<ObjectKind::analysis>(rskcon*, SLIST*, slist_ctx*, int32_t,
                                                             int32_t, rsk_entry**, void*);
extern template int32_t kind_from_list<ObjectKind::crossclass>(rskcon*, SLIST*, slist_ctx*, int32_t,
                                                               int32_t, rsk_entry**, void*);
extern template int32_t kind_from_list<ObjectKind::inputds>(rskcon*, SLIST*, slist_ctx*, int32_t,
                                                            int32_t, rsk_entry**, void*);
extern template int32_t kind_from_list<ObjectKind::pmx>(rskcon*, SLIST*, slist_ctx*, int32_t,
                                                        int32_t, rsk_entry**, void*);
extern template int32_t kind_from_list<ObjectKind::tsource>(rskcon*, SLIST*, slist_ctx*, int32_t,
                                                            int32_t, rsk_entry**, void*);
extern template int32_t kind_from_list<ObjectKind::prs>(rskcon*, SLIST*, slist_ctx*, int32_t,
                                                        int32_t, rsk_entry**, void*);
extern template int32_t kind_from_list<ObjectKind::riskreport>(rskcon*, SLIST*, slist_ctx*, int32_t,
                                                               int32_t, rsk_entry**, void*);
extern template int32_t kind_from_list<ObjectKind::timegrid>(rskcon*, SLIST*, slist_ctx*, int32_t,
                                                             int32_t, rsk_entry**, void*);
extern template int32_t kind_from_list<ObjectKind::transstats>(rskcon*, SLIST*, slist_ctx*, int32_t,
                                                               int32_t, rsk_entry**, void*);
extern template int32_t kind_from_list<ObjectKind::filter>(rskcon*, SLIST*, slist_ctx*, int32_t,
                                                           int32_t, rsk_entry**, void*);
extern template int32_t kind_from_list<ObjectKind::tmx>(rskcon*, SLIST*, slist_ctx*, int32_t,
                                                        int32_t, rsk_entry**, void*);
extern template int32_t kind_from_list<ObjectKind::project>(rskcon*, SLIST*, slist_ctx*, int32_t,
                                                            int32_t, rsk_entry**, void*);

// C35: stages the list of that id as the environment-level entry `name`
// (entry type ENVIRONM) of the working environment, which the next save
// writes into the current environment. Only T takes such lists; the header
// entry INHERIT is not one of them. 0, or nonzero when refused.
int32_t env_list_persist(rskcon* c, rsk_env* env, int32_t list_id, const counted_str* name,
                         int32_t);

}  // namespace qel::kernel
