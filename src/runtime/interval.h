// Time-series intervals: names such as MONTH, QTR2.2, DTDAY, WEEKDAY17W or
// R445YR parsed into an interval record; counting the interval boundaries
// between two values; custom intervals read from the data sets the host
// setting INTERVALDS names; display formats for values of an interval; the
// calendar arithmetic under all of it.
//
// Values are host date numbers (days since 1960-01-01, a Friday), date-times
// (seconds since 1960-01-01 00:00) or plain observation numbers, by the
// record's kind. Routines that cannot answer return the host missing value.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

// Interval codes.
enum zint_code : uint8_t {
  zint_none = 0,
  zint_obs = 1,
  zint_second = 10,
  zint_minute = 15,
  zint_hour = 20,
  zint_day = 25,
  zint_weekday = 27,
  zint_week = 30,
  zint_weekv = 31,
  zint_tenday = 35,
  zint_semimonth = 40,
  zint_month = 45,
  zint_r445mon = 46,
  zint_r454mon = 47,
  zint_r544mon = 48,
  zint_qtr = 50,
  zint_r445qtr = 51,
  zint_r454qtr = 52,
  zint_r544qtr = 53,
  zint_semiyear = 55,
  zint_year = 60,
  zint_r445yr = 61,
  zint_r454yr = 62,
  zint_r544yr = 63,
  zint_yearv = 64,
  zint_custom = 65,
};

// Results of zintprs.
enum zint_parse_result : int32_t {
  zint_parse_ok = 0,
  zint_parse_multiplier = 1,    // multiplier above 32767
  zint_parse_shift = 2,         // shift 0, above 32767, on a number-only name, or beyond the interval
  zint_parse_length = 101,      // name length outside 1 to 21
  zint_parse_character = 102,   // a character out of place
  zint_parse_unknown = 103,     // no known interval
  zint_parse_no_record = 1001,  // no record or no name
};

inline constexpr int32_t zint_name_max = 21;
inline constexpr int32_t zint_format_name_max = 32;

// An interval. kind: 'd' dates, 's' date-times, 'o' observations ('u' is
// read as 'o' by the format routines). shift is the given shift minus 1 (0
// when none was given). The seasonal fields are filled for a seasonal
// interval only.
struct INTRVL_INFO {
  char kind;
  uint8_t code;
  int32_t multiplier;
  int32_t shift;
  uint8_t working_days;
  uint8_t weekend[7];  // Sunday first; 1 = weekend day
  char name[zint_name_max];  // exactly as the caller passed it
  int16_t name_length;
  int32_t seasons;
  int16_t id_format_width;
  int16_t id_format_name_length;
  char id_format_name[zint_format_name_max];
};

// --- Names and codes ------------------------------------------------------
// Parses a name (length < 0: NUL-terminated) into the record.
int32_t zintprs(const char* name, int32_t length, INTRVL_INFO* rec);
// Code of an upper-case keyword, 0 for none.
int32_t zintword(const char* letters, int32_t count);
// Weekend days from the digits before a 'W' (count < 0: no 'W' was given,
// the default weekend); 0, or 1 for a bad list.
int32_t zint_weekend(INTRVL_INFO* rec, const char* digits, int32_t count);
// Multiplier and shift from the characters after the keyword (dot: position
// of the '.' or -1); 0, 1, 2 or 102.
int32_t zint_mult_shift(const char* text, int32_t length, int32_t dot, int32_t* multiplier,
                        int32_t* shift);
// Nonzero when the (given) shift lies outside the interval.
int32_t zint_shift_check(int32_t code, int32_t multiplier, int32_t shift);
// 65 when the name, upper-cased in place, is one the INTERVALDS setting names.
int32_t zint_custom_code(char* name, int32_t length);
// 'o', 'd', 's' or 0 from a format's category.
int32_t zint_kind_of_format(const char* name, int32_t length);
// 4 num, 8 date, 9 time, 10 datetime, 0 another category, -1 not a format.
int32_t format_category(const char* name, int32_t length);

// --- Host lists and display formats ---------------------------------------
// INTERVAL, SINTERVAL, NSEASONS, TIMEUNIT and IDFORMAT between a host list
// and the records; 0 or -1.
int32_t zint_from_slist(void* list, INTRVL_INFO* interval, INTRVL_INFO* seasonal);
int32_t zint_to_slist(const INTRVL_INFO* interval, const INTRVL_INFO* seasonal, void* list);
// A display format: its name written into `name` (not NUL-terminated; room
// for zint_format_name_max), its length, width and short width.
void zintfmt(const INTRVL_INFO* rec, char* name, int16_t* name_length, int16_t* width,
             int16_t* short_width);
