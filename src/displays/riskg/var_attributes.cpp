// Variable entries completed from a result data set (var_attributes.h).
#include "src/displays/riskg/var_attributes.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "abi/host_formats.h"
#include "src/displays/riskg/context.h"
#include "src/runtime/blank_text.h"
#include "src/runtime/host_services.h"
#include "src/runtime/host_values.h"

namespace {

// The format names the tables hold: 8 characters blank-padded, then a zero
// byte, so that a search for 8 characters finds whole names only.
constexpr int32_t kNameSize = 8;
// Both tables are walked and checked in steps of this size: eight name characters and their zero
// byte.
constexpr int32_t kSlot = kNameSize + 1;

// The order of the names does not matter to the search. A name added here needs its padding to 8,
// its own zero byte and a higher count in the static_assert below.
constexpr char kDateFormats[] =
    "DATE    \0DAY     \0DDMMYY  \0DOWNAME \0JULDAY  \0JULIAN  \0MMDDYY  \0MMYY    \0"
    "MMYYC   \0MMYYD   \0MMYYP   \0MMYYS   \0MMYYN   \0MONNAME \0MONTH   \0MONYY   \0"
    "QTR     \0QTRR    \0NENGO   \0WEEKDATE\0WEEKDATX\0WEEKDAY \0WORDDATE\0WORDDATX\0"
    "YEAR    \0YYMM    \0YYMMC   \0YYMMD   \0YYMMP   \0YYMMS   \0YYMMN   \0YYMON   \0"
    "YYMMDD  \0YYQ     \0YYQC    \0YYQD    \0YYQP    \0YYQS    \0YYQN    \0YYQR    \0"
    "YYQRC   \0YYQRD   \0YYQRP   \0YYQRS   \0YYQRN   \0";
constexpr char kDatetimeFormats[] =
    "DATETIME\0HHMM    \0HOUR    \0MMSS    \0TIME    \0TOD     \0DTYEAR  \0DTYYQC  \0"
    "DTMONYY \0DTWKDATX\0";

// The table's bytes without the literal's own closing zero.
template <std::size_t N>
constexpr int32_t table_size(const char (&)[N]) {
  // The compiler adds one zero byte after a literal, and N counts it: 45 slots of 9 bytes are 405,
  // while N is 406.
  return static_cast<int32_t>(N - 1);
}

// Every slot ends in its zero byte and begins with a letter.
template <std::size_t N>
constexpr bool slots_well_formed(const char (&table)[N]) {
  // The condition stops before the literal's closing zero: with 10 slots N is 91, so the last slot
  // looked at starts at 81 and 90 ends the loop.
  for (std::size_t at = 0; at + 1 < N; at += kSlot)
    if (table[at + kNameSize] != '\0' || table[at] < 'A' || table[at] > 'Z') return false;
  return true;
}
// A name padded wrongly shifts the slots after it, and a dropped one changes the size; either
// stops the build here instead of making a search miss.
static_assert(table_size(kDateFormats) == 45 * kSlot && slots_well_formed(kDateFormats));
static_assert(table_size(kDatetimeFormats) == 10 * kSlot && slots_well_formed(kDatetimeFormats));

// The width of the "$%i." text of a character display variable.
constexpr int32_t kCharFormatRoom = 16;

// A negative length from a descriptor or list becomes 0 here, before it can turn into a huge
// size_t in a copy.
int32_t clamp_length(int32_t n, int32_t most) { return std::clamp(n, 0, most); }

// A character item of the entry, with a default when absent.
int32_t get_text(SLIST* entry, const char* name, const char** text, int16_t* length,
                 const char* default_text) {
  return host_slist_get_char(
      entry, name, static_cast<int32_t>(std::strlen(name)), 1, 1, text, length, default_text,
      default_text == nullptr ? 0 : static_cast<int32_t>(std::strlen(default_text)));
}

bool set_text(SLIST* entry, const char* name, const char* text, int32_t length) {
  return host_slist_set_char(entry, text, length, name, static_cast<int32_t>(std::strlen(name)), 1,
                             1) == 0;
}

// 2 for an entry whose TYPE (default "N") begins with C or c, else 1.
int32_t entry_type(SLIST* entry) {
  // The status of get_text is not looked at: text and length start as null and 0, and the test
  // below then answers numeric.
  const char* text = nullptr;
  int16_t length = 0;
  get_text(entry, "TYPE", &text, &length, "N");
  return length > 0 && text != nullptr && (text[0] == 'C' || text[0] == 'c') ? host_var_character
                                                                             : host_var_numeric;
}

// Appends to the format text what still fits in its field.
void put(char* out, int32_t* at, const char* text, int32_t length) {
  // The room left is 39 less what is already written: at 36, a piece of 8 characters is cut to 3.
  // A full field leaves `at` unchanged.
  const int32_t n = std::min(std::max(length, 0), rskg_format_text_size - *at);
  if (n <= 0) return;
  std::memcpy(out + *at, text, static_cast<size_t>(n));
  *at += n;
}

// Appends a number's digits, without the blanks before them.
void put_number(char* out, int32_t* at, int32_t value) {
  constexpr int32_t kWidth = 6;
  char field[kWidth];
  // The digits stand at the right of the field, so 12 gives a count of 2 and the copy begins at
  // field + 4. A count outside 1 to 6 appends nothing.
  const int32_t digits = host_util_int_to_text(value, kWidth, field);
  if (digits > 0 && digits <= kWidth) put(out, at, field + kWidth - digits, digits);
}

// Completes the entry of a variable the navigator found; false when a set
// failed.
bool complete_entry(SLIST* entry, const host_var_desc& desc, int32_t role) {
  if (!set_text(entry, "NAME", desc.name, clamp_length(desc.name_length, sizeof desc.name)))
    return false;

  // A label the entry already has wins over the data set's. One that is absent or all blanks is
  // replaced by the descriptor's, without its trailing blanks, or by a text of length 0 when the
  // descriptor has none.
  const char* label = nullptr;
  int16_t label_length = 0;
  get_text(entry, "LABEL", &label, &label_length, nullptr);
  if (label == nullptr || str_trimlen(label, label_length) == 0) {
    const int32_t own = desc.label == nullptr ? 0 : str_trimlen(desc.label, desc.label_length);
    if (!set_text(entry, "LABEL", desc.label != nullptr ? desc.label : "", own)) return false;
  }

  // Only the low byte of the descriptor's type tells character from numeric, so the rest is masked
  // off.
  const bool character = (desc.type & 0xff) == host_var_character;
  // Two writers share this buffer, one bounded by kCharFormatRoom and one by
  // rskg_format_text_size, so it takes the larger of the two.
  char format[kCharFormatRoom > rskg_format_text_size ? kCharFormatRoom : rskg_format_text_size];
  int32_t length = rskg_format_text(&desc, format);
  // A text that begins with "." has neither name nor width. A character display variable then gets
  // one made from its length, "$20." for 20 bytes; in any other role the period is blanked and the
  // length stays.
  if (character && length > 0 && format[0] == '.') {
    if (role == rskg_role_x)
      length = clamp_length(host_util_snprintf(format, kCharFormatRoom, "$%i.", desc.length),
                            kCharFormatRoom);
    else
      format[0] = ' ';
  }
  if (!set_text(entry, "FORMAT", format, length)) return false;
  // BY variables need no more than name, label and format; the items below are for display
  // variables.
  if (role != rskg_role_x) return true;

  const int32_t name_length = clamp_length(desc.format_length, sizeof desc.format);
  if (character)
    return host_slist_set_short(entry, static_cast<int16_t>(desc.length), "NLNG", 4, 1, 1) == 0;
  // A format that is not found is no failure: the entry gets the code 0.
  host_format_handle code = 0;
  if (host_util_format_find(host_current_task(), desc.format, name_length, host_format_kind_format,
                            nullptr, &code) != 0)
    code = 0;
  // The chain stops at the first set that fails, so after a false the entry may hold some of these
  // items and lack the others.
  return host_slist_set_int(entry, rskg_is_date_format(desc.format, name_length), "DATEFMT", 7, 1,
                            1) == 0 &&
         host_slist_set_int(entry, code, "NFCODE", 6, 1, 1) == 0 &&
         host_slist_set_short(entry, desc.format_width, "NFL", 3, 1, 1) == 0 &&
         host_slist_set_short(entry, desc.format_decimals, "NFD", 3, 1, 1) == 0;
}

}  // namespace

