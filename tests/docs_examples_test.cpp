// Runs every example of docs/language.md through the real binary, so the language
// reference cannot drift from the program; every example that moves mail runs also on a
// store that refuses its moves, where it must step past them.
//
// An example is a fenced block opened with "```mailsift" and followed (blank lines
// allowed between) by a block opened with "```output": the script and its exact standard
// output. Two words may follow "mailsift" on the opening line:
//   store  the script runs against the small store built below, with "/r<dir>/store";
//          in the expected output "/mail/store" stands for that root.
//   log    a third block, "```log", follows the output block: the expected "script.log".
// A mailsift block without its output block fails the suite.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <set>
#include <sstream>

#include "engine/script_error.h"
#include "tests/test_support.h"

namespace fs = std::filesystem;
using namespace testing_support;

namespace {

struct Example {
  int line = 0;  // of the opening fence, for the test name and messages
  bool store = false;
  bool log = false;
  std::string script;
  std::string output;
  std::string expectedLog;
};

struct Extraction {
  std::vector<Example> examples;
  std::vector<std::string> problems;
};

struct Fence {
  int line;
  std::string info;  // the words after the backticks
  std::string body;  // every line up to the closing fence, each with its line end
};

// Fences may be indented (inside list items); their lines lose that indentation.
std::vector<Fence> ReadFences(const std::string& text, std::vector<std::string>* problems) {
  std::vector<Fence> fences;
  std::istringstream in(text);
  std::string line;
  int number = 0;
  bool open = false;
  size_t indent = 0;
  while (std::getline(in, line)) {
    ++number;
    size_t lead = line.find_first_not_of(' ');
    std::string trimmed = lead == std::string::npos ? "" : line.substr(lead);
    if (!open) {
      if (trimmed.rfind("```", 0) == 0) {
        fences.push_back(Fence{number, trimmed.substr(3), {}});
        open = true;
        indent = lead;
      } else if (!trimmed.empty() && !fences.empty()) {
        fences.push_back(Fence{number, "#prose", {}});  // text between blocks
      }
    } else if (trimmed == "```") {
      open = false;
    } else {
      size_t cut = std::min(indent, lead == std::string::npos ? line.size() : lead);
      fences.back().body += line.substr(cut) + "\n";
    }
  }
  if (open) problems->push_back("unclosed block at line " + std::to_string(fences.back().line));
  return fences;
}

Extraction ExtractExamples(const std::string& text) {
  Extraction x;
  std::vector<Fence> f = ReadFences(text, &x.problems);
  for (size_t i = 0; i < f.size(); ++i) {
    std::istringstream words(f[i].info);
    std::string tag;
    words >> tag;
    if (tag != "mailsift") continue;
    Example e;
    e.line = f[i].line;
    e.script = f[i].body;
    for (std::string w; words >> w;) {
      if (w == "store") e.store = true;
      else if (w == "log") e.log = true;
      else x.problems.push_back("line " + std::to_string(e.line) + ": unknown word " + w);
    }
    if (i + 1 >= f.size() || f[i + 1].info != "output") {
      x.problems.push_back("line " + std::to_string(e.line) + ": no ```output block follows");
      continue;
    }
    e.output = f[++i].body;
    if (e.log) {
      if (i + 1 >= f.size() || f[i + 1].info != "log") {
        x.problems.push_back("line " + std::to_string(e.line) + ": no ```log block follows");
        continue;
      }
      e.expectedLog = f[++i].body;
    }
    x.examples.push_back(e);
  }
  return x;
}

const Extraction& DocExamples() {
  static const Extraction x = [] {
    std::string path = std::string(MAILSIFT_SOURCE_DIR) + "/docs/language.md";
    if (!fs::exists(path)) return Extraction{{}, {"docs/language.md is missing"}};
    return ExtractExamples(ReadFile(path));
  }();
  return x;
}

// The store the "store" examples run against; docs/language.md describes it.
// Account "Work" (w1.act) holds the folders "Inbox" (in.fld: msg1.txt, marked, and
// msg2.txt), "Archive" (ar.fld, empty, no index yet), "Lists" (li.fld: msg3.txt, marked,
// with an encoded and folded subject, a group of addressees and a date) and "Personal" (pe.fld, empty).
void BuildStore(const std::string& root) {
  const std::string sep = "\xDE";
  fs::create_directories(root + "/w1.act/in.fld");
  fs::create_directories(root + "/w1.act/ar.fld");
  WriteFile(root + "/w1.act/ACCT.INI", std::string(512, ' ') + "Work" + std::string(8, '\0'));
  WriteFile(root + "/w1.act/in.fld/FOLDER.INI", "Inbox" + sep + "2" + sep + "\n");
  WriteFile(root + "/w1.act/ar.fld/FOLDER.INI", "Archive" + sep + "0" + sep + "\n");
  WriteFile(root + "/w1.act/in.fld/folder.bag",
            "0" + sep + "alice@example.org" + sep + "msg1.txt" + sep + "\n" +
            "1" + sep + "bob@example.org" + sep + "msg2.txt" + sep + "\n");
  WriteFile(root + "/w1.act/in.fld/msg1.txt",
            "From: alice@example.org\nSubject: Urgent reply\n\nCall me.\n");
  WriteFile(root + "/w1.act/in.fld/msg2.txt",
            "From: bob@example.org\nSubject: lunch\n\nNoon?\n");
  fs::create_directories(root + "/w1.act/li.fld");
  fs::create_directories(root + "/w1.act/pe.fld");
  WriteFile(root + "/w1.act/li.fld/FOLDER.INI", "Lists" + sep + "2" + sep + "\n");
  WriteFile(root + "/w1.act/pe.fld/FOLDER.INI", "Personal" + sep + "0" + sep + "\n");
  WriteFile(root + "/w1.act/pe.fld/folder.bag", "");
  WriteFile(root + "/w1.act/li.fld/folder.bag", "0" + sep + "joerg@example.de" + sep + "msg3.txt" + sep + "\n");
  WriteFile(root + "/w1.act/li.fld/msg3.txt",
            "From: =?ISO-8859-1?Q?J=F6rg?= <joerg@example.de>\n"
            "To: Team: \"Lee, Ann\" <Ann.Lee@Example.ORG>, bob@example.org (Bob Smith);\n"
            "Date: Tue, 1 Mar 22 09:30 +0100 (CET)\n"
            "Subject: =?UTF-8?B?R3LDvMOfZSBhdXMgS8O2bG4=?=\n =?UTF-8?Q?und_Z=C3=BCrich?=\n\nHallo!\n");
}

// The same store, where every move is refused: each folder already holds a file named as
// each message of the other folders.
void BuildRefusingStore(const std::string& root) {
  BuildStore(root);
  const char* const folders[] = {"in.fld", "ar.fld", "li.fld", "pe.fld"};
  for (const char* folder : folders) {
    for (const char* message : {"msg1.txt", "msg2.txt", "msg3.txt"}) {
      std::string path = root + "/w1.act/" + folder + "/" + message;
      if (!fs::exists(path)) WriteFile(path, "Subject: already here\n\n");
    }
  }
}

std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) {
    text.replace(at, from.size(), to);
  }
  return text;
}

