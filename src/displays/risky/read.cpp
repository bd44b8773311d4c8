// The data-set read of the yield curves (yield.h): the pairs of maturity and
// yield variables, their columns read in one pass, and the curves built.
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "src/displays/riskg/context.h"
#include "src/displays/riskg/frames.h"
#include "src/displays/risky/yield.h"
#include "src/runtime/alloc_b.h"
#include "src/runtime/blank_text.h"
#include "src/runtime/host_messages.h"
#include "src/runtime/host_services.h"
#include "src/runtime/host_values.h"

namespace {

constexpr int32_t kListKind = 84;
constexpr int32_t kReadNext = 11;
constexpr int32_t kEndOfFile = 2049;
constexpr int32_t kAttrRows = 3;
constexpr int32_t kAttrRowsRead = 24;  // counted by reading, also for views
constexpr int32_t kAttrLabel = 14;
constexpr int32_t kAttrVariables = 95;
constexpr int32_t kBindNumber = 8;
constexpr int32_t kMsgTable = 667;
constexpr int32_t kMsgNoVariable = 1011;
constexpr int32_t kMsgNotNumeric = 1012;
constexpr int32_t kLabelRoom = 256;

int32_t length_of(const char* text) { return static_cast<int32_t>(std::strlen(text)); }

// A pair variable: its number and descriptor.
struct PairVar {
  // The vectors of these hold the maturity variable at even indexes and the yield variable right
  // after it, so pair p is at 2p and 2p + 1.
  int32_t varnum;
  host_var_desc desc;
};

// The descriptor's label without trailing blanks, at most 256 characters.
int32_t label_length(const host_var_desc& d) {
  if (d.label == nullptr) return 0;
  return str_trimlen(d.label, d.label_length < kLabelRoom ? d.label_length : kLabelRoom);
}

// Sets `key` from the variable's label unless the item has a non-empty one.
int32_t default_label(SLIST* item, const char* key, const host_var_desc& d) {
  // Returns 0 when a label is already there or was set, nonzero when setting failed. A variable
  // without a label gives the item an empty one.
  const char* given = nullptr;
  if (rskgy_item_text(item, key, &given) > 0) return 0;
  return host_slist_set_char(item, d.label != nullptr ? d.label : "", label_length(d), key,
                             length_of(key), 1, 1);
}

// Removes item k of the pair list with the sublist it holds.
void drop_item(slist_ctx* ctx, SLIST* pairs, int32_t k) {
  // The id must be fetched first, since after the item is removed position k belongs to the next
  // item. An item that holds no list leaves the id 0 and is only removed.
  int32_t id = 0;
  if (host_slist_get_list_at(pairs, k, &id) != 0) id = 0;
  host_slist_delete_item(pairs, k);
  if (id != 0) host_slist_delete_id(id, slist_with_sublists, ctx);
}

// The variable of a listed pair: 0, or -998 with 667/1011 (not there) or
// 667/1012 (not numeric).
int32_t find_pair_var(void* ds, const name32* member, const char* name, int32_t length,
                      PairVar* out) {
  out->varnum = 0;
  // A variable counts as not found on a negative code or when the number is still 0, which is why
  // the number is cleared first.
  if (host_ds_var_find(ds, name, length, &out->varnum, 0) < 0 || out->varnum == 0) {
    msg_put(nullptr, kMsgTable, kMsgNoVariable, length, name, member->length, member->name);
    return rskgy_unreadable;
  }
  if (host_lib_var_info(ds, out->varnum, &out->desc) != 0) return rskgy_unreadable;
  // Only the low byte of the type is compared; higher bits do not affect the test.
  if ((out->desc.type & 0xff) != host_var_numeric) {
    msg_put(nullptr, kMsgTable, kMsgNotNumeric, length, name, member->length, member->name);
    return rskgy_unreadable;
  }
  return 0;
}

// The pairs a caller listed, in order; items without two valid names are
// dropped from the list. 0, -998 or -999.
int32_t listed_pairs(slist_ctx* ctx, void* ds, const name32* member, SLIST* pairs,
                     std::vector<PairVar>* vars) {
  // `k` moves on only past an accepted item, and the count is read afresh each time. If item 2 of
  // three is dropped, the old item 3 is now item 2 and is looked at next.
  for (int32_t k = 1; k <= pairs->count;) {
    SLIST* item = rskg_sublist_at(ctx, pairs, k);
    const char *mat = "", *yld = "";
    const int32_t mat_length = rskgy_item_text(item, "MATNAME", &mat);
    const int32_t yld_length = rskgy_item_text(item, "YIELDNAME", &yld);
    if (item == nullptr || mat_length == 0 || yld_length == 0 ||
        host_util_name_check(nullptr, mat, mat_length) != 0 ||
        host_util_name_check(nullptr, yld, yld_length) != 0) {
      drop_item(ctx, pairs, k);
      continue;
    }
    PairVar m{}, y{};
    // A name that is malformed only costs its item, but a well-formed name that is not in the data
    // set, or not numeric, ends the whole read.
    if (const int32_t r = find_pair_var(ds, member, mat, mat_length, &m)) return r;
    if (const int32_t r = find_pair_var(ds, member, yld, yld_length, &y)) return r;
    // The labels are completed in the list itself, because it is later copied to VARLIST, where
    // rskgy_build_curves looks for YIELDLABEL.
    if (default_label(item, "MATLABEL", m.desc) != 0 || default_label(item, "YIELDLABEL", y.desc) != 0)
      return rskgy_failed;
    // Added only after the item is accepted, so `vars` and the remaining list items stay in step.
    vars->push_back(m);
    vars->push_back(y);
    ++k;
  }
  return 0;
}

// Every two numeric variables in order form a pair, listed at the end of
// `pairs` under the yield variable's name. 0, -998 (fewer than two) or -999.
int32_t automatic_pairs(slist_ctx* ctx, void* ds, int32_t nvars, SLIST* pairs,
                        std::vector<PairVar>* vars) {
  std::vector<PairVar> numeric;
  // Non-numeric variables are passed over before pairing, so the two variables of a pair need not
  // be neighbours in the data set.
  for (int32_t v = 1; v <= nvars; ++v) {
    PairVar p{v, {}};
    if (host_lib_var_info(ds, v, &p.desc) != 0) return rskgy_unreadable;
    if ((p.desc.type & 0xff) == host_var_numeric) numeric.push_back(p);
  }
  if (numeric.size() < 2) return rskgy_unreadable;
  // With five numeric variables the pairs are 1 with 2 and 3 with 4; the fifth is left out.
  for (std::size_t i = 0; i + 1 < numeric.size(); i += 2) {
    const host_var_desc& m = numeric[i].desc;
    const host_var_desc& y = numeric[i + 1].desc;
    SLIST* item = nullptr;
    if (host_slist_create(&item, ctx, kListKind) == 0) return rskgy_failed;
    const int32_t failed =
        host_slist_insert_char(item, m.name, m.name_length, -1, "MATNAME", 7) |
        host_slist_insert_char(item, m.label != nullptr ? m.label : "", label_length(m), -1,
                               "MATLABEL", 8) |
        host_slist_insert_char(item, y.name, y.name_length, -1, "YIELDNAME", 9) |
        host_slist_insert_char(item, y.label != nullptr ? y.label : "", label_length(y), -1,
                               "YIELDLABEL", 10);
    // Until the insert succeeds the item belongs to nobody and must be deleted here; afterwards it
    // goes with `pairs`.
    if (failed != 0 || host_slist_insert_list(pairs, item->id, -1, y.name, y.name_length) != 0) {
      host_slist_delete_id(item->id, slist_with_sublists, ctx);
      return rskgy_failed;
    }
    vars->push_back(numeric[i]);
    vars->push_back(numeric[i + 1]);
  }
  return 0;
}

// A zero-filled block of `bytes`, or null.
template <typename T>
T* block(std::size_t bytes) {
  return static_cast<T*>(host_alloc_b(bytes));
}

}  // namespace

