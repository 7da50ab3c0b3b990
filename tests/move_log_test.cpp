// The move log through the real binary: a killed run keeps every line it wrote, and the
// counting recipes of docs/move-log.md give the output the page shows.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <sstream>

#include "tests/test_support.h"

namespace fs = std::filesystem;
using namespace testing_support;

namespace {

// Both tests run the built program on a scratch copy of the example store, so the source tree
// stays as it was, and judge it by the tab-separated log it leaves. One picks single fields out of
// the log lines; the other pairs the command blocks of a documentation page with the output shown
// below them and runs the commands in the log's directory.
const fs::path kSource = MAILSIFT_SOURCE_DIR;

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Counts from 0: for "a\tb\tc" and n = 1 the loop reads "a", then "b", and returns "b". A line
// with too few fields gives the last one read.
std::string Field(const std::string& line, int n) {
  std::istringstream in(line);
  std::string field;
  for (int i = 0; i <= n; ++i) std::getline(in, field, '\t');
  return field;
}

TEST(MoveLog, AKilledRunKeepsEveryLineItWrote) {
  ScratchDir dir;
  CopyTree((kSource / "examples" / "store").string(), dir / "store");
  // The repeated mvmsg meets the file the first one put in dest, which gives the refusal line.
  // $PPID in the shell is the process that started it, so the kill lands before the third move.
  WriteFile(dir / "run.msf",
            "set(inbox, ipath(\".\", acct(\"Work\\\\Inbox\")));\n"
            "set(dest, strf(\"%s\", acct(\"Work\\\\Invoices\")));\n"
            "mvmsg(\"00000001.MSG\", inbox, dest);\n"
            "mvmsg(\"00000001.MSG\", inbox, dest);\n"
            "system(\"kill -KILL $PPID\");\n"
            "mvmsg(\"00000005.MSG\", inbox, dest);\n");
  RunResult r = RunMailsift({"run.msf", "/r" + dir / "store", "--log", "moves.log"}, dir.path());
  // 137, the shell's way of reporting an end by signal 9.
  EXPECT_EQ(r.exitCode, 128 + 9) << r.output;
  std::vector<std::string> lines = Lines(ReadFile(dir / "moves.log"));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(Field(lines[0], 1), "moved");
  EXPECT_EQ(Field(lines[1], 1), "refused file exists in destination");
  // Still in the inbox, so the run did end at the kill.
  EXPECT_TRUE(fs::exists(dir / "store/765ec5e3.act/8c421498.fld/00000005.MSG"));
}

// The page's "```sh" blocks, each followed by its "```output" block.
std::vector<std::pair<std::string, std::string>> Recipes(const std::string& page) {
  std::vector<std::pair<std::string, std::string>> recipes;
  std::string open;
  std::string body;
  bool inside = false;
  for (const std::string& line : Lines(page)) {
    // A fence opens a block only with a word after it: "```sh" gives open = "sh".
    if (!inside && line.rfind("```", 0) == 0 && line.size() > 3) {
      inside = true;
      open = line.substr(3);
      body.clear();
    } else if (inside && line == "```") {
      inside = false;
      // The output stays empty until an output block follows; blocks of other kinds leave the
      // pairs alone.
      if (open == "sh") recipes.push_back({body, ""});
      if (open == "output" && !recipes.empty()) recipes.back().second = body;
    } else if (inside) {
      body += line + "\n";
    }
  }
  return recipes;
}

TEST(MoveLog, TheDocumentedRecipesCountTheExampleRun) {
  ScratchDir dir;
  CopyTree((kSource / "examples" / "store").string(), dir / "store");
  fs::copy_file(kSource / "examples" / "sort.msf", dir / "sort.msf");
  RunResult r = RunMailsift({"sort.msf", "/r" + dir / "store", "--log", "moves.log"}, dir.path());
  ASSERT_EQ(r.exitCode, 0) << r.output;
  auto recipes = Recipes(ReadFile((kSource / "docs" / "move-log.md").string()));
  ASSERT_EQ(recipes.size(), 2u);
  for (const auto& [commands, expected] : recipes) {
    // The C locale makes sorting go by bytes, whatever the machine's settings.
    WriteFile(dir / "recipe.sh", "LC_ALL=C; export LC_ALL\n" + commands);
    std::string run = "cd '" + dir.path() + "' && sh recipe.sh";
    FILE* p = popen(run.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    char buf[512];
    // Reads to the end before pclose, which waits for the shell.
    for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    EXPECT_EQ(pclose(p), 0) << commands;
    EXPECT_EQ(out, expected) << commands;
  }
}

}  // namespace
