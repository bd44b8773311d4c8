// The over-time display's list of curves (pseudo_map.h).
#include "src/displays/riskg/pseudo_map.h"

#include <algorithm>
#include <cstring>

#include "src/displays/riskg/by_moves.h"
#include "src/runtime/alloc_b.h"
#include "src/runtime/blank_text.h"
#include "src/runtime/host_services.h"
#include "src/runtime/host_values.h"

namespace {

constexpr int32_t kNameWidth = 32;
constexpr int32_t kNoPair = 7061;
constexpr int32_t kPairNotSelected = 7062;
constexpr int32_t kPairNoRows = 7063;

// Stands between the analysis number and the simulation case in the texts
// that tell the pairs apart; no value holds it.
constexpr char kPairSeparator[] = "\x1f\x1f\x1f";
constexpr int32_t kPairSeparatorLength = 3;

// A variable the map names: its name in upper case and its width; for a BY
// variable also the offset of its value in a group key.
struct MapVariable {
  char name[kNameWidth];
  int32_t name_length = 0;
  int32_t width = 0;
  int32_t offset = 0;
};

void take_name(MapVariable* v, const char* name, int32_t length) {
  v->name_length = std::min(str_trimlen(name, length), kNameWidth);
  std::memcpy(v->name, name, static_cast<size_t>(v->name_length));
  qel::runtime::host_upcase_name(v->name, v->name_length);
}

// The entry `entry_name` of the variable list: its NAME and NLNG into *v and
// its position (from 1); 0 when it is missing, has no width or no name.
int32_t entry_variable(slist_ctx* ctx, SLIST* variables, const char* entry_name, MapVariable* v) {
  const auto entry_length = static_cast<int32_t>(std::strlen(entry_name));
  const int32_t position = host_slist_find(variables, entry_name, entry_length, 1, 1);
  int32_t id = 0;
  if (position <= 0 || host_slist_get_list_at(variables, position, &id) != 0 || id == 0) return 0;
  SLIST* entry = host_slist_from_id(id, ctx);
  const char* name = nullptr;
  int16_t length = 0;
  int32_t width = 0;
  if (entry == nullptr ||
      host_slist_get_char(entry, "NAME", 4, 1, 1, &name, &length, nullptr, 0) != 0 ||
      host_slist_get_int(entry, "NLNG", 4, 1, 1, &width, 0) != 0 || width <= 0 ||
      name == nullptr || str_trimlen(name, length) == 0)
    return 0;
  take_name(v, name, length);
  v->width = width;
  return position;
}

// The BY variable `name` of the primary navigator: its upper-case name,
// width and key offset into *v; false when BYINFO has no such entry.
bool by_variable(const rskg_context* c, const char* name, MapVariable* v) {
  const int32_t position =
      host_slist_find(c->byinfo, name, static_cast<int32_t>(std::strlen(name)), 1, 1);
  const zbynav* nav = c->nav[c->primary];
  if (position <= 0 || position > nav->nby) return false;
  const BYNAV_INFO& info = c->info[c->primary][position - 1];
  take_name(v, info.name.name, std::clamp<int32_t>(info.name.length, 0, kNameWidth));
  v->width = c->groups->widths[position - 1];
  v->offset = 0;
  for (int32_t k = 0; k < position - 1; ++k) v->offset += c->groups->widths[k];
  return v->width > 0;
}

// What one call holds until it ends: the set of texts already seen, the
// text buffer and the group of each pair.
struct Work {
  explicit Work(slist_ctx* c) : ctx(c) {}
  ~Work() {
    if (seen != nullptr) host_slist_delete_id(seen->id, 1, ctx);
    host_free_b(text);
    host_free_b(pair_groups);
  }
  Work(const Work&) = delete;
  Work& operator=(const Work&) = delete;

