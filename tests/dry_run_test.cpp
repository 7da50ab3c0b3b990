// "--dry-run" through the real binary, against the real run of the same script on the same
// store: the store's tree (names, bytes, modes, times, links) is untouched by the dry run,
// standard output is the real run's, and the action lines on standard error are the moves
// the real run makes, in order (as its move log lists them).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <sstream>

#include "tests/test_support.h"

namespace fs = std::filesystem;
using namespace testing_support;

namespace {

const fs::path kSource = MAILSIFT_SOURCE_DIR;

std::vector<std::vector<std::string>> LogLines(const std::string& path) {
  std::vector<std::vector<std::string>> lines;
  if (!fs::exists(path)) return lines;
  std::istringstream in(ReadFile(path));
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string> fields;
    std::istringstream f(line);
    for (std::string field; std::getline(f, field, '\t');) fields.push_back(field);
    lines.push_back(fields);
  }
  return lines;
}

// The log without its times, and without the dry run's mark on the outcomes.
std::vector<std::vector<std::string>> Untimed(std::vector<std::vector<std::string>> lines,
                                              const std::string& mark) {
  for (auto& fields : lines) {
    EXPECT_GE(fields.size(), 2u);
    if (fields.size() < 2) continue;
    fields.erase(fields.begin());
    EXPECT_EQ(fields[0].rfind(mark, 0), 0u) << fields[0];
    fields[0].erase(0, mark.size());
  }
  return lines;
}

// The action lines a dry run shows for the moves a real run's log lists.
std::string ActionLines(const std::vector<std::vector<std::string>>& log) {
  std::string text;
  for (const auto& f : log) {
    if (f.size() == 7 && f[1] == "moved") {
      text += "would move " + f[2] + " \"" + f[4] + "\" from " + f[5] + " to " + f[6] + "\n";
    }
  }
  return text;
}

struct DryCase {
  std::string label;
  fs::path script;
  std::string store;  // a store directory to copy, or "generated"
};

std::vector<DryCase> Cases() {
  std::vector<DryCase> cases;
  fs::path scripts = kSource / "tests" / "scripts";
  for (const auto& e : fs::recursive_directory_iterator(scripts)) {
    fs::path p = e.path();
    if (p.extension() != ".msf" || p.string().find(".store/") != std::string::npos) continue;
    fs::path store = p;
    store.replace_extension(".store");
    if (!fs::is_directory(store)) continue;
    cases.push_back({fs::relative(p, scripts).replace_extension("").string(), p, store.string()});
  }
  cases.push_back({"example_sort", kSource / "examples" / "sort.msf", (kSource / "examples" / "store").string()});
  cases.push_back({"generated_sort", kSource / "bench" / "sort_job.msf", "generated"});
  std::sort(cases.begin(), cases.end(), [](const DryCase& a, const DryCase& b) { return a.label < b.label; });
  return cases;
}

void PrintTo(const DryCase& c, std::ostream* os) { *os << c.label; }

class DryRun : public ::testing::TestWithParam<DryCase> {};

