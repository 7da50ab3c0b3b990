// The trace log's own edge cases: lines longer than the formatting buffer, writers with no
// log open, a log that cannot be created, "script.log" beside the script as a link, a FIFO,
// a second name or inside the store, the command line's trace file, and a process ended by
// a signal with the log open.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "engine/run_state.h"
#include "engine/trace_log.h"
#include "tests/test_support.h"

using namespace testing_support;
namespace fs = std::filesystem;

namespace {

// Checks the trace writer at two levels. The TraceSink tests point the log at a temporary file
// with SetTraceSink, call SwitchTrace, TraceLine and TraceText in the test's own process, and
// compare the bytes that SinkText reads back. They share gRun.traceFlag and gRun.traceIndent with
// the writer, so the fixture resets these around each test. The TraceLogFile tests run the built
// program on a small script and look at its output, its script.log and the way it ended.
std::string SinkText(FILE* sink) {
  std::fflush(sink);
  std::string text;
  std::rewind(sink);
  for (int c; (c = std::fgetc(sink)) != EOF;) text.push_back(static_cast<char>(c));
  return text;
}

class TraceSink : public ::testing::Test {
 protected:
  void SetUp() override {
    sink_ = std::tmpfile();
    ASSERT_NE(sink_, nullptr);
    SetTraceSink(sink_);
    gRun.traceIndent = 0;
  }
  void TearDown() override {
    // The log is closed and the sink detached while sink_ is still open; fclose comes last, so the
    // writer is not left holding a closed FILE.
    CloseTraceLog();
    SetTraceSink(nullptr);
    gRun.traceFlag = 0;
    gRun.traceIndent = 0;
    std::fclose(sink_);
  }
  FILE* sink_ = nullptr;
};

TEST_F(TraceSink, NothingIsWrittenBeforeTheLogOpens) {
  TraceLine("ARG%d->:- %s\n", 0, "x");
  TraceText("...function declared\n");
  WriteTraceIndent();
  EXPECT_EQ(SinkText(sink_), "");
  EXPECT_EQ(gRun.traceFlag, 0);
}

// Each indent level is four spaces, so level 2 puts eight before the 3000-byte header.
TEST_F(TraceSink, LongLinesAreWrittenWholeAndIndented) {
  SwitchTrace(true);
  EXPECT_EQ(gRun.traceFlag, 1);
  std::string header(3000, 'h');
  header[1500] = '\r';  // a lone carriage return stays
  gRun.traceIndent = 2;
  TraceLine("%.*s\n", static_cast<int>(header.size()), header.c_str());
  gRun.traceIndent = -1;  // below zero: no indentation
  // The CRLF pair inside the first call becomes a bare line feed. The closing carriage return is
  // paired with the line feed that starts the next call, so a pair split over two writes also
  // gives one "\n".
  TraceLine("a\r\nb\r");
  TraceText("\nc\n");
  EXPECT_EQ(SinkText(sink_), "Trace ON *****\n        " + header + "\na\nb\nc\n");
}

// Switching off leaves the line open after "Trace OFF - ", and the next switch on continues it
// without indentation. A second switch off in a row writes its text again, indented.
TEST_F(TraceSink, OffThenOnSharesALineAndIndentsOnlyTheFirstOn) {
  gRun.traceIndent = 1;
  SwitchTrace(true);
  SwitchTrace(false);
  EXPECT_EQ(gRun.traceFlag, 0);
  SwitchTrace(true);
  SwitchTrace(false);
  SwitchTrace(false);
  EXPECT_EQ(SinkText(sink_),
            "    Trace ON *****\n    ***** Trace OFF - Trace ON *****\n"
            "    ***** Trace OFF -     ***** Trace OFF - ");
}

TEST(TraceLogFile, ALogThatCannotBeCreatedIsReportedOnceAndTheRunGoesOn) {
  ScratchDir dir;
  fs::create_directory(dir / "script.log");  // opening it for writing fails
  WriteFile(dir / "t.msf",
            "trace(1);\nprintf(\"%d\\n\", trace);\ntrace(0);\ntrace(1);\nset(a, 1);\nprintf(\"end\\n\");\n");
  RunResult r = RunMailsift({"t.msf"}, dir.path());
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.output.rfind("@trace - rc = ", 0), 0u) << r.output;
  // The search starts at 1 to pass the report at the start; the second trace(1) must add no other.
  EXPECT_EQ(r.output.find("@trace", 1), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("\n1\nend\n"), std::string::npos) << r.output;
  EXPECT_TRUE(fs::is_directory(dir / "script.log"));
}

