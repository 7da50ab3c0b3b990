// Reading header fields the way mail readers do: only the header section, folded lines
// unfolded, names without regard to case, every occurrence; encoded words decoded to
// UTF-8, malformed ones left as written; patterns compiled once; and the store's counts
// and listings that the extension commands report.
// ctest: COST 40
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "store/encoded_words.h"
#include "store/folder_counts.h"
#include "store/header_fields.h"
#include "store/header_pattern.h"
#include "store/message_header.h"
#include "store/store_listing.h"
#include "tests/test_support.h"

using namespace testing_support;

namespace {

using Texts = std::vector<std::string>;

bool Collect(std::string_view value, void* context) {
  static_cast<std::vector<std::string>*>(context)->emplace_back(value);
  return false;
}

class HeaderFields : public ::testing::Test {
 protected:
  std::vector<std::string> Values(const std::string& content, const std::string& field) {
    WriteFile(file, content);
    RecheckMessageHeaders();  // rewritten just now, as a run's shell command would
    std::vector<std::string> values;
    VisitHeaderFields(file.c_str(), field, Collect, &values);
    return values;
  }
  ScratchDir scratch;
  std::string file = scratch / "m.msg";
};

TEST_F(HeaderFields, UnfoldsAndFindsEveryOccurrenceInTheHeaderOnly) {
  struct Case {
    std::string message, field;
    Texts values;
  } cases[] = {
      {"Subject: Invoice\r\n 99 due\r\n\r\nbody\r\n", "Subject", {"Invoice 99 due"}},
      {"Subject: a\r\n\tb\r\n  c\r\nFrom: x\r\n\r\n", "subject:", {"a\tb  c"}},
      {"SUBJECT: up\nsubject: low\n\n", "Subject", {"up", "low"}},
      {"Received: one\r\nX: y\r\nReceived: two\r\n", "Received", {"one", "two"}},
      {"From: x\r\n\r\nSubject: quoted in the body\r\n", "Subject", {}},
      {"From: x\r\n\r\n Subject: continuation after the end\r\n", "From", {"x"}},
      {"Subject :  spaced name\r\n", "Subject", {"spaced name"}},
      {"From sender Tue Mar 14\r\nSubject: after a mailbox line\r\n", "Subject", {"after a mailbox line"}},
      {" stray continuation\r\nSubject: s\r\n", "Subject", {"s"}},
      {"Subject:\r\n on the next line\r\n", "Subject", {"on the next line"}},
      {"Subject: trailing  \r\n", "Subject", {"trailing  "}},
      {"X-Subject: no\r\nSubjects: no\r\n", "Subject", {}},
      {"Subject: no line end", "Subject", {"no line end"}},
      {"", "Subject", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(Values(c.message, c.field), c.values) << c.message;
}

TEST_F(HeaderFields, LongFieldsAcrossReadsAndOverlongLines) {
  std::string folded = "Subject: " + std::string(20000, 'a') + "\r\n " + std::string(20000, 'b') + "\r\n";
  EXPECT_EQ(Values(folded + "X: y\r\n", "Subject"),
            Texts{std::string(20000, 'a') + " " + std::string(20000, 'b')});
  // A line longer than the reader's buffer is read whole; the next lines still count.
  std::string huge = "Subject: " + std::string(200 * 1024, 'z') + "\r\nX-Next: found\r\n";
  EXPECT_EQ(Values(huge, "X-Next"), Texts{"found"});
  EXPECT_EQ(Values(huge, "Subject"), Texts{std::string(200 * 1024, 'z')});
  // A field folded over thousands of lines is one value, its end kept.
  std::string many = "Subject: start";
  for (int i = 0; i < 5000; ++i) many += "\r\n word" + std::to_string(i);
  Texts folded5000 = Values(many + "\r\nX: y\r\n", "Subject");
  ASSERT_EQ(folded5000.size(), 1u);
  EXPECT_EQ(folded5000[0].substr(folded5000[0].size() - 9), " word4999");
  // Past the bound a value keeps its first kLongestFieldValue bytes, and the header goes on.
  std::string over = "Subject: " + std::string(kLongestFieldValue + 70000, 'q') + "\r\n " +
                     std::string(100, 'r') + "\r\nX-Next: found\r\n";
  Texts cut = Values(over, "Subject");
  ASSERT_EQ(cut.size(), 1u);
  EXPECT_EQ(cut[0], std::string(kLongestFieldValue - 1, 'q'));  // the bound counts the blank after the colon
  EXPECT_EQ(Values(over, "X-Next"), Texts{"found"});
  // A CR LF split across two reads is still one line end.
  std::string split = "Subject: " + std::string(64 * 1024 - 9 - 1, 's') + "\r\nX-Next: found\r\n";
  EXPECT_EQ(Values(split, "Subject"), Texts{std::string(64 * 1024 - 10, 's')});
}

TEST_F(HeaderFields, StopsWhenTheVisitorSaysSo) {
  WriteFile(file, "Received: one\r\nReceived: two\r\n");
  int visits = 0;
  auto first = [](std::string_view, void* n) {
    ++*static_cast<int*>(n);
    return true;
  };
  EXPECT_EQ(VisitHeaderFields(file.c_str(), "Received", first, &visits), 1);
  EXPECT_EQ(visits, 1);
  EXPECT_EQ(VisitHeaderFields((scratch / "missing.msg").c_str(), "Received", first, &visits), 0);
}

std::string Decoded(const std::string& value) {
  std::string out;
  DecodeEncodedWords(value, &out);
  return out;
}

TEST(EncodedWords, DecodesWellFormedWordsAndLeavesTheRestAsWritten) {
  struct Case {
    std::string value, decoded;
  } cases[] = {
      {"=?UTF-8?B?R3LDvMOfZQ==?=", "Grüße"},
      {"=?utf-8?b?R3LDvMOfZQ?=", "Grüße"},  // padding left out
      {"=?ISO-8859-1?Q?caf=E9_cr=e8me?=", "café crème"},
      {"=?UTF-8?B?R3LDvMOfZQ==?= =?ISO-8859-1?Q?caf=E9?=", "Grüßecafé"},  // two charsets, blank dropped
      {"=?utf-8?q?a?=\t  =?utf-8?q?b?=", "ab"},
      {"Re: =?utf-8?q?caf=C3=A9?= now", "Re: café now"},  // blanks beside plain text stay
      {"x=?utf-8?q?y?=z", "xyz"},
      {"=?utf-8?b?4o=K?= =?utf-8?b?rA==?=", "=?utf-8?b?4o=K?= =?utf-8?b?rA==?="},  // "=" inside base64; a lone continuation byte
      {"=?utf-8?b?4oI?= =?UTF-8?b?rA==?=", "€"},                   // a character split across words
      {"=?iso-8859-15?q?=A4?= =?windows-1252?q?=93hi=94?=", "€“hi”"},
      {"=?koi8-r?b?8NLJ18XU?=", "Привет"},  // through iconv
      {"=?utf-8*en?q?hello?=", "hello"},    // a language suffix
      {"=?utf-8?b?###?= ok", "=?utf-8?b?###?= ok"},
      {"=?utf-8?x?abc?=", "=?utf-8?x?abc?="},
      {"=?utf-8?q?no end", "=?utf-8?q?no end"},
      {"=??q?abc?=", "=??q?abc?="},
      {"=?x-no-such-charset?q?abc?= =?utf-8?q?d?=", "=?x-no-such-charset?q?abc?= d"},
      {"=?utf-8?q?a=ZZb?=", "=?utf-8?q?a=ZZb?="},  // an "=" without two hex digits: no encoded word
      {"=?iso-8859-1?Q?caf=E?=", "=?iso-8859-1?Q?caf=E?="},
      {"=?utf-8?Q?" "?=", "=?utf-8?Q?" "?="},  // an empty encoded text
      {"=?utf-8?Q?" "?= =?utf-8?q?x?=", "=?utf-8?Q?" "?= x"},
      // Bytes that are no text of the word's character set leave the word as written.
      {"=?utf-8?Q?Gr=FC=DFe?=", "=?utf-8?Q?Gr=FC=DFe?="},
      {"=?us-ascii?Q?caf=E9?=", "=?us-ascii?Q?caf=E9?="},
      {"=?utf-8?b?4oI=?=", "=?utf-8?b?4oI=?="},          // half a character, nothing after
      {"=?utf-8?b?4oI=?= plain", "=?utf-8?b?4oI=?= plain"},
      {"=?utf-8?b?4oI=?= =?utf-8?q?x?=", "=?utf-8?b?4oI=?= x"},  // the next word does not finish it
      {"=?utf-8?q?=C3?= =?utf-8?q?=A4?= =?utf-8?q?=FF?=", "ä =?utf-8?q?=FF?="},
      {"=?utf-8?q?a=F0=9F?= =?utf-8?q?=98?= =?utf-8?q?=80b?=", "a😀b"},  // over three words
      {"=?utf-8?q?=ED=A0=80?=", "=?utf-8?q?=ED=A0=80?="},  // a surrogate is no UTF-8
      // Each word stands alone: one bad word does not spoil its neighbours.
      {"=?gb2312?B?1tDOxA==?= =?gb2312?B?//8=?=", "中文 =?gb2312?B?//8=?="},
      {"=?utf-8?q?ok?= =?utf-8?q?=FF?= =?utf-8?q?fine?=", "ok =?utf-8?q?=FF?= fine"},
      // Labels iconv does not know, read as the character sets they stand for.
      {"=?ks_c_5601-1987?B?x9Gx27i7?=", "한글말"},
      {"=?iso-8859-8-i?B?+ezl7Q==?=", "שלום"},
      {"=?gb2312?B?gUA=?=", "丂"},  // GBK beyond GB 2312
      // iconv reads "utf-8//" as UTF-8 and passes code points past U+10FFFF: no text.
      {"=?utf-8//?q?=F5=99=9A=8D?= x", "=?utf-8//?q?=F5=99=9A=8D?= x"},
      {"=?utf-8//?q?ok?=", "ok"},
      {"=?us-ascii?q?plain?=", "plain"},
      {"no words = here ?=", "no words = here ?="},
  };
  for (const Case& c : cases) EXPECT_EQ(Decoded(c.value), c.decoded) << c.value;
}

TEST(EncodedWords, InvalidBytesOfAnIconvCharsetLeaveTheWord) {
  // 0xFF is no character of Shift_JIS: the word stays as written.
  EXPECT_EQ(Decoded("=?shift_jis?q?=FF?= x"), "=?shift_jis?q?=FF?= x");
  EXPECT_EQ(Decoded("=?shift_jis?b?k/qWe4zq?="), "日本語");
}

// Patterns match characters of the UTF-8 text: "." and bracket expressions take a whole
// character, counts count characters, and letter case folds beyond a to z.
TEST(HeaderPatterns, MatchCharactersNotBytes) {
  struct Case {
    const char* pattern;
    const char* text;
    bool matches;
  } cases[] = {
      {"[ü]", "Käse", false},  {"K[äöü]se", "Käse", true}, {"^K.se$", "Käse", true},
      {"^ä+$", "ää", true},    {"^.{4}$", "Jörg", true},   {"^.{5}$", "Jörg", false},
      {"KÄSE", "käse", true},  {"straße", "STRASSE", false}, {"ПРИВЕТ", "привет мир", true},
      {"^[^a-z]+$", "日本語", true}, {"é", "CAFÉ", true},
  };
  for (const Case& c : cases) {
    const HeaderPattern* p = FindHeaderPattern(c.pattern);
    ASSERT_NE(p, nullptr) << c.pattern;
    EXPECT_EQ(PatternMatches(p, c.text), c.matches) << c.pattern << " on " << c.text;
  }
  // A byte that is no UTF-8 is no character "." matches, and stops nothing after it.
  EXPECT_FALSE(PatternMatches(FindHeaderPattern("a.b"), "a\xFF" "b"));
  EXPECT_TRUE(PatternMatches(FindHeaderPattern("end$"), "\xC3 end"));
  ReleaseHeaderPatterns();
}

// Back-references are refused: they are no part of extended patterns, and matching them
// takes time exponential in the text.
TEST(HeaderPatterns, BackReferencesAreRefused) {
  for (const char* pattern : {"(a*)*\\1b", "(x)\\1", "(a)(b)(c)(d)(e)(f)(g)(h)(i)\\9"}) {
    EXPECT_EQ(FindHeaderPattern(pattern), nullptr) << pattern;
    EXPECT_EQ(std::string(PatternError()), "back-references (\\1 to \\9) are not part of extended patterns");
  }
  // A backslash before a digit inside brackets, and an escaped backslash, are no back-reference.
  EXPECT_TRUE(PatternMatches(FindHeaderPattern("[\\1]x"), "1x"));
  EXPECT_TRUE(PatternMatches(FindHeaderPattern("a\\\\1"), "a\\1"));
  ReleaseHeaderPatterns();
}

TEST(HeaderPatterns, CompiledOnceMatchedWithoutCaseOnBytes) {
  const HeaderPattern* p = FindHeaderPattern("^re: +invoice");
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(FindHeaderPattern("^re: +invoice"), p);
  EXPECT_TRUE(PatternMatches(p, "RE:  Invoice 99"));
  EXPECT_FALSE(PatternMatches(p, "Fwd: Re: invoice"));
  const HeaderPattern* tail = FindHeaderPattern("tail$");
  ASSERT_NE(tail, nullptr);
  EXPECT_TRUE(PatternMatches(tail, std::string("zero\0 byte then tail", 20)));
  EXPECT_TRUE(PatternMatches(FindHeaderPattern(""), "anything"));
  EXPECT_TRUE(PatternMatches(FindHeaderPattern("Grüße"), "viele grüße"));  // ASCII letters fold
  EXPECT_EQ(FindHeaderPattern("a(b"), nullptr);
  EXPECT_NE(std::string(PatternError()), "");
  ReleaseHeaderPatterns();
  const HeaderPattern* again = FindHeaderPattern("^re: +invoice");
  ASSERT_NE(again, nullptr);
  EXPECT_TRUE(PatternMatches(again, "re: invoice"));
}

// A pattern of plain characters is matched without the library where the text is ASCII:
// the answers are the library's, as the same pattern in a group (which the library
// matches) gives them, anchors, escapes, letter case and texts beyond ASCII included.
TEST(HeaderPatterns, PlainPatternsMatchAsTheLibraryDoes) {
  const char* patterns[] = {"invoice", "^Re:", "net>$", "^abc$", "a\\.b", "x\\$", "\\^top", "a-b c_d@e",
                            "q\\?\\*\\+\\(\\)\\[\\|\\\\", "@b\\.n", "z\\["};
  const std::string_view texts[] = {"",         "Invoice 42",  "re: INVOICE", "Fwd: Re: x", "<a@b.NET>",
                         "<a@b.net> ", "ABC",        "abcd",        "a.b",        "aXb",
                         "cost x$",   "^top here",   "A-B C_D@E",   "q?*+()[|\\", "\xC4\xB1nvoice",
                         "inv\xC3\xB6ice invoice", std::string_view("zero\0 net>", 10),
                         // Longer texts, searched eight bytes at a time: a match across, at
                         // and after the eighth byte, bytes beside the letters ("@", "[", "`", "{").
                         "xxxxxxxINVOICE", "seven__invoicE and more", "@@@@@@@@[[[[[[[[``{{ InVoIcE",
                         "a long line with no match in it at all, z{ Z[", "<a@B.NET> <x@b.n>"};
  for (const char* pattern : patterns) {
    const HeaderPattern* plain = FindHeaderPattern(pattern);
    ASSERT_NE(plain, nullptr) << pattern;
    const HeaderPattern* grouped = FindHeaderPattern(std::string("(") + pattern + ")");
    ASSERT_NE(grouped, nullptr) << pattern;
    for (std::string_view text : texts) {
      EXPECT_EQ(PatternMatches(plain, text), PatternMatches(grouped, text)) << pattern << " on " << text;
    }
  }
  EXPECT_TRUE(PatternMatches(FindHeaderPattern("^Re:"), "RE: x"));
  EXPECT_FALSE(PatternMatches(FindHeaderPattern("a\\.b"), "aXb"));
  EXPECT_TRUE(PatternMatches(FindHeaderPattern("net>$"), std::string("zero\0 net>", 10)));
  ReleaseHeaderPatterns();
}

// Patterns the C library would take all memory or seconds to compile are refused: the
// first by their size before it runs, the others once their trial compile runs over its
// time. The patterns header tests are written with compile, and so do large ones that
// compile fast.
TEST(HeaderPatterns, CostlyPatternsAreRefusedAndUsualOnesCompile) {
  EXPECT_EQ(FindHeaderPattern("x" + std::string(50, '+')), nullptr);
  EXPECT_EQ(std::string(PatternError()), "repetitions nested too deeply");
  // Groups are sized one level at a time: a bound on their depth, not on the stack.
  EXPECT_EQ(FindHeaderPattern(std::string(300000, '(') + "a" + std::string(300000, ')')), nullptr);
  EXPECT_EQ(std::string(PatternError()), "groups nested more than 200 deep");
  EXPECT_TRUE(PatternMatches(FindHeaderPattern(std::string(200, '(') + "a" + std::string(200, ')')), "a"));
  // Each of these takes the compiler from seconds to minutes.
  // The last: plain characters first, so that only the whole text tells it from a literal.
  for (const char* pattern : {"x?++++++++++++", "(x)?++++++++++++", "((x*)*){20}$((a?)*){20}", "(\\b(a?)*\\b){9}",
                              "^Re: invoice\\.(\\b(a?)*\\b){9}"}) {
    EXPECT_EQ(FindHeaderPattern(pattern), nullptr) << pattern;
    EXPECT_EQ(std::string(PatternError()), "pattern too costly to compile") << pattern;
  }
  for (const char* pattern :
       {"^(re|fwd|aw): *(\\[[^]]*\\] *)*invoice", "([a-z0-9._-]+@[a-z.]+,? *)+", "(.*)*(.*)*(.*)*", "( *[a-z]*)*",
        "[0-9]{1,3}(\\.[0-9]{1,3}){3}", "\\bpaid\\b", "x?+++", "x+++++++++++++", "(x{1,100}){1,100}", "x{0,1000}",
        "(a?){1000}"}) {
    EXPECT_NE(FindHeaderPattern(pattern), nullptr) << pattern;
  }
  EXPECT_TRUE(PatternMatches(FindHeaderPattern(std::string(300, 'a') + "$"), std::string(301, 'A')));
  ReleaseHeaderPatterns();
}

// A long text is matched exactly as a short one, unless the match would take the library
// minutes ("(aaa)+y" tries every start of a 300 kB value with a scan to its end): that one
// ends within its bound as no match, said on standard error.
TEST(HeaderPatterns, MatchesOverLongTextsAreBoundedInTime) {
  const std::string value = std::string(300000, 'a') + "x";
  EXPECT_TRUE(PatternMatches(FindHeaderPattern("(aaa)+x$"), value));
  EXPECT_TRUE(PatternMatches(FindHeaderPattern("^a+x$"), value));
  EXPECT_FALSE(PatternMatches(FindHeaderPattern("^a+$"), value));
  testing::internal::CaptureStderr();
  EXPECT_FALSE(PatternMatches(FindBodyPattern("(aaa)+y"), value));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "mailsift: warning: the pattern '(aaa)+y' takes too long on a text of 300001 bytes: no match\n");
  ReleaseHeaderPatterns();
}

TEST(HeaderPatterns, EndlessDistinctPatternsStayBounded) {
  for (int i = 0; i < 1000; ++i) ASSERT_NE(FindHeaderPattern("p" + std::to_string(i)), nullptr);
  EXPECT_TRUE(PatternMatches(FindHeaderPattern("p999"), "xp999"));
  EXPECT_TRUE(PatternMatches(FindHeaderPattern("p0"), "p0"));
  ReleaseHeaderPatterns();
}

TEST(FolderCounts, RecordsAndMarkedRecordsOfTheIndex) {
  ScratchDir dir;
  const std::string sep = "\xDE";
  WriteFile(dir / "folder.bag", "0" + sep + "a.msg" + sep + "\r\n1" + sep + "b.msg" + sep + "\r\n\r\n0" + sep +
                                    "c.msg" + sep);
  uint32_t records = 9, unread = 9;
  EXPECT_EQ(FolderRecordCounts(dir.path().c_str(), &records, &unread), 0u);
  EXPECT_EQ(records, 3u);
  EXPECT_EQ(unread, 2u);
  std::filesystem::remove(dir / "folder.bag");
  EXPECT_EQ(FolderRecordCounts(dir.path().c_str(), &records, &unread), 0u);  // no index: no records
  EXPECT_EQ(records, 0u);
  EXPECT_NE(FolderRecordCounts((dir / "no/such/folder").c_str(), &records, &unread), 0u);
}

TEST(StoreListing, AccountsAndFoldersInSearchOrderDepthFirst) {
  ScratchDir root;
  const std::string sep = "\xDE";
  auto account = [&](const std::string& dir, const std::string& name) {
    std::filesystem::create_directories(root / dir);
    WriteFile(root / (dir + "/ACCT.INI"), std::string(512, ' ') + name + std::string(4, '\0'));
  };
  auto folder = [&](const std::string& dir, const std::string& name) {
    std::filesystem::create_directories(root / dir);
    WriteFile(root / (dir + "/FOLDER.INI"), name + sep + "0" + sep + "\r\n");
  };
  account("b.act", "Home");
  account("a.act", "Work");
  folder("a.act/2.fld", "Sent");
  folder("a.act/1.fld", "Inbox");
  folder("a.act/1.fld/9.fld", "Lists");
  folder("a.act/1.fld/9.fld/x.fld", "Deep");
  folder("a.act/1.fld/8.fld", "Bills");
  std::filesystem::create_directories(root / "a.act/.hidden.fld");
  WriteFile(root / "a.act/3.fld", "a file named like a folder");

  std::vector<std::string> names;
  ListAccountNames(root.path().c_str(), &names);
  EXPECT_EQ(names, (std::vector<std::string>{"Work", "Home"}));
  std::vector<std::string> paths;
  ListFolderPaths((root / "a.act").c_str(), &paths);
  EXPECT_EQ(paths, (std::vector<std::string>{"Inbox", "Inbox\\Bills", "Inbox\\Lists", "Inbox\\Lists\\Deep", "Sent"}));
}

}  // namespace
