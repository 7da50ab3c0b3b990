// Helpers shared by the tests: scratch directories, running the real binary, file trees.
#pragma once
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace testing_support {

// A fresh directory under $TMPDIR, removed with everything in it on destruction.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

struct RunResult {
  int exitCode;        // the exit status, or 128 + n when signal n ended the process
  std::string output;  // standard output and standard error together
};

// Runs the mailsift binary with args in directory cwd, standard input from /dev/null
// (or from input, when given).
RunResult RunMailsift(const std::vector<std::string>& args, const std::string& cwd,
                      const std::string* input = nullptr);
// The same with another build of the program.
RunResult RunProgram(const std::string& binary, const std::vector<std::string>& args, const std::string& cwd,
                     const std::string* input = nullptr);

struct SplitRunResult {
  int exitCode;
  std::string out;  // standard output alone
  std::string err;  // standard error alone
};

// RunMailsift with standard output and standard error kept apart.
SplitRunResult RunMailsiftApart(const std::vector<std::string>& args, const std::string& cwd);

struct TerminalRunResult {
  int exitCode;        // as in RunResult; -1 when the process had to be killed
  std::string output;  // everything written to the terminal
  bool sawWant;        // want appeared in the output within 20 s
};

// Runs the binary on a new pseudo-terminal (its controlling terminal and standard input,
// output and error) in cwd. Once want has appeared in its output, act is called with the
// terminal's master side and the process id; then the output is read to its end (at most
// 60 s more).
TerminalRunResult RunMailsiftOnTerminal(const std::vector<std::string>& args, const std::string& cwd,
                                        const std::string& want, const std::function<void(int master, int pid)>& act);

// A run's output (standard output and error together) without the located lines of a
// script error ("FILE:LINE:COLUMN: error NN: <line>") and their "hint:" lines. Each located
// line must follow the message line it locates: otherwise it stays, and the comparison fails.
std::string WithoutLocatedErrors(const std::string& output);

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& content);
void CopyTree(const std::string& from, const std::string& to);
// Makes the tree at to what remove_all(to) and then CopyTree(from, to) would make it, but
// keeps each directory, and each file that already holds the same bytes and permissions
// with a single link, owned by this process's user: a test that restores one store before
// each of hundreds of runs then only rewrites what the last run changed (a kept entry
// keeps its inode and times). Anything else than plain files and directories is copied.
void RestoreTree(const std::string& from, const std::string& to);
// Every regular file below root, by path relative to root, with its bytes.
std::map<std::string, std::string> ReadTree(const std::string& root);

// Every entry below root (root included) with its type, mode, inode, link count, size,
// modification and change times, and a file's bytes: what any change to the tree alters.
std::map<std::string, std::string> SnapshotTree(const std::string& root);

// The small store the kill-point and power-cut tests move messages in: account "Work"
// (w.act) with folder P holding Inbox (m1..mN, the even ones marked, with bodies of
// bodyUnit * n bytes) and Sorted (s1).
namespace two_folder_store {

extern const std::string S;  // the index's field separator
// Inbox, then Sorted, relative to the root.
extern const char* const kFolders[2];

// An index record of the message file name, whose first field is first.
std::string Rec(char first, const std::string& name);
// A settings file of the folder name with the mark field mark.
std::string Ini(const std::string& name, char mark);

struct TwoFolderStore {
  std::map<std::string, std::string> messages;               // name -> bytes
  std::vector<std::pair<std::string, std::string>> records;  // record line, message name, as written
};

TwoFolderStore BuildTwoFolderStore(const std::string& root, int inboxMessages, size_t bodyUnit);

}  // namespace two_folder_store

}  // namespace testing_support
