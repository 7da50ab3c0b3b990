// Local time into the date-time record, and sleeping.
#include "platform/clock.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace platform {

// Reads the system clocks and gives the result as a calendar record, an ISO 8601 text or a plain
// count, and sleeps for a given time. The functions share no state and need no order of calls.
// When local time cannot be worked out, the record comes back zeroed with timezone -1 and the text
// as a fixed all-zero date.
void GetDateTime(DateTimeBuffer* out) {
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  struct tm local;
  if (localtime_r(&now.tv_sec, &local) == nullptr) {
    *out = DateTimeBuffer{};
    out->timezone = -1;
    return;
  }
  out->hours = static_cast<uint8_t>(local.tm_hour);
  out->minutes = static_cast<uint8_t>(local.tm_min);
  out->seconds = static_cast<uint8_t>(local.tm_sec);
  // 10,000,000 ns are one hundredth, so the largest tv_nsec, 999,999,999, gives 99.
  out->hundredths = static_cast<uint8_t>(now.tv_nsec / 10000000);
  out->day = static_cast<uint8_t>(local.tm_mday);
  out->month = static_cast<uint8_t>(local.tm_mon + 1);
  out->year = static_cast<uint16_t>(local.tm_year + 1900);
  // tm_gmtoff is seconds east of Greenwich; the record counts minutes west.
  out->timezone = static_cast<int16_t>(-local.tm_gmtoff / 60);
  out->weekday = static_cast<uint8_t>(local.tm_wday);
}

int64_t UnixSeconds() {
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<int64_t>(now.tv_sec);
}

int64_t UnixNanoseconds() {
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

int64_t CoarseUnixNanoseconds() {
  struct timespec now;
  clock_gettime(CLOCK_REALTIME_COARSE, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

void LocalTimestamp(char* out) {
  time_t now = time(nullptr);
  struct tm local;
  if (localtime_r(&now, &local) == nullptr || strftime(out, kTimestampSize, "%Y-%m-%dT%H:%M:%S%z", &local) == 0) {
    snprintf(out, kTimestampSize, "%s", "0000-00-00T00:00:00+00:00");
    return;
  }
  // strftime writes the offset as +hhmm; ISO 8601's extended form has +hh:mm.
  size_t n = strlen(out);
  // The zero moves first, then the minutes from the right, so no digit is overwritten before it is
  // copied: "+0100" becomes "+01:00", 25 characters in all.
  out[n + 1] = '\0';
  out[n] = out[n - 1];
  out[n - 1] = out[n - 2];
  out[n - 2] = ':';
}

void SleepMilliseconds(unsigned ms) {
  // 1500 ms become 1 s and 500,000,000 ns; tv_nsec must stay below one second.
  struct timespec left = {static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
  // A signal ends nanosleep early with the remaining time in left, so the loop sleeps just the
  // rest.
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

}  // namespace platform

namespace platform {

int64_t MonotonicNanoseconds() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

}  // namespace platform
