// Dates of mail headers: RFC 5322 and the obsolete forms of its section 4.3, the calendar
// sums, and values that are no date or out of range.
#include <gtest/gtest.h>

#include <string>

#include "store/message_date.h"

namespace {

// "Y-M-D h:m:s w offset days", or "none".
std::string Read(std::string_view value) {
  MessageDate d{};
  if (!ParseMessageDate(value, &d)) return "none";
  char out[96];
  std::snprintf(out, sizeof out, "%d-%d-%d %d:%d:%d w%d %+d %lld", d.year, d.month, d.day, d.hour, d.minute, d.second,
                d.weekday, d.offsetMinutes, static_cast<long long>(EpochDays(d.epochSeconds)));
  return out;
}

TEST(MessageDate, ReadsTheFormsMailUses) {
  struct Case {
    const char* value;
    const char* date;
  } cases[] = {
      {"Tue, 1 Mar 2022 09:30:00 +0100", "2022-3-1 9:30:0 w2 +60 19052"},
      {"1 Mar 2022 00:30 +0100", "2022-3-1 0:30:0 w2 +60 19051"},
      {"Tue , 01 mar 22 09:30 GMT (Greenwich)", "2022-3-1 9:30:0 w2 +0 19052"},
      {"Thu, 1 Jan 70 00:00:00 -0000", "1970-1-1 0:0:0 w4 +0 0"},
      {"1 Jan 49 12:00 EST", "2049-1-1 12:0:0 w5 -300 28855"},
      {"1 Jan 50 12:00 PDT", "1950-1-1 12:0:0 w0 -420 -7305"},
      {"7 Jun 122 10:00 +0000", "2022-6-7 10:0:0 w2 +0 19150"},
      {"31 Dec 1969 23:59:59 +0000", "1969-12-31 23:59:59 w3 +0 -1"},
      {"Mon, 29 Feb 2016 10 : 00 : 05 A", "2016-2-29 10:0:5 w1 +0 16860"},
      {"31 Dec 2016 23:59:60 +0000", "2016-12-31 23:59:59 w6 +0 17166"},
      {"Tuesday, 1 March 2022 09:30 -0930", "2022-3-1 9:30:0 w2 -570 19052"},
      {"(c) Tue, (c) 1 (c) Mar (c) 2022 (c) 09:30 (c) +0000 (c)", "2022-3-1 9:30:0 w2 +0 19052"},
      {"1 Mar 2022 09:30", "2022-3-1 9:30:0 w2 +0 19052"},
      {"1-Mar-2022 09:30 +0000", "2022-3-1 9:30:0 w2 +0 19052"},
      {"31 Dec 9999 23:59 -2359", "9999-12-31 23:59:0 w5 -1439 2932897"},
      // The usual layout, and near it.
      {"Sun, 1 Mar 2022 09:30:00 +0100 (CET)", "2022-3-1 9:30:0 w2 +60 19052"},
      {"Tue, 01 Mar 2022 23:59:60 -0959", "2022-3-1 23:59:59 w2 -599 19053"},
      {"1 Mar 2022 09:30:00 +0100", "2022-3-1 9:30:0 w2 +60 19052"},
      {"Tue,  1 Mar 2022 09:30:00 +0100", "2022-3-1 9:30:0 w2 +60 19052"},
      {"Tue, 1 Mar 2022 09:30:00 +0100x", "2022-3-1 9:30:0 w2 +60 19052"},
      {"Tue, 1 Mar 2022 09:30:00 +01000", "none"},
      {"Tue, 1 Mar 2022 09:30:00 +2400", "none"},
      {"Tue, 1 Mar 2022 24:00:00 +0000", "none"},
      {"Tue, 1 Mar 0999 09:30:00 +0000", "none"},
      {"Xyz, 1 Mar 2022 09:30:00 +0100", "none"},
      {"Tue, 29 Feb 2021 09:30:00 +0100", "none"},
      {"Tue, 100 Mar 2022 09:30:00 +0100", "none"},
      // No dates.
      {"", "none"},
      {"not a date", "none"},
      {"29 Feb 2021 10:00 +0000", "none"},
      {"32 Jan 2020 10:00 +0000", "none"},
      {"1 Foo 2020 10:00 +0000", "none"},
      {"1 Jan 2020 24:00 +0000", "none"},
      {"1 Jan 2020 10:60 +0000", "none"},
      {"1 Jan 1899 10:00 +0000", "none"},
      {"1 Jan 10000 10:00 +0000", "none"},
      {"1 Jan 99999999999999 10:00 +0000", "none"},
      {"1 Jan 2020 10:00 +2400", "none"},
      {"1 Jan 2020 10:00 +01", "none"},
      {"1 Jan 2020", "none"},
      {"Tue Mar  1 10:00:00 2022", "none"},
      {"2022-03-01T10:00:00Z", "none"},
  };
  for (const Case& c : cases) EXPECT_EQ(Read(c.value), c.date) << c.value;
}

TEST(MessageDate, HostileValuesEndInOnePass) {
  EXPECT_EQ(Read(std::string(10000, '(') + "x" + std::string(10000, ')') + " 1 Jan 2020 10:00 +0000"),
            "2020-1-1 10:0:0 w3 +0 18262");
  EXPECT_EQ(Read(std::string(1 << 20, '(')), "none");
  EXPECT_EQ(Read(std::string(1 << 20, '9')), "none");
  EXPECT_EQ(Read("1 Jan 2020 10:00 " + std::string(1 << 20, '+')), "2020-1-1 10:0:0 w3 +0 18262");
}

TEST(MessageDate, CalendarAndIsoMoments) {
  MessageDate d{};
  DateOfEpoch(-1, &d);
  EXPECT_EQ(d.year * 10000 + d.month * 100 + d.day, 19691231);
  EXPECT_EQ(d.hour * 3600 + d.minute * 60 + d.second, 86399);
  DateOfEpoch(951782400, &d);  // 2000-02-29
  EXPECT_EQ(d.year * 10000 + d.month * 100 + d.day, 20000229);
  EXPECT_EQ(d.weekday, 2);
  int64_t s = 0;
  ASSERT_TRUE(ParseIsoMoment("2024-02-29", &s));
  EXPECT_EQ(s, DaysFromCivil(2024, 2, 29) * 86400);
  ASSERT_TRUE(ParseIsoMoment("2024-02-29T23:59:58", &s));
  EXPECT_EQ(s, DaysFromCivil(2024, 2, 29) * 86400 + 86398);
  for (const char* bad : {"2023-02-29", "2024-2-29", "2024-02-29T24:00:00", "2024-02-29 10:00:00", "", "1899-12-31",
                          "2024-02-29T10:00"}) {
    EXPECT_FALSE(ParseIsoMoment(bad, &s)) << bad;
  }
}

}  // namespace