// Works out observations * pairs * size and returns false if a count is negative or the product
// does not fit. For 1000 observations, 3 pairs and size 8 it gives 24000. On false `bytes` is 0.
bool rskgy_array_bytes(int64_t observations, int64_t pairs, std::size_t size, std::size_t* bytes) {
  *bytes = 0;
  if (observations < 0 || pairs < 0) return false;
  const auto o = static_cast<uint64_t>(observations);
  const auto p = static_cast<uint64_t>(pairs);
  constexpr uint64_t kMost = std::numeric_limits<std::size_t>::max();
  // Dividing the limit checks the product without forming it, as unsigned multiplication would
  // wrap silently. The test for zero avoids a division by zero; no pairs simply means 0 bytes.
  if (p != 0 && o > kMost / p) return false;
  const uint64_t elements = o * p;
  if (size != 0 && elements > kMost / size) return false;
  *bytes = static_cast<std::size_t>(elements * size);
  return true;
}

// Releases whatever a read has acquired so far, the binding before the data set it was made on.
// The state is then cleared, so no stale pointer is left in it.
void rskgy_read_cleanup(rskgy_read_state* s) {
  if (s->binding != nullptr) host_ds_bind_free(s->binding);
  if (s->ds != nullptr) host_ds_close(s->ds, 0);
  host_free_b(s->varnums);
  host_free_b(s->descs);
  host_free_b(s->row);
  host_free_b(s->maturities);
  host_free_b(s->yields);
  *s = {};
}