// "script.log" is written only as a plain file of its own outside the store: a link is not
// followed, a FIFO is not waited for, a second name of another file is not emptied, and a
// script kept in the store traces nothing; the run goes on in every case, in a dry run too.
TEST(TraceLogFile, TheFileBesideTheScriptIsWrittenOnlyWhenPlainAndOutsideTheStore) {
  const std::string kScript = "trace(1);\nprintf(\"t\\n\");\ntrace(0);\n";
  const std::string kKept = "kept bytes\n";
  const struct {
    const char* what;
    const char* script;  // where the script lies, under the run directory
    std::function<void(const std::string& dir)> make;
    bool dryRun;
    const char* err;  // the line on standard error besides the report, or ""
  } cases[] = {
      {"a link into the store", "s/t.msf",
       [](const std::string& d) { fs::create_symlink("../store/a.act/f.fld/folder.bag", d + "/s/script.log"); }, true,
       "mailsift: the trace log '{dir}/s/script.log' would lie in the store under 'store': nothing is traced "
       "(--trace FILE writes it elsewhere)\n"},
      {"a link out of it", "s/t.msf",
       [](const std::string& d) { fs::create_symlink("../other.txt", d + "/s/script.log"); }, false, ""},
      {"a second name", "s/t.msf",
       [](const std::string& d) { fs::create_hard_link(d + "/other.txt", d + "/s/script.log"); }, false, ""},
      {"a FIFO", "s/t.msf", [](const std::string& d) { ASSERT_EQ(mkfifo((d + "/s/script.log").c_str(), 0600), 0); },
       false, ""},
      {"a script in a folder", "store/a.act/f.fld/t.msf", [](const std::string&) {}, false,
       "mailsift: the trace log '{dir}/store/a.act/f.fld/script.log' would lie in the store under 'store': nothing "
       "is traced (--trace FILE writes it elsewhere)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    fs::create_directories(dir / "store/a.act/f.fld");
    fs::create_directories(dir / "s");
    WriteFile(dir / "store/a.act/f.fld/folder.bag", kKept);
    WriteFile(dir / "other.txt", kKept);
    WriteFile(dir / c.script, kScript);
    c.make(dir.path());
    std::vector<std::string> args{c.script, "/rstore"};
    if (c.dryRun) args.push_back("--dry-run");
    SplitRunResult r = RunMailsiftApart(args, dir.path());
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "@trace - rc = 5 Access to the file was refused.\n\nt\n");
    std::string err = c.err;
    for (size_t at; (at = err.find("{dir}")) != std::string::npos;) err.replace(at, 5, dir.path());
    EXPECT_EQ(r.err, err);
    EXPECT_EQ(ReadFile(dir / "store/a.act/f.fld/folder.bag"), kKept);
    EXPECT_EQ(ReadFile(dir / "other.txt"), kKept);
    EXPECT_FALSE(fs::exists(dir / "store/a.act/f.fld/script.log"));
  }
  // A plain file there is emptied and written, in a dry run as in a real one.
  for (bool dryRun : {false, true}) {
    ScratchDir dir;
    WriteFile(dir / "t.msf", kScript);
    WriteFile(dir / "script.log", std::string(5000, 'x'));
    std::vector<std::string> args{"t.msf"};
    if (dryRun) args.push_back("--dry-run");
    RunResult r = RunMailsift(args, dir.path());
    EXPECT_EQ(r.output, "t\n");
    EXPECT_EQ(ReadFile(dir / "script.log").rfind("Trace ON *****\n...done trace(1) return= 1\n", 0), 0u);
    EXPECT_EQ(ReadFile(dir / "script.log").find('x'), std::string::npos);
  }
}

