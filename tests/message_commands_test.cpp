// The message tests through the real binary on hostile messages: address fields of a
// megabyte, deep comments, unclosed quotes, dates out of range, a header section past the
// kept limit; the run ends normally with the results the rules give. And the command
// line's --now and --seen refusals.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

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

TEST(MessageCommands, NowAndSeenOptionsAreChecked) {
  ScratchDir dir;
  WriteFile(dir / "t.msf", "printf(\"ok\\n\");\n");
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
  EXPECT_EQ(unreadable.output.find("ok"), std::string::npos) << unreadable.output;
  EXPECT_NE(unreadable.output.find("cannot read the seen file"), std::string::npos) << unreadable.output;
  EXPECT_EQ(RunMailsift({"t.msf", "--now", "2024-02-29T23:59:59", "--seen", dir / "s"}, dir.path()).output, "ok\n");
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

}  // namespace
