// A long sort run through the real binary, ended by SIGKILL or SIGTERM at many moments:
// the store it leaves must have lost nothing and torn nothing. After SIGKILL a message or
// record may exist twice; after SIGTERM (which waits for the move under way) every move
// is whole: each record and its message file in one folder, once.
// ctest: COST 90 LABELS long
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/test_support.h"

namespace fs = std::filesystem;
using namespace testing_support;

namespace {

constexpr int kMessages = 400;  // one in five is moved
const std::string kSep = "\xDE";
const char* const kFolders[] = {"i.fld", "s.fld"};  // Inbox, Sorted

std::string SettingsLine(const std::string& name, char mark) {
  return name + kSep + "1" + kSep + "D" + kSep + mark + kSep + "\r\n";
}

std::string MessageName(int i) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%06d.MSG", i);
  return buf;
}

struct Original {
  std::map<std::string, std::string> messages;  // file name -> bytes
  std::map<std::string, std::string> records;   // whole record line -> file name
};

// One account "Work" with "Inbox" (every message) and "Sorted" (empty).
Original BuildStore(const std::string& root) {
  Original o;
  std::string acct(512, '\0');
  acct += std::string("Work") + std::string(60, '\0');
  WriteFile(root + "/w.act/ACCT.INI", acct);
  std::string bag;
  for (int i = 0; i < kMessages; ++i) {
    std::string name = MessageName(i);
    std::string text = "Message-ID: <" + std::to_string(i) + "@example.net>\r\n" +
                       "From: Sender " + std::to_string(i % 17) + " <s@example.net>\r\n" +
                       "Subject: " + (i % 5 == 2 ? "Invoice " : "Note ") + std::to_string(i) +
                       "\r\n\r\n";
    for (int line = 0; line < 30; ++line) text += "body line " + std::to_string(line) + " of " + name + "\r\n";
    o.messages[name] = text;
    WriteFile(root + "/w.act/i.fld/" + name, text);
    std::string record = std::string(i % 3 == 0 ? "0" : "1") + kSep + "2023/03/14" + kSep +
                         "Sender" + kSep + std::to_string(text.size()) + kSep + name + kSep + "\r\n";
    o.records[record] = name;
    bag += record;
  }
  WriteFile(root + "/w.act/i.fld/folder.bag", bag);
  WriteFile(root + "/w.act/i.fld/FOLDER.INI", SettingsLine("Inbox", '2') + "WIN" + kSep + "1 2" + kSep + "\r\n");
  WriteFile(root + "/w.act/s.fld/folder.bag", "");
  WriteFile(root + "/w.act/s.fld/FOLDER.INI", SettingsLine("Sorted", '0') + "WIN" + kSep + "1 2" + kSep + "\r\n");
  return o;
}

const char* const kScript =
    "set(inbox, ipath(\".\", acct(\"Work\\\\Inbox\")));\n"
    "set(dest, strf(\"%s\", acct(\"Work\\\\Sorted\")));\n"
    "set(n, 1);\n"
    "set(name, ls(opath(inbox, \"*.MSG\"), n));\n"
    "while(strlen(name)) {\n"
    "  if(parse(opath(inbox, name), \"Subject:\", \"Invoice\")) {\n"
    "    if(mvmsg(name, inbox, dest)) {\n"
    "      inc(hp1);\n"
    "    } else() {\n"
    "      inc(n);\n"
    "    }\n"
    "  } else() {\n"
    "    inc(n);\n"
    "  }\n"
    "  set(name, ls(opath(inbox, \"*.MSG\"), n));\n"
    "}\n"
    "printf(\"moved %d\\n\", hp1);\n";

