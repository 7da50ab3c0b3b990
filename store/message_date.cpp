// The date parser: a tokenizer that passes over blanks and (nested) comments without
// recursion, then the fields of a date-time in their order, each checked for its range.
#include "store/message_date.h"

#include <cstring>

namespace {

// Turns date text into calendar fields and seconds since 1970, and back again. ParseMessageDate
// first tries ReadUsualLayout, which reads by fixed positions; only when that declines the layout
// does a Tokenizer feed the fields one by one to ReadTime and ReadZone. Both routes then get the
// day number from DaysFromCivil and subtract the zone offset to reach UTC. ParseIsoMoment shares
// the day arithmetic but has no zone, and DateOfEpoch runs the arithmetic backwards. The parsers
// write their result only on success.
enum class Tok { End, Number, Word, Sign, Other };

// CR and LF count as blanks, so a date folded over several header lines reads as one.
bool IsWhite(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Holds one current token: readers test kind, use text, then call Next. text is a view into the
// input, which must outlive the tokenizer.
class Tokenizer {
 public:
  // Reads the first token at once, so kind is valid without a first call to Next.
  explicit Tokenizer(std::string_view s) : s_(s) { Next(); }

  Tok kind = Tok::End;
  std::string_view text;
  // Next leaves the old value in place for numbers, words and the end, so kind must be tested
  // first.
  char other = 0;  // the character of Other and Sign tokens

  // "09:30" comes out as Number, Other, Number. At the end of the input, further calls keep giving
  // End.
  void Next() {
    SkipBlanks();
    if (i_ == s_.size()) {
      kind = Tok::End;
      text = {};
      return;
    }
    size_t from = i_;
    char c = s_[i_];
    if (IsDigit(c)) {
      while (i_ < s_.size() && IsDigit(s_[i_])) ++i_;
      kind = Tok::Number;
    } else if (IsLetter(c)) {
      while (i_ < s_.size() && IsLetter(s_[i_])) ++i_;
      kind = Tok::Word;
    } else {
      ++i_;
      kind = c == '+' || c == '-' ? Tok::Sign : Tok::Other;
      other = c;
    }
    text = s_.substr(from, i_ - from);
  }

  // A number right after a sign, with nothing between.
  bool DigitsFollow() const { return i_ < s_.size() && IsDigit(s_[i_]); }

 private:
  void SkipBlanks() {
    while (i_ < s_.size()) {
      if (IsWhite(s_[i_])) {
        ++i_;
      } else if (s_[i_] == '(') {
        size_t depth = 0;
        // The first pass consumes the "(" and makes depth 1. The loop goes on only while depth is
        // above 0, so the unsigned count can't drop below zero. A comment never closed runs to the
        // end of the input.
        do {
          char c = s_[i_++];
          // A backslash takes the next character with it, so "\)" does not close the comment.
          if (c == '\\' && i_ < s_.size()) {
            ++i_;
          } else if (c == '(') {
            ++depth;
          } else if (c == ')') {
            --depth;
          }
        } while (depth > 0 && i_ < s_.size());
      } else {
        return;
      }
    }
  }

  std::string_view s_;
  size_t i_ = 0;
};

// b must be in lower case; only a is folded.
bool SameWord(std::string_view a, const char* b) {
  size_t n = std::strlen(b);
  if (a.size() != n) return false;
  for (size_t i = 0; i < n; ++i) {
    if (Lower(a[i]) != b[i]) return false;
  }
  return true;
}

// A number of at most 9 digits (a longer one is out of every range here); -1 otherwise.
int SmallNumber(std::string_view digits) {
  // Nine digits reach at most 999999999, which fits an int, so the sum below can't overflow.
  if (digits.empty() || digits.size() > 9) return -1;
  int n = 0;
  for (char c : digits) n = n * 10 + (c - '0');
  return n;
}

// w is name or its first three letters or more ("Tue", "Tues", "Tuesday"), in any case.
bool NamePrefix(std::string_view w, const char* name) {
  if (w.size() < 3 || w.size() > std::strlen(name)) return false;
  for (size_t i = 0; i < w.size(); ++i) {
    if (Lower(w[i]) != name[i]) return false;
  }
  return true;
}

// The name is only checked to be a day; it is not compared with the date. The weekday reported
// comes from the day number.
bool IsDayName(std::string_view w) {
  static const char* const kDays[] = {"monday", "tuesday", "wednesday", "thursday", "friday", "saturday", "sunday"};
  for (const char* d : kDays) {
    if (NamePrefix(w, d)) return true;
  }
  return false;
}

// January is 1 and 0 means no month. Three letters already tell all twelve names apart, so the
// first match is the only one.
int MonthNumber(std::string_view w) {
  static const char* const kMonths[] = {"january", "february", "march",     "april",   "may",      "june",
                                        "july",    "august",   "september", "october", "november", "december"};
  for (int i = 0; i < 12; ++i) {
    if (NamePrefix(w, kMonths[i])) return i + 1;
  }
  return 0;
}

// Minutes east of UTC of a named zone; unknown names and the military letters other than
// Z mean an unknown offset, taken as 0.
int NamedZoneMinutes(std::string_view w) {
  struct Zone {
    const char* name;
    int hours;
  };
  static const Zone kZones[] = {{"ut", 0},   {"gmt", 0},  {"utc", 0},  {"z", 0},    {"est", -5}, {"edt", -4},
                                {"cst", -6}, {"cdt", -5}, {"mst", -7}, {"mdt", -6}, {"pst", -8}, {"pdt", -7}};
  for (const Zone& z : kZones) {
    if (SameWord(w, z.name)) return z.hours * 60;
  }
  return 0;
}

bool IsLeapYear(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// month must be 1 to 12, since it indexes the table; callers check it first.
int DaysInMonth(int64_t year, int month) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

// Sunday is 0. Day 0 gives 4, Thursday; day -5 leaves a remainder of -1, which becomes 6,
// Saturday.
int WeekdayOfDays(int64_t days) {
  int64_t w = (days + 4) % 7;  // 1970-01-01 was a Thursday
  return static_cast<int>(w < 0 ? w + 7 : w);
}

// C++ division rounds toward zero, but days must round down: second -1 belongs to day -1, where
// plain division by 86400 would give 0.
int64_t FloorDiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

// hour ":" minute [":" second], each of one or two digits.
bool ReadTime(Tokenizer& t, MessageDate* d) {
  // Checks the token, steps past it, then tests the value against the limit, so the tokenizer
  // already stands on the separator when the next test is made.
  auto field = [&](int limit, int* out) {
    if (t.kind != Tok::Number || t.text.size() > 2) return false;
    *out = SmallNumber(t.text);
    t.Next();
    return *out <= limit;
  };
  if (!field(23, &d->hour)) return false;
  if (t.kind != Tok::Other || t.other != ':') return false;
  t.Next();
  if (!field(59, &d->minute)) return false;
  d->second = 0;
  if (t.kind == Tok::Other && t.other == ':') {
    t.Next();
    if (!field(60, &d->second)) return false;
    // A leap second is accepted but stored as 59, so 23:59:60 does not slip into the next day.
    if (d->second == 60) d->second = 59;
  }
  return true;
}

// "+hhmm" or "-hhmm", a zone name, or nothing (taken as an unknown zone).
bool ReadZone(Tokenizer& t, MessageDate* d) {
  d->offsetMinutes = 0;
  // A sign with a blank before its digits is not read as an offset; the zone then counts as
  // unknown, with offset 0.
  if (t.kind == Tok::Sign && t.DigitsFollow()) {
    bool west = t.other == '-';
    t.Next();
    if (t.text.size() != 4) return false;
    int hours = SmallNumber(t.text.substr(0, 2));
    int minutes = SmallNumber(t.text.substr(2, 2));
    if (hours > 23 || minutes > 59) return false;
    // "-0530" gives -(5 * 60 + 30) = -330.
    d->offsetMinutes = (west ? -1 : 1) * (hours * 60 + minutes);
  } else if (t.kind == Tok::Word) {
    d->offsetMinutes = NamedZoneMinutes(t.text);
  }
  return true;
}

}  // namespace

// Days from 1970-01-01 to the given date, negative before it. Years are counted from March, so the
// leap day falls at the very end of a year and the month lengths before it follow one formula.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  // An era is 400 years, or 146097 days. The adjustment rounds down for negative years, so yoe
  // stays within 0 to 399.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // The day of the March-based year, from 0: March is month 0 and February month 11. 1 January
  // gives 306.
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 719468 is the number of days from 1 March of year 0 to 1970-01-01. For that date the terms are
  // 4 * 146097 + 135080 - 719468 = 0.
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

int64_t EpochDays(int64_t seconds) { return FloorDiv(seconds, 86400); }

// Fills in every field in UTC. Since EpochDays rounds down, rest lies within 0 to 86399 even
// before 1970: -1 gives 1969-12-31 23:59:59.
void DateOfEpoch(int64_t seconds, MessageDate* out) {
  int64_t days = EpochDays(seconds);
  int64_t rest = seconds - days * 86400;
  // Civil date from days (the inverse of DaysFromCivil).
  int64_t z = days + 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // The divisions take out the leap days before dividing by 365. On the era's last day, 146096,
  // this gives 145999 / 365 = 399; without them it would be 400, a year outside the era.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned day = doy - (153 * mp + 2) / 5 + 1;
  const unsigned month = mp < 10 ? mp + 3 : mp - 9;
  // January and February belong to the March-based year before, so they get one added back.
  out->year = static_cast<int>(static_cast<int64_t>(yoe) + era * 400 + (month <= 2));
  out->month = static_cast<int>(month);
  out->day = static_cast<int>(day);
  out->hour = static_cast<int>(rest / 3600);
  out->minute = static_cast<int>(rest / 60 % 60);
  out->second = static_cast<int>(rest % 60);
  out->weekday = WeekdayOfDays(days);
  out->offsetMinutes = 0;
  out->epochSeconds = seconds;
}

namespace {

// The digits of v from at, exactly n of them and no more; -1 otherwise.
int DigitsAt(std::string_view v, size_t at, size_t n) {
  // The bounds test comes first, so a result of 0 or more also proves to callers that the
  // positions up to at + n can be read.
  if (at + n > v.size() || (at + n < v.size() && IsDigit(v[at + n]))) return -1;
  int value = 0;
  for (size_t i = at; i < at + n; ++i) {
    if (!IsDigit(v[i])) return -1;
    value = value * 10 + (v[i] - '0');
  }
  return value;
}

// The layout nearly every mail program writes, "Tue, 1 Mar 2022 09:30:00 +0100" (the day
// name and its comma may be left out), read without the tokenizer. False when value is
// laid out otherwise (the general reading then takes it); else *isDate says what the
// general reading would, and *out is the date when it is one.
bool ReadUsualLayout(std::string_view v, bool* isDate, MessageDate* out) {
  size_t at = 0;
  if (v.size() >= 5 && IsLetter(v[0]) && v[3] == ',' && v[4] == ' ') {
    // Declining here is not a rejection: the general reading makes the decision.
    if (!IsDayName(v.substr(0, 3))) return false;
    at = 5;
  }
  size_t dayDigits = at + 1 < v.size() && IsDigit(v[at + 1]) ? 2 : 1;
  int day = DigitsAt(v, at, dayDigits);
  at += dayDigits;
  // The length test precedes the indexing and covers both blanks as well as the three letters
  // between them.
  if (day < 0 || at + 4 >= v.size() || v[at] != ' ' || v[at + 4] != ' ') return false;
  std::string_view name = v.substr(at + 1, 3);
  for (char c : name) {
    if (!IsLetter(c)) return false;
  }
  int month = MonthNumber(name);
  at += 5;
  // Exactly four digits; shorter years go to the general reading, which adds their century.
  int year = DigitsAt(v, at, 4);
  if (month == 0 || year < 0 || at + 4 >= v.size() || v[at + 4] != ' ') return false;
  at += 5;
  int hour = DigitsAt(v, at, 2);
  int minute = DigitsAt(v, at + 3, 2);
  int second = DigitsAt(v, at + 6, 2);
  // The order matters: minute >= 0 proves v[at + 2] readable, and second >= 0 proves v[at + 5]
  // readable.
  if (hour < 0 || minute < 0 || second < 0 || v[at + 2] != ':' || v[at + 5] != ':' || at + 8 >= v.size() ||
      v[at + 8] != ' ') {
    return false;
  }
  at += 9;
  // The four digits are read as one number and split later: "0130" is 130, giving 1 hour and 30
  // minutes.
  int zone = DigitsAt(v, at + 1, 4);
  if (zone < 0 || (v[at] != '+' && v[at] != '-')) return false;
  MessageDate d{};
  d.year = year;
  d.month = month;
  d.day = day;
  d.hour = hour;
  d.minute = minute;
  d.second = second == 60 ? 59 : second;
  d.offsetMinutes = (v[at] == '-' ? -1 : 1) * (zone / 100 * 60 + zone % 100);
  *isDate = year >= 1900 && day >= 1 && day <= DaysInMonth(year, month) && hour <= 23 && minute <= 59 &&
            second <= 60 && zone / 100 <= 23 && zone % 100 <= 59;
  if (*isDate) {
    int64_t days = DaysFromCivil(d.year, static_cast<unsigned>(d.month), static_cast<unsigned>(d.day));
    d.weekday = WeekdayOfDays(days);
    // For "Tue, 1 Mar 2022 09:30:00 +0100" the day is 19052: 1646092800 + 34200 - 3600 =
    // 1646123400. East of UTC the local clock is ahead, so the offset is subtracted.
    d.epochSeconds = days * 86400 + d.hour * 3600 + d.minute * 60 + d.second - int64_t{d.offsetMinutes} * 60;
    *out = d;
  }
  // True even when a field is out of range, as in "31 Feb": the layout was recognised, *isDate is
  // false, and the tokenizer need not run.
  return true;
}

}  // namespace

bool ParseMessageDate(std::string_view value, MessageDate* out) {
  if (bool isDate = false; ReadUsualLayout(value, &isDate, out)) return isDate;
  Tokenizer t(value);
  MessageDate d{};
  if (t.kind == Tok::Word) {  // the day name, with or without its comma
    if (!IsDayName(t.text)) return false;
    t.Next();
    if (t.kind == Tok::Other && t.other == ',') t.Next();
  }
  if (t.kind != Tok::Number || t.text.size() > 2) return false;
  d.day = SmallNumber(t.text);
  t.Next();
  if (t.kind == Tok::Sign && t.other == '-') t.Next();  // "1-Mar-2022" is still read
  if (t.kind != Tok::Word || (d.month = MonthNumber(t.text)) == 0) return false;
  t.Next();
  if (t.kind == Tok::Sign && t.other == '-') t.Next();
  if (t.kind != Tok::Number) return false;
  int year = SmallNumber(t.text);
  if (year < 0) return false;
  if (t.text.size() == 2) {
    // "49" becomes 2049 and "50" becomes 1950; a three-digit "122" becomes 2022.
    year += year < 50 ? 2000 : 1900;
  } else if (t.text.size() == 3) {
    year += 1900;
  }
  if (year < 1900 || year > 9999) return false;
  d.year = year;
  t.Next();
  // The day can be checked only now, because 29 February depends on the year.
  if (d.day < 1 || d.day > DaysInMonth(d.year, d.month)) return false;
  // The time is required, the zone is not. Whatever follows the zone is not examined.
  if (!ReadTime(t, &d) || !ReadZone(t, &d)) return false;
  int64_t days = DaysFromCivil(d.year, static_cast<unsigned>(d.month), static_cast<unsigned>(d.day));
  d.weekday = WeekdayOfDays(days);
  d.epochSeconds = days * 86400 + d.hour * 3600 + d.minute * 60 + d.second - int64_t{d.offsetMinutes} * 60;
  *out = d;
  return true;
}

// Accepts exactly "2022-03-01", meaning midnight, or "2022-03-01T09:30:00". The moment is counted
// as UTC, with no offset applied.
bool ParseIsoMoment(std::string_view text, int64_t* seconds) {
  auto digits = [&](size_t at, size_t n, int* v) {
    if (at + n > text.size()) return false;
    for (size_t i = at; i < at + n; ++i) {
      if (!IsDigit(text[i])) return false;
    }
    *v = SmallNumber(text.substr(at, n));
    return true;
  };
  int y = 0, m = 0, d = 0, hh = 0, mm = 0, ss = 0;
  if (!digits(0, 4, &y) || text.size() < 10 || text[4] != '-' || !digits(5, 2, &m) || text[7] != '-' ||
      !digits(8, 2, &d)) {
    return false;
  }
  if (text.size() != 10) {
    if (text.size() != 19 || text[10] != 'T' || !digits(11, 2, &hh) || text[13] != ':' || !digits(14, 2, &mm) ||
        text[16] != ':' || !digits(17, 2, &ss)) {
      return false;
    }
  }
  // The month is tested before DaysInMonth uses it as an index. Second 60 is refused here, unlike
  // in ReadTime.
  if (y < 1900 || m < 1 || m > 12 || d < 1 || d > DaysInMonth(y, m) || hh > 23 || mm > 59 || ss > 59) return false;
  *seconds = DaysFromCivil(y, static_cast<unsigned>(m), static_cast<unsigned>(d)) * 86400 + hh * 3600 + mm * 60 + ss;
  return true;
}
