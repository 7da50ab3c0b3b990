// The command line through the real binary: the usage report, duplicate and lone switches,
// a missing script, "--help" and "--version", over-long values, and the script argument
// found among switches (absolute paths, "--").
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/test_support.h"

using testing_support::RunMailsift;
using testing_support::ScratchDir;
using testing_support::WriteFile;

namespace {

const std::string kUsageLines =
    "Usage:-\n<filterscript>\n/r<root path>\n/v verbose mode\n"
    "mailsift <filterscript> /rc:\\mstore /v \n\n";

class CommandLineTest : public ::testing::Test {
 protected:
  void SetUp() override { WriteFile(dir_ / "s.msf", "printf(\"ran\\n\");\n"); }
  testing_support::RunResult Run(const std::vector<std::string>& args) {
    return RunMailsift(args, dir_.path());
  }
  ScratchDir dir_;
};

// The identification line: the first line of the usage and of "--version".
std::string FirstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

TEST_F(CommandLineTest, WithoutAScriptPrintsTheUsageReport) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, std::vector<std::string>{"/v", "-rstore"}}) {
    auto r = Run(args);
    EXPECT_EQ(r.exitCode, 2);
    std::string ident = FirstLine(r.output);
    EXPECT_EQ(ident.rfind("mailsift", 0), 0u) << r.output;
    ASSERT_EQ(r.output.rfind(ident + "\n" + kUsageLines + "end - rc = 2 ", 0), 0u) << r.output;
    EXPECT_EQ(r.output.find("..running"), std::string::npos);
    EXPECT_EQ(r.output.substr(r.output.size() - 2), "\n\n");  // the report's text ends the line
  }
}

TEST_F(CommandLineTest, BadInvocationsExitWith87AndRunNothing) {
  const struct {
    std::vector<std::string> args;
    std::string output;  // a prefix of the output
  } cases[] = {
      {{"s.msf", "t.msf"}, "Error duplicate invocation parameter - t.msf\n"},
      {{"/v", "s.msf", "-V"}, "Error duplicate invocation parameter - -V\n"},
      {{"s.msf", "/vx", "/Vy"}, "Error duplicate invocation parameter - /Vy\n"},
      {{"s.msf", "/r", "-Rb"}, "Error duplicate invocation parameter - -Rb\n"},
      {{"s.msf", "/"}, "/ - rc = 87 "},
      {{"-", "s.msf"}, "- - rc = 87 "},
      {{"s.msf", "/r" + std::string(260, 'r')}, "Error invocation parameter too long - /r"},
      {{std::string(300, 's')}, "Error invocation parameter too long - sss"},
      {{"s.msf", "--log"}, "Error invocation parameter needs a file - --log\n"},
      {{"s.msf", "--log="}, "Error invocation parameter needs a file - --log=\n"},
      {{"--log=a.log", "s.msf", "--log", "b.log"}, "Error duplicate invocation parameter - --log\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + (c.args.size() > 1 ? c.args[1] : ""));
    auto r = Run(c.args);
    EXPECT_EQ(r.exitCode, 87);
    EXPECT_EQ(r.output.rfind(c.output, 0), 0u) << r.output;
    EXPECT_EQ(r.output.find("ran"), std::string::npos);
    EXPECT_EQ(r.output.find('\n'), r.output.size() - (c.output.find("rc =") == std::string::npos ? 1 : 2))
        << r.output;
  }
  // Exactly 259 characters of root path are accepted.
  auto r = Run({"s.msf", "/v", "/r/" + std::string(258, 'r')});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_NE(r.output.find("..running in /" + std::string(258, 'r') + "\n"), std::string::npos);
}

TEST_F(CommandLineTest, AMoveLogThatCannotBeOpenedStopsTheRun) {
  auto r = Run({"s.msf", "--log", "missing/moves.log"});
  EXPECT_EQ(r.exitCode, 3);
  EXPECT_EQ(r.output.rfind("missing/moves.log - rc = 3 ", 0), 0u) << r.output;
  EXPECT_EQ(r.output.find("ran"), std::string::npos);
}

TEST_F(CommandLineTest, MissingScriptIsReportedAfterTheBanner) {
  auto r = Run({"/v", "none.msf"});
  EXPECT_EQ(r.exitCode, 2);
  std::string ident = FirstLine(r.output);
  EXPECT_EQ(r.output.rfind(ident + "\n..running in " + dir_.path() + "\n@run script - rc = 2 ", 0), 0u)
      << r.output;
  EXPECT_EQ(r.output.substr(r.output.size() - 15), "\n\nDone... Exit\n");

  r = Run({"none.msf"});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_EQ(r.output.rfind("@run script - rc = 2 ", 0), 0u) << r.output;
}

TEST_F(CommandLineTest, HelpAndVersion) {
  auto version = Run({"--version"});
  EXPECT_EQ(version.exitCode, 0);
  EXPECT_EQ(version.output.find('\n'), version.output.size() - 1);
  auto help = Run({"--help", "s.msf"});
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_EQ(help.output, version.output + kUsageLines + "end\n");
}

TEST_F(CommandLineTest, FindsTheScriptAmongSwitches) {
  const struct {
    std::vector<std::string> args;
    std::string output;
  } cases[] = {
      {{"s.msf"}, "ran\n"},
      {{"/q", "-x", "s.msf"}, "ran\n"},  // other letters are ignored
      {{"-V", "S.MSF"}, "..running in {dir}\nran\nDone... Exit\n"},
      {{"/vanything", "/r", "s.msf"}, "..running in {dir}\nran\nDone... Exit\n"},
      {{"-Rc:\\mstore", "/v", "s.msf"}, "..running in c:\\mstore\nran\nDone... Exit\n"},
      {{"{dir}/s.msf", "/v"}, "..running in {dir}\nran\nDone... Exit\n"},
      {{"/v", "--", "-s.msf"}, "..running in {dir}\nran-dash\nDone... Exit\n"},
      // The file after "--log" is neither the script nor a switch, even when it exists.
      {{"--dry-run", "s.msf", "--log", "moves.log"}, "ran\n"},
      {{"--log", "{dir}/old.log", "/v", "s.msf"}, "..running in {dir}\nran\nDone... Exit\n"},
  };
  WriteFile(dir_ / "-s.msf", "printf(\"ran-dash\\n\");\n");
  WriteFile(dir_ / "old.log", "");
  for (const auto& c : cases) {
    std::vector<std::string> args;
    for (std::string a : c.args) {
      if (a.rfind("{dir}", 0) == 0) a = dir_.path() + a.substr(5);
      args.push_back(a);
    }
    std::string expected = c.output;
    for (size_t at; (at = expected.find("{dir}")) != std::string::npos;) expected.replace(at, 5, dir_.path());
    SCOPED_TRACE(args[0]);
    auto r = Run(args);
    EXPECT_EQ(r.exitCode, 0) << r.output;
    if (expected.rfind("..running", 0) == 0) {
      std::string ident = FirstLine(r.output);
      EXPECT_EQ(r.output, ident + "\n" + expected);
    } else {
      EXPECT_EQ(r.output, expected);
    }
  }
}

}  // namespace
