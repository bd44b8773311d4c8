// The curves of the RSKGYLD list (yield.h): points from the read columns,
// the curve lists with their attributes, and the bond list's curves taken
// and written back.
#include <charconv>
#include <cmath>
#include <cstring>

#include "src/displays/riskg/context.h"
#include "src/displays/risky/yield.h"
#include "src/runtime/alloc_b.h"
#include "src/runtime/blank_text.h"
#include "src/runtime/host_services.h"

namespace {

constexpr int32_t kListKind = 84;
// Together these flags empty a list and the sublists under it while the list itself survives, so
// pointers and ids held to BONDS, or to a bond's COORDS, stay usable after the emptying.
constexpr int32_t kEmptyItems = slist_keep_list | slist_with_sublists;
constexpr char kDefaultLabel[] = "Yield Curve";

int32_t length_of(const char* text) { return static_cast<int32_t>(std::strlen(text)); }

// Takes the length explicitly because many texts here have no terminator: blank-padded colours,
// values from other lists and the numbered default names. The overload below measures the text
// itself and is for literals.
int32_t put_text(SLIST* list, const char* name, const char* text, int32_t length) {
  return host_slist_insert_char(list, text, length, -1, name, length_of(name));
}
int32_t put_text(SLIST* list, const char* name, const char* text) {
  return put_text(list, name, text, length_of(text));
}

// A new list, or null.
SLIST* new_list(slist_ctx* ctx) {
  SLIST* list = nullptr;
  // Creation reports failure with 0, the reverse of the insert calls, where 0 means success.
  return host_slist_create(&list, ctx, kListKind) != 0 ? list : nullptr;
}

// Hangs `child` at the end of `parent` under the name; a child that cannot be
// hung is deleted. 0 or -999.
int32_t hang(slist_ctx* ctx, SLIST* parent, SLIST* child, const char* name, int32_t length) {
  // A null child counts as a failure, so the result of new_list can be passed in unchecked.
  if (child == nullptr) return rskgy_failed;
  if (host_slist_insert_list(parent, child->id, -1, name, length) != 0) {
    host_slist_delete_id(child->id, 1, ctx);
    return rskgy_failed;
  }
  return 0;
}

}  // namespace

// Returns the value's length without trailing blanks and points `text` at it; a null list, a
// missing item or an empty value gives 0 and "". The text is not cut at that length, so callers
// must go by the returned length rather than look for a terminator.
int32_t rskgy_item_text(SLIST* list, const char* name, const char** text) {
  *text = "";
  if (list == nullptr) return 0;
  const char* found = nullptr;
  int16_t length = 0;
  if (host_slist_get_char(list, name, length_of(name), 1, 1, &found, &length, nullptr, 0) != 0 ||
      found == nullptr || length <= 0)
    return 0;
  *text = found;
  return str_trimlen(found, length);
}

// Fills `count` names of exactly 8 characters, blank-padded and without a terminator. The cycle
// restarts after nine: index 8 gets YELLOW and index 9 gets BLUE again.
void rskgy_curve_colors(int32_t count, char (*colours)[8]) {
  static const char kCycle[9][9] = {"BLUE    ", "CYAN    ", "GREEN   ", "MAGENTA ", "RED     ",
                                    "BROWN   ", "ORANGE  ", "PINK    ", "YELLOW  "};
  for (int32_t i = 0; i < count; ++i) std::memcpy(colours[i], kCycle[i % 9], 8);
}

// Turns one column pair into point sublists of `points` and returns how many were made. On failure
// it empties `points` but leaves the list itself, which the caller still owns and must delete.
int32_t rskgy_add_points(slist_ctx* ctx, const double* maturities, const double* yields, int32_t n,
                         SLIST* points) {
  // The width comes from the full row count, before it is known which rows will be skipped, so the
  // names of one curve all use the same width.
  const int32_t width = rskg_digits(n);
  int32_t made = 0;
  for (int32_t j = 1; j <= n; ++j) {
    const double m = maturities[j - 1];
    const double y = yields[j - 1];
    // A skipped row leaves a gap in the numbering, because names follow the row and not the point:
    // with n = 12 and row 3 missing, 11 points are made and row 4 is still named as 4.
    if (!std::isfinite(m) || !std::isfinite(y)) continue;
    SLIST* point = new_list(ctx);
    bool filled = point != nullptr;
    // The single | runs all three inserts and is nonzero when any of them fails, so one test
    // covers them all.
    if (filled && (host_slist_insert_num(point, std::log(m), -1, "LOGMATUR", 8) |
                   host_slist_insert_num(point, y, -1, "YIELD", 5) |
                   host_slist_insert_num(point, m, -1, "MATURITY", 8)) != 0) {
      host_slist_delete_id(point->id, 1, ctx);
      filled = false;
    }
    char name[16];
    const int32_t length = rskg_row_name(name, width, j);
    // A point that could not be filled was deleted above, and one that cannot be hung is deleted
    // by hang, so only the points already in the list are left to empty.
    if (!filled || hang(ctx, points, point, name, length) != 0) {
      host_slist_delete(points, kEmptyItems, ctx);
      return rskgy_failed;
    }
    ++made;
  }
  return made;
}