void zintfmt_value(const INTRVL_INFO* rec, double value, char* name, int16_t* name_length,
                   int16_t* width, int16_t* short_width);
void zintfmt_range(const INTRVL_INFO* rec, double first, double last, char* name,
                   int16_t* name_length, int16_t* width, int16_t* short_width);
void zintfmt_mult(const INTRVL_INFO* rec, char* name, int16_t* name_length, int16_t* width,
                  int16_t* short_width);
int32_t zintfmt_custom(const INTRVL_INFO* rec, char* name, int16_t* name_length, int16_t* width,
                       int16_t* short_width);

// --- Counting --------------------------------------------------------------
// Interval boundaries between two values, or the missing value.
double zintck2(const INTRVL_INFO* rec, double from, double to);

// --- Custom intervals -----------------------------------------------------
// One entry of the INTERVALDS setting: the interval's name and the data set
// (library WORK when the setting names a member alone), blank-padded.
struct zintds_entry {
  int16_t name_length;
  char name[32];
  int16_t library_length;
  char library[32];
  int16_t member_length;
  char member[32];
};
static_assert(sizeof(zintds_entry) == 102);

// The entries of the setting, at most `capacity` of them; a setting that
// names more stops with a diagnostic. 0, or -1 when the setting cannot be
// read.
int32_t zintds_list(zintds_entry* entries, int32_t capacity, int32_t* count);
// The data set of a custom interval: a libref and a member name, blank-padded.
// A blank libref names no data set.
struct zintds_reference {
  char libref[8];
  int16_t member_length;
  char member[32];
};

// The data set the INTERVALDS setting gives the record's name (compared
// case-blind), or a blank reference when it gives none or its library is no
// libref (longer than 8 characters).
void zintds_ref(zintds_reference* ref, const INTRVL_INFO* rec);
// Opens the data set for reading with BEGIN bound to `begin`, and END and
// SEASON to their targets when the data set has them (*has_end and
// *has_season say so): 0 with the handle and its binding, or -1 with nothing
// left open. BEGIN, END and SEASON must be numeric. The caller closes the
// handle with host_ds_close, which frees the binding with it.
int32_t zintds_open(const zintds_reference* ref, double* begin, double* end, double* season,
                    void** ds, void** binding, int32_t* has_end, int32_t* has_season);

// The custom interval holding the value (.F and .L name the first and the
// last); 0 or -1.
int32_t zintds(const INTRVL_INFO* rec, double value, double* index, double* begin, double* end,
               double* season);
int32_t zintds_at(const INTRVL_INFO* rec, double index, double* begin, double* end,
                  double* season);
void zintds_step(const INTRVL_INFO* rec, double value, double steps, double* begin, double* end,
                 double* season);
double zintds_begin(const INTRVL_INFO* rec, double value, double steps);
double zintds_end(const INTRVL_INFO* rec, double value, double steps);
double zintds_season(const INTRVL_INFO* rec, double value, double steps);
// The largest SEASON of the interval's data set, or missing.
double zintds_nseasons(const INTRVL_INFO* rec);
// Custom intervals between two values: the difference of their indexes, or
// missing when either lies in none.
double zintck2_custom(const INTRVL_INFO* rec, double from, double to);

// --- Calendar ---------------------------------------------------------------
// Month, day and year of a date in the plain calendar (pattern 0) or a retail
// 445, 454 or 544 calendar; 0, -1 when the host cannot place the date (or an
// output is null), or -2 for another pattern.
int32_t zint_mdy_retail(int32_t* month, int32_t* day, int32_t* year, double date,
                        int32_t pattern);
// Week number by rule 'U' (weeks from Sunday), 'W' (from Monday) or 'V' (ISO
// 8601, with the week-numbering year); 0, -1 when the host cannot place the
// date (or an output is null), or -2 for another rule. The outputs are written
// only on 0.
int32_t week_number(double date, char rule, int32_t* year, int32_t* week, int32_t* day_of_week);
// Days from the first date to the second, and the act/act year fraction: days
// of common years / 365 + days of leap years / 366. A second date in an
// earlier year gives both negated. A date the host cannot place gives 0 days
// and the missing value.
void actact_days(int32_t m1, int32_t d1, int32_t y1, int32_t m2, int32_t d2, int32_t y2,
                 int32_t* days, double* year_fraction);
int32_t day_diff(int32_t m1, int32_t d1, int32_t y1, int32_t m2, int32_t d2, int32_t y2);
int32_t day_number(int32_t month, int32_t day, int32_t year);
int32_t is_leap_year(int32_t year);
int32_t days_30_360(int32_t m1, int32_t d1, int32_t y1, int32_t m2, int32_t d2, int32_t y2);
int32_t days_in_month(int32_t year, int32_t month);

}  // extern "C"