TEST(DocsExamples, EveryExampleHasItsOutput) {
  const Extraction& x = DocExamples();
  for (const auto& p : x.problems) ADD_FAILURE() << "docs/language.md: " << p;
  // The reference documents every command with an example; far fewer means the file
  // was cut or the block markers were mistyped.
  EXPECT_GE(x.examples.size(), 60u);
}

TEST(DocsExamples, ExtractorPairsBlocks) {
  Extraction x = ExtractExamples(
      "```mailsift\na();\n```\n\n```output\nA\n```\n"
      "```mailsift store log\nb();\n```\n```output\n```\n```log\nL\n```\n"
      "```mailsift\nc();\n```\ntext\n```output\nC\n```\n"
      "  ```mailsift\n  d();\n    e();\n  ```\n  ```output\n  D\n  ```\n");
  ASSERT_EQ(x.examples.size(), 3u);
  EXPECT_EQ(x.examples[0].script, "a();\n");
  EXPECT_EQ(x.examples[0].output, "A\n");
  EXPECT_TRUE(x.examples[1].store && x.examples[1].log);
  EXPECT_EQ(x.examples[1].output, "");
  EXPECT_EQ(x.examples[1].expectedLog, "L\n");
  EXPECT_EQ(x.examples[2].script, "d();\n  e();\n");  // indented fences lose their indent
  EXPECT_EQ(x.examples[2].output, "D\n");
  ASSERT_EQ(x.problems.size(), 1u);  // c(): prose stands between it and its output
}