// Starts the sort in dir; after delay (when given) sends sig. Returns the wait status.
int RunAndSignal(const std::string& dir, std::chrono::microseconds delay, int sig) {
  std::string root = "/r" + dir + "/store";
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(126);
    int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    execl(MAILSIFT_BINARY, MAILSIFT_BINARY, "sort.msf", root.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  if (sig != 0) {
    timespec ts{static_cast<time_t>(delay.count() / 1000000), static_cast<long>(delay.count() % 1000000) * 1000};
    nanosleep(&ts, nullptr);
    kill(pid, sig);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return status;
}

struct FolderState {
  std::map<std::string, std::string> messages;  // *.MSG files
  std::vector<std::string> records;             // bag lines, line ends included
  std::string tornTail;                         // bytes after the last line end
  std::string settings;
};

FolderState ReadFolder(const std::string& dir) {
  FolderState f;
  for (const auto& e : fs::directory_iterator(dir)) {
    std::string name = e.path().filename().string();
    if (name.size() > 4 && name.substr(name.size() - 4) == ".MSG") f.messages[name] = ReadFile(e.path().string());
  }
  std::string bag = ReadFile(dir + "/folder.bag");
  size_t start = 0;
  for (size_t end; (end = bag.find("\r\n", start)) != std::string::npos; start = end + 2) {
    f.records.push_back(bag.substr(start, end + 2 - start));
  }
  f.tornTail = bag.substr(start);
  f.settings = ReadFile(dir + "/FOLDER.INI");
  return f;
}

// The checks that hold after any interruption. Returns the two folders' states.
std::vector<FolderState> CheckNothingLost(const Original& o, const std::string& store, const std::string& what) {
  std::vector<FolderState> folders;
  for (const char* f : kFolders) folders.push_back(ReadFolder(store + "/w.act/" + f));
  std::set<std::string> seenMessages;
  std::set<std::string> seenRecords;
  for (size_t k = 0; k < folders.size(); ++k) {
    const FolderState& f = folders[k];
    EXPECT_EQ(f.tornTail, "") << what << ": torn record in " << kFolders[k];
    for (const auto& [name, bytes] : f.messages) {
      auto it = o.messages.find(name);
      if (it == o.messages.end()) {
        ADD_FAILURE() << what << ": unknown message file " << name;
      } else {
        EXPECT_EQ(bytes, it->second) << what << ": torn message " << name << " in " << kFolders[k];
      }
      seenMessages.insert(name);
    }
    for (const auto& r : f.records) {
      EXPECT_TRUE(o.records.count(r)) << what << ": torn or foreign record in " << kFolders[k] << ": " << r;
      seenRecords.insert(r);
    }
    // Only the folder mark may change in the settings file.
    std::string expected = k == 0 ? SettingsLine("Inbox", '?') : SettingsLine("Sorted", '?');
    expected += "WIN" + kSep + "1 2" + kSep + "\r\n";
    std::string got = f.settings;
    size_t markAt = expected.find('?');
    if (got.size() == expected.size()) {
      EXPECT_TRUE(got[markAt] == '0' || got[markAt] == '2') << what;
      got[markAt] = '?';
    }
    EXPECT_EQ(got, expected) << what << ": settings of " << kFolders[k];
  }
  EXPECT_EQ(seenMessages.size(), o.messages.size()) << what << ": message files lost";
  EXPECT_EQ(seenRecords.size(), o.records.size()) << what << ": index records lost";
  return folders;
}

// After SIGTERM or a finished run: every move whole, nothing twice, marks in step.
void CheckMovesWhole(const Original& o, const std::vector<FolderState>& folders, const std::string& what) {
  std::map<std::string, int> fileFolder;
  for (size_t k = 0; k < folders.size(); ++k) {
    for (const auto& m : folders[k].messages) {
      EXPECT_EQ(fileFolder.count(m.first), 0u) << what << ": " << m.first << " in both folders";
      fileFolder[m.first] = static_cast<int>(k);
    }
  }
  for (size_t k = 0; k < folders.size(); ++k) {
    bool marked = false;
    std::set<std::string> once;
    for (const auto& r : folders[k].records) {
      EXPECT_TRUE(once.insert(r).second) << what << ": record twice in " << kFolders[k];
      auto it = o.records.find(r);
      if (it == o.records.end()) continue;
      EXPECT_EQ(fileFolder.count(it->second) ? fileFolder[it->second] : -1, static_cast<int>(k))
          << what << ": record of " << it->second << " not beside its file";
      marked = marked || r[0] == '0';
    }
    char mark = folders[k].settings.size() > 6 ? folders[k].settings[folders[k].settings.find("\r\n") - 2] : '?';
    EXPECT_EQ(mark, marked ? '2' : '0') << what << ": folder mark of " << kFolders[k];
  }
  size_t inBoth = 0;
  for (const auto& f : folders) inBoth += f.records.size();
  EXPECT_EQ(inBoth, o.records.size()) << what << ": duplicate records";
}

// The program's own files (journal, temporaries) anywhere in the store.
std::string OwnFilesLeft(const std::string& store) {
  std::string left;
  for (const auto& e : fs::recursive_directory_iterator(store)) {
    if (e.path().filename().string().rfind(".mailsift", 0) == 0) left += e.path().string() + " ";
  }
  return left;
}

class StoreInterrupt : public ::testing::Test {
 protected:
  void SetUp() override {
    original_ = BuildStore(golden_ / "store");
    WriteFile(golden_ / "sort.msf", kScript);
  }
  // A fresh copy of the store and script in a new directory.
  void Fresh(ScratchDir& dir) {
    CopyTree(golden_ / "store", dir / "store");
    fs::copy_file(golden_ / "sort.msf", dir / "sort.msf");
  }
  ScratchDir golden_;
  Original original_;
};

TEST_F(StoreInterrupt, KilledAtAnyMomentLosesNothing) {
  // A whole run first: it moves every fifth message and gives the time the others share.
  ScratchDir full;
  Fresh(full);
  auto start = std::chrono::steady_clock::now();
  RunResult r = RunMailsift({"sort.msf", "/r" + full / "store"}, full.path());
  auto whole = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
  ASSERT_EQ(r.output, "moved " + std::to_string(kMessages / 5) + "\n");
  auto folders = CheckNothingLost(original_, full / "store", "finished run");
  CheckMovesWhole(original_, folders, "finished run");
  EXPECT_EQ(folders[1].messages.size(), static_cast<size_t>(kMessages / 5));

  // Kill moments spread over the run, with a deterministic jitter. The time base is the
  // whole run's, shrunk whenever a run finishes before its signal: under a loaded machine
  // the first run can be slower than the later ones, and a run that ends by itself proves
  // nothing about interruption.
  const int kKills = 24;
  const int kTerms = 12;
  uint32_t jitter = 12345;
  double base = static_cast<double>(whole.count());
  auto moment = [&](int i, int count) {
    jitter = jitter * 1103515245u + 12345u;
    double frac = (i + (jitter >> 16) % 1000 / 1000.0) / count;
    return std::chrono::microseconds(static_cast<long long>(base * frac * 0.95));
  };
  int interrupted = 0;
  // A run ends by its signal, or by itself before the signal came; never otherwise: a
  // store finish run inside the signal handler, over code it interrupted, ends it with a
  // crash or a sanitizer's report (and the journal left behind).
  auto count = [&](int status, int sig, const std::string& what) {
    EXPECT_TRUE((WIFSIGNALED(status) && WTERMSIG(status) == sig) || (WIFEXITED(status) && WEXITSTATUS(status) == 0))
        << what << ": wait status " << status;
    if (WIFSIGNALED(status)) {
      ++interrupted;
    } else {
      base *= 0.75;
    }
  };
  for (int i = 0; i < kKills; ++i) {
    ScratchDir dir;
    Fresh(dir);
    std::string what = "SIGKILL run " + std::to_string(i);
    count(RunAndSignal(dir.path(), moment(i, kKills), SIGKILL), SIGKILL, what);
    CheckNothingLost(original_, dir / "store", what);
    // The recovery finishes or undoes the move the kill interrupted.
    RunResult recovered = RunMailsift({"--recover", "/r" + dir / "store"}, dir.path());
    EXPECT_EQ(recovered.exitCode, 0) << what << ": " << recovered.output;
    CheckMovesWhole(original_, CheckNothingLost(original_, dir / "store", what + ", recovered"), what + ", recovered");
    EXPECT_TRUE(OwnFilesLeft(dir / "store").empty()) << what << ": " << OwnFilesLeft(dir / "store");
    if (HasFailure()) return;
  }
  for (int i = 0; i < kTerms; ++i) {
    ScratchDir dir;
    Fresh(dir);
    std::string what = "SIGTERM run " + std::to_string(i);
    count(RunAndSignal(dir.path(), moment(i, kTerms), SIGTERM), SIGTERM, what);
    CheckMovesWhole(original_, CheckNothingLost(original_, dir / "store", what), what);
    EXPECT_TRUE(OwnFilesLeft(dir / "store").empty()) << what << ": " << OwnFilesLeft(dir / "store");
    if (HasFailure()) return;
  }
  // Most runs must really have been cut short, or the test proves nothing.
  EXPECT_GE(interrupted, (kKills + kTerms) * 2 / 3);
}

}  // namespace

namespace {

// Two runs of the sort on one store at once: the second waits for the first (saying so
// once), then finds nothing left to move. Nothing is lost, nothing is listed twice.
TEST_F(StoreInterrupt, TwoRunsAtOnceTakeTurns) {
  for (int round = 0; round < 3; ++round) {
    ScratchDir dir;
    Fresh(dir);
    std::string root = "/r" + dir / "store";
    std::string outA = dir / "a.out", outB = dir / "b.out";
    auto start = [&](const std::string& out) {
      pid_t pid = fork();
      if (pid == 0) {
        if (chdir(dir.path().c_str()) != 0) _exit(126);
        int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(fd, 1);
        dup2(fd, 2);
        execl(MAILSIFT_BINARY, MAILSIFT_BINARY, "sort.msf", root.c_str(), static_cast<char*>(nullptr));
        _exit(127);
      }
      return pid;
    };
    pid_t a = start(outA);
    pid_t b = start(outB);
    int sa = 0, sb = 0;
    waitpid(a, &sa, 0);
    waitpid(b, &sb, 0);
    EXPECT_TRUE(WIFEXITED(sa) && WEXITSTATUS(sa) == 0);
    EXPECT_TRUE(WIFEXITED(sb) && WEXITSTATUS(sb) == 0);
    std::string what = "round " + std::to_string(round);
    auto folders = CheckNothingLost(original_, dir / "store", what);
    CheckMovesWhole(original_, folders, what);
    EXPECT_EQ(folders[1].messages.size(), static_cast<size_t>(kMessages / 5)) << what;
    EXPECT_TRUE(OwnFilesLeft(dir / "store").empty()) << what;
    std::string both = ReadFile(outA) + ReadFile(outB);
    EXPECT_NE(both.find("moved " + std::to_string(kMessages / 5) + "\n"), std::string::npos) << both;
    if (HasFailure()) return;
  }
}

}  // namespace