// "--trace FILE": the log is FILE, tracing is on from the first statement, and the
// script's own trace commands still switch it; standard output is the untraced run's.
TEST(TraceLogFile, TheCommandLineTracesIntoItsFileFromTheFirstStatement) {
  ScratchDir dir;
  WriteFile(dir / "t.msf", "set(a, 1);\ntrace(0);\nprintf(\"x\\n\");\ntrace(1);\nprintf(\"y\\n\");\n");
  RunResult plain = RunMailsift({"t.msf"}, dir.path());
  fs::remove(dir / "script.log");
  RunResult traced = RunMailsift({"--trace", "why.log", "t.msf"}, dir.path());
  EXPECT_EQ(traced.exitCode, 0);
  EXPECT_EQ(traced.output, plain.output);
  EXPECT_FALSE(fs::exists(dir / "script.log"));
  std::string log = ReadFile(dir / "why.log");
  EXPECT_EQ(log.rfind("Trace ON *****\n", 0), 0u) << log;
  size_t set = log.find("set(a, 1)");
  size_t off = log.find("***** Trace OFF - ");
  size_t on = log.find("Trace ON *****", 1);
  ASSERT_NE(set, std::string::npos) << log;
  EXPECT_LT(set, off) << log;
  EXPECT_LT(off, on) << log;
  EXPECT_EQ(log.find("printf(\"x\\n\")"), std::string::npos) << log;
  EXPECT_NE(log.find("printf(\"y\\n\")", on), std::string::npos) << log;
  // A second run empties the file first.
  RunMailsift({"--trace=why.log", "t.msf"}, dir.path());
  EXPECT_EQ(ReadFile(dir / "why.log"), log);
}

TEST(TraceLogFile, TerminationSignalClosesTheLogWithEverythingWritten) {
  ScratchDir dir;
  WriteFile(dir / "t.msf", "trace(1);\nprintf(\"ready\\n\");\nwhile(1) { nul(); }\n");
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (chdir(dir.path().c_str()) != 0) _exit(126);
    dup2(out[1], 1);
    close(out[0]);
    close(out[1]);
    execl(MAILSIFT_BINARY, MAILSIFT_BINARY, "t.msf", static_cast<char*>(nullptr));
    // _exit ends a child whose execl failed without running the test program's own exit handlers.
    _exit(127);
  }
  // The parent's copy of the write end has to go, or the read loop below would never see the end
  // of the pipe.
  close(out[1]);
  std::string seen;
  char buf[64];
  // "ready" arrives once the log has its first lines (the console is flushed by the
  // time the loop is reached, or at the latest when the process ends).
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::chrono::steady_clock::now() < deadline && !fs::exists(dir / "script.log")) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  kill(pid, SIGTERM);
  for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) seen.append(buf, static_cast<size_t>(n));
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  // The process must die of the signal itself: closing the log and then calling exit would fail
  // here.
  ASSERT_TRUE(WIFSIGNALED(status)) << seen;
  EXPECT_EQ(WTERMSIG(status), SIGTERM);
  std::string log = ReadFile(dir / "script.log");
  EXPECT_EQ(log.rfind("Trace ON *****\n...done trace(1) return= 1\n", 0), 0u) << log;
  EXPECT_NE(log.find("...done printf(\"ready\\n\") return= 1\n"), std::string::npos) << log;
  EXPECT_NE(log.find("while(1)\n"), std::string::npos) << log;
}

}  // namespace