// Reads the pairs' columns into fresh arrays and puts them into the context only after the last
// row has been read, so a failure before that leaves the context's arrays as they were. `pairs` is
// changed in place: bad items are dropped, or automatic pairs are added. Returns 0, -998 or -999.
int32_t rskgy_read_dataset(slist_ctx* ctx, rskgy_context* c, const char* libref,
                           const name32* member, const host_ds_label* label, SLIST* pairs) {
  // The length is held to 0 to 32 before it is used for the name check and the copy into the
  // request.
  const int32_t member_length = member->length < 0 ? 0 : member->length > 32 ? 32 : member->length;
  if (host_util_name_check(nullptr, libref, 8) != 0 ||
      host_util_name_check(nullptr, member->name, member_length) != 0)
    return rskgy_unreadable;

  rskgy_read_state s{};
  host_ds_open_request request{};
  std::memcpy(request.libref, libref, sizeof request.libref);
  request.member_length = static_cast<int16_t>(member_length);
  std::memcpy(request.member, member->name, static_cast<std::size_t>(member_length));
  std::memset(request.type, ' ', sizeof request.type);  // a data set, else a view
  request.flags = host_ds_open_input;
  request.last_row = -1;
  request.first_row = 1;
  const int32_t opened = host_ds_open(&s.ds, &request);
  // A positive code is printed but the read goes on; only a negative one means that the data set
  // is not open.
  if (opened != 0) host_util_rc_print(nullptr, opened);
  if (opened < 0) {
    s.ds = nullptr;
    return rskgy_unreadable;
  }
  // From here until the arrays are handed to the context, every failure must leave through this,
  // or the open data set and the blocks would be lost.
  const auto fail = [&](int32_t result) {
    rskgy_read_cleanup(&s);
    return result;
  };

  host_ds_label dslabel{};
  if (host_ds_attr(s.ds, kAttrLabel, &dslabel) < 0) dslabel.length = 0;
  int32_t nvars = 0;
  if (host_ds_attr(s.ds, kAttrVariables, &nvars) < 0 || nvars < 1) return fail(rskgy_unreadable);
  int64_t rows = 0;
  // The second count is asked for only when the first fails or is not positive. If that one gives
  // no rows either, the data set counts as unreadable.
  if (host_ds_attr(s.ds, kAttrRows, &rows) < 0 || rows <= 0)
    if (host_ds_attr(s.ds, kAttrRowsRead, &rows) < 0 || rows <= 0) return fail(rskgy_unreadable);
  // Rows are counted in 32 bits from here on, in the loop and in the context's nobs.
  if (rows > std::numeric_limits<int32_t>::max()) return fail(rskgy_failed);
  const auto nobs = static_cast<int32_t>(rows);

  std::vector<PairVar> vars;
  // An empty list selects automatic pairing. A list whose items are all dropped does not fall back
  // to it and ends with no pairs.
  const int32_t formed = pairs->count > 0 ? listed_pairs(ctx, s.ds, member, pairs, &vars)
                                          : automatic_pairs(ctx, s.ds, nvars, pairs, &vars);
  if (formed != 0) return fail(formed);
  const auto npairs = static_cast<int64_t>(vars.size() / 2);

  // Two bound variables per pair; a column of every observation per pair.
  std::size_t number_bytes, desc_bytes, row_bytes, column_bytes;
  // All four sizes are checked before anything is allocated. For 3 pairs and 10 observations,
  // `row` holds 6 numbers and each column block 30.
  if (!rskgy_array_bytes(2, npairs, sizeof(int32_t), &number_bytes) ||
      !rskgy_array_bytes(2, npairs, sizeof(host_var_desc), &desc_bytes) ||
      !rskgy_array_bytes(2, npairs, sizeof(double), &row_bytes) ||
      !rskgy_array_bytes(nobs, npairs, sizeof(double), &column_bytes))
    return fail(rskgy_failed);
  s.varnums = block<int32_t>(number_bytes);
  s.descs = block<host_var_desc>(desc_bytes);
  s.row = block<double>(row_bytes);
  s.maturities = block<double>(column_bytes);
  s.yields = block<double>(column_bytes);
  if (s.varnums == nullptr || s.descs == nullptr || s.row == nullptr || s.maturities == nullptr ||
      s.yields == nullptr)
    return fail(rskgy_failed);
  // The numbers and descriptors are copied because `vars` ends with this function, while the
  // context keeps these arrays.
  for (std::size_t i = 0; i < vars.size(); ++i) {
    s.varnums[i] = vars[i].varnum;
    s.descs[i] = vars[i].desc;
  }

  const auto nbound = static_cast<int32_t>(2 * npairs);
  if (nbound > 0) {
    // Each step runs only while the code is 0, so the first failure skips the rest and is the one
    // printed. Every variable is bound to its own slot of `row`, which each fetch fills again.
    int32_t bound = host_ds_bind_new(s.ds, nbound, &s.binding);
    for (int32_t i = 0; i < nbound && bound == 0; ++i)
      bound = host_ds_bind_var(s.binding, s.varnums[i], 0, &s.row[i], 8, kBindNumber, nullptr,
                               nullptr);
    if (bound == 0) bound = host_ds_bind_end(s.binding);
    if (bound == 0) bound = host_ds_start(s.ds);
    if (bound != 0) {
      host_util_rc_print(nullptr, bound);
      return fail(rskgy_unreadable);
    }
    const double missing = qel::runtime::host_missing();
    for (int32_t r = 0; r < nobs; ++r) {
      // An end before the count, or a failed read or fetch, leaves no row.
      int32_t status = host_ds_read(s.ds, kReadNext);
      if (status == 0) status = host_ds_bind_fetch(s.binding, 0);
      // Any nonzero status abandons the whole read, even after earlier good rows; reaching the end
      // early differs only in that its code is not printed.
      if (status != 0) {
        if (status != kEndOfFile) host_util_rc_print(nullptr, status);
        host_util_log_msg("%zThe data set %8b.%u ended at observation %i of %i.", libref, member,
                          r + 1, nobs);
        return fail(rskgy_unreadable);
      }
      host_util_log_text("%2i", r);
      for (int32_t i = 0; i < nbound; ++i) host_util_log_text(" %5g", s.row[i]);
      host_util_log_msg("");
      for (int64_t p = 0; p < npairs; ++p) {
        double m = s.row[2 * p];
        double y = s.row[2 * p + 1];
        // The two values stand or fall together: maturity 5 with yield 120 makes both missing,
        // while 0 and 100 themselves are accepted. The finite tests are needed because comparisons
        // with a NaN are false, so the range tests alone would let one through.
        if (!std::isfinite(m) || !std::isfinite(y) || m < 0 || m > 100 || y < 0 || y > 100)
          m = y = missing;
        // The row is turned into columns: with nobs = 10, pair index 2 and row 3 go to element 23.
        const std::size_t at = static_cast<std::size_t>(p) * static_cast<std::size_t>(nobs) +
                               static_cast<std::size_t>(r);
        s.maturities[at] = m;
        s.yields[at] = y;
      }
    }
    host_ds_bind_free(s.binding);
    s.binding = nullptr;
  }
  host_ds_close(s.ds, 0);
  s.ds = nullptr;

  // The old arrays go only now that the new ones are complete. The row buffer was needed just for
  // fetching and is not kept.
  host_free_b(c->maturities);
  host_free_b(c->yields);
  host_free_b(c->varnums);
  host_free_b(c->descs);
  host_free_b(s.row);
  c->maturities = s.maturities;
  c->yields = s.yields;
  c->varnums = s.varnums;
  c->descs = s.descs;
  c->nobs = nobs;
  c->ncurves = static_cast<int32_t>(npairs);
  // The context owns the arrays from here, so the state must forget them. That is also why the
  // failure below returns directly and not through `fail`.
  s = {};

  const int32_t lib_length = str_trimlen(libref, 8);
  const int32_t label_length = label != nullptr ? label->length : 0;
  // VARLIST is emptied but kept, since RSKGYLD and the context refer to that list. With no pairs
  // left there is nothing to copy, and VARLIST stays empty.
  if (host_slist_delete(c->varlist, slist_keep_list | slist_with_sublists, ctx) != 0 ||
      (pairs->count > 0 && host_slist_copy(pairs, slist_with_sublists, c->varlist, ctx) == 0) ||
      (host_slist_set_char(c->rskgyld, libref, lib_length, "LIBNAME", 7, 1, 1) |
       host_slist_set_char(c->rskgyld, member->name, member_length, "MEMNAME", 7, 1, 1) |
       host_slist_set_char(c->rskgyld, label != nullptr ? label->text : "", label_length, "LABEL",
                           5, 1, 1) |
       host_slist_set_char(c->rskgyld, dslabel.text, dslabel.length, "DSLABEL", 7, 1, 1)) != 0)
    return rskgy_failed;
  return 0;
}

