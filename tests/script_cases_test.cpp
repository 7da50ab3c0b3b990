// End-to-end cases: every tests/scripts/**/NAME.msf is run through the real binary.
//   NAME.out    expected standard output, exactly ("{dir}" stands for the run directory)
//   NAME.err    optional: expected standard error, exactly
//   NAME.args   optional extra arguments, one a line ("{dir}" as above)
//   NAME.rc     optional expected exit code (default 0)
//   NAME.store/ optional store: copied to {dir}/store and passed as "/r{dir}/store"
//   NAME.after/ optional: the whole store tree expected after the run
//   NAME.log    optional: the expected "script.log"; without it, no log may be written
// The script runs as {dir}/NAME.msf with {dir} as the current directory.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "tests/test_support.h"

namespace fs = std::filesystem;
using namespace testing_support;

namespace {

std::vector<std::string> FindCases() {
  std::vector<std::string> cases;
  fs::path root = fs::path(MAILSIFT_SOURCE_DIR) / "tests" / "scripts";
  if (!fs::exists(root)) return cases;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (e.is_regular_file() && e.path().extension() == ".msf" &&
        e.path().string().find(".store/") == std::string::npos &&
        e.path().string().find(".after/") == std::string::npos) {
      cases.push_back(fs::relative(e.path(), root).replace_extension("").string());
    }
  }
  std::sort(cases.begin(), cases.end());
  return cases;
}

std::string Substitute(std::string text, const std::string& dir) {
  for (size_t at; (at = text.find("{dir}")) != std::string::npos;) text.replace(at, 5, dir);
  return text;
}

class ScriptCase : public ::testing::TestWithParam<std::string> {};

TEST_P(ScriptCase, RunsAsExpected) {
  fs::path base = fs::path(MAILSIFT_SOURCE_DIR) / "tests" / "scripts" / GetParam();
  ScratchDir dir;
  std::string name = base.filename().string();
  fs::copy_file(base.string() + ".msf", dir / (name + ".msf"));

  std::vector<std::string> args{name + ".msf"};
  if (fs::exists(base.string() + ".args")) {
    std::string lines = Substitute(ReadFile(base.string() + ".args"), dir.path());
    size_t start = 0;
    while (start < lines.size()) {
      size_t end = lines.find('\n', start);
      if (end == std::string::npos) end = lines.size();
      if (end > start) args.push_back(lines.substr(start, end - start));
      start = end + 1;
    }
  }
  bool hasStore = fs::exists(base.string() + ".store");
  if (hasStore) {
    CopyTree(base.string() + ".store", dir / "store");
    args.push_back("/r" + dir / "store");
  }

  SplitRunResult r = RunMailsiftApart(args, dir.path());
  int expectedRc = fs::exists(base.string() + ".rc") ? std::stoi(ReadFile(base.string() + ".rc")) : 0;
  EXPECT_EQ(r.exitCode, expectedRc) << r.out << r.err;
  ASSERT_TRUE(fs::exists(base.string() + ".out")) << "missing " << base.string() << ".out";
  EXPECT_EQ(r.out, Substitute(ReadFile(base.string() + ".out"), dir.path()));
  if (fs::exists(base.string() + ".err")) {
    EXPECT_EQ(r.err, Substitute(ReadFile(base.string() + ".err"), dir.path()));
  }

  if (fs::exists(base.string() + ".log")) {
    ASSERT_TRUE(fs::exists(dir / "script.log"));
    EXPECT_EQ(ReadFile(dir / "script.log"), ReadFile(base.string() + ".log"));
  } else {
    EXPECT_FALSE(fs::exists(dir / "script.log")) << "a script.log was written";
  }
  if (hasStore && fs::exists(base.string() + ".after")) {
    EXPECT_EQ(ReadTree(dir / "store"), ReadTree(base.string() + ".after"));
  }
}

std::string CaseName(const ::testing::TestParamInfo<std::string>& info) {
  std::string n = info.param;
  for (char& c : n) if (!isalnum(static_cast<unsigned char>(c))) c = '_';
  return n;
}

INSTANTIATE_TEST_SUITE_P(Scripts, ScriptCase, ::testing::ValuesIn(FindCases()), CaseName);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(ScriptCase);

}  // namespace