// Builds one curve in BONDS with its COORDS, ATTR and XFORM sublists. It takes over `points`
// whatever the outcome, so the caller must not delete that list afterwards. The curve is hung
// first and filled later; a later failure leaves it in BONDS partly filled, and rskgy_build_curves
// answers that by emptying BONDS.
int32_t rskgy_add_curve(slist_ctx* ctx, SLIST* bonds, const char* name, int32_t name_length,
                        SLIST* points, const char* label, int32_t label_length,
                        const char* colour, bool visible, bool picked) {
  SLIST* curve = new_list(ctx);
  if (hang(ctx, bonds, curve, name, name_length) != 0) {
    // `points` belongs to no list yet, so it has to be deleted here. Once the next hang has been
    // tried, it is either under the curve or already deleted.
    host_slist_delete_id(points->id, 1, ctx);
    return rskgy_failed;
  }
  if (hang(ctx, curve, points, "COORDS", 6) != 0) return rskgy_failed;
  SLIST* attr = new_list(ctx);
  if (attr == nullptr) return rskgy_failed;
  // An empty label is replaced here, so callers may pass length 0 for a curve that has none.
  if (label_length <= 0) {
    label = kDefaultLabel;
    label_length = length_of(kDefaultLabel);
  }
  // All items are tried and their codes combined. The language does not fix the order in which
  // operands of | are evaluated, so look these items up by name and not by position.
  const int32_t failed =
      put_text(attr, "LABEL", label, label_length) | put_text(attr, "XLABEL", "Maturity") |
      put_text(attr, "YLABEL", "Yield") | put_text(attr, "COLOR", colour, str_trimlen(colour, 8)) |
      put_text(attr, "VISIBILE", visible ? "Y" : "N") |
      put_text(attr, "PICKED", picked ? "Y" : "N") | put_text(attr, "EDITED", "N") |
      host_slist_insert_int(attr, 0, -1, "CURVEID", 7);
  if (failed != 0) {
    // ATTR is not hung yet, so deleting the curve would not reach it.
    host_slist_delete_id(attr->id, 1, ctx);
    return rskgy_failed;
  }
  if (hang(ctx, curve, attr, "ATTR", 4) != 0) return rskgy_failed;
  SLIST* xform = new_list(ctx);
  if (xform == nullptr) return rskgy_failed;
  if (put_text(xform, "TYPE", "NONE") != 0) {
    host_slist_delete_id(xform->id, 1, ctx);
    return rskgy_failed;
  }
  return hang(ctx, curve, xform, "XFORM", 5);
}

// Rebuilds BONDS from the arrays of the last data-set read and returns the number of curves, or
// -999 with BONDS emptied. It relies on VARLIST holding its items in the order of the array
// columns: item k names and labels column k.
int32_t rskgy_build_curves(slist_ctx* ctx, rskgy_context* c) {
  host_slist_delete(c->bonds, kEmptyItems, ctx);
  auto* colours = static_cast<char(*)[8]>(host_alloc_b(static_cast<uint64_t>(c->ncurves) * 8));
  if (colours == nullptr) return rskgy_failed;
  rskgy_curve_colors(c->ncurves, colours);
  int32_t built = 0;
  int32_t result = 0;
  for (int32_t k = 1; k <= c->ncurves && result == 0; ++k) {
    SLIST* points = new_list(ctx);
    if (points == nullptr) {
      result = rskgy_failed;
      break;
    }
    // Columns lie one after another, so with nobs = 10 pair 3 starts at element 20. Widening both
    // factors first keeps the product from overflowing 32 bits.
    const std::size_t column = static_cast<std::size_t>(k - 1) * static_cast<std::size_t>(c->nobs);
    const int32_t n =
        rskgy_add_points(ctx, c->maturities + column, c->yields + column, c->nobs, points);
    if (n <= 0) {
      // Covers both cases: no usable row, and a failure after which rskgy_add_points left an empty
      // list. In either case `points` was never handed on.
      host_slist_delete_id(points->id, 1, ctx);
      if (n < 0) result = rskgy_failed;
      continue;  // no points: no curve, its colour used up
    }
    const char* name = nullptr;
    int16_t name_length = 0;
    SLIST* item = rskg_sublist_at(ctx, c->varlist, k);
    if (host_slist_name_at(c->varlist, k, &name, &name_length) != 0 || name == nullptr) {
      name = "";
      name_length = 0;
    }
    const char* label = "";
    int32_t label_length = rskgy_item_text(item, "YIELDLABEL", &label);
    // The fallback runs from the variable's label to its name; if both are empty, rskgy_add_curve
    // puts in the default label.
    if (label_length == 0) label_length = rskgy_item_text(item, "YIELDNAME", &label);
    result = rskgy_add_curve(ctx, c->bonds, name, name_length, points, label, label_length,
                             colours[k - 1], built == 5, built == 1);
    ++built;
  }
  host_free_b(colours);
  if (result != 0) {
    host_slist_delete(c->bonds, kEmptyItems, ctx);
    return rskgy_failed;
  }
  return built;
}

