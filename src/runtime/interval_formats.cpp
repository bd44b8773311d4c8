// Interval records in host lists (INTERVAL, TIMEUNIT, SINTERVAL, NSEASONS,
// IDFORMAT) and the display formats that suit values of an interval.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <string_view>

#include "src/runtime/host_services.h"
#include "src/runtime/interval.h"

namespace {

constexpr char kInterval[] = "INTERVAL";
constexpr char kTimeUnit[] = "TIMEUNIT";
constexpr char kSeasonal[] = "SINTERVAL";
constexpr char kSeasons[] = "NSEASONS";
constexpr char kIdFormat[] = "IDFORMAT";

// The array reference keeps N, which counts the terminator, so "INTERVAL" gives 9 - 1 = 8. A
// pointer argument would not compile, which keeps the length right at compile time.
template <std::size_t N>
constexpr int32_t name_length(const char (&)[N]) {
  return static_cast<int32_t>(N - 1);
}

// Every exponent bit set: the host's missing values (and infinities and NaNs).
bool is_missing(double v) {
  // Testing only the exponent bits ignores sign and fraction, so the special missing values count
  // as missing whichever letter they carry.
  constexpr uint64_t exponent = 0x7FF0000000000000ull;
  return (std::bit_cast<uint64_t>(v) & exponent) == exponent;
}

// Callers test this before the interval code, because values of these kinds are numbers and take
// no date or time format whatever the code says.
bool plain_numbers(const INTRVL_INFO* rec) { return rec->kind == 'o' || rec->kind == 'u'; }

bool time_code(int32_t code) {
  return code == zint_second || code == zint_minute || code == zint_hour;
}

// A name that starts with D (DTSECOND, DTHOUR, ...) keeps its date-time format.
bool named_with_d(const INTRVL_INFO* rec) {
  // Both cases are tested because zintprs keeps the name in the record as it was written and
  // upcases only its own copy.
  return rec->name_length > 0 && (rec->name[0] == 'D' || rec->name[0] == 'd');
}

// The four outputs of a format choice; null outputs are allowed.
struct Choice {
  char* name;
  int16_t* name_length;
  int16_t* width;
  int16_t* short_width;

  // The name is written without a terminator, so a caller has to read it together with
  // name_length. Its buffer must hold up to zint_format_name_max characters.
  void set(std::string_view format, int32_t w, int32_t s) const {
    const std::size_t n = std::min<std::size_t>(format.size(), zint_format_name_max);
    if (name != nullptr) std::memcpy(name, format.data(), n);
    if (name_length != nullptr) *name_length = static_cast<int16_t>(n);
    if (width != nullptr) *width = static_cast<int16_t>(w);
    if (short_width != nullptr) *short_width = static_cast<int16_t>(s);
  }
};

// The unit follows the kind of the values, not the interval code, so HOUR and DTDAY both give DT.
// Kinds other than the three listed give UND.
const char* time_unit(char kind) {
  switch (kind) {
    case 'd': return "D";
    case 's': return "DT";
    case 'o': return "N";
    default: return "UND";
  }
}

// This is the digit count minus one: 15 gives 1 and 166 gives 2. Zero and negative values give 0,
// which keeps them away from log10 when a span is empty or runs backwards.
int32_t integer_log10(double v) { return v > 0 ? static_cast<int32_t>(std::log10(v)) : 0; }

}  // namespace

