// The host's calendar services: the month, day and year of a date (31/303),
// the date of a month, day and year (155/11), the day of the week of a date
// (155/18), and the local date-time now (0/291: seconds since 1960-01-01, from
// the host's clock, which tests can freeze). Dates are host date numbers: days
// since 1960-01-01, in the proleptic Gregorian calendar; a date with a
// fraction is the day that holds it.
//
// The services represent the civil years -32767 to 32767, the dates from
// calendar_first_date to calendar_last_date. A date outside them, one that is
// not finite (the missing value among them), a month or day that does not
// exist in its year, or a null output answers -1 and writes nothing.
#pragma once

#include <cstdint>

namespace qel::platform {

class Host;

// -32767-01-01 and 32767-12-31 as host date numbers.
inline constexpr int64_t calendar_first_date = -12683775;
inline constexpr int64_t calendar_last_date = 11252390;

// Puts the three services into their slots.
void install_calendar_services(Host& host);

}  // namespace qel::platform
