// The move log through the real binary: a killed run keeps every line it wrote, the
// outcomes docs/move-log.md lists are the ones the move writes, and the page's counting
// recipes give the output the page shows.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <regex>
#include <set>
#include <sstream>

#include "tests/test_support.h"

namespace fs = std::filesystem;
using namespace testing_support;

namespace {

// The build sets this macro to the source tree, so the tests read the page, the move's own code
// and the example store from there. Each test copies the store before it runs moves on it.
const fs::path kSource = MAILSIFT_SOURCE_DIR;

// A final newline adds no empty line at the end, so the size is the number of lines written.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Fields count from 0. A number past the last field gives the last one again, not an empty string:
// "a\tb" with 2 gives "b".
std::string Field(const std::string& line, int n) {
  std::istringstream in(line);
  std::string field;
  for (int i = 0; i <= n; ++i) std::getline(in, field, '\t');
  return field;
}

TEST(MoveLog, AKilledRunKeepsEveryLineItWrote) {
  ScratchDir dir;
  CopyTree((kSource / "examples" / "store").string(), dir / "store");
  // In the shell that system() starts, $PPID is the run itself. SIGKILL can't be caught, so
  // nothing still buffered could reach the log afterwards.
  WriteFile(dir / "run.msf",
            "set(inbox, ipath(\".\", acct(\"Work\\\\Inbox\")));\n"
            "set(dest, strf(\"%s\", acct(\"Work\\\\Invoices\")));\n"
            "mvmsg(\"00000001.MSG\", inbox, dest);\n"
            "mvmsg(\"00000001.MSG\", inbox, dest);\n"
            "system(\"kill -KILL $PPID\");\n"
            "mvmsg(\"00000005.MSG\", inbox, dest);\n");
  RunResult r = RunMailsift({"run.msf", "/r" + dir / "store", "--log", "moves.log"}, dir.path());
  EXPECT_EQ(r.exitCode, 128 + 9) << r.output;
  std::vector<std::string> lines = Lines(ReadFile(dir / "moves.log"));
  // Exactly the two moves before the kill.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(Field(lines[0], 1), "moved");
  EXPECT_EQ(Field(lines[1], 1), "refused file exists in destination");
  // The message of the third move is still in place: no statement ran after the kill.
  EXPECT_TRUE(fs::exists(dir / "store/765ec5e3.act/8c421498.fld/00000005.MSG"));
}

// The first column of the page's table under "## Outcomes", without its backquotes.
std::set<std::string> DocumentedOutcomes(const std::string& page) {
  std::set<std::string> outcomes;
  // Without this heading, substr below throws and the test fails. When it is the last section, end
  // is npos and substr stops at the end of the page.
  size_t at = page.find("\n## Outcomes\n");
  size_t end = page.find("\n## ", at + 1);
  // Only rows whose first cell is in backquotes match, which leaves out the table's heading and
  // its rule.
  const std::regex row("^\\| `([^`]+)` \\|");
  std::istringstream in(page.substr(at, end - at));
  for (std::string line; std::getline(in, line);) {
    std::smatch m;
    if (std::regex_search(line, m, row)) outcomes.insert(m[1]);
  }
  return outcomes;
}

// Every reason the move gives is a line of the page's table, and every refusal there is
// one the move gives; every step a failure can name is named there.
TEST(MoveLog, ThePageListsEveryOutcomeTheMoveWrites) {
  std::string page = ReadFile((kSource / "docs" / "move-log.md").string());
  std::set<std::string> documented = DocumentedOutcomes(page);
  std::string code = ReadFile((kSource / "store" / "message_move.cpp").string()) +
                     ReadFile((kSource / "store" / "message_name.cpp").string());
  // These are not taken from notices in the code, so they are listed by hand.
  std::set<std::string> written = {"moved", "refused", "failed <code>"};
  // It matches a source literal that ends in \n and has no other escape: "file exists in
  // destination\n" becomes "refused file exists in destination".
  const std::regex reason("\"([^\"\\\\]+)\\\\n\"");  // a notice: "... \n"
  for (std::sregex_iterator it(code.begin(), code.end(), reason), end; it != end; ++it) {
    written.insert("refused " + (*it)[1].str());
  }
  EXPECT_EQ(documented, written);
  const std::regex step("(?:ReportSystemError\\(|Failure\\(o, )\"(@[A-Za-z]+)\"");
  size_t steps = 0;
  for (std::sregex_iterator it(code.begin(), code.end(), step), end; it != end; ++it, ++steps) {
    EXPECT_NE(page.find("`" + (*it)[1].str() + "`"), std::string::npos) << (*it)[1];
  }
  // If the pattern stopped matching the code, the loop above would check nothing and still pass.
  // Repeated steps count each time.
  EXPECT_GT(steps, 5u);

  // And the lines a run writes use those words.
  ScratchDir dir;
  CopyTree((kSource / "examples" / "store").string(), dir / "store");
  WriteFile(dir / "refusals.msf",
            "set(inbox, ipath(\".\", acct(\"Work\\\\Inbox\")));\n"
            "set(dest, strf(\"%s\", acct(\"Work\\\\Invoices\")));\n"
            "mvmsg(\"00000001.MSG\", inbox, dest);\nmvmsg(\"00000001.MSG\", dest, dest);\n"
            "mvmsg(\"../x\", inbox, dest);\nmvmsg(\"folder.bag\", inbox, dest);\nmvmsg(\"\", inbox, dest);\n"
            "mvmsg(\"00000005.MSG\", inbox, \".\");\n");
  RunResult r = RunMailsift({"refusals.msf", "/r" + dir / "store", "--log", "moves.log"}, dir.path());
  ASSERT_EQ(r.exitCode, 0) << r.output;
  std::vector<std::string> lines = Lines(ReadFile(dir / "moves.log"));
  // One line for each of the six calls, the refused ones included.
  ASSERT_EQ(lines.size(), 6u);
  for (const std::string& line : lines) EXPECT_EQ(documented.count(Field(line, 1)), 1u) << line;
}

// The page's "```sh" blocks, each followed by its "```output" block.
std::vector<std::pair<std::string, std::string>> Recipes(const std::string& page) {
  std::vector<std::pair<std::string, std::string>> recipes;
  std::string open;
  std::string body;
  bool inside = false;
  for (const std::string& line : Lines(page)) {
    // A bare fence outside a block opens nothing, as it has no language after it.
    if (!inside && line.rfind("```", 0) == 0 && line.size() > 3) {
      inside = true;
      open = line.substr(3);
      body.clear();
    } else if (inside && line == "```") {
      inside = false;
      if (open == "sh") recipes.push_back({body, ""});
      // The output goes to the latest "sh" block; one that has none keeps an empty expectation.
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
    // The C locale keeps sorting the same on every machine.
    WriteFile(dir / "recipe.sh", "LC_ALL=C; export LC_ALL\n" + commands);
    // The recipes run where moves.log was written.
    std::string run = "cd '" + dir.path() + "' && sh recipe.sh";
    FILE* p = popen(run.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    char buf[512];
    for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    // The status is that of the recipe's last command, or of a failed cd.
    EXPECT_EQ(pclose(p), 0) << commands;
    EXPECT_EQ(out, expected) << commands;
  }
}

}  // namespace
