// Address fields as RFC 5322 writes them, new and old forms, and hostile ones: every part
// of every address, and linear time and memory for fields of a megabyte.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "store/address_list.h"

namespace {

// Each address as "all|local|domain|name".
std::vector<std::string> Parse(std::string_view value) {
  // The parts are read back through the list (Local, Domain and Name are each called on it with an
  // entry), so it stays alive for the whole loop and every part is copied into a std::string of
  // its own.
  AddressList list;
  ParseAddressList(value, &list);
  std::vector<std::string> out;
  for (const MailAddress& a : list.addresses) {
    // A fresh string for each address keeps one address's text from running into the next.
    std::string all;
    FormatAddress(list, a, &all);
    // Empty parts keep their bars, so a missing domain differs from a missing name: postmaster
    // gives "postmaster|postmaster||". The first part is the address put together again, where
    // quotes come back if the local part needs them: "john doe"@x.org has the local part john doe
    // without quotes.
    out.push_back(all + "|" + std::string(list.Local(a)) + "|" + std::string(list.Domain(a)) + "|" +
                  std::string(list.Name(a)));
  }
  return out;
}

using Texts = std::vector<std::string>;

// Expected addresses stand in field order. Group names and source routes leave no trace, and stray
// commas yield nothing, but an empty <> still counts as an address with empty parts. Two adjacent
// encoded words may split one character: J=C3 and =B6rg give Jörg, so their bytes must be joined
// before conversion. An encoded word inside a longer word stays as written.
TEST(AddressList, ReadsEveryFormOfAddress) {
  struct Case {
    const char* value;
    Texts addresses;
  } cases[] = {
      {"ann@example.org", {"ann@example.org|ann|example.org|"}},
      {"Ann Lee <Ann@Example.ORG>", {"Ann@Example.ORG|Ann|Example.ORG|Ann Lee"}},
      {"\"Lee, Ann\" <a@x.org>, bob@y.org", {"a@x.org|a|x.org|Lee, Ann", "bob@y.org|bob|y.org|"}},
      {"\"john doe\"@x.org", {"\"john doe\"@x.org|john doe|x.org|"}},
      {"\"a\\\"b\"@x.org", {"\"a\\\"b\"@x.org|a\"b|x.org|"}},
      {"joe@x.org (Joe Bloggs)", {"joe@x.org|joe|x.org|Joe Bloggs"}},
      {"Joe (work) <joe@x.org> (ignored)", {"joe@x.org|joe|x.org|Joe"}},
      {"Team: a@x.org, B <b@y.org>;, c@z.org", {"a@x.org|a|x.org|", "b@y.org|b|y.org|B", "c@z.org|c|z.org|"}},
      {"undisclosed-recipients:;", {}},
      {"<@relay.net,@hop.org:joe@x.org>", {"joe@x.org|joe|x.org|"}},
      {"joe . bloggs @ example . org", {"joe.bloggs@example.org|joe.bloggs|example.org|"}},
      {"John Q. Public <jqp@x.org>", {"jqp@x.org|jqp|x.org|John Q. Public"}},
      {"joe@[192.0.2.1]", {"joe@[192.0.2.1]|joe|[192.0.2.1]|"}},
      {"=?utf-8?Q?J=C3=B6rg?= <j@x.de>", {"j@x.de|j|x.de|Jörg"}},
      {"=?utf-8?Q?J=C3?= =?utf-8?Q?=B6rg?= <j@x.de>", {"j@x.de|j|x.de|Jörg"}},
      {"David H=?ISO-8859-1?B?9g==?=hn <dh@x.at>", {"dh@x.at|dh|x.at|David H=?ISO-8859-1?B?9g==?=hn"}},
      {"MAILER DAEMON <>", {"<>|||MAILER DAEMON"}},
      {"postmaster", {"postmaster|postmaster||"}},
      {"a@x.org <b@y.org>", {"b@y.org|b|y.org|a@x.org"}},
      {",, ,a@x.org,,", {"a@x.org|a|x.org|"}},
      {"", {}},
      {"\"unclosed <a@x.org>", {"\"unclosed <a@x.org>\"|unclosed <a@x.org>||"}},
      {"A <a@x.org", {"a@x.org|a|x.org|A"}},
      {"a@x.org (never closed", {"a@x.org|a|x.org|never closed"}},
      {"> stray, b@y.org", {"b@y.org|b|y.org|"}},
      // Near the usual one-address forms: blanks, dots and marks where the plain reading
      // of such a field would go wrong.
      {" \t Ann \t  Q.  Lee\r\n <ann.lee@Mail.example.org>  ", {"ann.lee@Mail.example.org|ann.lee|Mail.example.org|Ann Q. Lee"}},
      {"J .Doe <.j.@x.org>", {".j.@x.org|.j.|x.org|J .Doe"}},
      {"<a@x.org>", {"a@x.org|a|x.org|"}},
      {"  a.b@x.org ", {"a.b@x.org|a.b|x.org|"}},
      {"Ann <a @x.org>", {"a@x.org|a|x.org|Ann"}},
      {"Ann <a@x.org> b", {"a@x.org|a|x.org|Ann"}},
      {"Ann <a@x.org><b@y.org>", {"a@x.org|a|x.org|Ann"}},
      {"Ann <a@b@x.org>", {"a@b|a|b|Ann"}},
      {"a@b@x.org", {"a@b|a|b|"}},
      {"Ann Lee@x.org", {"AnnLee@x.org|AnnLee|x.org|"}},
      {"Ann <@x.org>", {"<>|||Ann"}},
      {"Ann <a@>", {"a|a||Ann"}},
      {"@x.org", {"@x.org||x.org|"}},
      {"Ann <a=b@x.org>", {"a=b@x.org|a=b|x.org|Ann"}},
      {"J\xC3\xB6rg <j@x.de>", {"j@x.de|j|x.de|J\xC3\xB6rg"}},
      {"Ann\x01 <a@x.org>", {"a@x.org|a|x.org|Ann\x01"}},
  };
  for (const Case& c : cases) EXPECT_EQ(Parse(c.value), c.addresses) << c.value;
}

TEST(AddressList, HostileFieldsCostOnePass) {
  // A megabyte of addresses, one address of a megabyte, 10,000 nested comments, and
  // unterminated quotes and brackets of a megabyte: no crash, no deep recursion.
  std::string many;
  // The comma after the last address leaves an empty item, which must not raise the count above
  // 20000. The number makes each local part different.
  for (int i = 0; i < 20000; ++i) many += std::string(40, 'a') + std::to_string(i) + "@x.org,";
  EXPECT_EQ(Parse(many).size(), 20000u);
  EXPECT_EQ(Parse(std::string(1 << 20, 'a') + "@x.org").size(), 1u);
  std::string nested = "a@x.org " + std::string(10000, '(') + "c" + std::string(10000, ')') + ", b@y.org";
  Texts got = Parse(nested);
  // Stops the test here if the count is wrong, as got[1] would otherwise read past the end. The
  // second address appears only if the comment ends at its last closing bracket.
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1], "b@y.org|b|y.org|");
  EXPECT_EQ(Parse("a@x.org " + std::string(1 << 20, '(')).size(), 1u);
  EXPECT_EQ(Parse("\"" + std::string(1 << 20, 'q')).size(), 1u);
  EXPECT_EQ(Parse(std::string(1 << 20, '<')).size(), 1u);
  // A run of bare @ signs yields nothing, while @x.org in the table above is an address with an
  // empty local part.
  EXPECT_EQ(Parse(std::string(1 << 20, '@')).size(), 0u);
}

}  // namespace