extern "C" {

// Either record may be null, but not both. With only seasonal given, INTERVAL is not read and the
// id format stays empty. A failure in the seasonal part returns -1 although the interval record
// has already been filled.
int32_t zint_from_slist(void* list, INTRVL_INFO* interval, INTRVL_INFO* seasonal) {
  if (list == nullptr) return -1;
  const char* text = nullptr;
  int16_t length = 0;
  if (interval != nullptr) {
    if (host_slist_get_char(list, kInterval, name_length(kInterval), 1, 1, &text, &length, nullptr,
                            0) != 0 ||
        text == nullptr || zintprs(text, length, interval) != zint_parse_ok)
      return -1;
    if (seasonal == nullptr) return 0;
  }
  if (seasonal == nullptr) return -1;

  if (host_slist_get_char(list, kSeasonal, name_length(kSeasonal), 1, 1, &text, &length, nullptr,
                          0) != 0 ||
      text == nullptr || zintprs(text, length, seasonal) != zint_parse_ok)
    return -1;
  int16_t seasons = 0;
  if (host_slist_get_short(list, kSeasons, name_length(kSeasons), 1, 1, &seasons, 0) != 0)
    return -1;
  // This has to follow zintprs, which clears the whole record before it parses; the id format
  // fields below depend on the same order.
  seasonal->seasons = seasons;

  if (interval != nullptr) {
    // The id format describes values of the main interval, although it is stored in the seasonal
    // record. The short width has no field to go to and is dropped.
    int16_t short_width = 0;
    zintfmt(interval, seasonal->id_format_name, &seasonal->id_format_name_length,
            &seasonal->id_format_width, &short_width);
  }
  return 0;
}

// Items are set one after another and nothing is taken back, so a return of -1 can leave the
// earlier items in the list.
int32_t zint_to_slist(const INTRVL_INFO* interval, const INTRVL_INFO* seasonal, void* list) {
  if (list == nullptr) return -1;
  if (interval != nullptr) {
    const char* unit = time_unit(interval->kind);
    if (host_slist_set_char(list, interval->name, interval->name_length, kInterval,
                            name_length(kInterval), 1, 1) != 0 ||
        host_slist_set_char(list, unit, static_cast<int32_t>(std::strlen(unit)), kTimeUnit,
                            name_length(kTimeUnit), 1, 1) != 0)
      return -1;
    if (seasonal == nullptr) return 0;
  }
  if (seasonal == nullptr) return -1;

  // The count is narrowed to 16 bits for the list. Without this check 40000 would be stored as
  // -25536.
  if (seasonal->seasons < std::numeric_limits<int16_t>::min() ||
      seasonal->seasons > std::numeric_limits<int16_t>::max())
    return -1;
  if (host_slist_set_char(list, seasonal->name, seasonal->name_length, kSeasonal,
                          name_length(kSeasonal), 1, 1) != 0 ||
      host_slist_set_short(list, static_cast<int16_t>(seasonal->seasons), kSeasons,
                           name_length(kSeasons), 1, 1) != 0)
    return -1;
  // Room for the longest format name and any width; the text is never cut.
  char id_format[zint_format_name_max + 8];
  const int32_t n = host_util_snprintf(
      id_format, sizeof id_format, "%*s%i.", static_cast<int32_t>(seasonal->id_format_name_length),
      seasonal->id_format_name, static_cast<int32_t>(seasonal->id_format_width));
  // A result equal to the buffer size already means a cut text, because the terminator needs a
  // place too.
  if (n < 0 || n >= static_cast<int32_t>(sizeof id_format)) return -1;
  if (host_slist_set_char(list, id_format, n, kIdFormat, name_length(kIdFormat), 1, 1) != 0)
    return -1;
  return 0;
}

// The choice depends on kind, code and whether there is a shift; the multiplier plays no part. The
// other zintfmt functions in this file fall back to this one when no special case applies.
void zintfmt(const INTRVL_INFO* rec, char* name, int16_t* name_length, int16_t* width,
             int16_t* short_width) {
  const Choice out{name, name_length, width, short_width};
  if (rec == nullptr || rec->code == zint_none) return out.set("D", 9, 7);
  if (plain_numbers(rec)) return out.set("F", 6, 4);
  const bool dates = rec->kind == 'd';
  const bool shifted = rec->shift != 0;
  switch (rec->code) {
    // A shift moves minutes and hours to the width of the next finer unit: a shifted hour gets 13
    // like a plain minute, and a shifted minute gets 16 like a second.
    case zint_second: return out.set("DATETIME", 16, 16);
    case zint_minute: return shifted ? out.set("DATETIME", 16, 16) : out.set("DATETIME", 13, 13);
    case zint_hour: return shifted ? out.set("DATETIME", 13, 13) : out.set("DATETIME", 10, 10);
    case zint_day:
    case zint_weekday:
    case zint_tenday:
    case zint_semimonth: return out.set(dates ? "DATE" : "DTDATE", 9, 7);
    case zint_week: return out.set(dates ? "WEEKDATX" : "DTWKDATX", 17, 15);
    case zint_weekv:
    case zint_r445mon:
    case zint_r454mon:
    case zint_r544mon:
    case zint_r445qtr:
    case zint_r454qtr:
    case zint_r544qtr:
    case zint_r445yr:
    case zint_r454yr:
    case zint_r544yr:
    case zint_yearv: return dates ? out.set("WEEKV", 9, 7) : out.set("DTWKDATX", 17, 15);
    case zint_qtr:
      // A shifted quarter need not start with a calendar quarter, so its values are shown by month
      // and year. Shifted years are treated the same way below.
      if (!shifted) return out.set(dates ? "YYQC" : "DTYYQC", 6, 4);
      return out.set(dates ? "MONYY" : "DTMONYY", 7, 5);
    case zint_month:
    case zint_semiyear: return out.set(dates ? "MONYY" : "DTMONYY", 7, 5);
    case zint_year:
      if (!shifted) return out.set(dates ? "YEAR" : "DTYEAR", 4, 2);
      return out.set(dates ? "MONYY" : "DTMONYY", 7, 5);
    // The status is not passed on. On failure zintfmt_custom leaves a name length and widths of 0
    // and does not write the name, so callers must look at the length first.
    case zint_custom: zintfmt_custom(rec, name, name_length, width, short_width); return;
    default: return dates ? out.set("DATE", 9, 7) : out.set("DATETIME", 16, 16);
  }
}

void zintfmt_value(const INTRVL_INFO* rec, double value, char* name, int16_t* name_length,
                   int16_t* width, int16_t* short_width) {
  // Values from 0 up to one day of seconds per multiplier, plus the shift, are taken as times of
  // day. For HOUR the limit is 86400: 43200 gets TIME, while 1000000 goes on to zintfmt and gets
  // DATETIME.
  if (rec != nullptr && !plain_numbers(rec) && time_code(rec->code) && !is_missing(value) &&
      value >= 0 && value <= static_cast<double>(rec->multiplier) * 86400.0 + rec->shift) {
    const Choice out{name, name_length, width, short_width};
    return out.set("TIME", rec->shift != 0 ? 13 : 10, 8);
  }
  zintfmt(rec, name, name_length, width, short_width);
}

// The multiplier picks the width as long as one interval stays below a day: 86399 seconds, 1439
// minutes or 23 hours. MINUTE90 gets HHMM with widths 7 and 6; MINUTE1440 breaks out of the switch
// and gets the format of zintfmt.
void zintfmt_mult(const INTRVL_INFO* rec, char* name, int16_t* name_length, int16_t* width,
                  int16_t* short_width) {
  const Choice out{name, name_length, width, short_width};
  if (rec != nullptr && !plain_numbers(rec) && !named_with_d(rec)) {
    const int32_t m = rec->multiplier;
    switch (rec->code) {
      case zint_second:
        if (m < 6) return out.set("MMSS", 5, 5);
        if (m <= 15) return out.set("MMSS", 6, 5);
        if (m <= 86399) return out.set("TIME", 8, 5);
        break;
      case zint_minute:
        if (m < 16) return out.set("HHMM", 6, 5);
        if (m <= 60) return out.set("HHMM", 7, 5);
        if (m <= 1439) return out.set("HHMM", 7, 6);
        break;
      case zint_hour:
        if (m < 5) return out.set("HHMM", 10, 8);
        if (m <= 23) return out.set("HHMM", 11, 8);
        break;
      default: break;
    }
  }
  zintfmt(rec, name, name_length, width, short_width);
}

void zintfmt_range(const INTRVL_INFO* rec, double first, double last, char* name,
                   int16_t* name_length, int16_t* width, int16_t* short_width) {
  // Only ranges that start at 0 or later, and no later than twice the daily limit, are shown as
  // elapsed time. With multiplier 1 and no shift that limit is 172800.
  if (rec == nullptr || plain_numbers(rec) || named_with_d(rec) || !time_code(rec->code) ||
      is_missing(first) || is_missing(last) || first < 0 ||
      first > 2.0 * (static_cast<double>(rec->multiplier) * 86400.0 + rec->shift))
    return zintfmt(rec, name, name_length, width, short_width);
  const double n = zintck2(rec, first, last);
  if (is_missing(n)) return zintfmt(rec, name, name_length, width, short_width);

  const double unit = rec->code == zint_second ? 1.0 : rec->code == zint_minute ? 60.0 : 3600.0;
  // n counts intervals, so the multiplier is needed to get the length of the range in seconds.
  const double seconds = unit * n * rec->multiplier;
  const int32_t t = integer_log10(std::trunc(seconds / 60.0));
  const int32_t u = integer_log10(std::trunc(seconds / 3600.0));
  // 1000 SECOND100 intervals last 100000 seconds, which is 1666 minutes and 27 hours. That gives t
  // = 3 and u = 1, so many is false and the format is MMSS with width 6.
  const bool many = n > 1000 || u > 1;

  std::string_view format;
  int32_t w = 0;
  int32_t s = 0;
  switch (rec->code) {
    case zint_second:
      if (many) {
        format = "TIME";
        w = s = u + 6;
      } else {
        format = "MMSS";
        w = s = t > 1 ? t + 3 : 5;
      }
      break;
    case zint_minute:
      format = "HHMM";
      // For 300 one-minute intervals t is 2, so the width is 5.
      w = s = many ? u + 3 : t + 3;
      break;
    default:  // zint_hour
      if (n <= 1000) {
        format = "HHMM";
        w = u + 3;
        s = u;
      } else {
        format = "HOUR";
        w = s = u;
      }
      break;
  }
  const Choice out{name, name_length, width, short_width};
  // Long ranges raise the computed widths with their digit count; both are capped at 20 here.
  out.set(format, std::min(w, 20), std::min(s, 20));
}

}  // extern "C"
