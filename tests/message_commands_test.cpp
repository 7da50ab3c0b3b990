// The message tests through the real binary on hostile messages: address fields of a
// megabyte, deep comments, unclosed quotes, dates out of range, a header section past the
// kept limit; the run ends normally with the results the rules give. A kept header section
// answers as a fresh reading of the file does, field names repeated, in other letter case
// or alike in their first bytes, arguments shown in place or copied, after a change of the
// file. And the command line's --now and --seen refusals.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/test_support.h"

using namespace testing_support;

namespace {

TEST(MessageCommands, HostileMessagesEndNormally) {
  ScratchDir dir;
  std::string many;
  for (int i = 0; i < 20000; ++i) many += std::string(30, 'u') + std::to_string(i) + "@x.org, ";
  WriteFile(dir / "many.msg", "From: " + many + "last@y.org\r\nDate: 1 Jan 99999 10:00 +0000\r\n\r\n");
  WriteFile(dir / "deep.msg", "From: a@x.org " + std::string(10000, '(') + "\r\nTo: \"" + std::string(500000, 'q') +
                                  "\r\nDate: Tue, 1 Mar 2022 09:30 " + std::string(10000, '(') + "\r\n\r\n");
  WriteFile(dir / "long.msg", "X-Big: " + std::string(1100000, 'b') + "\r\nFrom: late@z.org\r\n\r\n");
  WriteFile(dir / "t.msf",
            "set(n, 1);\n"
            "while(strlen(address(\"many.msg\", \"From\", \"all\", n))) { inc(n); }\n"
            "printf(\"%d %s\\n\", n - 1, address(\"many.msg\", \"From\", \"domain\", n - 1));\n"
            "printf(\"%d\\n\", msgdate(\"many.msg\", \"year\") > 2000);\n"
            "printf(\"[%s] %d\\n\", address(\"deep.msg\", \"From\", \"all\", 1), strlen(address(\"deep.msg\", \"To\", "
            "\"all\", 1)));\n"
            "printf(\"%d-%d\\n\", msgdate(\"deep.msg\", \"year\"), msgdate(\"deep.msg\", \"month\"));\n"
            "printf(\"[%s] %d\\n\", address(\"long.msg\", \"From\", \"all\", 1), header(\"long.msg\", \"From\", "
            "\"late\"));\n");
  RunResult r = RunMailsift({"t.msf"}, dir.path());
  EXPECT_EQ(r.exitCode, 0);
  // 900 kB of From addresses, all kept. The To address is an unclosed quote of 500,000 bytes: cut at the buffer's 1023.
  EXPECT_EQ(r.output, "20001 y.org\n1\n[a@x.org] 1023\n2022-3\n[] 1\n");
}

TEST(MessageCommands, KeptHeadersAnswerAsAFreshReading) {
  std::string message =
      "Received: from a.example by b.example\n"
      "Content-Type: text/plain\n"
      "Content-Transfer-Encoding: 8bit\n"
      "SUBJECT: Upper first\n"
      "subject : lower second\n"
      "From: Anna <anna@one.example>\n"
      "X-Mailing-List: list-a\n"
      "from: Bob <bob@two.example>\n"
      "Received: from c.example\n"
      "  by d.example\n"
      "Date: Tue, 5 Mar 2024 10:11:12 +0100\n"
      "DATE: Wed, 6 Mar 2024 00:00:00 +0000\n"
      "X-Mailing-Lisp: lisp\n"
      "X-Name: Subject\n"
      "X-Which: From@x.example\n"
      "Cc:\n"
      "Reply-To: =?utf-8?Q?J=C3=B6rg?= <jorg@three.example>\n";
  // Enough fields for many names to share a slot of the index by name.
  for (int i = 0; i < 60; ++i) message += "X-Filler-" + std::to_string(i) + ": v" + std::to_string(i) + "\n";
  message += "\nSubject: a body line\n";
  // The same message rewritten: other values, the same names.
  const std::string rewritten =
      "Subject: Second version\nFrom: Carl <carl@four.example>\nDate: Fri, 1 Nov 2019 23:05:00 -0700\n\n";
  struct Case {
    const char* format;
    const char* call;  // of the message in variable m
    const char* answer;
  } cases[] = {
      {"%d", "header(m, \"Received\", \"d\\\\.example\")", "1"},  // the second one, folded
      {"%d", "header(m, \"received\", \"^from a\")", "1"},
      {"%d", "header(m, \"Content-Transfer-Encoding\", \"8bit\")", "1"},
      {"%d", "header(m, \"Content-Type\", \"8bit\")", "0"},  // alike in the first eight bytes
      {"%d", "header(m, \"Content-\", \"\")", "0"},
      {"%d", "header(m, \"X-Mailing-Lisp\", \"list\")", "0"},
      {"%d", "header(m, \"x-mailing-list:\", \"list\")", "1"},
      {"%d", "header(m, \"Subject:\", \"second\")", "1"},  // the duplicate, its name spaced
      {"%d", "header(m, \"Subject\", \"body\")", "0"},
      {"%d", "header(m, \"Sub\\\"ject\", \"\")", "0"},
      {"%s", "headertext(m, \"subject\")", "Upper first"},
      {"%d", "header(m, \"x-filler-37\", \"^v37$\")", "1"},
      {"%d", "header(m, \"X-Filler-3\", \"v37\")", "0"},
      {"%s", "headertext(m, \"X-FILLER-59\")", "v59"},
      {"%s", "address(m, \"From\", \"all\", 2)", "bob@two.example"},  // both From fields
      {"%s", "address(m, \"FROM\", \"name\", 1)", "Anna"},
      {"%s", "address(m, \"from\", \"local\", 3)", ""},
      {"%s", "address(m, \"Reply-To\", \"name\", 1)", "J\xC3\xB6rg"},
      {"%s", "address(m, \"Cc\", \"all\", 1)", ""},
      {"%d", "msgdate(m, \"day\")", "5"},  // the first Date field
      {"%d", "msgdate(m, \"HOUR\")", "10"},
      // An argument that is this command's own last result, or that a later argument's
      // command overwrites, is read before either happens.
      {"%s", "address(m, address(m, \"X-Which\", \"local\", 1), \"domain\", 1)", "one.example"},
      {"%s", "address(opath(\".\", m), \"From\", \"local\", substr(opath(\"x\", \"none\"), 0, 0) + 2)", "bob"},
      {"%d", "header(m, headertext(m, \"X-Name\"), substr(headertext(m, \"Received\"), 0, 0))", "1"},
      {"%d", "cmp(address(m, \"From\", \"domain\", 1), eq, address(m, \"from\", \"domain\", 2))", "0"},
      {"%d", "cmp(\"Subject\", headertext(m, \"Subject\"), headertext(m, \"X-Name\"))", "1"},  // the selector last
      // A file name ends at a zero byte, in a quoted string or in a command's text.
      {"%d", "header(\"m.msg\\0junk\", \"Subject\", \"Upper\")", "1"},
      {"%s", "address(substr(\"m.msg\\0junk\", 0, 10), \"From\", \"local\", 1)", "anna"},
      {"%d", "msgdate(substr(\"m.msg\\0junk\", 0, 10), \"day\")", "5"},
  };
  std::string script;
  std::string expected;
  for (const Case& c : cases) {
    script += std::string("printf(\"[") + c.format + "]\\n\", " + c.call + ");\n";
    expected += std::string("[") + c.answer + "]\n";
  }
  // Then the file changes between two tests: rewritten in place, its times set back.
  script +=
      "system(\"cat new.txt > m.msg && touch -r new.txt m.msg\");\n"
      "printf(\"[%s] [%s] [%d] [%d]\\n\", headertext(m, \"Subject\"), address(m, \"From\", \"domain\", 1), "
      "msgdate(m, \"year\"), header(m, \"Received\", \"\"));\n";
  expected += "[Second version] [four.example] [2019] [0]\n";
  ScratchDir dir;
  WriteFile(dir / "new.txt", rewritten);
  auto old = std::filesystem::file_time_type::clock::now() - std::chrono::hours(1);
  std::filesystem::last_write_time(dir / "new.txt", old);
  for (bool kept : {true, false}) {
    // A message written an hour ago is kept between tests; one written just now never is.
    WriteFile(dir / "m.msg", message);
    if (kept) std::filesystem::last_write_time(dir / "m.msg", old);
    WriteFile(dir / "t.msf", "set(m, \"m.msg\");\n" + script);
    RunResult r = RunMailsift({"t.msf"}, dir.path());
    EXPECT_EQ(r.exitCode, 0) << kept;
    EXPECT_EQ(r.output, expected) << (kept ? "kept" : "fresh");
  }
}

TEST(MessageCommands, ATracedRunShowsArgumentsReadOnceBefore) {
  // The statement ran untraced first, its quoted arguments read once for it; traced, the
  // trace still shows each of them evaluated.
  ScratchDir dir;
  WriteFile(dir / "m.msg", "Subject: Upper\nFrom: anna@x.example\nDate: 5 Mar 2024 10:00 +0000\n\n");
  std::filesystem::last_write_time(dir / "m.msg", std::filesystem::file_time_type::clock::now() -
                                                      std::chrono::hours(1));
  WriteFile(dir / "t.msf",
            "set(n, 0);\n"
            "while(n < 2) {\n"
            "  if(n == 1) { trace(1); }\n"
            "  printf(\"%d %s %d\\n\", header(\"m.msg\", \"Subject\", \"Upper\"), address(\"m.msg\", \"From\", "
            "\"local\", 1), msgdate(\"m.msg\", \"day\"));\n"
            "  inc(n);\n"
            "}\n"
            "trace(0);\n");
  RunResult r = RunMailsift({"t.msf"}, dir.path());
  EXPECT_EQ(r.output, "1 anna 5\n1 anna 5\n");
  std::string log = ReadFile(dir / "script.log");
  for (const char* line : {"ARG1->:- \"Subject\"\n", "ARG2->:- \"Upper\"\n", "ARG2->:- \"local\"\n",
                           "ARG1->:- \"day\"\n"}) {
    EXPECT_NE(log.find(line), std::string::npos) << line << log;
  }
}

TEST(MessageCommands, NowAndSeenOptionsAreChecked) {
  ScratchDir dir;
  WriteFile(dir / "t.msf", "printf(\"script ran\\n\");\n");
  for (const char* now : {"--now=2024-13-01", "--now=yesterday", "--now=2024-01-01T10:00"}) {
    RunResult r = RunMailsift({"t.msf", now}, dir.path());
    EXPECT_EQ(r.exitCode, 87) << now;
    EXPECT_NE(r.output.find("option '--now' wants a date"), std::string::npos) << r.output;
  }
  RunResult twice = RunMailsift({"t.msf", "--seen", dir / "a", "--seen", dir / "b"}, dir.path());
  EXPECT_EQ(twice.exitCode, 87);
  // A seen file that is a directory cannot be read: nothing runs, nothing is written.
  RunResult unreadable = RunMailsift({"t.msf", "--seen", dir.path()}, dir.path());
  EXPECT_EQ(unreadable.exitCode, 4);
  EXPECT_EQ(unreadable.output.find("script ran"), std::string::npos) << unreadable.output;
  EXPECT_NE(unreadable.output.find("cannot read the seen file"), std::string::npos) << unreadable.output;
  EXPECT_EQ(RunMailsift({"t.msf", "--now", "2024-02-29T23:59:59", "--seen", dir / "s"}, dir.path()).output, "script ran\n");
  // Nor is one in a folder of the store: the run leaves no file there the mail client does
  // not know.
  std::filesystem::create_directories(dir / "store/w1.act/in.fld");
  WriteFile(dir / "store/w1.act/ACCT.INI", std::string(512, ' ') + "Work" + std::string(8, '\0'));
  WriteFile(dir / "store/w1.act/in.fld/FOLDER.INI", "Inbox\xDE" "0\xDE\n");
  RunResult inStore =
      RunMailsift({"t.msf", "/r" + dir / "store", "--seen", dir / "store/w1.act/in.fld/seen"}, dir.path());
  EXPECT_EQ(inStore.exitCode, 4);
  EXPECT_NE(inStore.output.find("would lie in the store"), std::string::npos) << inStore.output;
  EXPECT_FALSE(std::filesystem::exists(dir / "store/w1.act/in.fld/seen"));
}

// Two runs that share a seen file each keep what they found: the second one to write it
// adds its keys to those the first wrote meanwhile (here the first runs the second from
// inside, on another root, between its read of the file and its write).
TEST(MessageCommands, RunsSharingASeenFileKeepEachOthersKeys) {
  ScratchDir dir;
  std::filesystem::create_directories(dir / "r1");
  std::filesystem::create_directories(dir / "r2");
  WriteFile(dir / "m1", "Message-ID: <one@example.org>\n\nbody\n");
  WriteFile(dir / "m2", "Message-ID: <two@example.org>\n\nbody\n");
  WriteFile(dir / "b.msf", "printf(\"B %d\\n\", seen(\"m2\"));\n");
  WriteFile(dir / "a.msf", "printf(\"A %d\\n\", seen(\"m1\"));\nsystem(\"'" + std::string(MAILSIFT_BINARY) +
                               "' b.msf --seen seen.txt /r" + dir / "r2" + "\");\n");
  WriteFile(dir / "c.msf", "printf(\"%d %d\\n\", seen(\"m1\"), seen(\"m2\"));\n");
  RunResult a = RunMailsift({"a.msf", "--seen", "seen.txt", "/r" + dir / "r1"}, dir.path());
  EXPECT_EQ(a.output, "A 0\nB 0\n");
  RunResult c = RunMailsift({"c.msf", "--seen", "seen.txt", "/r" + dir / "r1", "--dry-run"}, dir.path());
  EXPECT_EQ(c.output, "1 1\n");
  EXPECT_EQ(ReadFile(dir / "seen.txt").size(), 66u);  // two keys, once each
  EXPECT_FALSE(std::filesystem::exists(dir / "seen.txt.lock"));
}

}  // namespace
