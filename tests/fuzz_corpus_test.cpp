// Replays every seed of fuzz/corpus/<target>/ and every crash ever found in
// fuzz/crashes/<target>/ through the fuzz harness, in the normal build (no libFuzzer).
// Under the sanitizer build a memory error in any of them fails the run.
// ctest: COST 30
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "commands/script_check.h"
#include "fuzz/fuzz_harness.h"

namespace fs = std::filesystem;

namespace {

struct Input {
  std::string target;
  fs::path file;
};

std::vector<Input> FindInputs() {
  std::vector<Input> inputs;
  for (const char* kind : {"corpus", "crashes"}) {
    fs::path root = fs::path(MAILSIFT_SOURCE_DIR) / "fuzz" / kind;
    if (!fs::is_directory(root)) continue;
    for (const auto& dir : fs::directory_iterator(root)) {
      if (!dir.is_directory()) continue;
      for (const auto& e : fs::directory_iterator(dir.path())) {
        if (e.is_regular_file() && e.path().filename().string()[0] != '.') {
          inputs.push_back({dir.path().filename().string(), e.path()});
        }
      }
    }
  }
  std::sort(inputs.begin(), inputs.end(), [](const Input& a, const Input& b) { return a.file < b.file; });
  return inputs;
}

TEST(FuzzCorpus, EveryTargetDirectoryHasATarget) {
  for (const Input& in : FindInputs()) {
    EXPECT_NE(fuzzing::FindTarget(in.target), nullptr) << "no fuzz target named " << in.target;
  }
}

TEST(FuzzCorpus, SeedsExistForTheScriptTarget) {
  auto inputs = FindInputs();
  EXPECT_GE(std::count_if(inputs.begin(), inputs.end(), [](const Input& in) { return in.target == "script"; }), 20);
}

std::string RunScript(const std::string& text) {
  return fuzzing::RunScriptInput(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

// The harness must notice the line of a memory fault caught by the run's own handler,
// and only at the start of a line.
TEST(FuzzCorpus, TheHarnessNoticesACaughtFaultLine) {
  EXPECT_NE(RunScript("printf(\"ok\\nAccess Violation - x\\n\");\n"), "");
  EXPECT_EQ(RunScript("printf(\"x Access Violation - \\n\");\n"), "");
  EXPECT_EQ(RunScript("printf(\"Access Violation\\n\");\n"), "");
}

TEST(FuzzCorpus, EveryInputRunsCleanly) {
  for (const Input& in : FindInputs()) {
    fuzzing::TargetFunction run = fuzzing::FindTarget(in.target);
    if (!run) continue;
    std::ifstream f(in.file, std::ios::binary);
    std::string data((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    std::string finding = run(reinterpret_cast<const uint8_t*>(data.data()), data.size());
    EXPECT_EQ(finding, "") << in.file;
  }
}

}  // namespace

namespace {

// The messages of the errors a run raises while it reads the script, not from its values.
const char* const kScannerMessages[] = {
    "cannot find any parameters", "command at eof", "argument at eof", "text string at eof",
    "command terminator missing", "command block at eof", "comment at eof", "quotes at eof",
    "command block missing", "command syntax error", "assignment not allowed, try ==?",
    "mathematical expression at eof", "expected value or unary expression", "expected two part expression",
    "missing expression", "expected a value to follow unary", "expression syntax error",
};

// Errors of the list above that commands raise as they run, from values the check cannot know.
const char* const kRaisedByCommands[] = {"command syntax error - printf(", "command syntax error - strf("};

// The last scanner error line a run wrote, up to its line end; empty when there is none.
std::string LastScannerError(const std::string& written) {
  size_t best = std::string::npos;
  for (const char* m : kScannerMessages) {
    size_t at = written.rfind(std::string(m) + " - ");
    if (at != std::string::npos && (best == std::string::npos || at > best)) best = at;
  }
  if (best == std::string::npos) return {};
  for (const char* m : kRaisedByCommands) {
    if (written.compare(best, std::strlen(m), m) == 0) return {};
  }
  return written.substr(best, written.find('\n', best) - best);
}

// Every seed run whose last line is a scanner error: a check of the same text lists it.
TEST(FuzzCorpus, TheCheckFindsTheScannerErrorThatEndedARun) {
  int compared = 0;
  for (const Input& in : FindInputs()) {
    if (in.target != "script") continue;
    std::ifstream f(in.file, std::ios::binary);
    std::string data((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    std::string written;
    fuzzing::RunScriptInputWriting(reinterpret_cast<const uint8_t*>(data.data()), data.size(), &written);
    std::string raised = LastScannerError(written);
    if (raised.empty() || written.find("Access Violation") != std::string::npos) continue;
    std::string report;
    CheckScript(&report);  // the text the run read is still in the script region
    ++compared;
    std::string cut = raised.find_first_of('\r') == std::string::npos ? raised : raised.substr(0, raised.find('\r'));
    EXPECT_TRUE(report.find(": error: " + cut + " [") != std::string::npos ||
                report.find(": error: " + cut + " ... [") != std::string::npos)
        << in.file << ": the run raised \"" << raised << "\"; the check says:\n" << report;
  }
  EXPECT_GT(compared, 20);
}

}  // namespace
