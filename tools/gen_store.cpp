// mailsift-genstore: writes a message store in the mail client's layout, for trying
// filters, benchmarks, tests and the example: account directories (*.act with ACCT.INI),
// nested folder directories (*.fld with FOLDER.INI and folder.bag) and message files with
// real-looking headers. The same arguments always give the same bytes. (The build tree
// names the program mailsift_genstore; it is installed as mailsift-genstore.)
//
//   mailsift-genstore <dir> <messages> [seed] [--folders k] [--keyword WORD] [--every n]
//   mailsift-genstore <dir> --example
//
// Account "Work" holds "Inbox" (with "Inbox\Lists" inside it), "Sorted" and, for k > 2,
// "Folder 3" to "Folder k"; account "Home" holds "Inbox" and "Family". The messages are
// dealt round-robin over the first k folders of Work (Inbox, Inbox\Lists, Folder 3, ...).
// In each of those folders every n-th message (default 10) has WORD (default "Invoice")
// in its subject; no other subject holds it. <dir> must be new or empty, so that a store
// is never written into.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr char kSep = '\xDE';  // the store's only field separator
const char* const kCrLf = "\r\n";

// A small deterministic generator. Every draw advances the one state, so adding, removing or
// reordering a draw changes all values after it and with them the generated store.
struct Rng {
  uint64_t state;
  uint64_t Next() {  // splitmix64
    // Unsigned arithmetic wraps by definition; the state just steps by an odd constant and the
    // shifts and multiplications below do the mixing.
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Gives 0 to n - 1; n must not be zero, since it is the divisor.
  uint32_t Below(uint32_t n) { return static_cast<uint32_t>(Next() % n); }
  // The length is deduced from the array type, so this takes real arrays and not pointers.
  // BodyText gets a pointer and therefore needs a separate count.
  template <size_t N>
  const char* Pick(const char* const (&list)[N]) { return list[Below(N)]; }
};

// One message as both generators hand it to the writer. If text is set it is written as it stands;
// otherwise MessageText assembles the file from the other fields. The index record is built from
// the fields in either case, so they must be filled even when text is.
struct Message {
  std::string file;     // bare file name in the folder
  std::string from;     // display name and address
  std::string to;
  std::string subject;
  std::string date;     // RFC 2822 date
  std::string bagDate;  // the index's own short date
  std::string body;     // CRLF lines
  bool marked;          // an unread message: its index record begins with '0'
  std::string text;     // the whole message file, when it is written by the realistic generator
};

// Children and messages are held by value: copying a folder copies its whole subtree, and later
// changes to the original do not reach the copy.
struct Folder {
  std::string name;            // stored name, in FOLDER.INI
  std::string dir;             // directory name, *.fld
  std::vector<Folder> children;
  std::vector<Message> messages;
};

// Initialised by position in Generated and Example, so the order of the fields matters.
struct Account {
  std::string name;  // stored name, at offset 512 of ACCT.INI
  std::string dir;   // *.act
  std::string user;
  std::string server;
  std::vector<Folder> folders;
};

// Names are plain ASCII, because they are lowercased byte by byte into mail addresses.
const char* const kFirst[] = {"Anna", "Bernd", "Carla", "David", "Elif", "Frank", "Greta",
                              "Hiro", "Ines", "Jonas", "Karin", "Luis", "Mira", "Nils",
                              "Olga", "Pavel", "Rosa", "Sven", "Tanja", "Uwe"};
const char* const kLast[] = {"Albers", "Brandt", "Castro", "Dietz", "Engel", "Fischer",
                             "Gomez", "Hoffmann", "Ito", "Jansen", "Keller", "Lorenz",
                             "Meyer", "Novak", "Ortiz", "Peters", "Quinn", "Richter"};
const char* const kDomains[] = {"example.com", "example.net", "example.org", "mail.example",
                                "lists.example.org", "corp.example"};
const char* const kTopics[] = {"Meeting notes", "Quarterly report", "Lunch on Friday?",
                               "Project status", "Build failure on main", "Travel plans",
                               "Holiday schedule", "New office layout", "Draft agenda",
                               "Your subscription", "Weekly digest", "Code review request",
                               "Conference tickets", "Password expiry notice",
                               "Photos from the weekend", "Server maintenance window"};
// The repeated empty entries are weights: half of the picks give no prefix.
const char* const kPrefixes[] = {"", "", "", "Re: ", "Fwd: ", "Re: Re: "};
// Must stay 7-bit ASCII, since the parts built from these lines are declared us-ascii.
const char* const kBodyLines[] = {
    "Hello,", "thanks for the quick reply.", "Please find the details below.",
    "Let me know if anything is missing.", "The numbers look fine to me.",
    "We can talk about it tomorrow.", "I have attached the latest version.",
    "See you next week.", "Could you have a look before Thursday?",
    "This is a reminder about the upcoming deadline.", "Best regards,", "Cheers,"};
// Sunday is index 0; both weekday calculations rely on that.
const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Draws eight hex digits until the name is not yet in used. One set serves a whole store, so
// directory names are unique across all its accounts and folders, not just among siblings. A
// repeated draw consumes another random number.
std::string HexName(Rng& rng, std::set<std::string>& used, const char* ext) {
  for (;;) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%08x%s", static_cast<unsigned>(rng.Next()), ext);
    if (used.insert(buf).second) return buf;
  }
}

std::string Address(Rng& rng, std::string* display) {
  std::string first = rng.Pick(kFirst);
  std::string last = rng.Pick(kLast);
  std::string addr = first + "." + last + "@" + rng.Pick(kDomains);
  // The cast to unsigned char is needed because tolower is undefined for negative values other
  // than EOF.
  for (char& c : addr) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  *display = first + " " + last;
  return *display + " <" + addr + ">";
}