  // Whether the set holds `value`; when not, it is added (false on failure).
  bool add_new(const char* value, int32_t length, bool* added) {
    *added = host_slist_find_char(seen, value, length, 1, 0, 1, 1) <= 0;
    return !*added || host_slist_insert_char(seen, value, length, -1, nullptr, 0) == 0;
  }

  slist_ctx* ctx;
  SLIST* seen = nullptr;
  char* text = nullptr;
  int32_t* pair_groups = nullptr;
};

// A BY value of a group key without leading and trailing blanks.
struct KeyValue {
  const char* text = nullptr;
  int32_t length = 0;
};
KeyValue key_value(const char* key, const MapVariable& v) {
  KeyValue out;
  out.length = rskg_trimmed(key + v.offset, v.width, &out.text);
  return out;
}

// The part of a result name a pseudo value shows: from its fourth character
// up to its first ':' when that stands after the fourth character, else to
// its end; nothing for a name shorter than four characters.
KeyValue result_part(const char* result, int32_t length) {
  KeyValue x{result, 0};
  if (length <= 3) return x;
  x.text = result + 3;
  const int32_t colon = str_find_char(result, length, ':');
  x.length = colon > 3 ? colon - 3 : length - 3;
  return x;
}

}  // namespace

int32_t rskg_pseudo_map(slist_ctx* ctx, rskg_context* c, SLIST* variables) {
  host_slist_delete(c->pseudomap, rskg_empty_rows, ctx);
  if (variables == nullptr || variables->count < 1) return 120;

  MapVariable part, result, analysis, simcase;
  const int32_t part_position = entry_variable(ctx, variables, "SIMULATIONPART", &part);
  const int32_t result_position = entry_variable(ctx, variables, "RESULTNAME", &result);
  if (part_position == 0 || result_position == 0) return rskg_by_mismatch;
  // The part and the result name are the first two character columns, in
  // the order of their entries.
  const int32_t part_column = part_position < result_position ? 0 : 1;

  if (c->nby_select > 2 || c->primary < 0 || c->primary > 2 || c->nav[c->primary] == nullptr ||
      c->info[c->primary] == nullptr || c->groups == nullptr)
    return rskg_by_mismatch;
  const bool with_case = c->nby_select == 2;
  if (!by_variable(c, "ANALYSISNUMBER", &analysis) ||
      (with_case && !by_variable(c, "SIMULATIONCASE", &simcase)))
    return rskg_by_mismatch;

  // The buffer serves both the pair texts and the pseudo values; a pseudo
  // value is cut one short of the four widths.
  const int32_t widths = part.width + result.width + analysis.width + simcase.width;
  const int32_t pair_width =
      analysis.width + (with_case ? kPairSeparatorLength + simcase.width : 0);
  const int32_t capacity = widths - 1;
  const int32_t ngroups = c->groups->ngroups;
  Work work(ctx);
  work.text = static_cast<char*>(host_alloc_b(static_cast<uint64_t>(std::max(widths, pair_width))));
  work.pair_groups = static_cast<int32_t*>(
      host_alloc_b(static_cast<uint64_t>(std::max(ngroups, 1)) * sizeof(int32_t)));
  if (work.text == nullptr || work.pair_groups == nullptr ||
      host_slist_create(&work.seen, ctx, rskg_list_kind) == 0) {
    work.seen = nullptr;
    return rskg_list_failed;
  }

  // The text that tells a group's analysis/case pair apart.
  auto pair_text = [&](const char* key) {
    const KeyValue a = key_value(key, analysis);
    int32_t n = a.length;
    std::memcpy(work.text, a.text, static_cast<size_t>(n));
    if (with_case) {
      const KeyValue s = key_value(key, simcase);
      std::memcpy(work.text + n, kPairSeparator, kPairSeparatorLength);
      n += kPairSeparatorLength;
      std::memcpy(work.text + n, s.text, static_cast<size_t>(s.length));
      n += s.length;
    }
    return n;
  };

  // The distinct pairs, each with the first of its groups in key order.
  int32_t npairs = 0;
  for (int32_t g = 0; g < ngroups; ++g) {
    bool added = false;
    if (!work.add_new(work.text, pair_text(c->groups->keys[g]), &added)) return rskg_list_failed;
    if (added) work.pair_groups[npairs++] = g;
  }
  if (npairs == 0) {
    host_util_msg_print(rskg_msg_table, kNoPair);
    return rskg_no_such_group;
  }

  const int32_t name_width = rskg_digits(npairs);
  int32_t count = 0;
  auto failed = [&] {
    host_slist_delete(c->pseudomap, rskg_empty_rows, ctx);
    return rskg_list_failed;
  };
  for (int32_t k = 0; k < npairs; ++k) {
    const int32_t g = work.pair_groups[k];
    if (bysetgroup(ctx, c, g + 1) != 0) {
      host_util_msg_print(rskg_msg_table, kPairNotSelected);
      continue;
    }
    int32_t rows = 0, id = 0;
    char* columns[2] = {};
    if (zbynavq(c->nav[c->primary], &rows, &id, 0, nullptr, 2, columns) != 0 || rows <= 0) {
      host_util_msg_print(rskg_msg_table, kPairNoRows);
      continue;
    }
    const char* key = c->groups->keys[g];
    const KeyValue a = key_value(key, analysis);
    const KeyValue s = with_case ? key_value(key, simcase) : KeyValue{};
    if (host_slist_delete(work.seen, slist_keep_list, ctx) != 0) return failed();
    for (int32_t r = 0; r < rows; ++r) {
      KeyValue p, n;
      p.length = rskg_trimmed(columns[part_column] + static_cast<int64_t>(r) * part.width,
                              part.width, &p.text);
      n.length = rskg_trimmed(columns[1 - part_column] + static_cast<int64_t>(r) * result.width,
                              result.width, &n.text);
      if (p.length == 0 || n.length == 0) continue;
      bool added = false;
      if (!work.add_new(p.text, p.length, &added)) return failed();
      if (!added) continue;

      const KeyValue x = result_part(n.text, n.length);
      std::memset(work.text, ' ', static_cast<size_t>(capacity));
      int32_t made;
      if (!with_case)
        made = host_util_snprintf(work.text, capacity, "%*s. %*s", a.length, a.text, x.length,
                                  x.text);
      else if (s.length == 1 && s.text[0] == '0')
        made = host_util_snprintf(work.text, capacity, "%*s. %*s: %*s", a.length, a.text,
                                  x.length, x.text, p.length, p.text);
      else
        made = host_util_snprintf(work.text, capacity, "%*s. %*s: (%*s) %*s", a.length, a.text,
                                  x.length, x.text, s.length, s.text, p.length, p.text);
      const int32_t length = str_trimlen(work.text, std::clamp(made, 0, capacity));
      if (length <= 0) continue;

      char name[16];
      const int32_t name_length = rskg_row_name(name, name_width, ++count);
      SLIST* entry = nullptr;
      if (host_slist_create(&entry, ctx, rskg_list_kind) == 0) return failed();
      bool bad = host_slist_insert_char(entry, a.text, a.length, -1, analysis.name,
                                        analysis.name_length) != 0;
      bad = bad || (with_case && host_slist_insert_char(entry, s.text, s.length, -1, simcase.name,
                                                        simcase.name_length) != 0);
      bad = bad || host_slist_insert_char(entry, p.text, p.length, -1, part.name,
                                          part.name_length) != 0;
      bad = bad || host_slist_insert_char(entry, n.text, n.length, -1, result.name,
                                          result.name_length) != 0;
      bad = bad || host_slist_insert_char(entry, work.text, length, -1, "PSEUDOVALUE", 11) != 0;
      bad = bad || host_slist_insert_list(c->pseudomap, entry->id, -1, name, name_length) != 0;
      if (bad) {
        host_slist_delete_id(entry->id, 1, ctx);
        return failed();
      }
    }
  }
  return 0;
}
