// The text body() searches against an oracle nobody here wrote: Python's email package
// (get_content of every text part that is no attachment, HTML through html.parser) reads
// the same messages: generated realistic mail of several seeds, and real mail from public
// test sets (the email test data of Python's own test suite, and the sample messages of
// two mail libraries in Debian's packages). A sample of each set runs here; with
// MAILSIFT_BODY_ORACLE_ALL=1 in the environment every message of the sets does
// (bench/body_oracle_run.sh). Differences already looked into are listed, with their
// class, in tests/oracle/body_known.txt.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "store/body_search.h"
#include "store/mime_body.h"
#include "tests/test_support.h"

namespace fs = std::filesystem;
using namespace testing_support;

namespace {

struct Message {
  std::string name;  // the set's name and the file's path inside the set
  std::string path;
};

bool WholeSets() {
  const char* all = std::getenv("MAILSIFT_BODY_ORACLE_ALL");
  return all != nullptr && std::string(all) == "1";
}

bool HavePython() { return std::system("python3 -c 'import email.policy, html.parser' >/dev/null 2>&1") == 0; }

// The regular files under root whose names pass keep, sorted; every step-th of them
// unless the whole sets are asked for.
std::vector<Message> Collect(const std::string& set, const fs::path& root, size_t step,
                             bool (*keep)(const fs::path&)) {
  std::vector<Message> found;
  std::error_code ec;
  if (!fs::is_directory(root, ec)) return found;
  for (const auto& e : fs::recursive_directory_iterator(root, ec)) {
    if (e.is_regular_file() && keep(e.path())) {
      found.push_back({set + "/" + fs::relative(e.path(), root).string(), e.path().string()});
    }
  }
  std::sort(found.begin(), found.end(), [](const Message& a, const Message& b) { return a.name < b.name; });
  if (WholeSets() || step <= 1) return found;
  std::vector<Message> sample;
  for (size_t i = 0; i < found.size(); i += step) sample.push_back(found[i]);
  return sample;
}

// Runs the oracle over the messages; its report on failure.
void ExpectSameAsOracle(const std::vector<Message>& messages, const ScratchDir& dir) {
  std::ofstream list(dir / "list.txt", std::ios::binary);
  std::string text;
  for (size_t i = 0; i < messages.size(); ++i) {
    std::string raw = ReadFile(messages[i].path);
    if (raw.size() > kLongestBodyRead) raw.resize(kLongestBodyRead);
    text.clear();
    AppendMessageText(raw, &text);
    std::string got = dir / ("got" + std::to_string(i) + ".txt");
    WriteFile(got, text);
    list << messages[i].name << '\t' << messages[i].path << '\t' << got << '\n';
  }
  list.close();
  std::string source = MAILSIFT_SOURCE_DIR;
  std::string command = "python3 '" + source + "/tests/oracle/body_oracle.py' '" + (dir / "list.txt") +
                        "' --known '" + source + "/tests/oracle/body_known.txt' >'" + (dir / "report.txt") + "' 2>&1";
  int rc = std::system(command.c_str());
  std::string report = ReadFile(dir / "report.txt");
  EXPECT_EQ(rc, 0) << report;
  if (WholeSets()) std::printf("%s", report.c_str());
}

bool IsMessageFile(const fs::path& p) { return p.extension() == ".MSG"; }

TEST(BodyOracle, GeneratedRealisticMailReadsAsPythonReadsIt) {
  if (!HavePython()) GTEST_SKIP() << "no python3 with the email package";
  ScratchDir dir;
  std::vector<Message> messages;
  for (int seed : {1, 2, 3}) {
    std::string store = dir / ("gen" + std::to_string(seed));
    std::string command = std::string(MAILSIFT_GENSTORE_BINARY) + " '" + store + "' " +
                          (WholeSets() ? "2000" : "60") + " " + std::to_string(seed) + " --realistic >/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    auto found = Collect("generated-seed" + std::to_string(seed), store, 1, IsMessageFile);
    messages.insert(messages.end(), found.begin(), found.end());
  }
  ASSERT_GE(messages.size(), 180u);
  ExpectSameAsOracle(messages, dir);
}

bool IsPythonSample(const fs::path& p) { return p.filename().string().rfind("msg_", 0) == 0; }
bool IsEnmimeSample(const fs::path& p) { return p.extension() == ".raw"; }
bool AnyFile(const fs::path&) { return true; }

// The sets as Debian installs them (tools/install_deps.sh test installs the packages).
fs::path PythonEmailData() {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/usr/lib", ec)) {
    fs::path data = e.path() / "test" / "test_email" / "data";
    if (e.path().filename().string().rfind("python3", 0) == 0 && fs::is_directory(data, ec)) return data;
  }
  return fs::path();
}
const char* const kEnmime = "/usr/share/gocode/src/github.com/jhillyerd/enmime/testdata";
const char* const kHam = "/usr/share/gocode/src/github.com/gatherstars-com/jwz/test/testdata/ham";

TEST(BodyOracle, RealMailReadsAsPythonReadsIt) {
  if (!HavePython()) GTEST_SKIP() << "no python3 with the email package";
  fs::path python = PythonEmailData();
  std::error_code ec;
  if (python.empty() || !fs::is_directory(kEnmime, ec) || !fs::is_directory(kHam, ec)) {
    GTEST_SKIP() << "the public mail samples are not installed (Debian packages libpython3.11-testsuite, "
                    "golang-github-jhillyerd-enmime-dev, golang-github-gatherstars-com-jwz-dev: "
                    "sh tools/install_deps.sh test installs them)";
  }
  ScratchDir dir;
  std::vector<Message> messages = Collect("python-email-data", python, 1, IsPythonSample);
  auto enmime = Collect("enmime", kEnmime, 2, IsEnmimeSample);
  auto ham = Collect("jwz-ham", kHam, 40, AnyFile);
  messages.insert(messages.end(), enmime.begin(), enmime.end());
  messages.insert(messages.end(), ham.begin(), ham.end());
  ASSERT_GE(messages.size(), 100u);
  ExpectSameAsOracle(messages, dir);
}

}  // namespace