// The reference's table of errors: each error the engine names, by its number and its
// exact message, and nothing else.
TEST(DocsExamples, TheErrorTableListsEveryError) {
  std::string page = ReadFile(std::string(MAILSIFT_SOURCE_DIR) + "/docs/language.md");
  std::string header = ReadFile(std::string(MAILSIFT_SOURCE_DIR) + "/engine/script_error.h");
  std::set<std::pair<uint32_t, std::string>> listed, named;
  const std::regex row("^\\| ([0-9]+) \\| ([^|]+) \\|");
  std::istringstream in(page.substr(page.find("\n## Errors\n")));
  for (std::string line; std::getline(in, line) && line != "## The trace log";) {
    std::smatch m;
    if (std::regex_search(line, m, row)) listed.insert({std::stoul(m[1]), m[2].str()});
  }
  const std::regex code("  Err[A-Za-z]+ = ([0-9]+),");
  for (std::sregex_iterator it(header.begin(), header.end(), code), end; it != end; ++it) {
    uint32_t n = static_cast<uint32_t>(std::stoul((*it)[1]));
    named.insert({n, ErrorMessageText(n)});
  }
  named.insert({ErrArgumentCount, "\" argument N not found\""});
  EXPECT_GT(named.size(), 30u);
  EXPECT_EQ(listed, named);
}

// Keeps test listings readable: an example is named by its line in the document.
void PrintTo(const Example& e, std::ostream* os) { *os << "example at line " << e.line; }

class DocExample : public ::testing::TestWithParam<Example> {};

TEST_P(DocExample, PrintsItsOutput) {
  const Example& e = GetParam();
  ScratchDir dir;
  WriteFile(dir / "example.msf", e.script);
  std::vector<std::string> args{"example.msf"};
  std::string root = dir / "store";
  if (e.store) {
    BuildStore(root);
    args.push_back("/r" + root);
  }
  RunResult r = RunMailsift(args, dir.path());
  std::string combined = WithoutLocatedErrors(r.output);
  std::string output = e.store ? ReplaceAll(combined, root, "/mail/store") : combined;
  EXPECT_EQ(r.exitCode, 0) << "example at line " << e.line;
  EXPECT_EQ(output, e.output) << "example at line " << e.line << ":\n" << e.script;
  if (e.log) {
    ASSERT_TRUE(fs::exists(dir / "script.log")) << "example at line " << e.line;
    EXPECT_EQ(ReadFile(dir / "script.log"), e.expectedLog) << "example at line " << e.line;
  }
}

// An example that moves mail steps past a move that is refused: on the refusing store it
// ends, each refusal said once, instead of trying the same message for ever. The run is
// given a time limit so that one that loops fails instead of hanging the suite.
class MovingExample : public ::testing::TestWithParam<Example> {};

TEST_P(MovingExample, StepsPastARefusedMove) {
  const Example& e = GetParam();
  ScratchDir dir;
  WriteFile(dir / "example.msf", e.script);
  BuildRefusingStore(dir / "store");
  RunResult r = testing_support::RunProgram(
      "/usr/bin/timeout", {"--signal=KILL", "10", MAILSIFT_BINARY, "example.msf", "/r" + dir / "store"}, dir.path());
  EXPECT_EQ(r.exitCode, 0) << "example at line " << e.line << ":\n" << r.output.substr(0, 2000);
  size_t refusals = 0;
  for (size_t at = 0; (at = r.output.find("- file exists in destination", at)) != std::string::npos; ++at) ++refusals;
  bool loops = e.script.find("while(") != std::string::npos || e.script.find("loop(") != std::string::npos;
  if (loops) {
    EXPECT_GE(refusals, 1u) << "example at line " << e.line << ":\n" << r.output;
  }
  EXPECT_LE(refusals, 3u) << "example at line " << e.line << ": a refused move was tried again";
}

std::string ExampleName(const ::testing::TestParamInfo<Example>& info) {
  return "line" + std::to_string(info.param.line);
}

INSTANTIATE_TEST_SUITE_P(LanguageReference, DocExample, ::testing::ValuesIn(DocExamples().examples),
                         ExampleName);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(DocExample);

std::vector<Example> MovingExamples() {
  std::vector<Example> moving;
  for (const Example& e : DocExamples().examples) {
    if (e.store && e.script.find("mvmsg") != std::string::npos) moving.push_back(e);
  }
  return moving;
}

INSTANTIATE_TEST_SUITE_P(LanguageReference, MovingExample, ::testing::ValuesIn(MovingExamples()), ExampleName);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(MovingExample);

}  // namespace
