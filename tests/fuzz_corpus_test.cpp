// Replays every seed of fuzz/corpus/<target>/ and every crash ever found in
// fuzz/crashes/<target>/ through the fuzz harness, in the normal build (no libFuzzer).
// Under the sanitizer build a memory error in any of them fails the run.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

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
