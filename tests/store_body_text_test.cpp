// The text body() searches: MIME parts walked, transfer encodings undone, character sets
// converted, HTML reduced to text, attachments skipped; and messages built to exhaust a
// reader (deep nesting, endless parts, base64 without end) read in bounded time and memory.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "store/body_search.h"
#include "store/header_pattern.h"
#include "store/html_text.h"
#include "store/mime_body.h"
#include "tests/test_support.h"

using namespace testing_support;

namespace {

// AppendMessageText adds to the string it is given, so each call starts from an empty one and
// returns the text of this message alone.
std::string Text(const std::string& message) {
  std::string text;
  AppendMessageText(message, &text);
  return text;
}

// Goes straight to the HTML step, with no MIME header, transfer encoding or character set
// involved. Unlike Text, the result has no line end added after the part.
std::string Html(const std::string& html) {
  std::string text;
  AppendHtmlText(html, &text);
  return text;
}

// Each part that is read is followed by one added line end, which explains the double one in many
// results: "Hello\r\nworld\r\n" becomes "Hello\nworld\n" plus "\n". Inside a multipart the line
// end before a boundary belongs to the boundary, so the part "first" gives "first\n" with a single
// one. A skipped part adds nothing, not even its line end.
TEST(BodyText, PartsDecodedAndSkippedAsMailReadersDo) {
  struct Case {
    const char* what;
    std::string message, text;
  } cases[] = {
      {"plain, no MIME", "Subject: x\r\n\r\nHello\r\nworld\r\n", "Hello\nworld\n\n"},
      {"no header at all", "just a line\n", "just a line\n\n"},
      {"a header without its empty line", "Subject: x\nnot a field line\nmore\n", "not a field line\nmore\n\n"},
      {"a mailbox From line in the header", "From a@b Mon Jan 1\nSubject: x\n\nbody\n", "body\n\n"},
      {"quoted-printable", "Content-Transfer-Encoding: quoted-printable\nContent-Type: text/plain; charset=utf-8\n\n"
                           "Gr=C3=BC=C3=9Fe aus K=\n=C3=B6ln =3D ok  \n=ZZ stays\n",
       "Grüße aus Köln = ok\n=ZZ stays\n\n"},
      {"base64 in Latin-1", "Content-Type: text/plain; charset=\"ISO-8859-1\"\nContent-Transfer-Encoding: BASE64\n\n"
                            "Q2Fm6SBjcuhtZQ==\n",
       "Café crème\n"},
      {"base64 that is not", "Content-Transfer-Encoding: base64\n\nplain text\n", "plain text\n\n"},
      {"an unknown charset read as UTF-8", "Content-Type: text/plain; charset=x-unknown\n\nK\xC3\xA4se \xFF\n",
       "Käse \xEF\xBF\xBD\n\n"},
      {"iconv charset", "Content-Type: text/plain; charset=koi8-r\n\n\xF0\xD2\xC9\xD7\xC5\xD4" "\n", "Привет\n\n"},
      {"ks_c_5601-1987 as CP949", "Content-Type: text/plain; charset=ks_c_5601-1987\n\n\xC7\xD1\xB1\xDB\n", "한글\n\n"},
      {"multipart/alternative with HTML",
       "Content-Type: multipart/alternative; boundary=\"b1\"\n\npreamble\n--b1\nContent-Type: text/plain\n\nplain "
       "part\n--b1\nContent-Type: text/html; charset=utf-8\n\n<p>Caf&eacute; &amp; <b>cr&#232;me</b></p>\n--b1--\n"
       "epilogue\n",
       "plain part\n\nCafé & crème\n\n"},
      {"attachments skipped",
       "Content-Type: multipart/mixed; boundary=XY\n\n--XY\n\nfirst\n--XY\nContent-Type: text/plain\n"
       "Content-Disposition: attachment; filename=a.txt\n\nattached text\n--XY\nContent-Type: application/pdf\n\n"
       "%PDF\n--XY\nContent-Type: image/png\nContent-Transfer-Encoding: base64\n\niVBORw0KGgo=\n--XY--\n",
       "first\n"},
      {"the first Content-Disposition counts",
       "Content-Disposition: inline\nContent-Disposition: attachment\n\nshown\n", "shown\n\n"},
      {"a forwarded message", "Content-Type: multipart/mixed; boundary=o\n\n--o\nContent-Type: message/rfc822\n\n"
                              "Subject: inner\nContent-Type: text/plain; charset=iso-8859-1\n\ninner b\xF6" "dy\n--o--\n",
       "inner bödy\n"},
      {"an attached message skipped", "Content-Type: multipart/mixed; boundary=o\n\n--o\nContent-Type: message/rfc822\n"
                                      "Content-Disposition: attachment\n\nSubject: inner\n\nsecret\n--o--\n",
       ""},
      {"RFC 2231 boundary", "Content-Type: multipart/mixed; boundary*=us-ascii'en'a%2Db\n\n--a-b\n\nin\n--a-b--\n",
       "in\n"},
      {"RFC 2231 continued boundary", "Content-Type: multipart/mixed; boundary*0=\"ab\"; boundary*1=\"cd\"\n\n--abcd\n\nx\n--abcd--\n",
       "x\n"},
      {"multipart without a boundary", "Content-Type: multipart/mixed\n\n--x\n\nnothing\n", ""},
      {"no closing boundary", "Content-Type: multipart/mixed; boundary=z\n\n--z\n\nto the end\n", "to the end\n\n"},
      {"a digest's parts are messages", "Content-Type: multipart/digest; boundary=d\n\n--d\n\nSubject: one\n\nfirst\n"
                                        "--d--\n",
       "first\n"},
      {"an invalid type is text/plain", "Content-Type: garbage\n\nread me\n", "read me\n\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(Text(c.message), c.text) << c.what;
}

// Block tags give a line end both where they open and where they close, and these are not merged:
// <td>1</td><td>2</td> becomes "\n1\n\n2\n". A < followed by a blank is text, and an entity that
// is unknown or lacks its semicolon stays as written. A tag cut off by the end of the input is
// dropped.
TEST(BodyText, HtmlText) {
  struct Case {
    std::string html, text;
  } cases[] = {
      {"<html><head><title>T</title><style>p{x:1}</style></head><body>a<br>b</body></html>", "\nT\na\nb"},
      {"<script type=\"x\">if (a < b) hidden();</script>shown", "shown"},
      {"<!-- <p>comment</p> -->text<!DOCTYPE html><?xml x?>", "text"},
      {"<a href=\"x>y\" title='>'>link</a>", "link"},
      {"&lt;&gt;&amp;&quot;&apos;&nbsp;&euro;&#x41;&#66;&#153;&#0;", "<>&\"'\xC2\xA0€AB™\xEF\xBF\xBD"},
      {"&unknown; &amp &#; a < b", "&unknown; &amp &#; a < b"},
      {"<p>unclosed <b", "\nunclosed "},
      {"<td>1</td><td>2</td>", "\n1\n\n2\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(Html(c.html), c.text) << c.html;
}

// Messages built to exhaust a reader: each is read within bounds, quickly.
TEST(BodyText, MimeBombsStayBounded) {
  std::string deep;
  // Each level is a multipart whose first part is the next multipart. Every level has its own
  // boundary, so no inner line can close an outer one.
  for (int i = 0; i < 20000; ++i) deep += "Content-Type: multipart/mixed; boundary=b" + std::to_string(i) + "\n\n--b" + std::to_string(i) + "\n";
  // The empty line ends an empty header, which makes this a plain text part that only its depth
  // keeps out of the result.
  deep += "\ndeep text\n";
  std::string many = "Content-Type: multipart/mixed; boundary=p\n\n";
  for (int i = 0; i < 200000; ++i) many += "--p\n\nx\n";
  std::string endless = "Content-Type: text/plain\nContent-Transfer-Encoding: base64\n\n";
  while (endless.size() < kLongestBodyRead) endless += "QUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFB\n";
  // One header line without an end, so no body is ever reached within the bytes allowed.
  std::string longHeader = "Subject: " + std::string(kLongestBodyRead, 'h');
  std::string messageInMessage;
  // Nesting without boundaries: the body of each message is the next message.
  for (int i = 0; i < 20000; ++i) messageInMessage += "Content-Type: message/rfc822\n\n";
  // Pointers, because a list of strings would copy these large messages.
  for (const std::string* m : {&deep, &many, &endless, &longHeader, &messageInMessage}) {
    auto start = std::chrono::steady_clock::now();
    std::string text = Text(*m);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LE(text.size(), kLongestBodyText);
    EXPECT_LT(seconds, 5.0);  // a wide margin for the sanitizer build: they take milliseconds
  }
  EXPECT_EQ(Text(deep), "");  // the text lies deeper than parts are read
  // Each part is "x" plus the added line end, two bytes. The count is one below kMostBodyParts,
  // which fits the enclosing multipart using up one part itself.
  EXPECT_EQ(Text(many).size(), 2 * (kMostBodyParts - 1));  // "x\n" of each part read
  // Equality shows that the text is cut at the limit exactly and not dropped when it grows too
  // long.
  EXPECT_EQ(Text(endless).size(), kLongestBodyText);
}

// Results are compared with exact values, 1 for found and 0 for not found, so any other return
// value fails as well.
TEST(BodySearch, ReadsTheFileUpToItsBound) {
  ScratchDir dir;
  std::string path = dir / "big.msg";
  std::string message = "Subject: big\n\nearly word\n";
  // The filler alone is as long as the bound, so the late words lie past it whatever the length of
  // the header and first line.
  message += std::string(kLongestBodyRead, 'x') + "\nlate word\n";
  WriteFile(path, message);
  // The early words stand on a line of their own in the middle of the file, so ^ and $ have to
  // match at line ends and not just at the ends of the whole text.
  EXPECT_EQ(SearchBody(path.c_str(), FindBodyPattern("^early word$")), 1);
  EXPECT_EQ(SearchBody(path.c_str(), FindBodyPattern("late word")), 0);  // past the bytes read
  EXPECT_EQ(SearchBody(path.c_str(), FindBodyPattern("big")), 0);        // the header is no body
  // Comes after the last search, since the patterns from FindBodyPattern are in use until then.
  ReleaseHeaderPatterns();
}

}  // namespace
