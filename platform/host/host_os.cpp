// Operating-system table of the host over clock_gettime, with frozen clock and
// counter for tests and recording fakes for the memory primitives.
#include "platform/host/host_os.h"

#include <atomic>
#include <climits>
#include <ctime>


namespace qel::platform {
namespace {

// Top of a chain linked through previous_: the constructor pushes, the destructor pops, and the
// table's static operations find their object here.
std::atomic<HostOs*> g_current{nullptr};

constexpr int64_t kNsPerSecond = 1000000000;
constexpr int64_t kSecondsPerDay = 86400;

// Rounds towards minus infinity where C++ division rounds towards zero. Times before 1970 depend
// on it: second -1 belongs to day -1, not to day 0.
int64_t floor_div(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// Days since 1970-01-01 of a proleptic Gregorian date.
int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, so January and February belong to the year before and a leap day
  // falls at the very end of its year.
  y -= m <= 2;
  const int64_t era = floor_div(y, 400);
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // Day of the March-based year, from 0. The 153/5 slope reproduces the month lengths: March
  // starts at 0, April at (153 + 2) / 5 = 31.
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 146097 is the days in 400 years, and 719468 the days from 0000-03-01 to 1970-01-01. For
  // 1970-01-01 the year becomes 1969, era 4, day 135080 of the era: 584388 + 135080 - 719468 = 0.
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// Inverse of days_from_civil, through the same March-based years and 400-year eras.
void civil_from_days(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  const int64_t era = floor_div(z, 146097);
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // Takes the leap days out before dividing by 365, so the last day of a leap year does not spill
  // into the next. The era's last day, 146096, gives 145999 / 365 = 399.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  // Month indexes 10 and 11 are January and February, which is also why the next line adds a year
  // for them.
  m = mp < 10 ? mp + 3 : mp - 9;
  y = static_cast<int64_t>(yoe) + era * 400 + (m <= 2);
}

bool leap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// The month must be 1 to 12, as it indexes the table unchecked.
unsigned days_in_month(int64_t y, unsigned m) {
  static constexpr unsigned days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && leap(y) ? 29 : days[m - 1];
}

// The date of the day last broken down and the days since 1601 of the date
// last converted, each one word read and written whole, so that readings of
// the clock on one day work out its date once. A word is a pure function of
// its key, so any thread's word is right for every thread.
//   day word:  days since 1970 (32 bits), year (16), month (4), day (5), weekday (3)
//   date word: year (16), month (4), day (5) above bit 32, days since 1601 below
std::atomic<uint64_t> g_last_day{(uint64_t{1970} << 32) | (uint64_t{1} << 48) | (uint64_t{1} << 52) |
                                 (uint64_t{4} << 57)};  // day 0: Thursday 1970-01-01
std::atomic<uint64_t> g_last_date{0};                   // year 0 is never asked for

// Year, month, day and weekday of a day since 1970, from the day word when
// it holds that day.
void date_of_day(int64_t days, host_system_time& t) {
  // The word has room for a 32-bit day only; a day outside that range could match another day's
  // word.
  const bool cacheable = days >= INT32_MIN && days <= INT32_MAX;
  if (cacheable) {
    const uint64_t word = g_last_day.load(std::memory_order_relaxed);
    // The cast through int32_t restores the sign, so days before 1970 are found too.
    if (static_cast<int32_t>(static_cast<uint32_t>(word)) == days) {
      t.year = static_cast<uint16_t>(word >> 32);
      t.month = static_cast<uint16_t>((word >> 48) & 0xF);
      t.day = static_cast<uint16_t>((word >> 52) & 0x1F);
      t.weekday = static_cast<uint16_t>((word >> 57) & 0x7);
      return;
    }
  }
  int64_t y;
  unsigned m, d;
  civil_from_days(days, y, m, d);
  t.year = static_cast<uint16_t>(y);
  t.month = static_cast<uint16_t>(m);
  t.day = static_cast<uint16_t>(d);
  // Sunday is 0, so day 0 gives 4. The floored remainder stays within 0 to 6 for earlier days: day
  // -5 gives -1, which becomes 6, a Saturday.
  const int64_t from_sunday = days + 4;  // 1970-01-01 was a Thursday
  t.weekday = static_cast<uint16_t>(from_sunday - 7 * floor_div(from_sunday, 7));
  if (cacheable)
    g_last_day.store(static_cast<uint32_t>(days) | (uint64_t{t.year} << 32) |
                         (uint64_t{t.month} << 48) | (uint64_t{t.day} << 52) |
                         (uint64_t{t.weekday} << 57),
                     std::memory_order_relaxed);
}

// Breaks seconds since 1970 (in whatever zone) and the nanoseconds into that
// second into a system-time record.
host_system_time system_time_from(int64_t seconds, int64_t sub) {
  // Flooring keeps the time of day within 0 to 86399: second -1 reads as 23:59:59 on 1969-12-31.
  const int64_t days = floor_div(seconds, kSecondsPerDay);
  const int64_t in_day = seconds - days * kSecondsPerDay;
  host_system_time t{};
  date_of_day(days, t);
  t.hour = static_cast<uint16_t>(in_day / 3600);
  t.minute = static_cast<uint16_t>(in_day / 60 % 60);
  t.second = static_cast<uint16_t>(in_day % 60);
  t.millisecond = static_cast<uint16_t>(sub / 1000000);
  return t;
}

// Breaks nanoseconds since 1970 (in whatever zone) into a system-time record.
host_system_time system_time_from_ns(int64_t ns) {
  // The floored second leaves a remainder of 0 to 999999999 nanoseconds even before 1970.
  const int64_t seconds = floor_div(ns, kNsPerSecond);
  return system_time_from(seconds, ns - seconds * kNsPerSecond);
}

host_system_time system_time_from_tm(const std::tm& tm, long nanoseconds) {
  host_system_time t{};
  t.year = static_cast<uint16_t>(tm.tm_year + 1900);
  t.month = static_cast<uint16_t>(tm.tm_mon + 1);
  t.weekday = static_cast<uint16_t>(tm.tm_wday);
  t.day = static_cast<uint16_t>(tm.tm_mday);
  t.hour = static_cast<uint16_t>(tm.tm_hour);
  t.minute = static_cast<uint16_t>(tm.tm_min);
  t.second = static_cast<uint16_t>(tm.tm_sec > 59 ? 59 : tm.tm_sec);  // a leap second reads as :59
  t.millisecond = static_cast<uint16_t>(nanoseconds / 1000000);
  return t;
}

// tm_gmtoff counts seconds east of UTC and the bias has the opposite sign: five hours west is
// -18000 there and 18000 here. It includes any daylight saving in force now, and is 0 when the
// zone cannot be read.
int32_t zone_bias_now() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  if (localtime_r(&now, &local) == nullptr) return 0;
  return static_cast<int32_t>(-local.tm_gmtoff);
}

}  // namespace

HostOs::HostOs(FaultPlan& faults) : faults_(faults) {
  table_.local_time = &op_local_time;
  table_.utc_time = &op_utc_time;
  table_.to_file_time = &op_to_file_time;
  table_.query_region = &op_query_region;
  table_.protect = &op_protect;
  table_.decommit = &op_decommit;
  table_.read_counter = &op_read_counter;
  table_.counter_frequency = host_counter_frequency;
  table_.post_call_hook = nullptr;
  time_.bias = zone_bias_now();
  // Points into this same object, so a HostOs must stay at its address.
  time_.os = &table_;
  thread_.stack_overflow = 0;
  thread_.state = 1;
  limits_.guard_size = 0x1000;
  // Done last: once this is current, the table's operations may reach the object, so its records
  // have to be filled first.
  previous_ = g_current.exchange(this);
}

HostOs::~HostOs() {
  HostOs* self = this;
  // Steps back only while this object is still the current one; a HostOs made later stays current.
  g_current.compare_exchange_strong(self, previous_);
}

HostOs* HostOs::current() { return g_current.load(); }

void HostOs::freeze_clock(int64_t unix_seconds, uint32_t nanoseconds) {
  std::lock_guard lock(mutex_);
  // Nanoseconds in a signed 64-bit count reach about 292 years either side of 1970.
  frozen_clock_ns_ = unix_seconds * kNsPerSecond + nanoseconds;
  // The flag is raised after the instant is set, so a reader that sees it finds the instant once
  // it has the mutex.
  clock_frozen_.store(true, std::memory_order_release);
}

void HostOs::advance_clock(int64_t nanoseconds) {
  std::lock_guard lock(mutex_);
  // Does nothing on a running clock. A negative amount moves the frozen clock back.
  if (frozen_clock_ns_) *frozen_clock_ns_ += nanoseconds;
}

void HostOs::thaw_clock() {
  std::lock_guard lock(mutex_);
  frozen_clock_ns_.reset();
  clock_frozen_.store(false, std::memory_order_release);
}

void HostOs::freeze_counter(uint64_t ticks) {
  std::lock_guard lock(mutex_);
  frozen_counter_ = ticks;
  counter_frozen_.store(true, std::memory_order_release);
}

void HostOs::advance_counter(uint64_t ticks) {
  std::lock_guard lock(mutex_);
  if (frozen_counter_) *frozen_counter_ += ticks;
}

void HostOs::thaw_counter() {
  std::lock_guard lock(mutex_);
  frozen_counter_.reset();
  counter_frozen_.store(false, std::memory_order_release);
}

void HostOs::set_region(void* region_base, void* allocation_base) {
  std::lock_guard lock(mutex_);
  region_ = std::make_pair(region_base, allocation_base);
}

// The flag is only a hint that spares the real clock the mutex. The instant is tested again under
// the lock, because a thaw may come in between; the reading then falls through to the real clock.
// The bias enters only the frozen local time, while live local time follows the zone's rules.
host_system_time HostOs::now(bool local) const {
  if (clock_frozen_.load(std::memory_order_acquire)) {
    std::lock_guard lock(mutex_);
    if (frozen_clock_ns_)
      return system_time_from_ns(*frozen_clock_ns_ - (local ? int64_t{time_.bias} * kNsPerSecond : 0));
  }
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  // UTC is broken down as the frozen clock is, without the C library's
  // time-zone lock; local time needs the zone's rules.
  if (!local) return system_time_from(ts.tv_sec, ts.tv_nsec);
  std::tm tm{};
  // A failed conversion gives a record of zeros.
  if (localtime_r(&ts.tv_sec, &tm) == nullptr) return {};
  return system_time_from_tm(tm, ts.tv_nsec);
}

double HostOs::datetime() const {
  // 3653 days of 86400 seconds: ten years with the leap days of 1960, 1964 and 1968.
  constexpr double seconds_1970_from_1960 = 315619200.0;
  if (clock_frozen_.load(std::memory_order_acquire)) {
    std::lock_guard lock(mutex_);
    // Frozen at 0 with a bias of 18000, the result is 315619200 - 18000 = 315601200.
    if (frozen_clock_ns_)
      return static_cast<double>(*frozen_clock_ns_) / kNsPerSecond - time_.bias +
             seconds_1970_from_1960;
  }
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  std::tm tm{};
  const double offset = localtime_r(&ts.tv_sec, &tm) != nullptr ? tm.tm_gmtoff : 0;
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / kNsPerSecond + offset +
         seconds_1970_from_1960;
}

uint64_t HostOs::counter() const {
  if (counter_frozen_.load(std::memory_order_acquire)) {
    std::lock_guard lock(mutex_);
    if (frozen_counter_) return *frozen_counter_;
  }
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // The product with the frequency needs 128 bits: at 10000000 counts a second, 64 bits would
  // overflow after about 1844 seconds of uptime.
  const unsigned __int128 ns =
      static_cast<unsigned __int128>(ts.tv_sec) * kNsPerSecond + static_cast<uint64_t>(ts.tv_nsec);
  // Read from the table on each call, so a changed frequency rescales the whole count, not just
  // the ticks that follow. At the default, 1.5 seconds gives 15000000.
  const uint32_t frequency = static_cast<uint32_t>(table_.counter_frequency);
  return static_cast<uint64_t>(ns * frequency / kNsPerSecond);
}

void HostOs::op_local_time(host_system_time* out) {
  HostOs* os = current();
  // With no HostOs alive the caller still gets a defined record, all zeros.
  if (out != nullptr) *out = os != nullptr ? os->now(true) : host_system_time{};
}

void HostOs::op_utc_time(host_system_time* out) {
  HostOs* os = current();
  if (out != nullptr) *out = os != nullptr ? os->now(false) : host_system_time{};
}

// Turns a date and time into 100-nanosecond counts since 1601. It needs no current HostOs, ignores
// the weekday field and leaves the output untouched when it answers 0.
int32_t HostOs::op_to_file_time(const host_system_time* t, host_file_time* out) {
  if (t == nullptr || out == nullptr) return 0;
  if (t->year < 1601 || t->month < 1 || t->month > 12 || t->day < 1 || t->day > 31 ||
      t->hour > 23 || t->minute > 59 || t->second > 59 || t->millisecond > 999)
    return 0;
  // Within these ranges the key names one date; only a valid date is kept.
  const uint64_t key = (uint64_t{t->year} << 9) | (uint64_t{t->month} << 5) | t->day;
  const uint64_t word = g_last_date.load(std::memory_order_relaxed);
  int64_t days;
  // A hit skips the check of the month's length, because a date is stored only after passing it.
  // February 30 has a key of its own and so cannot match a stored date.
  if ((word >> 32) == key) {
    days = static_cast<int64_t>(static_cast<uint32_t>(word));
  } else {
    if (t->day > days_in_month(t->year, t->month)) return 0;
    // For 1970-01-01 this is 134774 days.
    days = days_from_civil(t->year, t->month, t->day) - days_from_civil(1601, 1, 1);
    g_last_date.store((key << 32) | static_cast<uint64_t>(days), std::memory_order_relaxed);
  }
  const int64_t seconds = days * kSecondsPerDay + t->hour * 3600 + t->minute * 60 + t->second;
  // Midnight of 1970-01-01 is 11644473600 seconds, hence 116444736000000000 units.
  const uint64_t units = static_cast<uint64_t>(seconds) * 10000000u + t->millisecond * 10000u;
  out->low = static_cast<uint32_t>(units);
  out->high = static_cast<uint32_t>(units >> 32);
  return 1;
}

// Answers the size of the record filled in, or 0 on failure. A size below the record's is refused
// before anything is recorded or written.
uint64_t HostOs::op_query_region(const void* address, host_region_info* out, uint64_t size) {
  HostOs* os = current();
  if (os == nullptr || out == nullptr || size < sizeof(host_region_info)) return 0;
  std::lock_guard lock(os->mutex_);
  const uintptr_t at = reinterpret_cast<uintptr_t>(address);
  // Recorded before the fault point is asked, so a query made to fail still shows among the calls.
  os->calls_.add({OsMemoryCall::query, at, size, 0});
  if (os->faults_.take("os.query") != 0) return 0;
  *out = host_region_info{};
  // A region that was set is the answer for every address.
  if (os->region_) {
    out->region_base = os->region_->first;
    out->allocation_base = os->region_->second;
  } else {
    // Clears the low 12 bits: address 0x12345678 gives region base 0x12345000 and allocation base
    // 0x12245000.
    const uintptr_t page = at & ~uintptr_t{0xFFF};
    out->region_base = reinterpret_cast<void*>(page);
    out->allocation_base = reinterpret_cast<void*>(page - 0x100000);
  }
  return sizeof(host_region_info);
}

// Changes no real protection. On success the old value reads as read-write whatever earlier calls
// asked for; an injected failure leaves it unwritten.
int32_t HostOs::op_protect(void* address, uint64_t size, uint32_t protection, uint32_t* old) {
  HostOs* os = current();
  if (os == nullptr) return 0;
  std::lock_guard lock(os->mutex_);
  os->calls_.add({OsMemoryCall::protect, reinterpret_cast<uintptr_t>(address), size, protection});
  if (os->faults_.take("os.protect") != 0) return 0;
  if (old != nullptr) *old = 0x04;  // read-write
  return 1;
}

// Records the request and leaves the memory as it is. Unlike the other two primitives it has no
// fault point, so it fails only when no HostOs is alive.
int32_t HostOs::op_decommit(void* address, uint64_t size, uint32_t kind) {
  HostOs* os = current();
  if (os == nullptr) return 0;
  std::lock_guard lock(os->mutex_);
  os->calls_.add({OsMemoryCall::decommit, reinterpret_cast<uintptr_t>(address), size, kind});
  return 1;
}

int32_t HostOs::op_read_counter(host_counter_reading* out) {
  HostOs* os = current();
  if (os == nullptr || out == nullptr) return 0;
  // Read once and then split, so both halves belong to the same count.
  const uint64_t ticks = os->counter();
  out->low = static_cast<uint32_t>(ticks);
  out->high = static_cast<uint32_t>(ticks >> 32);
  return 1;
}

}  // namespace qel::platform
