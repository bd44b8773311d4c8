// Calendar services on the civil calendar of <chrono>.
#include "platform/host/calendar/calendar_services.h"

#include <chrono>
#include <cmath>
#include <cstdint>

#include "abi/host_services.h"
#include "platform/host/host.h"

namespace qel::platform {
namespace {

using std::chrono::day;
using std::chrono::days;
using std::chrono::month;
using std::chrono::sys_days;
using std::chrono::weekday;
using std::chrono::year;
using std::chrono::year_month_day;

// Day 0 of the host's dates.
constexpr sys_days kOrigin = sys_days{year{1960} / 1 / 1};

static_assert(sys_days{year::min() / 1 / 1} - kOrigin == days{calendar_first_date});
static_assert(sys_days{year::max() / 12 / 31} - kOrigin == days{calendar_last_date});

// The day that holds `date`, false when it is outside the calendar.
bool day_of(double date, sys_days* out) {
  if (!std::isfinite(date)) return false;
  const double whole = std::floor(date);
  if (whole < static_cast<double>(calendar_first_date) ||
      whole > static_cast<double>(calendar_last_date))
    return false;
  *out = kOrigin + days{static_cast<int64_t>(whole)};
  return true;
}

// (date, month, day, year) -> 0 with the month (1 to 12), the day of the month
// and the year of the date, or -1.
int32_t host_date_split(double date, int32_t* month_out, int32_t* day_out, int32_t* year_out) {
  sys_days d;
  if (month_out == nullptr || day_out == nullptr || year_out == nullptr || !day_of(date, &d))
    return -1;
  const year_month_day ymd{d};
  *month_out = static_cast<int32_t>(static_cast<unsigned>(ymd.month()));
  *day_out = static_cast<int32_t>(static_cast<unsigned>(ymd.day()));
  *year_out = static_cast<int32_t>(ymd.year());
  return 0;
}

// (month, day, year, date) -> 0 with the date of that day, or -1 for a day
// that does not exist or lies outside the calendar.
int32_t host_cal_mdy(int32_t month_in, int32_t day_in, int32_t year_in, double* date) {
  if (date == nullptr || month_in < 1 || month_in > 12 || day_in < 1 || day_in > 31 ||
      year_in < static_cast<int32_t>(year::min()) || year_in > static_cast<int32_t>(year::max()))
    return -1;
  const year_month_day ymd{year{year_in}, month{static_cast<unsigned>(month_in)},
                           day{static_cast<unsigned>(day_in)}};
  if (!ymd.ok()) return -1;
  *date = static_cast<double>((sys_days{ymd} - kOrigin).count());
  return 0;
}

// (date) -> the day of the week, 1 = Sunday to 7 = Saturday, or -1.
int32_t host_cal_weekday(double date) {
  sys_days d;
  if (!day_of(date, &d)) return -1;
  return static_cast<int32_t>(weekday{d}.c_encoding()) + 1;
}

// 0/291: () -> the local date-time now, in seconds since 1960-01-01.
double host_kernel_datetime() { return Host::running()->os().datetime(); }

}  // namespace

void install_calendar_services(Host& host) {
  QEL_SERVE(host, "host/calendar/calendar_services", host_date_split, host_cal_mdy,
            host_cal_weekday, host_kernel_datetime);
}

}  // namespace qel::platform
