// Helpers shared by the tests: scratch directories, running the real binary, file trees.
#pragma once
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
  int exitCode;     // as in RunResult
  std::string out;  // standard output
  std::string err;  // standard error
};

// RunMailsift with standard output and standard error kept apart.
SplitRunResult RunMailsiftApart(const std::vector<std::string>& args, const std::string& cwd);

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& content);
void CopyTree(const std::string& from, const std::string& to);
// Every regular file below root, by path relative to root, with its bytes.
std::map<std::string, std::string> ReadTree(const std::string& root);

// Every entry below root (root included) with its type, mode, inode, link count, size,
// modification and change times, and a file's bytes: what any change to the tree alters.
std::map<std::string, std::string> SnapshotTree(const std::string& root);

}  // namespace testing_support
