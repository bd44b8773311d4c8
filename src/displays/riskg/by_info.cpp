// BY information of a result display (by_info.h).
#include "src/displays/riskg/by_info.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "src/displays/riskg/by_moves.h"
#include "src/displays/riskg/var_attributes.h"
#include "src/runtime/blank_text.h"
#include "src/runtime/host_services.h"
#include "src/runtime/host_values.h"

namespace {

// Turns the BY variables and groups that a navigator finds in a data set into the named host lists
// of the context. rskg_by_info drives it: it builds the groups of the primary navigator, describes
// each BY variable, stores the counts and then writes one entry per group. rskg_define_by_vars
// goes the other way and reads BYINFO back to give a further navigator the same BY variables, so
// BYINFO must be filled before it runs. Entry names are upper-cased and values are stored trimmed,
// which lets later lookups match a group's value against VALUES.
constexpr int32_t kNameWidth = 32;

// The member of each kind from 1 and its navigator slot.
struct KindMember {
  const char* name;
  int32_t slot;
};
constexpr KindMember kKindMembers[] = {
    {"PLCURVE", 0}, {"PLSURF", 0}, {"SIMDENS", 0}, {"SIMSTAT", 1}, {"SIMRFIM", 2}, {"SIMSTAT", 1},
};

// A BY variable's name in upper case, as the entries are named.
struct UpperName {
  char text[kNameWidth];
  int32_t length;
};

UpperName upper_name(const BYNAV_INFO& var) {
  UpperName n;
  // The length is clamped because it sizes the copy into text, which has no room for a NUL; users
  // of the name must pass the length along.
  n.length = std::clamp<int32_t>(var.name.length, 0, kNameWidth);
  std::memcpy(n.text, var.name.name, static_cast<size_t>(n.length));
  qel::runtime::host_upcase_name(n.text, n.length);
  return n;
}

// A new list appended to `parent` under the name; null when it cannot be
// made or appended (nothing is left behind then).
SLIST* new_entry(slist_ctx* ctx, SLIST* parent, const char* name, int32_t name_length) {
  SLIST* entry = nullptr;
  // The two host calls answer in opposite ways: create gives 0 on failure, the insert gives 0 on
  // success.
  if (host_slist_create(&entry, ctx, rskg_list_kind) == 0 || entry == nullptr) return nullptr;
  if (host_slist_insert_list(parent, entry->id, -1, name, name_length) != 0) {
    host_slist_delete_id(entry->id, slist_with_sublists, ctx);
    return nullptr;
  }
  return entry;
}

// The selector entry, the BYGROUP entry and the BYINFO entry of BY
// variable k (from 0); false when a list or an item could not be made.
bool describe_by_variable(slist_ctx* ctx, rskg_context* context, const BYNAV_INFO& var, int32_t k,
                          bool selectable) {
  const UpperName name = upper_name(var);
  const char* by_type = selectable ? "BY" : "CC";
  SLIST* select =
      new_entry(ctx, selectable ? context->byselect : context->ccselect, name.text, name.length);
  // Stores the variable's number from 1, so k = 0 gives BYINFO 1. As the entries are appended in
  // BY order to lists that start empty, it is also the variable's position in BYINFO.
  if (select == nullptr || host_slist_insert_int(select, k + 1, -1, "BYINFO", 6) != 0) return false;

  SLIST* group = new_entry(ctx, context->bygroup, name.text, name.length);
  if (group == nullptr || host_slist_insert_char(group, by_type, 2, -1, "BYTYPE", 6) != 0 ||
      host_slist_insert_int(group, k + 1, -1, "BYINFO", 6) != 0)
    return false;

  SLIST* info = new_entry(ctx, context->byinfo, name.text, name.length);
  if (info == nullptr || host_slist_insert_char(info, by_type, 2, -1, "BYTYPE", 6) != 0 ||
      host_slist_insert_char(info, var.type == host_var_character ? "C" : "N", 1, -1, "TYPE", 4) !=
          0)
    return false;
  SLIST* values = new_entry(ctx, info, "VALUES", 6);
  if (values == nullptr) return false;
  for (int32_t i = 0; i < var.nvalues; ++i) {
    const char* value = nullptr;
    // Values lie in fixed cells of val_size characters: with a size of 8, value 2 (from 0) starts
    // at offset 16. The product is taken in 64 bits so that many wide values do not overflow it.
    // Order matters here, since bysetgroup turns a place in VALUES into a value index.
    const int32_t length =
        rskg_trimmed(var.values + static_cast<int64_t>(i) * var.val_size, var.val_size, &value);
    if (host_slist_insert_char(values, value, length, -1, nullptr, 0) != 0) return false;
  }
  return true;
}

// One BYGRPINFO entry per group in key order, named by its number, holding
// each BY variable's value in the group's key.
bool describe_groups(slist_ctx* ctx, rskg_context* context, const BYNAV_INFO* vars, int32_t nby) {
  const bynav_group_index* index = context->groups;
  // Without a group index there is nothing to describe, which is right only when there are no BY
  // variables either.
  if (index == nullptr) return nby == 0;
  // Every number is padded to the width of the largest: with 120 groups the width is 3 and group 7
  // is named "  7".
  const int32_t width = rskg_digits(index->ngroups);
  for (int32_t g = 1; g <= index->ngroups; ++g) {
    char number[16];
    const int32_t number_length = rskg_row_name(number, width, g);
    SLIST* entry = new_entry(ctx, context->bygrpinfo, number, number_length);
    if (entry == nullptr) return false;
    const char* key = index->keys[g - 1];
    int32_t offset = 0;
    for (int32_t k = 0; k < nby; ++k) {
      const UpperName name = upper_name(vars[k]);
      const char* value = nullptr;
      // A key is the values of the BY variables laid end to end in BY order. With widths 8 and 4,
      // the first value is read at offset 0 and the second at offset 8, so the offset must advance
      // by the full width and not by the trimmed length.
      const int32_t length = rskg_trimmed(key + offset, index->widths[k], &value);
      if (host_slist_insert_char(entry, value, length, -1, name.text, name.length) != 0)
        return false;
      offset += index->widths[k];
    }
  }
  return true;
}

}  // namespace