// The name is cut or padded to 8 before the search: "date" becomes "DATE    " and is found in the
// first table. A null name becomes 8 blanks, which match nothing, since every slot begins with a
// letter.
int32_t rskg_is_date_format(const char* name, int32_t length) {
  char upper[kNameSize];
  str_copy_pad(name, name == nullptr ? 0 : clamp_length(length, kNameSize), upper, kNameSize);
  qel::runtime::host_upcase_name(upper, kNameSize);
  if (str_find(kDateFormats, table_size(kDateFormats), upper, kNameSize) >= 0) return rskg_date;
  if (str_find(kDatetimeFormats, table_size(kDatetimeFormats), upper, kNameSize) >= 0)
    return rskg_datetime;
  return rskg_not_date;
}

// Name DOLLAR with width 12 and 2 decimals gives "DOLLAR12.2" and returns 10; a descriptor without
// name, width and decimals gives "." and returns 1. complete_entry relies on that leading period.
int32_t rskg_format_text(const host_var_desc* desc, char* out) {
  std::memset(out, ' ', rskg_format_text_size);
  int32_t at = 0;
  put(out, &at, desc->format, clamp_length(desc->format_length, sizeof desc->format));
  if (desc->format_width != 0) put_number(out, &at, desc->format_width);
  put(out, &at, ".", 1);
  if (desc->format_decimals != 0) put_number(out, &at, desc->format_decimals);
  return at;
}

