// The exit status of a run that Esc or a memory fault ended, with and without "--strict",
// through the real binary on a pseudo-terminal, and of a run whose move log, trace log or
// seen file could not be written. Script errors and "exit" are script cases
// (tests/scripts/run_control/strict_*).
#include <gtest/gtest.h>

#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/test_support.h"

namespace {

using testing_support::CopyTree;
using testing_support::RunMailsiftApart;
using testing_support::RunMailsiftOnTerminal;
using testing_support::RunProgram;
using testing_support::ScratchDir;
using testing_support::WriteFile;

// Runs until something ends it from outside.
const char kEndless[] = "printf(\"started\\n\");\nwhile(1) { nul(); }\nprintf(\"after\\n\");\n";

TEST(ExitStatus, EscAndMemoryFaultCountOnlyWithStrict) {
  ScratchDir dir;
  WriteFile(dir / "long.msf", kEndless);
  auto esc = [](int master, int) { ASSERT_EQ(write(master, "\x1b", 1), 1); };
  auto fault = [](int, int pid) { kill(pid, SIGSEGV); };
  const struct {
    std::vector<std::string> args;
    bool byEsc;
    std::string line;
    int exitCode;
  } cases[] = {
      {{"long.msf"}, true, "script interrupted by user - ", 0},
      {{"--strict", "long.msf"}, true, "script interrupted by user - ", 130},
      {{"long.msf"}, false, "Access Violation - ", 0},
      {{"long.msf", "--strict"}, false, "Access Violation - ", 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + (c.byEsc ? " esc" : " fault"));
    auto r = RunMailsiftOnTerminal(c.args, dir.path(), "started", c.byEsc ? +esc : +fault);
    ASSERT_TRUE(r.sawWant) << r.output;
    EXPECT_NE(r.output.find(c.line), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("after"), std::string::npos) << r.output;
    EXPECT_EQ(r.exitCode, c.exitCode) << r.output;
  }
}

// A file the run writes for the user that lost what was written to it is reported, and
// with "--strict" the run ends with 29 (a full disk, a size limit, a removed directory).
TEST(ExitStatus, AFailedWriteOfTheRunsOwnFilesCountsWithStrict) {
  ScratchDir dir;
  CopyTree(std::string(MAILSIFT_SOURCE_DIR) + "/examples/store", dir / "store");
  WriteFile(dir / "mv.msf",
            "set(a, ipath(\".\", acct(\"Work\\\\Inbox\")));\n"
            "set(x, mvmsg(ls(opath(a, \"*.MSG\"), 1), a, acct(\"Work\\\\Archive\")));\nprintf(\"x=%d\\n\", x);\n");
  WriteFile(dir / "seen.msf", "printf(\"%d\\n\", seen(\"mv.msf\"));\nsystem(\"rm -r sd\");\n");
  WriteFile(dir / "trace.msf", "trace(1);\nloop(300) { set(a, 1); }\nprintf(\"end\\n\");\n");
  const std::string root = "/r" + dir / "store";
  const struct {
    std::vector<std::string> args;
    bool sizeLimit;    // files may grow to 2 KiB at most
    std::string out;   // standard output
    std::string err;   // standard error
  } cases[] = {
      {{"mv.msf", root, "--log=/dev/full"}, false, "@movelog - rc = 112 There is not enough space on the disk.\n\nx=1\n", ""},
      {{"seen.msf", root, "--seen=sd/seen.txt"}, false, "0\nsd/seen.txt - rc = 3 The path cannot be found.\n\n", ""},
      {{"trace.msf", root, "--trace=t.log"}, true, "end\n", "mailsift: the trace log 't.log' could not be written whole\n"},
      {{"trace.msf", root}, true, "end\n",
       "mailsift: the trace log '" + dir / "script.log" + "' could not be written whole\n"},
  };
  for (const auto& c : cases) {
    for (bool strict : {false, true}) {
      SCOPED_TRACE(c.args[0] + (strict ? " --strict" : ""));
      std::filesystem::remove_all(dir / "store");
      CopyTree(std::string(MAILSIFT_SOURCE_DIR) + "/examples/store", dir / "store");
      std::filesystem::create_directories(dir / "sd");
      std::vector<std::string> args = c.args;
      if (strict) args.push_back("--strict");
      testing_support::SplitRunResult r{};
      if (c.sizeLimit) {
        // The size limit's signal ignored, a write past it fails as on a full disk.
        std::string line = "trap '' XFSZ; ulimit -f 2; exec '" + std::string(MAILSIFT_BINARY) + "'";
        for (const std::string& a : args) line += " '" + a + "'";
        auto whole = RunProgram("/bin/sh", {"-c", line + " 2>err.txt"}, dir.path());
        r = {whole.exitCode, whole.output, testing_support::ReadFile(dir / "err.txt")};
      } else {
        r = RunMailsiftApart(args, dir.path());
      }
      EXPECT_EQ(r.out, c.out);
      EXPECT_EQ(r.err, c.err);
      EXPECT_EQ(r.exitCode, strict ? 29 : 0);
    }
  }
}

}  // namespace