int32_t rskg_kind_member(int32_t kind, name32* member) {
  // Blanked before the kind is checked, so that a refused kind still leaves a well-formed empty
  // name.
  std::memset(member->name, ' ', sizeof member->name);
  member->length = 0;
  if (kind < 1 || kind > static_cast<int32_t>(std::size(kKindMembers))) return -1;
  const KindMember& m = kKindMembers[kind - 1];
  member->length = static_cast<int16_t>(std::strlen(m.name));
  std::memcpy(member->name, m.name, static_cast<size_t>(member->length));
  return m.slot;
}

int32_t rskg_define_by_vars(slist_ctx* ctx, zbynav* nav, SLIST* byinfo) {
  // A null or empty BYINFO defines nothing and gives 0. An error stops at the entry concerned; the
  // variables before it stay defined and keep their NAME.
  for (int32_t i = 1; byinfo != nullptr && i <= byinfo->count; ++i) {
    int32_t id = 0;
    const char* text = nullptr;
    int16_t text_length = 0;
    if (host_slist_get_list_at(byinfo, i, &id) != 0 || id == 0 ||
        host_slist_name_at(byinfo, i, &text, &text_length) != 0 || text == nullptr)
      return rskg_entry_unreadable;
    SLIST* entry = host_slist_from_id(id, ctx);
    if (entry == nullptr) return rskg_entry_unreadable;

    const char* type = nullptr;
    int16_t type_length = 0;
    host_slist_get_char(entry, "TYPE", 4, 1, 1, &type, &type_length, "N", 1);
    // Anything but a TYPE starting with C in either case, including a missing one, counts as
    // numeric.
    const bool character = type != nullptr && type_length > 0 && (type[0] == 'C' || type[0] == 'c');
    name32 name;
    name.length = static_cast<int16_t>(std::clamp<int32_t>(text_length, 0, kNameWidth));
    str_copy_pad(text, name.length, name.name, kNameWidth);

    host_var_desc desc{};
    if (const int32_t s = zbynavv(nav, &name, character ? host_var_character : host_var_numeric,
                                  zbynav_by, 1, &desc))
      return s;
    if (host_slist_set_char(entry, desc.name, std::clamp<int32_t>(desc.name_length, 0, kNameWidth),
                            "NAME", 4, 1, 1) != 0)
      return rskg_list_failed;
  }
  return 0;
}

int32_t rskg_by_info(slist_ctx* ctx, rskg_context* context) {
  const int32_t slot = context->primary;
  if (slot < 0 || slot > 2) return zbynav_bad_argument;  // no navigator slot
  int32_t nby = 0;
  const int32_t built = zbynavb(context->nav[slot], &nby, &context->info[slot], &context->groups);
  // Having no BY variables is carried on rather than returned at once, so that the counts below
  // are still set to 0.
  if (built != zbynav_done && built != zbynav_no_by) return built;
  const BYNAV_INFO* vars = built == zbynav_done ? context->info[slot] : nullptr;
  if (vars == nullptr) nby = 0;

  int32_t selectable = 0, cross = 0;
  bool ok = true;
  for (int32_t k = 0; ok && k < nby; ++k) {
    // BYVARS names its entries as the plot method wrote them; the names
    // compare without regard to case.
    const bool in_byvars =
        host_slist_find(context->byvars, vars[k].name.name,
                        std::clamp<int32_t>(vars[k].name.length, 0, kNameWidth), 1, 1) > 0;
    if (in_byvars)
      ++selectable;
    else
      ++cross;
    ok = describe_by_variable(ctx, context, vars[k], k, in_byvars);
  }
  // The counts are stored before the failure is reported. After a failed list the loop has stopped
  // early, so the two partial counts may add up to less than nby.
  context->nby = nby;
  context->nby_select = selectable;
  context->ncc = cross;
  if (!ok) return rskg_list_failed;
  if (built == zbynav_no_by) return zbynav_no_by;
  return describe_groups(ctx, context, vars, nby) ? 0 : rskg_list_failed;
}
