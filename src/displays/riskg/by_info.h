// The BY information of a result display: which BY variables the selector
// offers (BYSELECT) and which are cross classifications (CCSELECT), each BY
// variable's type and distinct values (BYINFO, BYGROUP), every BY group's
// values (BYGRPINFO); and the result members a display reads beside its own.
#pragma once

#include <cstdint>

#include "abi/host_list.h"
#include "abi/host_store.h"
#include "src/displays/riskg/context.h"
#include "src/displays/riskg/zbynav.h"

// The member of a data-set kind into `member` and the navigator slot it
// goes into: 1 PLCURVE, 2 PLSURF and 3 SIMDENS slot 0, 4 and 6 SIMSTAT slot
// 1, 5 SIMRFIM slot 2; -1 and an empty name for any other kind.
int32_t rskg_kind_member(int32_t kind, name32* member);

// Makes each variable of BYINFO (entries named after the variables, with
// TYPE) a required BY variable of the navigator and sets the entry's NAME
// to the data set's name of it. 0, 100 (an entry or its name unreadable),
// -999, or the navigator's code.
int32_t rskg_define_by_vars(slist_ctx* ctx, zbynav* nav, SLIST* byinfo);

// Builds the primary navigator's groups and describes its BY variables in
// BYSELECT or CCSELECT (by whether BYVARS names them), BYGROUP and BYINFO,
// and its groups in BYGRPINFO; stores the counts in the context. 0; 9 (the
// data set has no BY variables: the lists stay empty); another code of the
// navigator's build; or -999.
int32_t rskg_by_info(slist_ctx* ctx, rskg_context* context);