// Writes the decimal digits without a terminator and returns their count. The buffer needs 11
// characters, the length of -2147483648.
int32_t int_to_text(int32_t value, char* buffer) {
  return static_cast<int32_t>(std::to_chars(buffer, buffer + 11, value).ptr - buffer);
}

// Appends the curves of a caller's bond list to BONDS, unlike the data-set read, which replaces
// them, and adds a matching pair to VARLIST for each. Positions and the list's id are kept in the
// context for RSKGYWL.
int32_t RSKGYRL(slist_ctx* ctx, int32_t object_id, rskgy_context* c, SLIST* bond_list,
                const host_ds_label* label) {
  host_util_log_msg("---------------- QELRISKY:RSKGYRL --------------------------");
  host_util_log_msg("Reading %u", label);
  host_slist_dump(bond_list, "BONDLIST", 8, 3);
  c->object_id = object_id;
  if (bond_list == nullptr || bond_list->count == 0) {
    host_util_log_msg("%zEmpty bond list");
    return rskgy_empty_list;
  }
  const int32_t items = bond_list->count < rskgy_max_bonds ? bond_list->count : rskgy_max_bonds;
  c->bond_list_id = bond_list->id;
  // Taken before anything is appended: with 4 curves already in BONDS the new ones start at 5.
  c->first_curve = c->bonds->count + 1;
  c->ncurves = 0;

  const int32_t label_length = label != nullptr ? str_trimlen(label->text, label->length) : 0;
  const int32_t added = label_length > 0
                            ? put_text(c->rskgyld, "LABEL", label->text, label_length)
                            : put_text(c->rskgyld, "LABEL", kDefaultLabel);
  auto* colours = static_cast<char(*)[8]>(host_alloc_b(static_cast<uint64_t>(items) * 8));
  if (colours == nullptr) return rskgy_failed;
  rskgy_curve_colors(items, colours);
  int32_t result = added != 0 ? rskgy_failed : 0;
  int32_t counted = 0;
  for (int32_t i = 1; i <= items && result == 0; ++i) {
    SLIST* bond = rskg_sublist_at(ctx, bond_list, i);
    const char* name = nullptr;
    int16_t name_length = 0;
    // The order of the tests matters: the name is trimmed only once it is known not to be null.
    // The trimmed length then names both the curve and the pair.
    if (bond == nullptr || host_slist_name_at(bond_list, i, &name, &name_length) != 0 ||
        name == nullptr || (name_length = static_cast<int16_t>(str_trimlen(name, name_length))) == 0)
      continue;
    SLIST* coords = rskg_sublist(ctx, bond, "COORDS");
    if (coords == nullptr) continue;
    const char *matname, *matlabel, *yldname, *yldlabel;
    const int32_t matname_length = rskgy_item_text(bond, "MATNAME", &matname);
    const int32_t matlabel_length = rskgy_item_text(bond, "MATLABEL", &matlabel);
    const int32_t yldname_length = rskgy_item_text(bond, "YLDNAME", &yldname);
    const int32_t yldlabel_length = rskgy_item_text(bond, "YLDLABEL", &yldlabel);
    // Only accepted bonds are numbered, while colours go by list position. If item 2 of three has
    // no name, item 3 becomes number 2, with the default names MATURITY2 and YIELD2, but takes the
    // third colour, GREEN.
    const int32_t number = ++counted;

    // The curve gets its own copy of the points, so changes to it reach the caller's list only
    // when RSKGYWL copies them back.
    const int32_t copy = host_slist_copy(coords, slist_with_sublists, nullptr, ctx);
    SLIST* points = copy != 0 ? host_slist_from_id(copy, ctx) : nullptr;
    if (points == nullptr ||
        rskgy_add_curve(ctx, c->bonds, name, name_length, points, yldlabel, yldlabel_length,
                        colours[i - 1], number == 5, number == 1) != 0) {
      result = rskgy_failed;
      break;
    }
    // The pair's names: the bond's, or numbered ones.
    char digits[11];
    const int32_t n = int_to_text(number, digits);
    char defaults[2][16];
    // The 16 characters leave room for 8 digits after MATURITY. The number cannot exceed
    // rskgy_max_bonds, so that limit must stay within 8 digits.
    std::memcpy(defaults[0], "MATURITY", 8);
    std::memcpy(defaults[0] + 8, digits, static_cast<std::size_t>(n));
    std::memcpy(defaults[1], "YIELD", 5);
    std::memcpy(defaults[1] + 5, digits, static_cast<std::size_t>(n));
    SLIST* pair = new_list(ctx);
    // The default names have no terminator, so their lengths are passed: for number 12, 8 + 2 for
    // MATURITY12 and 5 + 2 for YIELD12.
    if (pair == nullptr ||
        (put_text(pair, "MATNAME", matname_length > 0 ? matname : defaults[0],
                  matname_length > 0 ? matname_length : 8 + n) |
         (matlabel_length > 0 ? put_text(pair, "MATLABEL", matlabel, matlabel_length)
                              : put_text(pair, "MATLABEL", "Bond maturity")) |
         put_text(pair, "YLDNAME", yldname_length > 0 ? yldname : defaults[1],
                  yldname_length > 0 ? yldname_length : 5 + n) |
         (yldlabel_length > 0 ? put_text(pair, "YLDLABEL", yldlabel, yldlabel_length)
                              : put_text(pair, "YLDLABEL", "Bond yield"))) != 0) {
      if (pair != nullptr) host_slist_delete_id(pair->id, 1, ctx);
      result = rskgy_failed;
      break;
    }
    if (hang(ctx, c->varlist, pair, name, name_length) != 0) result = rskgy_failed;
  }
  // After a successful read each counted bond has exactly one curve, so the read's curves fill
  // first_curve to first_curve + ncurves - 1: 5 to 7 for three bonds added after four.
  c->ncurves = counted;
  host_free_b(colours);
  if (result != 0) {
    host_util_log_msg("%zInsufficient memory to read bond list");
    return rskgy_failed;
  }
  host_util_log_msg("rskgyr rc=%i", 0);
  host_slist_dump(c->rskgyld, "RSKGYLD", 7, 3);
  return 0;
}

