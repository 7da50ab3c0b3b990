// Clock and sleep.
#pragma once
#include <cstddef>
#include <cstdint>

namespace platform {

// The date-time record the script's date and time names read.
struct DateTimeBuffer {
  uint8_t hours, minutes, seconds, hundredths;
  uint8_t day, month;
  uint16_t year;
  int16_t timezone;  // minutes west of Greenwich (UTC = local + timezone), -1 unknown
  uint8_t weekday;   // 0 is Sunday
};

void GetDateTime(DateTimeBuffer* out);
// The local time in ISO 8601 with its offset from UTC ("2026-12-24T21:40:05+01:00"), into
// out (at least kTimestampSize bytes, zero-terminated).
constexpr size_t kTimestampSize = 32;
void LocalTimestamp(char* out);
void SleepMilliseconds(unsigned ms);
// Seconds since 1970-01-01T00:00:00Z by the system's clock.
int64_t UnixSeconds();
// The same in nanoseconds.
int64_t UnixNanoseconds();
// The same to the clock's last tick (a few milliseconds; cheaper): never later than
// UnixNanoseconds read after it.
int64_t CoarseUnixNanoseconds();
// Nanoseconds of a clock that only goes forward (for intervals).
int64_t MonotonicNanoseconds();

}  // namespace platform