TEST_P(DryRun, ChangesNothingAndShowsTheRealRunsMoves) {
  const DryCase& c = GetParam();
  ScratchDir dir;
  std::string name = c.script.filename().string();
  fs::copy_file(c.script, dir / name);
  if (c.store == "generated") {
    fs::path gen = fs::path(MAILSIFT_BINARY).parent_path() / "mailsift_genstore";
    ASSERT_EQ(std::system((gen.string() + " " + dir / "store" + " 2000 1 >/dev/null").c_str()), 0);
  } else {
    CopyTree(c.store, dir / "store");
  }
  std::vector<std::string> args{name, "/r" + dir / "store"};
  auto before = SnapshotTree(dir / "store");

  std::vector<std::string> dryArgs = args;
  dryArgs.insert(dryArgs.end(), {"--dry-run", "--log", dir / "dry.log"});
  SplitRunResult dry = RunMailsiftApart(dryArgs, dir.path());
  EXPECT_EQ(SnapshotTree(dir / "store"), before) << "the dry run changed the store";

  std::vector<std::string> realArgs = args;
  realArgs.insert(realArgs.end(), {"--log", dir / "real.log"});
  SplitRunResult real = RunMailsiftApart(realArgs, dir.path());
  EXPECT_EQ(dry.exitCode, real.exitCode);
  EXPECT_EQ(dry.out, real.out);
  // Standard error: the real run's lines (a script error's place), and the action lines.
  // An action line begins with the script line of the "mvmsg" that made it.
  std::vector<std::string> scriptLines;
  std::istringstream text(ReadFile(dir / name));
  for (std::string line; std::getline(text, line);) scriptLines.push_back(line);
  std::string actions, others;
  std::istringstream err(dry.err);
  const std::regex place("^" + name + ":([0-9]+): (would move .*)$");
  for (std::string line; std::getline(err, line);) {
    std::smatch m;
    if (!std::regex_match(line, m, place)) {
      others += line + "\n";
      continue;
    }
    size_t at = std::stoul(m[1]);
    ASSERT_TRUE(at >= 1 && at <= scriptLines.size()) << line;
    EXPECT_NE(scriptLines[at - 1].find("mvmsg"), std::string::npos) << line;
    actions += m[2].str() + "\n";
  }
  auto realLog = LogLines(dir / "real.log");
  EXPECT_EQ(actions, ActionLines(realLog));
  EXPECT_EQ(others, real.err);
  EXPECT_EQ(Untimed(LogLines(dir / "dry.log"), "dry-run "), Untimed(realLog, ""));
  if (c.store == "generated") {
    EXPECT_EQ(real.out, "moved 200\n");
  }
  if (c.label == "example_sort") {
    EXPECT_NE(ActionLines(realLog), "");
  }
}

INSTANTIATE_TEST_SUITE_P(Scripts, DryRun, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<DryCase>& info) {
                           std::string n = info.param.label;
                           for (char& ch : n) if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return n;
                         });

// Shell commands could change anything: a dry run shows them instead of running them, and
// writes the trace log beside the script as a real run does.
TEST(DryRunShell, CommandsAreShownNotRun) {
  ScratchDir dir;
  WriteFile(dir / "run.msf", "trace(1);\nprintf(\"%d\\n\", system(\"touch made; exit 3\"));\n");
  SplitRunResult r = RunMailsiftApart({"run.msf", "--dry-run"}, dir.path());
  EXPECT_EQ(r.out, "0\n");
  EXPECT_EQ(r.err, "would run touch made; exit 3\n");
  EXPECT_FALSE(fs::exists(dir / "made"));
  EXPECT_TRUE(fs::exists(dir / "script.log"));
}

// A store repair asked for in a dry run is simulated like everything else.
TEST(DryRunShell, AStoreRepairChangesNothing) {
  ScratchDir dir;
  CopyTree((kSource / "examples" / "store").string(), dir / "store");
  std::string ini = dir / "store/765ec5e3.act/8c421498.fld/FOLDER.INI";  // Work\Inbox, mark 2
  std::string text = ReadFile(ini);
  size_t end = text.find('\n');
  size_t sep = text.rfind('\xDE', end);
  ASSERT_NE(sep, std::string::npos);
  text[sep - 1] = '0';  // a mark that does not match the records
  WriteFile(ini, text);
  // What a killed mkfolder and a killed write leave: removed from the simulated store only.
  std::string build = dir / "store/765ec5e3.act/.mailsift-Ab12Cd";
  WriteFile(build + "/FOLDER.INI", "Half\xDE" "0\xDE\r\n");
  WriteFile(build + "/folder.bag", "");
  WriteFile(dir / "store/765ec5e3.act/8c421498.fld/.mailsift-x1y2z3", "partial");
  auto before = SnapshotTree(dir / "store");
  SplitRunResult dry = RunMailsiftApart({"--check-store", "--repair", "--dry-run", "/r" + dir / "store"}, dir.path());
  EXPECT_EQ(SnapshotTree(dir / "store"), before) << dry.out;
  EXPECT_TRUE(fs::exists(build + "/folder.bag"));
  SplitRunResult real = RunMailsiftApart({"--check-store", "--repair", "/r" + dir / "store"}, dir.path());
  EXPECT_NE(ReadFile(ini), text) << real.out;  // the real repair mends it
  EXPECT_FALSE(fs::exists(build)) << real.out;
  // The dry run's report is the real repair's: its last walk saw the simulated store.
  EXPECT_EQ(dry.out, real.out);
}

}  // namespace
