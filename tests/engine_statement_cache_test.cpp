// The statement cache and its compiled forms change nothing a run writes: every script
// case, every example of the language reference and every fuzz seed runs with both, with
// the cache alone and without the cache (programs built with them switched off, and the
// fuzz harness in this process), and what the runs print, the trace log they write and the
// store they leave must be the same bytes.
// ctest: COST 60 LABELS long
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "engine/statement_cache.h"
#include "fuzz/fuzz_harness.h"
#include "tests/in_process_run.h"
#include "tests/test_support.h"

namespace fs = std::filesystem;
using namespace testing_support;

namespace {

const fs::path kSource = MAILSIFT_SOURCE_DIR;

// A script to run, with what it needs around it.
struct Job {
  std::string name;
  std::string script;
  std::vector<std::string> args;  // after the script's name; "{dir}" stands for the run directory
  fs::path store;                 // copied to {dir}/store and passed as "/r{dir}/store", if set
};

// What one run left: exit code, output and log with the run directory written "{dir}", and
// every file of the store.
struct Outcome {
  int exitCode;
  std::string output;
  std::string log;
  std::map<std::string, std::string> store;
};

std::string Replace(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) text.replace(at, from.size(), to);
  return text;
}

Outcome Run(const std::string& binary, const Job& job) {
  ScratchDir dir;
  WriteFile(dir / "job.msf", job.script);
  std::vector<std::string> args{"job.msf"};
  for (const std::string& a : job.args) args.push_back(Replace(a, "{dir}", dir.path()));
  if (!job.store.empty()) {
    CopyTree(job.store.string(), dir / "store");
    args.push_back("/r" + dir / "store");
  }
  RunResult r = RunProgram(binary, args, dir.path());
  Outcome o{r.exitCode, Replace(r.output, dir.path(), "{dir}"), "", {}};
  if (fs::exists(dir / "script.log")) o.log = "log:\n" + Replace(ReadFile(dir / "script.log"), dir.path(), "{dir}");
  if (!job.store.empty()) o.store = ReadTree(dir / "store");
  return o;
}

void ExpectSame(const Outcome& compiled, const Outcome& other, const std::string& name) {
  EXPECT_EQ(compiled.exitCode, other.exitCode) << name;
  EXPECT_EQ(compiled.output, other.output) << name;
  EXPECT_EQ(compiled.log, other.log) << name;
  EXPECT_TRUE(compiled.store == other.store) << name << ": the stores differ";
}

void ExpectSameWithoutCache(const Job& job) {
  Outcome compiled = Run(MAILSIFT_BINARY, job);
  ExpectSame(compiled, Run(MAILSIFT_UNCOMPILED_BINARY, job), job.name + " (no compiled forms)");
  ExpectSame(compiled, Run(MAILSIFT_UNCACHED_BINARY, job), job.name + " (no cache)");
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

TEST(StatementCache, ScriptCasesRunTheSameWithoutIt) {
  fs::path root = kSource / "tests" / "scripts";
  int count = 0;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    std::string path = e.path().string();
    if (!e.is_regular_file() || e.path().extension() != ".msf" || path.find(".store/") != std::string::npos ||
        path.find(".after/") != std::string::npos) {
      continue;
    }
    std::string base = path.substr(0, path.size() - 4);
    Job job{fs::relative(e.path(), root).string(), ReadFile(path), {}, {}};
    if (fs::exists(base + ".args")) job.args = Lines(ReadFile(base + ".args"));
    if (fs::exists(base + ".store")) job.store = base + ".store";
    ExpectSameWithoutCache(job);
    ++count;
  }
  EXPECT_GT(count, 0);
}

// The scripts of the language reference: every fenced block opened with "```mailsift".
// The examples that name a store run against a copy of the example store.
TEST(StatementCache, LanguageReferenceExamplesRunTheSameWithoutIt) {
  std::istringstream in(ReadFile((kSource / "docs" / "language.md").string()));
  std::string line;
  int number = 0;
  int count = 0;
  while (std::getline(in, line)) {
    ++number;
    size_t lead = line.find_first_not_of(' ');
    if (lead == std::string::npos || line.compare(lead, 11, "```mailsift") != 0) continue;
    Job job{"docs/language.md:" + std::to_string(number), "", {}, {}};
    if (line.find("store", lead) != std::string::npos) job.store = kSource / "examples" / "store";
    while (std::getline(in, line)) {
      ++number;
      std::string body = line.size() > lead ? line.substr(lead) : "";
      if (body.rfind("```", 0) == 0) break;
      job.script += body + "\n";
    }
    ExpectSameWithoutCache(job);
    ++count;
  }
  EXPECT_GT(count, 0);
}