// Places message index on day index * 7 / 3 of the year, about seven days for every three
// messages, and wraps after 365. Message 156 falls on 31 December and message 157 on 2 January
// again. Only the time of day is random.
void FillDates(Rng& rng, uint32_t index, Message* m) {
  // Dates walk forward through 2023 so the store reads like a real mailbox.
  uint32_t day = (index * 7 / 3) % 365;
  // February has 28 days because the year is fixed at 2023. The table sums to 365 and day is at
  // most 364, so the loop below stops within it.
  static const int kMonthDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  int month = 0;
  while (day >= static_cast<uint32_t>(kMonthDays[month])) day -= kMonthDays[month++];
  int dom = static_cast<int>(day) + 1;
  // Computed from the index again, because day has been reduced to a day within the month. For
  // index 10 the day of the year is 23, which gives weekday 2 and the date Tue, 24 Jan.
  int weekday = static_cast<int>((index * 7 / 3) % 365 + 0) % 7;  // 1 Jan 2023 was a Sunday
  // Hours run from 7 to 20.
  int hour = static_cast<int>(rng.Below(14)) + 7;
  int minute = static_cast<int>(rng.Below(60));
  int second = static_cast<int>(rng.Below(60));
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s, %d %s 2023 %02d:%02d:%02d +0100", kDays[weekday], dom,
                kMonths[month], hour, minute, second);
  m->date = buf;
  // The same moment as the header date, without seconds and zone.
  std::snprintf(buf, sizeof buf, "2023/%02d/%02d %02d:%02d", month + 1, dom, hour, minute);
  m->bagDate = buf;
}

// The default generator: a one-part ASCII message. The index sets the file name and the day; the
// rest comes from the generator's draws. The text field stays empty, so MessageText adds the
// header lines later.
Message MakeMessage(Rng& rng, uint32_t index, const std::string& to, const std::string& keyword,
                    bool withKeyword) {
  Message m;
  char name[32];
  // Index 0 becomes 00000001.MSG. The largest accepted message count, 10000000, still fits the
  // eight digits.
  std::snprintf(name, sizeof name, "%08u.MSG", index + 1);
  m.file = name;
  std::string display;
  m.from = Address(rng, &display);
  m.to = to;
  if (withKeyword) {
    // Index 5 gives a subject like "Re: Invoice 2023-0006 from Meyer Ltd".
    char num[32];
    std::snprintf(num, sizeof num, " 2023-%04u", index + 1);
    m.subject = std::string(rng.Pick(kPrefixes)) + keyword + num + " from " + rng.Pick(kLast) + " Ltd";
  } else {
    m.subject = std::string(rng.Pick(kPrefixes)) + rng.Pick(kTopics);
  }
  FillDates(rng, index, &m);
  // Two to seven lines.
  uint32_t lines = 2 + rng.Below(6);
  for (uint32_t i = 0; i < lines; ++i) m.body += std::string(rng.Pick(kBodyLines)) + kCrLf;
  // The body ends with an empty line, the "-- " separator line and the sender's name. Example cuts
  // the body at that separator, so the two must change together.
  m.body += std::string(kCrLf) + "-- " + kCrLf + display + kCrLf;
  // About three in ten messages are unread.
  m.marked = rng.Below(10) < 3;
  return m;
}


// The realistic generator (--realistic): the mail of a real inbox, for trying filters of
// every kind. Senders in the address forms mail uses, subjects and names in encoded words
// of several character sets, dates over several years and zones, mailing-list fields, and
// bodies of every common shape: plain, quoted-printable, base64, multipart/alternative
// with an HTML part, multipart/mixed with an attachment.
struct RealisticOptions {
  std::string bodyKeyword = "Refund";  // in the decoded body text of every n-th message only
};

// Display names with their encoded-word forms, by character set.
struct EncodedName {
  const char* encoded;
  const char* address;
};
// Each name comes with its own address, which replaces the one drawn from the name lists.
const EncodedName kEncodedNames[] = {
    {"=?utf-8?Q?J=C3=B6rg_M=C3=BCller?=", "joerg.mueller@example.de"},
    {"=?iso-8859-1?Q?Fran=E7ois_Lef=E8vre?=", "francois@example.fr"},
    {"=?utf-8?B?0JjQstCw0L0g0J/QtdGC0YDQvtCy?=", "ivan.petrov@example.ru"},
    {"=?koi8-r?B?7cHSydEg88/Lz8zP18E=?=", "maria@example.ru"},
    {"=?iso-2022-jp?B?GyRCOzNFRBsoQiAbJEJCQE86GyhC?=", "yamada@example.jp"},
    {"=?windows-1252?Q?Ren=E9e_O=92Brien?=", "renee@example.ie"},
    {"=?iso-8859-2?Q?Pawe=B3_Kowalski?=", "pawel@example.pl"},
    {"=?gb2312?B?1cXOsA==?=", "zhang.wei@example.cn"},
};
// Subjects as encoded words; each stands for the text after it.
const char* const kEncodedSubjects[] = {
    "=?utf-8?B?R3LDvMOfZSBhdXMgS8O2bG4=?=",                    // Grüße aus Köln
    "=?utf-8?Q?Caf=C3=A9_on_Friday=3F?=",                      // Café on Friday?
    "=?iso-8859-1?Q?R=E9union_d=27=E9quipe?=",                 // Réunion d'équipe
    "=?iso-8859-15?Q?Rechnung_=FCber_100_=A4?=",               // Rechnung über 100 €
    "=?koi8-r?B?7sHQz83JzsHOycU=?=",                           // Напоминание
    "=?iso-2022-jp?B?GyRCJCpDTiRpJDsbKEI=?=",                  // お知らせ
    "=?utf-8?Q?Re:_Projekt_=E2=80=93_Status?=",                // Re: Projekt – Status
    "=?windows-1252?Q?=93Quarterly=94_numbers?=",              // “Quarterly” numbers
    "=?utf-8?B?5Lya6K6u6YCa55+l?=",                             // 会议通知
    "=?UTF-8?Q?Einladung:_Sommerfest?= =?UTF-8?Q?_2024_=F0=9F=8E=89?=",  // Einladung: Sommerfest 2024 🎉
};
// The tag goes in front of the subject; id and post become the List-Id and List-Post fields.
struct MailingList {
  const char* id;
  const char* post;
  const char* tag;
};
// RealisticMessage draws the entry with a literal 3, so a list added here needs that number
// changed too. "NO" is the standard List-Post value for a list that takes no posts.
const MailingList kLists[] = {
    {"Developer announcements <dev-announce.lists.example.org>", "<mailto:dev-announce@lists.example.org>",
     "[dev-announce] "},
    {"<users.lists.example.org>", "<mailto:users@lists.example.org>", "[users] "},
    {"\"Book club\" <bookclub.groups.example.net>", "NO", "[bookclub] "},
};
// The zone is only printed after the time; the clock time is not converted for it. Names such as
// "EST" are the obsolete forms still found in mail.
const char* const kZones[] = {"+0000", "+0100", "+0200", "-0500", "-0800", "+0530", "+0900", "GMT", "EST", "-0330"};
const char* const kUtf8Lines[] = {
    "Grüße aus Köln und bis bald.", "Die Übersicht liegt im Anhang, schöne Woche!",
    "Le café est prêt, à tout à l'heure.", "Встреча переносится на четверг.",
    "Señor Muñoz confirmó la reunión.", "Zürich–Genève: 2 h 45 min.", "Price: 25 € per person."};