// Copies the points of edited curves back into the bonds they came from, matched by name. Returns
// the number written, which is 0 when no bond list was read or it is gone, or -999. A failure
// stops the walk, and bonds written before it keep their new points.
int32_t RSKGYWL(slist_ctx* ctx, rskgy_context* c) {
  host_util_log_msg("---------------- QELRISKY:RSKGYWL --------------------------");
  SLIST* bond_list = nullptr;
  if (c->bond_list_id != 0) {
    bond_list = host_slist_from_id(c->bond_list_id, ctx);
    if (bond_list == nullptr) {
      host_util_log_msg("NOTE: The bond list read last (id %i) is gone; nothing is written back.",
                        c->bond_list_id);
      return 0;
    }
  }
  int32_t edited = 0;
  for (int32_t i = c->first_curve; bond_list != nullptr && i < c->first_curve + c->ncurves; ++i) {
    SLIST* curve = rskg_sublist_at(ctx, c->bonds, i);
    const char* mark = nullptr;
    // A curve counts as edited when its mark is present and does not start with N; rskgy_add_curve
    // sets N on every new curve. The mark is not reset here, so a later write-back copies the same
    // curve again.
    if (rskgy_item_text(rskg_sublist(ctx, curve, "ATTR"), "EDITED", &mark) == 0 || mark[0] == 'N')
      continue;
    const char* name = nullptr;
    int16_t name_length = 0;
    if (host_slist_name_at(c->bonds, i, &name, &name_length) != 0 || name == nullptr ||
        (name_length = static_cast<int16_t>(str_trimlen(name, name_length))) == 0)
      continue;
    SLIST* points = rskg_sublist(ctx, curve, "COORDS");
    SLIST* bond = rskg_sublist(ctx, bond_list, name, name_length);
    SLIST* bond_points = rskg_sublist(ctx, bond, "COORDS");
    // Both lists must be there before the bond's old points are deleted; a bond that has since
    // been removed or renamed is passed over.
    if (points == nullptr || bond_points == nullptr) continue;
    // Empties the COORDS list but keeps it, so the copy goes into the very list the bond already
    // holds.
    host_slist_delete(bond_points, kEmptyItems, ctx);
    if (host_slist_copy(points, slist_with_sublists, bond_points, ctx) == 0 ||
        host_slist_set_char(bond, "Y", 1, "EDITED", 6, 1, 1) != 0)
      return rskgy_failed;
    ++edited;
  }
  host_util_log_msg("RSKGYRL() nedited=%i", edited);
  if (bond_list != nullptr) host_slist_dump(bond_list, "BONDLIST", 8, 3);
  return edited;
}