// The seeds and crashes of the script fuzz target, run in this process with the step
// budget, which counts the same steps with the cache and without it.
TEST(StatementCache, FuzzInputsRunTheSameWithoutIt) {
  int count = 0;
  for (const char* kind : {"corpus", "crashes"}) {
    fs::path dir = kSource / "fuzz" / kind / "script";
    if (!fs::is_directory(dir)) continue;
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(dir)) {
      if (e.is_regular_file()) files.push_back(e.path());
    }
    std::sort(files.begin(), files.end());
    for (const fs::path& file : files) {
      std::ifstream f(file, std::ios::binary);
      std::string data((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
      const auto* bytes = reinterpret_cast<const uint8_t*>(data.data());
      std::string compiled, scanned, uncached;
      SetStatementCacheForTests(CacheUse::Compiled);
      std::string findingCompiled = fuzzing::RunScriptInputWriting(bytes, data.size(), &compiled);
      SetStatementCacheForTests(CacheUse::Scanned);
      std::string findingScanned = fuzzing::RunScriptInputWriting(bytes, data.size(), &scanned);
      SetStatementCacheForTests(CacheUse::Off);
      std::string findingUncached = fuzzing::RunScriptInputWriting(bytes, data.size(), &uncached);
      SetStatementCacheForTests(CacheUse::Compiled);
      EXPECT_EQ(findingCompiled, findingScanned) << file;
      EXPECT_EQ(compiled, scanned) << file;
      EXPECT_EQ(findingCompiled, findingUncached) << file;
      EXPECT_EQ(compiled, uncached) << file;
      ++count;
    }
  }
  EXPECT_GT(count, 0);
}

// A step budget that runs out at each step of calls in turn (a call as a statement's
// value, a call's body, the loops around them, after the passes that give them compiled
// forms) ends the run with the same message as without the cache: the statement shown is
// the one the step belongs to, or none where the step comes before a statement's record.
TEST(StatementCache, StepBudgetEndsCallsAtTheSameStatementWithoutIt) {
  const std::string script =
      "add(a, b) { return(a + b); }\n"
      "twice(x) { set(y, add(x, x)); return(add(y, 1)); }\n"
      "set(i, 0);\n"
      "set(j, 0);\n"
      "while(i < 8) { set(i, add(i, 1)); set(j, twice(i)); }\n"
      "until(i < 3) { set(i, add(i, -1)); set(j, twice(i)); }\n"
      "loop(4) { set(i, add(i, 2)); }\n"
      "printf(\"%d %d\\n\", i, j);\n";
  // The standard streams, whichever test of this process ran the fuzz harness before.
  const platform::TextOutput console = platform::gConsole, errors = platform::gErrorConsole;
  platform::gConsole = {stdout, false};
  platform::gErrorConsole = {stderr, false};
  // What the run printed, and the error's place it wrote to the error stream.
  auto run = [&](CacheUse use, uint64_t budget) {
    SetStatementCacheForTests(use);
    ::testing::internal::CaptureStderr();
    std::string output = RunInProcess(script, budget);
    output += ::testing::internal::GetCapturedStderr();
    SetStatementCacheForTests(CacheUse::Compiled);
    return output;
  };
  const uint64_t last = 250;  // the budget the whole run needs fits in
  for (uint64_t budget = 2; budget <= last; ++budget) {
    EXPECT_EQ(run(CacheUse::Compiled, budget), run(CacheUse::Off, budget)) << "budget " << budget;
  }
  EXPECT_EQ(run(CacheUse::Compiled, last), "10 5\n");
  platform::gConsole = console;
  platform::gErrorConsole = errors;
}

}  // namespace