// Every accented character here must lie in U+0080 to U+00FF, the range that Latin1 can turn into
// a single byte.
const char* const kLatin1Lines[] = {"Voilà le résumé de la réunion.", "Merci beaucoup et à bientôt.",
                                    "Die Bestätigung folgt später."};

// Encodes three bytes as four digits and pads a short last group: "Hi" becomes "SGk=". Empty input
// gives empty output.
std::string Base64(const std::string& data) {
  static const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t line = 0;
  for (size_t i = 0; i < data.size(); i += 3) {
    // Going through unsigned char keeps bytes from 0x80 up from being sign-extended over the other
    // bits of the group.
    uint32_t n = static_cast<unsigned char>(data[i]) << 16;
    if (i + 1 < data.size()) n |= static_cast<unsigned char>(data[i + 1]) << 8;
    if (i + 2 < data.size()) n |= static_cast<unsigned char>(data[i + 2]);
    out += kDigits[(n >> 18) & 63];
    out += kDigits[(n >> 12) & 63];
    out += i + 1 < data.size() ? kDigits[(n >> 6) & 63] : '=';
    out += i + 2 < data.size() ? kDigits[n & 63] : '=';
    // A line is full after 19 groups, that is 57 input bytes and 76 characters.
    if ((line += 4) >= 76) {
      out += kCrLf;
      line = 0;
    }
  }
  // Ends an unfinished last line, so that a boundary line appended by the caller starts at column
  // one.
  if (line > 0) out += kCrLf;
  return out;
}

// Quoted-printable of text (lines separated by "\n"), soft line breaks at 76 columns.
std::string QuotedPrintable(const std::string& text) {
  std::string out;
  size_t column = 0;
  // Adds a piece whole, so a soft break cannot split an escape like "=C3". Content stops at column
  // 75, which leaves the 76th for the "=" of the soft break.
  auto put = [&](const std::string& piece) {
    if (column + piece.size() > 75) {
      out += "=";
      out += kCrLf;
      column = 0;
    }
    out += piece;
    column += piece.size();
  };
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    // A line end in the text becomes a hard CRLF and is not escaped.
    if (c == '\n') {
      out += kCrLf;
      column = 0;
      continue;
    }
    // A space at the end of a line is written as "=20", because trailing blanks may be stripped in
    // transit. The signature separator "-- " therefore becomes "--=20".
    bool lineEnd = i + 1 == text.size() || text[i + 1] == '\n';
    char hex[4];
    std::snprintf(hex, sizeof hex, "=%02X", c);
    if (c == '=' || c >= 0x80 || c < 0x20 || (c == ' ' && lineEnd)) {
      put(hex);
    } else {
      put(std::string(1, static_cast<char>(c)));
    }
  }
  // As in Base64, non-empty output ends with a line break, ready for a boundary line.
  if (column > 0) out += kCrLf;
  return out;
}

// Converts two-byte sequences with lead byte 0xC2 or 0xC3 and copies other bytes unchanged. For
// "é", 0xC3 0xA9 gives 0xC0 | 0x29 = 0xE9. A lead byte must be followed by its second byte, which
// is read without a check.
std::string Latin1(const std::string& utf8) {
  std::string out;
  for (size_t i = 0; i < utf8.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(utf8[i]);
    if (c == 0xC2 || c == 0xC3) {
      out += static_cast<char>((c == 0xC3 ? 0xC0 : 0x80) | (static_cast<unsigned char>(utf8[++i]) & 0x3F));
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// Works on the input character by character, so the "&" of an inserted entity is not escaped
// again. Quotes are left alone: the result is used as element text, not in attributes.
std::string HtmlEscaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '&') out += "&amp;";
    else if (c == '<') out += "&lt;";
    else if (c == '>') out += "&gt;";
    else out += c;
  }
  return out;
}

// A sender in one of the forms RFC 5322 allows.
std::string RealisticAddress(Rng& rng, std::string* display) {
  std::string first = rng.Pick(kFirst);
  std::string last = rng.Pick(kLast);
  std::string addr = first + "." + last + "@" + rng.Pick(kDomains);
  for (char& c : addr) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  *display = first + " " + last;
  // Six special forms out of eight draws; the remaining two take the ordinary name and address
  // form of the default branch.
  switch (rng.Below(8)) {
    // The comma between last and first name makes the quotes necessary; unquoted, it would
    // separate two addresses.
    case 0: return "\"" + last + ", " + first + "\" <" + addr + ">";
    case 1: return addr;
    case 2: return addr + " (" + *display + ")";
    case 3: return "<" + addr + ">";
    // Both the drawn name and its address are dropped here. display becomes the encoded form too,
    // so the signature in the body shows it as well.
    case 4: {
      const EncodedName& n = kEncodedNames[rng.Below(sizeof kEncodedNames / sizeof kEncodedNames[0])];
      *display = n.encoded;
      return std::string(n.encoded) + " <" + n.address + ">";
    }
    case 5: return *display + " <" + first + "+lists@" + rng.Pick(kDomains) + ">";
    default: return *display + " <" + addr + ">";
  }
}

