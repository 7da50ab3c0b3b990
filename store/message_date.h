// Dates of mail headers read as RFC 5322 writes them, with the obsolete forms of its
// section 4.3 (two- and three-digit years, named and military zones, missing seconds,
// comments and blanks anywhere), and the calendar sums the date tests need.
#pragma once
#include <cstdint>
#include <string_view>

struct MessageDate {
  int year, month, day;  // in the message's own zone
  int hour, minute, second;
  int weekday;           // 0 is Sunday
  int offsetMinutes;     // east of UTC (-0000, unknown and military zones: 0)
  int64_t epochSeconds;  // the moment in UTC, seconds since 1970-01-01T00:00:00Z
};

// Reads a Date field's value. False when it is no date: a missing or unknown month, a
// day, hour, minute or second out of range (a leap second counts as :59), a year before
// 1900 or after 9999, an offset of 24 hours or more. Day and month names may also be
// written in full or cut after three letters or more ("Tuesday", "Sept"). A day name,
// when written, is not checked against the date; what follows the zone is ignored.
bool ParseMessageDate(std::string_view value, MessageDate* out);

// The date of the moment seconds (since 1970-01-01 UTC) in UTC.
void DateOfEpoch(int64_t seconds, MessageDate* out);

// Days since 1970-01-01 of a date of the proleptic Gregorian calendar.
int64_t DaysFromCivil(int64_t year, unsigned month, unsigned day);
// Whole days since 1970-01-01 of a moment (rounded down, so before 1970 they are negative).
int64_t EpochDays(int64_t seconds);

// "YYYY-MM-DD" or "YYYY-MM-DDTHH:MM:SS", taken as UTC; false when it is not one.
bool ParseIsoMoment(std::string_view text, int64_t* seconds);
