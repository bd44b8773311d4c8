// The context of a qelrisky instance: the RSKGYLD list handed to the
// yield-curve frame, with its BONDS and VARLIST sublists, and what the last
// read left.
#pragma once

#include <cstdint>

#include "abi/host_list.h"
#include "abi/host_store.h"
#include "abi/host_window.h"

struct rskgy_context {
  SLIST* rskgyld;
  SLIST* bonds;
  SLIST* varlist;
  int32_t object_id;
  int32_t debug;
  int32_t nobs;          // observations of the last data set read
  double* maturities;    // per pair, column-major: (pair p, row r) at p * nobs + r
  double* yields;
  int32_t* varnums;      // the last read's pair variables, two per pair
  host_var_desc* descs;
  int32_t ncurves;       // pairs of the last data-set read, or bonds of the last list read
  // The bond list of the last list read, by id so that one the caller has
  // deleted is found gone, and the BONDS position (from 1) where that read's
  // curves start: the write-back walks those curves.
  int32_t bond_list_id;
  int32_t first_curve;
};

// Makes the context into the holder: 0, or -999 (what was made stays in the
// holder for rskgy_context_free).
int32_t rskgy_context_new(slist_ctx* ctx, mcn_ctx_holder* holder);

// Deletes the RSKGYLD list with its sublists, frees the arrays and the
// context; null does nothing.
void rskgy_context_free(slist_ctx* ctx, rskgy_context* context);