// Reads a data set and replaces the curves in BONDS with its own. Returns the number of curves
// built, or a negative code.
int32_t RSKGYRD(slist_ctx* ctx, int32_t object_id, rskgy_context* c, const char* libref,
                const name32* member, const host_ds_label* label, SLIST* varlist) {
  host_util_log_msg("---------------- QELRISKY:RSKGYRD -------------------------");
  host_util_log_msg("Opening %8b.%u.", libref, member);
  c->object_id = object_id;
  SLIST* pairs = nullptr;
  if (host_slist_create(&pairs, ctx, kListKind) == 0) return rskgy_failed;
  // The read drops items and fills in labels, so it works on a copy and the caller's list stays
  // unchanged. A null or empty list leaves `pairs` empty, which asks for automatic pairing.
  if (varlist != nullptr && varlist->count > 0 &&
      host_slist_copy(varlist, slist_with_sublists, pairs, ctx) == 0) {
    host_slist_delete_id(pairs->id, slist_with_sublists, ctx);
    return rskgy_failed;
  }
  const int32_t read = rskgy_read_dataset(ctx, c, libref, member, label, pairs);
  host_util_log_msg("rskgyr rc=%i", read);
  // Logged after the read, so it shows the pairs as used, without dropped items and with completed
  // labels. The copy is then deleted whether the read succeeded or not.
  host_slist_dump(pairs, "VARLIST", 7, 3);
  host_slist_delete_id(pairs->id, slist_with_sublists, ctx);
  // A failed read stops before the rebuild, so BONDS keeps the curves it had.
  if (read < 0) return read;
  // BONDS now holds this data set's curves: no bond list's.
  c->bond_list_id = 0;
  // rskgy_build_curves empties BONDS before filling it, so the curves start at position 1.
  c->first_curve = 1;
  const int32_t built = rskgy_build_curves(ctx, c);
  host_util_log_msg("rskgyr rc=%i", built);
  host_slist_dump(c->rskgyld, "RSKGYLD", 7, 3);
  return built;
}

int32_t RSKGYO(slist_ctx* ctx, void* environment, int32_t object_id, rskgy_context* c) {
  host_util_log_msg("---------------- QELRISKY:RSKGYO --------------------------");
  host_util_log_msg("Opening Display");
  // The frame gets the RSKGYLD list as the last read left it, and its result goes back unchanged;
  // rsky_open takes anything but 0 as a failure.
  return rskg_open_yldcurve_frame(ctx, environment, object_id, c->rskgyld, nullptr);
}
