// Interval names: parsing a name such as QTR2.3, DTDAY, WEEKDAY17W or R445YR
// into an interval record, the keyword table, the custom names of the
// INTERVALDS setting and the categories of display formats.
#include <algorithm>
#include <cstring>

#include "abi/host_formats.h"
#include "abi/text_length.h"
#include "src/runtime/host_services.h"
#include "src/runtime/host_values.h"
#include "src/runtime/interval.h"
#include "src/runtime/interval_text.h"
#include "src/runtime/module_entry.h"

namespace qel::interval {

// The host's character-class table: bits 1 and 2 mark letters, bit 4 digits.
constexpr uint8_t class_letter = 0x03;
constexpr uint8_t class_digit = 0x04;

bool is_letter(char c) {
  // The cast matters where char is signed: a byte above 127 would otherwise index before the start
  // of the table. Either of the two letter bits is enough.
  return (mcn_host_object->host_ctype_table[static_cast<uint8_t>(c)] & class_letter) != 0;
}

bool is_digit(char c) {
  return (mcn_host_object->host_ctype_table[static_cast<uint8_t>(c)] & class_digit) != 0;
}

}  // namespace qel::interval

namespace {

using qel::interval::is_digit;
using qel::interval::is_letter;

// Bounds the multiplier as well as the shift, as both are read by zint_mult_shift.
constexpr int32_t shift_limit = 32767;

struct Keyword {
  const char* word;
  uint8_t code;
};

// Words are compared whole and in upper case, so MON and MONTH can stand in any order. zintprs
// removes a leading DT, or a T not followed by E, before the look-up, so a new word starting that
// way would not be found.
constexpr Keyword kKeywords[] = {
    {"OBS", zint_obs},
    {"SECOND", zint_second},
    {"SECONDS", zint_second},
    {"SEC", zint_second},
    {"MINUTE", zint_minute},
    {"MINUTES", zint_minute},
    {"MIN", zint_minute},
    {"HOUR", zint_hour},
    {"HOURS", zint_hour},
    {"HOURLY", zint_hour},
    {"HR", zint_hour},
    {"DAY", zint_day},
    {"DAYS", zint_day},
    {"DAILY", zint_day},
    {"WEEKDAY", zint_weekday},
    {"WEEKDAYS", zint_weekday},
    {"WEEK", zint_week},
    {"WEEKS", zint_week},
    {"WEEKLY", zint_week},
    {"WEEKV", zint_weekv},
    {"TENDAY", zint_tenday},
    {"SEMIMONTH", zint_semimonth},
    {"SEMIMONTHS", zint_semimonth},
    {"SEMIMONTHLY", zint_semimonth},
    {"SEMIMON", zint_semimonth},
    {"MONTH", zint_month},
    {"MONTHS", zint_month},
    {"MONTHLY", zint_month},
    {"MON", zint_month},
    {"R445MON", zint_r445mon},
    {"R454MON", zint_r454mon},
    {"R544MON", zint_r544mon},
    {"QTR", zint_qtr},
    {"QTRS", zint_qtr},
    {"QTRLY", zint_qtr},
    {"QUARTER", zint_qtr},
    {"QUARTERS", zint_qtr},
    {"QUARTERLY", zint_qtr},
    {"R445QTR", zint_r445qtr},
    {"R454QTR", zint_r454qtr},
    {"R544QTR", zint_r544qtr},
    {"SEMIYEAR", zint_semiyear},
    {"SEMIYEARS", zint_semiyear},
    {"SEMIYEARLY", zint_semiyear},
    {"SEMIYR", zint_semiyear},
    {"SEMIANNUAL", zint_semiyear},
    {"SEMIANN", zint_semiyear},
    {"YEAR", zint_year},
    {"YEARS", zint_year},
    {"YEARLY", zint_year},
    {"YR", zint_year},
    {"ANNUAL", zint_year},
    {"ANNUALS", zint_year},
    {"ANNUALLY", zint_year},
    {"R445YR", zint_r445yr},
    {"R454YR", zint_r454yr},
    {"R544YR", zint_r544yr},
    {"YEARV", zint_yearv},
};

// Position of the retail marker (445, 454 or 544 after an R and before YR, QTR
// or MON), or -1. Only the first pattern found in that order is looked at.
int32_t retail_marker(const char* up, int32_t length) {
  const std::string_view text(up, static_cast<std::size_t>(length));
  std::size_t at = std::string_view::npos;
  for (const char* digits : {"445", "454", "544"}) {
    at = text.find(digits);
    if (at != std::string_view::npos) break;
  }
  // The test for position 0 must come before the look at the character in front. For R445YR the
  // digits are found at 1, an R precedes them and YR follows, so the result is 1.
  if (at == std::string_view::npos || at == 0 || text[at - 1] != 'R') return -1;
  const std::string_view after = text.substr(at + 3);
  if (after.starts_with("YR") || after.starts_with("QTR") || after.starts_with("MON"))
    return static_cast<int32_t>(at);
  return -1;
}

// The characters after the keyword: digits, at most one '.', and at most one
// 'W' before any '.'. 0 with the positions of the 'W' and the '.' (-1 when
// absent), or 102.
int32_t scan_rest(const char* up, int32_t from, int32_t length, int32_t* w, int32_t* dot) {
  *w = -1;
  *dot = -1;
  // In WEEKDAY17W2 the scan starts at 7 and finds the W at 9 and no dot. Positions are counted
  // from the start of the name, not from where the scan begins.
  for (int32_t i = from; i < length; ++i) {
    const char c = up[i];
    if (is_digit(c)) continue;
    if (c == '.' && *dot < 0) {
      *dot = i;
    } else if ((c == 'W' || c == 'w') && *w < 0 && *dot < 0) {
      *w = i;
    } else {
      return zint_parse_character;
    }
  }
  return zint_parse_ok;
}

// Period of one interval in the units a shift counts.
int32_t shift_period(int32_t code) {
  // Weeks are shifted by days, quarters, half-years and years by months, and YEARV by weeks. Codes
  // not listed have a period of 1, so their shift can only move within the multiplier: MONTH3.2
  // passes and MONTH.2 does not.
  switch (code) {
    case zint_week:
    case zint_weekv: return 7;
    case zint_qtr:
    case zint_r445qtr:
    case zint_r454qtr:
    case zint_r544qtr: return 3;
    case zint_semiyear: return 6;
    case zint_year:
    case zint_r445yr:
    case zint_r454yr:
    case zint_r544yr: return 12;
    case zint_yearv: return 52;
    default: return 1;
  }
}

// Kind of values when neither a prefix nor a custom format said.
char kind_of_code(int32_t code) {
  // The comparison relies on the numeric order of the codes: the time units must stay below
  // zint_day, and day and longer units at or above it.
  if (code == zint_none || code == zint_obs) return 'o';
  return code < zint_day ? 's' : 'd';
}

// Categories other than these four give 0, which format_category keeps apart from its -1 for an
// unknown name.
int32_t category_number(const char* category) {
  const std::string_view c(category);
  if (c == "num") return 4;
  if (c == "date") return 8;
  if (c == "time") return 9;
  if (c == "datetime") return 10;
  return 0;
}

}  // namespace

