// Helpers shared by the tests.
#include "tests/test_support.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace testing_support {

ScratchDir::ScratchDir() {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/mailsift-test.XXXXXX";
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
  path_ = buf.data();
}

ScratchDir::~ScratchDir() {
  std::error_code ec;
  fs::remove_all(path_, ec);
}

namespace {

// Starts binary with args in cwd and the given descriptors as its standard input, output
// and error; in the child, every descriptor of close is closed after that.
pid_t StartProgram(const std::string& binary, const std::vector<std::string>& args, const std::string& cwd,
                   int in, int out, int err, std::initializer_list<int> close) {
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    if (chdir(cwd.c_str()) != 0) _exit(126);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    for (int fd : close) {
      if (fd > 2) ::close(fd);
    }
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(binary.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(binary.c_str(), argv.data());
    _exit(127);
  }
  return pid;
}

void ReadAll(int fd, std::string* text) {
  char buf[4096];
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) text->append(buf, static_cast<size_t>(n));
}

int WaitFor(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

RunResult RunMailsift(const std::vector<std::string>& args, const std::string& cwd,
                      const std::string* input) {
  return RunProgram(MAILSIFT_BINARY, args, cwd, input);
}

RunResult RunProgram(const std::string& binary, const std::vector<std::string>& args, const std::string& cwd,
                     const std::string* input) {
  int out[2];
  int in[2];
  if (pipe(out) != 0 || pipe(in) != 0) throw std::runtime_error("pipe failed");
  pid_t pid = StartProgram(binary, args, cwd, in[0], out[1], out[1], {in[0], in[1], out[0], out[1]});
  close(in[0]);
  close(out[1]);
  if (input && !input->empty()) {
    ssize_t ignored = write(in[1], input->data(), input->size());
    (void)ignored;
  }
  close(in[1]);
  RunResult result{0, {}};
  ReadAll(out[0], &result.output);
  close(out[0]);
  result.exitCode = WaitFor(pid);
  return result;
}

SplitRunResult RunMailsiftApart(const std::vector<std::string>& args, const std::string& cwd) {
  // Standard error goes to a file, so neither stream can fill its pipe while the other is read.
  char errPath[] = "/tmp/mailsift-stderr.XXXXXX";
  int errFd = mkstemp(errPath);
  if (errFd < 0) throw std::runtime_error("mkstemp failed");
  unlink(errPath);
  int out[2];
  int devNull = open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (devNull < 0 || pipe(out) != 0) throw std::runtime_error("pipe failed");
  pid_t pid = StartProgram(MAILSIFT_BINARY, args, cwd, devNull, out[1], errFd, {devNull, errFd, out[0], out[1]});
  close(devNull);
  close(out[1]);
  SplitRunResult result{0, {}, {}};
  ReadAll(out[0], &result.out);
  close(out[0]);
  result.exitCode = WaitFor(pid);
  lseek(errFd, 0, SEEK_SET);
  ReadAll(errFd, &result.err);
  close(errFd);
  return result;
}

std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) throw std::runtime_error("cannot read " + path);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

void WriteFile(const std::string& path, const std::string& content) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << content;
  if (!f) throw std::runtime_error("cannot write " + path);
}

void CopyTree(const std::string& from, const std::string& to) {
  fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
}

std::map<std::string, std::string> ReadTree(const std::string& root) {
  std::map<std::string, std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (e.is_regular_file()) files[fs::relative(e.path(), root).string()] = ReadFile(e.path().string());
  }
  return files;
}

std::map<std::string, std::string> SnapshotTree(const std::string& root) {
  std::map<std::string, std::string> tree;
  auto add = [&](const fs::path& p) {
    struct stat st;
    if (lstat(p.c_str(), &st) != 0) throw std::runtime_error("lstat " + p.string());
    std::ostringstream s;
    s << std::oct << st.st_mode << std::dec << " ino " << st.st_ino << " links " << st.st_nlink
      << " size " << st.st_size << " mtime " << st.st_mtim.tv_sec << "." << st.st_mtim.tv_nsec
      << " ctime " << st.st_ctim.tv_sec << "." << st.st_ctim.tv_nsec;
    if (S_ISREG(st.st_mode)) s << " bytes " << ReadFile(p.string());
    tree[fs::relative(p, root).string()] = s.str();
  };
  add(root);
  for (const auto& e : fs::recursive_directory_iterator(root)) add(e.path());
  return tree;
}

}  // namespace testing_support