// Days from 1970-01-01 to the date (proleptic Gregorian).
int64_t DaysFromCivil(int y, unsigned m, unsigned d) {
  // January and February count as the end of the previous year, so the leap day comes last and the
  // month lengths before it follow one formula.
  y -= m <= 2;
  // An era is 400 years or 146097 days; the adjustment makes the division round down for negative
  // years too.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // The fraction counts the days before the month in a year that starts in March: 0 for March, 306
  // for January.
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 719468 is the number of days from 0000-03-01 to 1970-01-01. For 2019-01-01 the result is
  // 17897.
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void RealisticDates(Rng& rng, uint32_t index, uint32_t count, Message* m) {
  // From 2019-01-01 forward, the messages spread evenly over six years.
  int64_t first = DaysFromCivil(2019, 1, 1);
  // 2192 days, the two leap days of 2020 and 2024 included.
  int64_t span = DaysFromCivil(2025, 1, 1) - first;
  // Index 0 falls on the first day and index count - 1 on 2024-12-31; of three messages the middle
  // one gets day 1095, 2021-12-31. A single message takes the first day, which also avoids
  // dividing by zero.
  int64_t day = first + (count > 1 ? static_cast<int64_t>(index) * (span - 1) / (count - 1) : 0);
  // Back from days to the civil date.
  int64_t z = day + 719468;
  int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  unsigned doe = static_cast<unsigned>(z - era * 146097);
  // The terms take out the leap days before dividing, so that the last day of a leap year does not
  // spill into the next year.
  unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int y = static_cast<int>(yoe) + static_cast<int>(era) * 400;
  unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  unsigned mp = (5 * doy + 2) / 153;
  unsigned d = doy - (153 * mp + 2) / 5 + 1;
  // Month 0 is March here, so 10 and 11 are January and February, and the year is raised by one
  // for them below.
  unsigned mo = mp < 10 ? mp + 3 : mp - 9;
  y += mo <= 2;
  // 11 is Thursday's index 4 plus 7, which keeps the sum positive for days before 1970. Day 17897
  // leaves 5, and 16 % 7 = 2 is Tuesday, right for 2019-01-01.
  int weekday = static_cast<int>(((day % 7) + 11) % 7);  // 1970-01-01 was a Thursday
  int hour = static_cast<int>(rng.Below(24));
  int minute = static_cast<int>(rng.Below(60));
  int second = static_cast<int>(rng.Below(60));
  const char* zone = rng.Pick(kZones);
  char buf[96];
  if (rng.Below(5) == 0) {  // no weekday, no seconds, as some mailers write
    std::snprintf(buf, sizeof buf, "%u %s %d %02d:%02d %s", d, kMonths[mo - 1], y, hour, minute, zone);
  } else {
    std::snprintf(buf, sizeof buf, "%s, %02u %s %d %02d:%02d:%02d %s", kDays[weekday], d, kMonths[mo - 1], y, hour,
                  minute, second, zone);
  }
  m->date = buf;
  // The index date repeats the header's clock time and leaves the zone out.
  std::snprintf(buf, sizeof buf, "%d/%02u/%02u %02d:%02d", y, mo, d, hour, minute);
  m->bagDate = buf;
}

// The body's text lines; the keyword, when given, goes into the middle of one.
std::string BodyText(Rng& rng, const char* const* lines, size_t lineCount, const std::string& keyword,
                     const std::string& signature) {
  std::string t;
  // Two to six lines.
  uint32_t n = 2 + rng.Below(5);
  // Drawn even when there is no keyword, so the number of draws does not depend on it.
  uint32_t at = rng.Below(n);
  for (uint32_t i = 0; i < n; ++i) {
    t += lines[rng.Below(static_cast<uint32_t>(lineCount))];
    if (!keyword.empty() && i == at) t += " About the " + keyword + " you asked for: it is on its way.";
    t += "\n";
  }
  // Lines end in a bare "\n" here; the encoders and the crlf helper turn that into CRLF when a
  // part is written.
  t += "\n-- \n" + signature + "\n";
  return t;
}

// Fills the fields of m that the index record needs and returns the complete file, which the
// caller stores in m->text. Sender, dates, list and subject are drawn first, then the text bodies,
// and last the MIME shape that decides which of them is used. m->body stays empty.
std::string RealisticMessage(Rng& rng, uint32_t index, uint32_t count, const std::string& to,
                             const std::string& subjectKeyword, bool withSubjectKeyword,
                             const std::string& bodyKeyword, bool withBodyKeyword, Message* m) {
  char name[32];
  std::snprintf(name, sizeof name, "%08u.MSG", index + 1);
  m->file = name;
  std::string display;
  m->from = RealisticAddress(rng, &display);
  m->to = to;
  RealisticDates(rng, index, count, m);
  // About three in ten messages come from a list. The same pointer later decides on the list
  // header fields, so tag and fields appear together.
  const MailingList* list = rng.Below(10) < 3 ? &kLists[rng.Below(3)] : nullptr;
  std::string prefix = rng.Pick(kPrefixes);
  if (withSubjectKeyword) {
    char num[32];
    std::snprintf(num, sizeof num, " %04u", index + 1);
    m->subject = prefix + subjectKeyword + num + " from " + rng.Pick(kLast) + " Ltd";
  } else if (rng.Below(3) == 0) {
    m->subject = prefix + rng.Pick(kEncodedSubjects);
  } else {
    m->subject = prefix + rng.Pick(kTopics);
  }
  // The tag precedes any reply prefix, as in "[users] Re: Travel plans".
  if (list != nullptr) m->subject = list->tag + m->subject;
  m->marked = rng.Below(10) < 3;

  std::string keyword = withBodyKeyword ? bodyKeyword : std::string();
  // Both texts are built whatever shape follows, so these draws are the same for each shape. Both
  // carry the keyword if there is one.
  std::string ascii = BodyText(rng, kBodyLines, sizeof kBodyLines / sizeof kBodyLines[0], keyword, display);
  std::string utf8 = BodyText(rng, kUtf8Lines, sizeof kUtf8Lines / sizeof kUtf8Lines[0], keyword, display);
  // An attachment never counts as body text: it holds the keyword in messages that have
  // none in their body, so a search that reads attachments finds too much.
  std::string attachment =
      "%PDF-1.4\n% statement copy\n(" + (withBodyKeyword ? std::string("Statement") : bodyKeyword) + " 2023) Tj\n%%EOF\n";
  char boundary[64];
  // The "=_" in the boundary cannot occur in quoted-printable or base64 output, so no encoded line
  // can be taken for a boundary. The "=" is also why the header fields put it in quotes.
  std::snprintf(boundary, sizeof boundary, "----=_Part_%u_%08x", index + 1, static_cast<unsigned>(rng.Next()));
  std::string b = boundary;
  std::string head;
  std::string body;
  auto crlf = [](const std::string& text) {
    std::string out;
    for (char c : text) {
      if (c == '\n') out += kCrLf;
      else out += c;
    }
    return out;
  };
  // Wraps each text line in its own paragraph and writes an empty line as a break. A final newline
  // adds no extra line, because the loop ends once pos reaches the size.
  auto html = [&](const std::string& text) {
    std::string h = "<!DOCTYPE html>\n<html><head><style>p { color: #333; }</style></head><body>\n";
    size_t pos = 0;
    while (pos < text.size()) {
      size_t nl = text.find('\n', pos);
      if (nl == std::string::npos) nl = text.size();
      std::string line = text.substr(pos, nl - pos);
      h += line.empty() ? "<br>\n" : "<p>" + HtmlEscaped(line) + "&nbsp;</p>\n";
      pos = nl + 1;
    }
    return h + "</body></html>\n";
  };
  // Each branch sets head without its last line end, which the assembly below adds, and a body
  // that already uses CRLF.
  switch (rng.Below(6)) {
    case 0:  // plain US-ASCII, as the default generator writes
      head = "Content-Type: text/plain; charset=us-ascii";
      body = crlf(ascii);
      break;
    case 1:
      head = "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: quoted-printable";
      body = QuotedPrintable(utf8);
      break;
    case 2:
      head = "Content-Type: text/plain; charset=\"UTF-8\"\r\nContent-Transfer-Encoding: base64";
      body = Base64(utf8);
      break;
    // Both parts hold the same text in different encodings, the plain one first: alternatives are
    // ordered from the simplest to the richest.
    case 3:
      head = "Content-Type: multipart/alternative; boundary=\"" + b + "\"";
      body = "This is a multi-part message in MIME format.\r\n\r\n--" + b + kCrLf +
             "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: base64\r\n\r\n" + Base64(utf8) +
             "--" + b + kCrLf + "Content-Type: text/html; charset=utf-8\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n" +
             QuotedPrintable(html(utf8)) + "--" + b + "--" + kCrLf;
      break;
    case 4: {
      // Needs a further text of its own, since the UTF-8 lines hold characters that Latin-1 lacks.
      std::string latin = BodyText(rng, kLatin1Lines, sizeof kLatin1Lines / sizeof kLatin1Lines[0], keyword, display);
      // The space after the line break makes the boundary parameter a continuation of the header
      // field.
      head = "Content-Type: multipart/mixed;\r\n boundary=\"" + b + "\"";
      body = "--" + b + kCrLf + "Content-Type: text/plain; charset=iso-8859-1\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n" +
             QuotedPrintable(Latin1(latin)) + "--" + b + kCrLf +
             "Content-Type: application/pdf; name=\"statement.pdf\"\r\nContent-Transfer-Encoding: base64\r\n"
             "Content-Disposition: attachment; filename=\"statement.pdf\"\r\n\r\n" +
             Base64(attachment) + "--" + b + "--" + kCrLf;
      break;
    }
    // A nested message: the alternative part with its own boundary is closed before the outer
    // boundary introduces the attachment. That attachment is itself text/plain, so only its
    // Content-Disposition tells it from body text.
    default: {
      std::string inner = b + "_alt";
      head = "Content-Type: multipart/mixed; boundary=\"" + b + "\"";
      body = "--" + b + kCrLf + "Content-Type: multipart/alternative; boundary=\"" + inner + "\"\r\n\r\n--" + inner +
             kCrLf + "Content-Type: text/plain; charset=us-ascii\r\n\r\n" + crlf(ascii) + "--" + inner + kCrLf +
             "Content-Type: text/html; charset=us-ascii\r\n\r\n" + crlf(html(ascii)) + "--" + inner + "--" + kCrLf +
             "--" + b + kCrLf + "Content-Type: text/plain; charset=us-ascii; name=\"notes.txt\"\r\n"
             "Content-Disposition: attachment; filename=\"notes.txt\"\r\n\r\n" + crlf(attachment) + "--" + b + "--" +
             kCrLf;
      break;
    }
  }
  char id[96];
  // The multiplication wraps at 32 bits; as the factor is odd, different indexes still give
  // different products.
  std::snprintf(id, sizeof id, "<%08x.%u@mail.example.net>", index * 2654435761u, index + 1);
  std::string t;
  t += "Return-Path: <bounce@example.net>" + std::string(kCrLf);
  t += "Received: from relay.example.net by mx.example.org; " + m->date + kCrLf;
  t += "Message-ID: " + std::string(id) + kCrLf;
  t += "Date: " + m->date + kCrLf;
  t += "From: " + m->from + kCrLf;
  // One message in six gets a second recipient, whose quoted name contains a comma. m->to itself
  // is not changed.
  t += "To: " + (rng.Below(6) == 0 ? m->to + ", \"Doe, Jane\" <jane@mail.example>" : m->to) + kCrLf;
  // One in eight has a Cc field in group syntax: a name, a colon, the members and a closing
  // semicolon.
  if (rng.Below(8) == 0) t += "Cc: Team: anna.albers@corp.example, luis.castro@example.org;" + std::string(kCrLf);
  t += "Subject: " + m->subject + kCrLf;
  if (list != nullptr) {
    t += "List-Id: " + std::string(list->id) + kCrLf;
    t += "List-Post: " + std::string(list->post) + kCrLf;
  }
  t += "MIME-Version: 1.0" + std::string(kCrLf);
  t += head + kCrLf;
  // The empty line that separates header and body.
  t += kCrLf;
  t += body;
  return t;
}

// Returns a realistic message as it was generated, or builds the file of a default one. index is
// the writer's running count, not the number in the file name: with two target folders,
// 00000003.MSG is the second message written and gets number 2 in its Message-ID.
std::string MessageText(const Message& m, uint32_t index) {
  if (!m.text.empty()) return m.text;
  char id[96];
  std::snprintf(id, sizeof id, "<%08x.%u@mail.example.net>", index * 2654435761u, index + 1);
  std::string t;
  t += "Return-Path: <bounce@example.net>" + std::string(kCrLf);
  t += "Received: from relay.example.net by mx.example.org; " + m.date + kCrLf;
  t += "Message-ID: " + std::string(id) + kCrLf;
  t += "Date: " + m.date + kCrLf;
  t += "From: " + m.from + kCrLf;
  t += "To: " + m.to + kCrLf;
  t += "Subject: " + m.subject + kCrLf;
  t += "MIME-Version: 1.0" + std::string(kCrLf);
  t += "Content-Type: text/plain; charset=us-ascii" + std::string(kCrLf);
  t += kCrLf;
  t += m.body;
  return t;
}

// status, date, sender, subject, size, file: the file is the field between the last two
// separators.
std::string BagRecord(const Message& m, size_t size) {
  std::string r;
  r += m.marked ? '0' : '1';
  // The sender is cut at " <" to leave the display name. Forms without that sequence, such as a
  // bare address, are kept whole, because substr with npos takes everything.
  r += kSep + m.bagDate + kSep + m.from.substr(0, m.from.find(" <")) + kSep + m.subject + kSep +
       std::to_string(size) + kSep + m.file + kSep + kCrLf;
  return r;
}

// Looks at the folder itself and then at its subfolders at any depth, stopping at the first unread
// message.
bool AnyMarked(const Folder& f) {
  for (const auto& m : f.messages) if (m.marked) return true;
  for (const auto& c : f.children) if (AnyMarked(c)) return true;
  return false;
}

// Name, then settings fields; the mark stands just before the line's last separator.
// A second line keeps window settings, as the mail client writes them.
std::string FolderIni(const Folder& f) {
  bool own = false;
  for (const auto& m : f.messages) own = own || m.marked;
  // '2' when the folder holds an unread message itself, '3' when only a folder below it does, '0'
  // when there is none. An Inbox that is all read with an unread message in Lists gets '3'.
  char mark = own ? '2' : (AnyMarked(f) ? '3' : '0');
  std::string s = f.name + kSep + "1" + kSep + "D" + kSep + "0" + kSep + mark + kSep + kCrLf;
  // The separator is made a string first, since a literal plus a char would be pointer arithmetic.
  s += "WINPOS" + std::string(1, kSep) + "120 80 640 480" + kSep + kCrLf;
  return s;
}

// Fixed-width NUL-padded fields; the account name lies at byte offset 512.
std::string AcctIni(const Account& a) {
  std::string s(1024, '\0');
  // Overwrites bytes in place. A value must be shorter than the gap to the next offset, so that a
  // zero byte remains behind it and the size stays 1024.
  auto put = [&s](size_t at, const std::string& v) { s.replace(at, v.size(), v); };
  put(0, "MAILACCT 1.2");
  put(64, a.server);
  put(128, a.user);
  put(192, "110");
  put(256, "smtp." + a.server.substr(a.server.find('.') + 1));
  put(512, a.name);
  put(640, a.user + "@" + a.server.substr(a.server.find('.') + 1));
  return s;
}

void WriteBytes(const fs::path& p, const std::string& bytes) {
  // Binary mode keeps the CRLF line ends and zero bytes exactly as built.
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // A failed open leaves the stream in a failed state as well, so this one test covers it. The
  // exit leaves behind what was written before.
  if (!f) {
    std::cerr << "mailsift-genstore: cannot write " << p << "\n";
    std::exit(1);
  }
}

// Writes a folder and then its subfolders inside its directory. The counter is passed by pointer,
// so the numbering continues through the whole store.
void WriteFolder(const fs::path& parent, const Folder& f, uint32_t* counter) {
  fs::path dir = parent / f.dir;
  fs::create_directories(dir);
  WriteBytes(dir / "FOLDER.INI", FolderIni(f));
  std::string bag;
  for (const auto& m : f.messages) {
    std::string text = MessageText(m, (*counter)++);
    WriteBytes(dir / m.file, text);
    // The record needs the size of the finished file in bytes, so the index is collected along the
    // way and written after the messages.
    bag += BagRecord(m, text.size());
  }
  WriteBytes(dir / "folder.bag", bag);
  for (const auto& c : f.children) WriteFolder(dir, c, counter);
}

void WriteStore(const fs::path& root, const std::vector<Account>& accounts) {
  fs::create_directories(root);
  uint32_t counter = 0;
  for (const auto& a : accounts) {
    fs::path dir = root / a.dir;
    fs::create_directories(dir);
    WriteBytes(dir / "ACCT.INI", AcctIni(a));
    for (const auto& f : a.folders) WriteFolder(dir, f, &counter);
  }
}

// Draws the directory name, so the order in which folders are created also influences the store.
Folder NewFolder(Rng& rng, std::set<std::string>& used, const std::string& name) {
  Folder f;
  f.name = name;
  f.dir = HexName(rng, used, ".fld");
  return f;
}

// Builds the whole store in memory. Messages are dealt through pointers into local folders, which
// are copied into the accounts once they are full. A null realistic selects the default generator.
std::vector<Account> Generated(uint32_t count, uint64_t seed, uint32_t folders,
                               const std::string& keyword, uint32_t every, const RealisticOptions* realistic) {
  Rng rng{seed};
  std::set<std::string> used;
  Account work{"Work", HexName(rng, used, ".act"), "jdoe", "pop.corp.example", {}};
  Account home{"Home", HexName(rng, used, ".act"), "jane", "pop.mail.example", {}};
  Folder inbox = NewFolder(rng, used, "Inbox");
  inbox.children.push_back(NewFolder(rng, used, "Lists"));
  Folder sorted = NewFolder(rng, used, "Sorted");
  std::vector<Folder> extra;
  // Inbox and Lists are the first two targets, so extra folders start at number 3.
  for (uint32_t k = 3; k <= folders; ++k) extra.push_back(NewFolder(rng, used, "Folder " + std::to_string(k)));

  // The pointers are taken after extra has its final size, because growing a vector moves its
  // elements. Sorted is not a target and stays empty.
  std::vector<Folder*> targets{&inbox};
  if (folders >= 2) targets.push_back(&inbox.children[0]);
  for (auto& f : extra) targets.push_back(&f);
  const std::string to = "John Doe <jdoe@corp.example>";
  for (uint32_t i = 0; i < count; ++i) {
    // Counted per folder, so that every folder, the Inbox first, gets its share.
    uint32_t inFolder = i / static_cast<uint32_t>(targets.size());
    // With three folders and n = 10, message 16 goes to the second folder as its place 5 and gets
    // the word. n = 1 marks every message; 0 marks none and is tested first, so there is no
    // division by zero.
    bool withKeyword = every > 0 && inFolder % every == every / 2;
    if (realistic != nullptr) {
      // The body keyword goes to other messages than the subject keyword.
      bool withBodyKeyword = every > 0 && inFolder % every == (every / 2 + 1) % every;
      // With n = 10 the subject word lands at places 5, 15, 25 and the body word at 6, 16, 26 of
      // each folder.
      Message m;
      m.text = RealisticMessage(rng, i, count, to, keyword, withKeyword, realistic->bodyKeyword, withBodyKeyword, &m);
      targets[i % targets.size()]->messages.push_back(m);
      continue;
    }
    targets[i % targets.size()]->messages.push_back(MakeMessage(rng, i, to, keyword, withKeyword));
  }
  // Copies are made here, so the messages have to be dealt before this point.
  work.folders.push_back(inbox);
  work.folders.push_back(sorted);
  for (auto& f : extra) work.folders.push_back(f);
  // These names are drawn after all messages, so they change with the message count as well as
  // with the seed.
  home.folders.push_back(NewFolder(rng, used, "Inbox"));
  home.folders.push_back(NewFolder(rng, used, "Family"));
  return {work, home};
}

// The example store: two accounts, nested folders, messages a person would recognise.
std::vector<Account> Example() {
  // The seed is fixed because the example takes no arguments that could vary it.
  Rng rng{20230314};
  std::set<std::string> used;
  Account work{"Work", HexName(rng, used, ".act"), "jdoe", "pop.corp.example", {}};
  Account home{"Home", HexName(rng, used, ".act"), "jane", "pop.mail.example", {}};
  struct Spec { const char* from; const char* subject; bool marked; };
  const std::string workTo = "John Doe <jdoe@corp.example>";
  const std::string homeTo = "Jane Doe <jane@mail.example>";
  uint32_t index = 0;
  // Lets MakeMessage supply file name, dates and body, then replaces sender, subject and unread
  // mark. The index runs on across folders, so file numbers do not repeat.
  auto fill = [&](Folder& f, const std::vector<Spec>& specs, const std::string& to) {
    for (const auto& s : specs) {
      Message m = MakeMessage(rng, index++, to, "", false);
      m.from = s.from;
      m.subject = s.subject;
      std::string display = m.from.substr(0, m.from.find(" <"));
      // Keeps the body through the last "-- " and its CRLF, five characters in all, and puts the
      // replaced sender's name after it.
      m.body = m.body.substr(0, m.body.rfind("-- ") + 5) + display + kCrLf;
      m.marked = s.marked;
      f.messages.push_back(m);
    }
  };
  Folder inbox = NewFolder(rng, used, "Inbox");
  fill(inbox, {{"Accounts Payable <ap@acme.example>", "Invoice 2023-0412 for March", true},
               {"Greta Hoffmann <greta.hoffmann@corp.example>", "Quarterly report draft", false},
               {"build-bot <ci@corp.example>", "[build] main failed: unit tests", true},
               {"Hiro Ito <hiro.ito@example.net>", "Re: Lunch on Friday?", false},
               {"Accounts Payable <ap@acme.example>", "Invoice 2023-0417 (reminder)", false},
               {"build-bot <ci@corp.example>", "[build] main fixed", false},
               {"Mira Novak <mira.novak@corp.example>", "Design review on Tuesday", true},
               {"Office Supplies <sales@paper.example>", "Your order has shipped", false},
               {"build-bot <ci@corp.example>", "[build] release-1.4 failed: packaging", true},
               {"Luis Castro <luis.castro@example.org>", "Conference tickets", false}},
       workTo);
  Folder lists = NewFolder(rng, used, "Lists");
  fill(lists, {{"dev-announce <dev-announce@lists.example.org>", "[dev-announce] 4.2 released", false},
               {"dev-announce <dev-announce@lists.example.org>", "[dev-announce] security advisory", true}},
       workTo);
  // Lists is copied into Inbox, so it has to be filled first.
  inbox.children.push_back(lists);
  Folder invoices = NewFolder(rng, used, "Invoices");
  fill(invoices, {{"Accounts Payable <ap@acme.example>", "Invoice 2023-0301 for February", false}}, workTo);
  Folder builds = NewFolder(rng, used, "Builds");
  Folder archive = NewFolder(rng, used, "Archive");
  fill(archive, {{"Greta Hoffmann <greta.hoffmann@corp.example>", "Holiday schedule 2023", false}}, workTo);
  work.folders = {inbox, invoices, builds, archive};

  Folder hinbox = NewFolder(rng, used, "Inbox");
  fill(hinbox, {{"Rosa Peters <rosa.peters@mail.example>", "Photos from the weekend", true},
                {"Bank Notices <notice@bank.example>", "Your statement is ready", false},
                {"Sven Richter <sven.richter@example.com>", "Re: Bike repair", false},
                {"Newsletter <news@shop.example>", "Weekly deals: 20% off", true},
                {"Rosa Peters <rosa.peters@mail.example>", "Re: Photos from the weekend", false}},
        homeTo);
  Folder family = NewFolder(rng, used, "Family");
  fill(family, {{"Uwe Dietz <uwe.dietz@mail.example>", "Birthday on Sunday", false}}, homeTo);
  Folder recipes = NewFolder(rng, used, "Recipes");
  family.children.push_back(recipes);
  Folder newsletters = NewFolder(rng, used, "Newsletters");
  home.folders = {hinbox, family, newsletters};
  return {work, home};
}

// Used as it stands when the program is started with an empty argv[0]; otherwise main replaces it
// with the file name of the call.
std::string gProgram = "mailsift-genstore";

// Hands the exit code back so that main can return it directly: 0 on standard output for --help, 2
// on standard error for wrong arguments.
int Usage(std::ostream& out, int code) {
  out << "usage: " << gProgram << " <dir> <messages> [seed] [--folders k] [--keyword WORD] [--every n]\n"
      << "                 [--realistic [--body-keyword WORD]]\n"
      << "       " << gProgram << " <dir> --example\n"
      << "Writes a new message store into <dir> (a new or empty directory): accounts \"Work\"\n"
      << "(Inbox, Inbox\\Lists, Sorted, Folder 3 .. Folder k) and \"Home\" (Inbox, Family).\n"
      << "The messages are dealt over Work's first k folders (default 1); in each folder\n"
      << "every n-th message (default 10) has WORD (default \"Invoice\") in its subject.\n"
      << "--realistic writes mail as a real inbox holds it: senders in every address form,\n"
      << "encoded subjects and names in several character sets, dates over 2019 to 2024 in\n"
      << "several zones, List-Id and List-Post fields, plain, quoted-printable, base64,\n"
      << "HTML and multipart bodies with attachments; in each folder every n-th message\n"
      << "(another one than the subject's) has WORD (default \"Refund\") in its body text only.\n"
      << "--example writes the example store of the documentation.\n";
  return code;
}

bool Number(const char* text, uint64_t* value) {
  // Refuses empty text, signs and leading blanks, which strtoull would accept; "-1" would
  // otherwise wrap to a huge number.
  if (*text < '0' || *text > '9') return false;
  char* end = nullptr;
  // strtoull reports overflow through errno but does not clear it on success, so an old ERANGE
  // must be removed first.
  errno = 0;
  unsigned long long v = std::strtoull(text, &end, 10);
  if (*end != '\0' || errno == ERANGE) return false;
  *value = v;
  return true;
}

bool Count(const char* text, uint32_t* value) {
  uint64_t v = 0;
  // The limit lies far below 2^32, so the narrowing below loses nothing. On failure value keeps
  // its old content.
  if (!Number(text, &v) || v > 10000000) return false;
  *value = static_cast<uint32_t>(v);
  return true;
}

int Fail(const std::string& what) {
  std::cerr << gProgram << ": " << what << "\n";
  return 2;
}

// A store is never written into: the target is a new or an empty directory.
bool FreshTarget(const fs::path& root, std::string* why) {
  std::error_code ec;
  auto st = fs::status(root, ec);
  if (!fs::exists(st)) return true;
  if (!fs::is_directory(st)) {
    *why = root.string() + " exists and is not a directory";
    return false;
  }
  // If the directory cannot be read, it is refused just like one that has entries.
  if (!fs::is_empty(root, ec) || ec) {
    *why = root.string() + " is not empty (give a new directory)";
    return false;
  }
  return true;
}

void Report(const fs::path& root, const std::vector<Account>& accounts) {
  size_t messages = 0, folders = 0;
  // A std::function, because the lambda has to call itself for the subfolders.
  std::function<void(const Folder&)> walk = [&](const Folder& f) {
    ++folders;
    messages += f.messages.size();
    for (const auto& c : f.children) walk(c);
  };
  for (const auto& a : accounts) for (const auto& f : a.folders) walk(f);
  std::cout << gProgram << ": wrote " << messages << " messages in " << folders << " folders of "
            << accounts.size() << " accounts to " << root.string() << "\n";
}

}  // namespace