// Trailing blanks do not count, so a name matches its blank-padded field: "QTR" equals "QTR"
// followed by blanks, but not "QTRS". The comparison is case-sensitive, so callers upcase both
// sides first.
bool qel::interval::same_padded(const char* a, int32_t a_length, const char* b, int32_t b_length) {
  const int32_t common = std::min(a_length, b_length);
  if (common > 0 && std::memcmp(a, b, static_cast<std::size_t>(common)) != 0) return false;
  const char* tail = a_length > b_length ? a : b;
  for (int32_t i = common; i < std::max(a_length, b_length); ++i)
    if (tail[i] != ' ') return false;
  return true;
}

namespace {

// Copies text into a blank-padded field of 32; false when it does not fit.
bool fill_field(char (&field)[32], int16_t* field_length, const char* text, int32_t length) {
  // The length is checked before anything is written, so a text that does not fit leaves the field
  // as it was.
  if (length < 0 || length > static_cast<int32_t>(sizeof field)) return false;
  std::memset(field, ' ', sizeof field);
  std::memcpy(field, text, static_cast<std::size_t>(length));
  *field_length = static_cast<int16_t>(length);
  return true;
}

}  // namespace

extern "C" {

// The match is exact and case-sensitive: the caller passes upper-case letters with prefix, digits
// and weekend mark already removed.
int32_t zintword(const char* letters, int32_t count) {
  if (letters == nullptr || count <= 0) return zint_none;
  const std::string_view wanted(letters, static_cast<std::size_t>(count));
  for (const Keyword& k : kKeywords)
    if (wanted == k.word) return k.code;
  return zint_none;
}

// Digits run from 1 for Sunday to 7 for Saturday, so "17" marks the same days as the default that
// a negative count selects. A return of 1 can leave some days marked.
int32_t zint_weekend(INTRVL_INFO* rec, const char* digits, int32_t count) {
  if (rec == nullptr) return 1;
  std::memset(rec->weekend, 0, sizeof rec->weekend);
  if (count < 0) {
    rec->weekend[0] = 1;  // Sunday
    rec->weekend[6] = 1;  // Saturday
    rec->working_days = 5;
    return 0;
  }
  // A count of 0, a W without digits before it, is refused instead of taking the default.
  if (digits == nullptr || count < 1 || count > 6) return 1;
  for (int32_t i = 0; i < count; ++i) {
    if (digits[i] < '1' || digits[i] > '7') return 1;
    rec->weekend[digits[i] - '1'] = 1;
  }
  // Counting the unmarked days instead of subtracting the digit count makes a repeated digit count
  // once: "11" leaves as many working days as "1".
  int32_t working = 0;
  for (uint8_t day : rec->weekend) working += day == 0 ? 1 : 0;
  if (working == 0) return 1;
  rec->working_days = static_cast<uint8_t>(working);
  return 0;
}

// Reads "2.3" with dot at 1 as multiplier 2 and shift 3. The shift is returned as written, counted
// from 1, with 0 for none; dot is relative to text, and a negative one means there is no shift
// part.
int32_t zint_mult_shift(const char* text, int32_t length, int32_t dot, int32_t* multiplier,
                        int32_t* shift) {
  if (multiplier != nullptr) *multiplier = 1;
  if (shift != nullptr) *shift = 0;
  if (length < 0 || (text == nullptr && length > 0)) return zint_parse_character;
  const int32_t end = dot >= 0 && dot < length ? dot : length;
  // Values are read only up to one past the limit, so long digit runs cannot
  // overflow.
  int32_t value = 0;
  for (int32_t i = 0; i < end; ++i) {
    if (!is_digit(text[i])) return zint_parse_character;
    // The cap holds value at 32768 at most, so the next step reaches at most 327689 and still
    // fits, while the check after the loop sees that the limit was passed.
    value = std::min(value * 10 + (text[i] - '0'), shift_limit + 1);
  }
  if (value > shift_limit) return zint_parse_multiplier;
  // An absent or zero multiplier keeps the default of 1.
  if (multiplier != nullptr && value > 0) *multiplier = value;
  // A dot with nothing after it is accepted and means no shift.
  if (end == length || end + 1 == length) return zint_parse_ok;
  int32_t given = 0;
  for (int32_t i = end + 1; i < length; ++i) {
    if (!is_digit(text[i])) return zint_parse_character;
    given = std::min(given * 10 + (text[i] - '0'), shift_limit + 1);
  }
  // A written shift of 0 is an error, as shifts count from 1; that leaves 0 free to mean that none
  // was given.
  if (given < 1 || given > shift_limit) return zint_parse_shift;
  if (shift != nullptr) *shift = given;
  return zint_parse_ok;
}

int32_t zint_shift_check(int32_t code, int32_t multiplier, int32_t shift) {
  if (shift <= 0) return 0;
  // The shift may reach the length of the whole interval in shift units. QTR2 spans 2 * 3 = 6
  // months, so QTR2.6 passes and QTR2.7 fails. The 64-bit product cannot overflow for any
  // multiplier.
  const int64_t range = static_cast<int64_t>(std::max(multiplier, 1)) * shift_period(code);
  return shift > range ? 1 : 0;
}

// Splits the name into prefix, keyword, weekend digits, multiplier and shift. Bad arguments and
// lengths are refused before the record is touched; later errors leave it partly filled, so it may
// be used only after zint_parse_ok.
int32_t zintprs(const char* name, int32_t length, INTRVL_INFO* rec) {
  if (rec == nullptr || name == nullptr) return zint_parse_no_record;
  // Looking one character past the limit is enough to tell a name that is too long, without
  // running on through an unterminated text.
  if (length < 0) length = static_cast<int32_t>(strnlen(name, zint_name_max + 1));
  if (length < 1 || length > zint_name_max) return zint_parse_length;

  // The zeros matter below: a kind of 0 means not decided yet, and a shift of 0 means none.
  std::memset(rec, 0, sizeof *rec);
  std::memcpy(rec->name, name, static_cast<std::size_t>(length));
  rec->name_length = static_cast<int16_t>(length);
  rec->multiplier = 1;

  char up[zint_name_max];
  std::memcpy(up, name, static_cast<std::size_t>(length));
  // Only the copy is upcased; rec->name keeps the spelling of the caller.
  qel::runtime::host_upcase_name(up, length);

  // The keyword: leading letters, with the digits of a retail marker.
  const int32_t marker = retail_marker(up, length);
  int32_t end = 0;
  // For R445YR the loop steps over R, jumps from 1 to 4 and goes on through YR. Without the marker
  // the digits would end the keyword after the R. A marker of -1 never equals end.
  while (end < length) {
    if (end == marker)
      end += 3;
    else if (is_letter(up[end]))
      ++end;
    else
      break;
  }

  int32_t w = -1;
  int32_t dot = -1;
  if (end == 0) {  // a number alone: observations
    // For "12" the multiplier becomes 12. A weekend mark or a shift makes no sense for
    // observations and is refused.
    if (const int32_t rc = scan_rest(up, 0, length, &w, &dot); rc != 0) return rc;
    if (w >= 0) return zint_parse_character;
    int32_t shift = 0;
    if (const int32_t rc = zint_mult_shift(up, length, dot, &rec->multiplier, &shift); rc != 0)
      return rc;
    if (shift != 0) return zint_parse_shift;
    rec->kind = 'o';
    rec->code = zint_obs;
    return zint_parse_ok;
  }

  // Prefixes DT and T (not before E, as in TENDAY) ask for date-time values.
  int32_t start = 0;
  if (up[0] == 'D') {
    if (end < 2) return zint_parse_unknown;
    if (up[1] == 'T') {
      rec->kind = 's';
      start = 2;
    }
  } else if (up[0] == 'T') {
    if (end < 2) return zint_parse_unknown;
    if (up[1] != 'E') {
      rec->kind = 's';
      start = 1;
    }
  }
  // This refuses a bare prefix such as DT and a single letter after one.
  if (end - start < 2) return zint_parse_unknown;

  int32_t code = zintword(up + start, end - start);
  // A 'W' that closes the letters of a keyword is the weekend mark (WEEKW,
  // WEEKDAYW), not part of the keyword.
  if (code == zint_none && up[end - 1] == 'W' && end - 1 - start >= 2) {
    // The full letters are tried first, and the W is given up only if the rest is a keyword. A
    // custom name that merely ends in W therefore goes on unchanged to the look-up below.
    if (const int32_t shorter = zintword(up + start, end - 1 - start); shorter != zint_none) {
      code = shorter;
      --end;
    }
  }
  if (code == zint_none) {
    // Custom names come last, so a keyword wins over a custom name spelled the same. The whole
    // name is looked up, prefix and digits included, in a copy because zint_custom_code upcases
    // its argument in place.
    char whole[zint_name_max];
    std::memcpy(whole, up, static_cast<std::size_t>(length));
    code = zint_custom_code(whole, length);
    if (code == zint_none) return zint_parse_unknown;
  }
  rec->code = static_cast<uint8_t>(code);

  if (const int32_t rc = scan_rest(up, end, length, &w, &dot); rc != 0) return rc;

  if (code == zint_custom) {
    char format[zint_format_name_max];
    int16_t format_length = 0;
    int16_t width = 0;
    int16_t short_width = 0;
    // The name and code must already be in the record: zintfmt branches on the code, and the data
    // set is found by the name. A format of a known kind overrides the kind that a prefix set.
    zintfmt(rec, format, &format_length, &width, &short_width);
    if (const int32_t kind = zint_kind_of_format(format, format_length); kind != 0)
      rec->kind = static_cast<char>(kind);
  }
  if (rec->kind == 0) rec->kind = kind_of_code(code);

  int32_t from = end;
  if (code == zint_weekday) {
    // The digits between keyword and W are the weekend days: WEEKDAY17W2 passes "17", and the
    // multiplier is then read from after the W. Without a W the count is -1 and the digits belong
    // to the multiplier.
    if (zint_weekend(rec, up + end, w >= 0 ? w - end : -1) != 0) return zint_parse_character;
    if (w >= 0) from = w + 1;
  } else if (w >= 0) {
    return zint_parse_character;
  }

  int32_t shift = 0;
  // The dot is moved from a position in the name to one in the remaining text. For QTR2.3 from is
  // 3 and the dot at 4 becomes 1.
  if (const int32_t rc = zint_mult_shift(up + from, length - from, dot >= 0 ? dot - from : -1,
                                         &rec->multiplier, &shift);
      rc != 0)
    return rc;
  if (shift != 0) {
    if (zint_shift_check(code, rec->multiplier, shift) != 0) return zint_parse_shift;
    // The record holds the shift counted from 0, so QTR2.3 stores 2, and a written shift of 1 is
    // the same as none.
    rec->shift = shift - 1;
  }
  return zint_parse_ok;
}

// Upcases the caller's buffer in place, to match the upper-case names from zintds_list. The
// setting is read again on each call, and a setting that cannot be read gives zint_none.
int32_t zint_custom_code(char* name, int32_t length) {
  if (name == nullptr || length <= 0) return zint_none;
  qel::runtime::host_upcase_name(name, length);
  zintds_entry entries[qel::interval::custom_capacity];
  int32_t count = 0;
  if (zintds_list(entries, qel::interval::custom_capacity, &count) != 0) return zint_none;
  for (int32_t i = 0; i < count; ++i)
    if (qel::interval::same_padded(name, length, entries[i].name,
                                   static_cast<int32_t>(sizeof entries[i].name)))
      return zint_custom;
  return zint_none;
}

int32_t format_category(const char* name, int32_t length) {
  length = qel::text_length(name, length);
  char converted[zint_format_name_max];
  for (const host_format_row& row : host_format_rows) {
    int32_t converted_length = 0;
    // A row whose name cannot be converted is passed over, so it does not end the search.
    if (host_kernel_text_convert(row.name, -1, converted, sizeof converted, &converted_length) != 0)
      continue;
    if (qel::interval::same_padded(name, length, converted, converted_length))
      return category_number(row.category);
  }
  // -1 means that no row matched; a matching row of another category gives 0.
  return -1;
}

// Time and date-time formats both mean values in seconds. An unknown format and one of another
// category both give 0, on which zintprs falls back to the prefix or the code.
int32_t zint_kind_of_format(const char* name, int32_t length) {
  switch (format_category(name, length)) {
    case 4: return 'o';
    case 8: return 'd';
    case 9:
    case 10: return 's';
    default: return 0;
  }
}

int32_t char_in_set(char c, const char* set, int32_t set_length) {
  // A null set contains nothing, so tok_next without separators returns the whole rest as one
  // token.
  if (set == nullptr) return 0;
  for (int32_t i = 0; i < set_length; ++i)
    if (set[i] == c) return 1;
  return 0;
}

// Runs of separators count as one. With ',' as separator, "ab,,cd" gives start 0 and length 2,
// then start 4 and length 2, then 0. The caller keeps position between calls; token_start and
// token_length are not written when no token is left.
int32_t tok_next(const char* text, int32_t length, int32_t* position, const char* separators,
                 int32_t separator_count, int32_t* token_start, int32_t* token_length) {
  if (text == nullptr || position == nullptr) return 0;
  int32_t at = std::max(*position, 0);
  while (at < length && char_in_set(text[at], separators, separator_count) != 0) ++at;
  if (at >= length) {
    *position = std::max(length, 0);
    return 0;
  }
  const int32_t first = at;
  while (at < length && char_in_set(text[at], separators, separator_count) == 0) ++at;
  *position = at;
  if (token_start != nullptr) *token_start = first;
  if (token_length != nullptr) *token_length = at - first;
  return 1;
}

// A return of 0 also covers a full table and skipped entries, so the count tells how many entries
// are valid. With -1 the count, if given, is 0.
int32_t zintds_list(zintds_entry* entries, int32_t capacity, int32_t* count) {
  if (count != nullptr) *count = 0;
  if (count == nullptr || (entries == nullptr && capacity > 0)) return -1;
  int32_t given_length = 0;
  const char* setting = host_util_option_value("INTERVALDS", &given_length);
  if (setting == nullptr) return -1;
  const std::size_t measured = std::strlen(setting);
  const int32_t length = measured > INT32_MAX ? INT32_MAX : static_cast<int32_t>(measured);

  char local[256];
  char* text = local;
  host_allocator* allocator = mcn_host_object->host_alloc;
  // The setting is copied because upcasing works in place and must not change the host's text. The
  // copy has no terminator, so everything below works with lengths.
  if (length > static_cast<int32_t>(sizeof local)) {
    text = static_cast<char*>(
        allocator->alloc(allocator, static_cast<uint64_t>(length), host_alloc_plain));
    if (text == nullptr) return -1;
  }
  std::memcpy(text, setting, static_cast<std::size_t>(length));
  qel::runtime::host_upcase_name(text, length);

  using qel::interval::setting_separator_count;
  using qel::interval::setting_separators;
  int32_t position = 0;
  int32_t name_start = 0;
  int32_t name_length = 0;
  int32_t ds_start = 0;
  int32_t ds_length = 0;
  // Tokens are taken in pairs, interval name and then data set. A last name without a data set
  // ends the loop and is dropped.
  while (tok_next(text, length, &position, setting_separators, setting_separator_count, &name_start,
                  &name_length) != 0 &&
         tok_next(text, length, &position, setting_separators, setting_separator_count, &ds_start,
                  &ds_length) != 0) {
    // The test comes after a full pair was read, so a setting that fills the table exactly gives
    // no message. Leaving by break still reaches the release of the buffer.
    if (*count >= capacity) {
      host_diag_printf(
          "zintds_list: INTERVALDS names more than %i intervals; the rest are ignored.", capacity);
      break;
    }
    const char* ds = text + ds_start;
    const char* dot =
        static_cast<const char*>(std::memchr(ds, '.', static_cast<std::size_t>(ds_length)));
    // A data set without a dot belongs to WORK. For LIB.HOLS the library length is 3 and the
    // member length is 8 - 3 - 1 = 4.
    const char* library = dot != nullptr ? ds : "WORK";
    const int32_t library_length = dot != nullptr ? static_cast<int32_t>(dot - ds) : 4;
    const char* member = dot != nullptr ? dot + 1 : ds;
    const int32_t member_length = dot != nullptr ? ds_length - library_length - 1 : ds_length;
    zintds_entry& entry = entries[*count];
    // A failure can leave the slot half filled, but the count has not moved, so the next pair
    // overwrites it.
    if (!fill_field(entry.name, &entry.name_length, text + name_start, name_length) ||
        !fill_field(entry.library, &entry.library_length, library, library_length) ||
        !fill_field(entry.member, &entry.member_length, member, member_length)) {
      host_diag_printf("zintds_list: INTERVALDS entry %*s=%*s does not fit; it is ignored.",
                       name_length, text + name_start, ds_length, ds);
      continue;
    }
    ++*count;
  }
  if (text != local) allocator->free(allocator, text, 0, 4);
  return 0;
}

}  // extern "C"