// This has to run before zbynavb, because zbynavv refuses a new role once the navigator is built.
// Any return other than 0 or 1 stops at the entry in hand, with the entries before it already
// completed or dropped.
int32_t rskg_var_attributes(slist_ctx* ctx, zbynav* nav, SLIST* list, int32_t role) {
  if (list == nullptr) return rskg_entry_unreadable;
  int32_t result = 0;
  // The count is read afresh on each pass because dropping an entry shortens the list; j moves on
  // only past an entry that is kept.
  for (int32_t j = 1; j <= list->count;) {
    int32_t id = 0;
    if (host_slist_get_list_at(list, j, &id) != 0 || id == 0) return rskg_entry_unreadable;
    SLIST* entry = host_slist_from_id(id, ctx);
    if (entry == nullptr) return rskg_entry_unreadable;

    const char* text = nullptr;
    int16_t text_length = 0;
    get_text(entry, "NAME", &text, &text_length, nullptr);
    name32 name;
    str_copy_pad(text, text == nullptr ? 0 : clamp_length(text_length, sizeof name.name), name.name,
                 sizeof name.name);
    name.length =
        static_cast<int16_t>(text == nullptr ? 0 : clamp_length(text_length, sizeof name.name));

    host_var_desc desc{};
    // The 0 for `required` makes a missing variable leave the navigator usable, even in the BY
    // role, so the loop can drop the entry and go on. A wrong type comes back as another code and
    // ends the loop.
    const int32_t found = zbynavv(nav, &name, entry_type(entry), role, 0, &desc);
    if (found == zbynav_not_found) {
      // The entry goes, and with it the entry's own list, which only this
      // list refers to; the next entry moves into place j.
      if (host_slist_delete_item(list, j) != 0) return rskg_list_failed;
      host_slist_delete_id(id, slist_with_sublists, ctx);
      // The result stays 1 from here on, also when all later entries are completed.
      result = rskg_var_dropped;
      continue;
    }
    if (found != 0) return found;
    if (!complete_entry(entry, desc, role)) return rskg_list_failed;
    ++j;
  }
  return result;
}

int32_t rskg_has_date_format(slist_ctx* ctx, SLIST* list) {
  for (int32_t i = 1; list != nullptr && i <= list->count; ++i) {
    int32_t id = 0;
    // An entry that cannot be read is passed over here, where rskg_var_attributes would give up.
    if (host_slist_get_list_at(list, i, &id) != 0) continue;
    SLIST* entry = host_slist_from_id(id, ctx);
    int32_t date = 0;
    // complete_entry sets DATEFMT for numeric display variables, so the answer is meaningful once
    // rskg_var_attributes has run over the list with rskg_role_x.
    if (entry != nullptr && host_slist_get_int(entry, "DATEFMT", 7, 1, 1, &date, 0) == 0 &&
        date != 0)
      return 1;
  }
  return 0;
}