// The arguments are checked and the store is built in memory before the target is looked at, so a
// wrong option leaves the disk untouched.
int main(int argc, char** argv) {
  if (argc > 0 && argv[0][0] != '\0') gProgram = fs::path(argv[0]).filename().string();
  // --help wins wherever it stands, before any other argument is checked.
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0) return Usage(std::cout, 0);
  }
  if (argc < 3) return Usage(std::cerr, 2);
  fs::path root = argv[1];
  std::string why;
  std::vector<Account> accounts;
  if (std::strcmp(argv[2], "--example") == 0) {
    if (argc != 3) return Usage(std::cerr, 2);
    accounts = Example();
  } else {
    uint32_t count = 0;
    if (!Count(argv[2], &count)) return Fail("the number of messages must be 0 to 10000000: " + std::string(argv[2]));
    uint64_t seed = 1;
    uint32_t folders = 1;
    uint32_t every = 10;
    std::string keyword = "Invoice";
    RealisticOptions realisticOptions;
    bool realistic = false;
    for (int i = 3; i < argc; ++i) {
      std::string a = argv[i];
      // An option that needs a value but comes last matches none of the branches and ends in the
      // usage text.
      bool hasValue = i + 1 < argc;
      if (a == "--folders" && hasValue) {
        if (!Count(argv[++i], &folders) || folders == 0 || folders > 1000) return Fail("--folders wants 1 to 1000");
      } else if (a == "--keyword" && hasValue) {
        keyword = argv[++i];
        // The word goes into a header line and an index record, and a line break would split both.
        if (keyword.empty() || keyword.find_first_of("\r\n") != std::string::npos) {
          return Fail("--keyword wants a word on one line");
        }
      } else if (a == "--realistic") {
        realistic = true;
      } else if (a == "--body-keyword" && hasValue) {
        realisticOptions.bodyKeyword = argv[++i];
        if (realisticOptions.bodyKeyword.empty() ||
            realisticOptions.bodyKeyword.find_first_of("\r\n") != std::string::npos) {
          return Fail("--body-keyword wants a word on one line");
        }
      } else if (a == "--every" && hasValue) {
        if (!Count(argv[++i], &every)) return Fail("--every wants a number");
      } else if (!a.empty() && a[0] != '-' && Number(a.c_str(), &seed)) {
      } else {
        // Reached by unknown options and by stray words that are not numbers. A bare number does
        // not get here: Number has already stored it as the seed in the condition of the empty
        // branch above.
        return Usage(std::cerr, 2);
      }
    }
    // Without --realistic the options pointer is null, so a --body-keyword given alone has no
    // effect.
    accounts = Generated(count, seed, folders, keyword, every, realistic ? &realisticOptions : nullptr);
  }
  if (!FreshTarget(root, &why)) return Fail(why);
  try {
    WriteStore(root, accounts);
  } catch (const fs::filesystem_error& e) {
    // Covers errors from creating directories and ends with status 2; a file that cannot be
    // written ends the program inside WriteBytes with status 1.
    return Fail(e.what());
  }
  Report(root, accounts);
  return 0;
}
