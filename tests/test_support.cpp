// Helpers shared by the tests.
#include "tests/test_support.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace testing_support {

// Each object gets a directory of its own, and a failure to make it throws, so path_ is never left
// empty for the destructor to work on.
ScratchDir::ScratchDir() {
  // The store's changes are synced as they would be on a user's disk; on a memory file
  // system, where there is one, those syncs cost the suite nothing.
  const char* tmp = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset. /dev/shm is taken only if this process can both write to it
  // and enter it.
  if (!(tmp && *tmp)) tmp = access("/dev/shm", W_OK | X_OK) == 0 ? "/dev/shm" : "/tmp";
  std::string pattern = std::string(tmp) + "/mailsift-test.XXXXXX";
  // mkdtemp writes the chosen name over the six X's in place, so it needs a writable,
  // null-terminated buffer; path_ is then read back from that buffer.
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
  path_ = buf.data();
}

ScratchDir::~ScratchDir() {
  // The overload with an error code reports a failed removal there instead of throwing, since an
  // exception leaving a destructor would end the whole test run.
  std::error_code ec;
  fs::remove_all(path_, ec);
}

namespace {

// The pointers borrow the strings' own storage, so binary and args must outlive the result. execv
// needs the closing null pointer to find the end of the list.
std::vector<char*> Arguments(const std::string& binary, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(binary.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  return argv;
}

// A child ended by a signal gets 128 plus the signal number, as shells report it: SIGKILL (9)
// gives 137.
int ExitCodeOf(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status); }

// Standard error goes to its own pipe when apart, otherwise with standard output.
SplitRunResult RunBinary(const std::string& binary, const std::vector<std::string>& args, const std::string& cwd,
                         const std::string* input, bool apart) {
  int out[2];
  int err[2] = {-1, -1};
  int in[2];
  // The error pipe is made only when apart is set; otherwise both its ends stay -1, which the
  // closing loop and poll skip.
  if (pipe(out) != 0 || pipe(in) != 0 || (apart && pipe(err) != 0)) throw std::runtime_error("pipe failed");
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    // The child leaves by _exit, so it neither runs the test process's exit handlers nor flushes
    // its copied stdio buffers. 126 means the directory could not be entered, 127 that the program
    // could not be started.
    if (chdir(cwd.c_str()) != 0) _exit(126);
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(apart ? err[1] : out[1], 2);
    // Once duplicated, the originals must go: a child still holding in[1] would never see the end
    // of its own standard input.
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) {
      if (fd >= 0) close(fd);
    }
    std::vector<char*> argv = Arguments(binary, args);
    execv(binary.c_str(), argv.data());
    _exit(127);
  }
  // The parent gives up its copies of the child's ends. While it held a write end of out or err,
  // the reading loop below would never reach end of file.
  close(in[0]);
  close(out[1]);
  if (apart) close(err[1]);
  if (input && !input->empty()) {
    ssize_t ignored = write(in[1], input->data(), input->size());
    (void)ignored;
  }
  // This gives the child end of file on standard input, at once when input is null or empty.
  close(in[1]);
  SplitRunResult result{0, {}, {}};
  // Both streams are polled together, so a child that fills one pipe is not stuck while the parent
  // waits on the other. poll ignores a negative descriptor, so -1 marks a stream that is absent or
  // finished.
  pollfd fds[2] = {{out[0], POLLIN, 0}, {apart ? err[0] : -1, POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  while (fds[0].fd >= 0 || fds[1].fd >= 0) {
    if (poll(fds, 2, -1) < 0) break;
    for (int k = 0; k < 2; ++k) {
      // Any event leads to a read, a hang-up included: leftover bytes are still collected, and the
      // read that returns 0 closes the stream.
      if (fds[k].fd < 0 || fds[k].revents == 0) continue;
      char buf[4096];
      ssize_t n = read(fds[k].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[k]->append(buf, static_cast<size_t>(n));
      } else {
        close(fds[k].fd);
        fds[k].fd = -1;
      }
    }
  }
  int status = 0;
  waitpid(pid, &status, 0);
  result.exitCode = ExitCodeOf(status);
  return result;
}

// Reads what the child wrote to the terminal until want appears, EOF, or the time is up.
bool ReadUntil(int master, std::string& seen, const std::string& want, int timeoutMs) {
  // The whole of seen is searched each time, so a want split over two reads is found. An empty
  // want means reading to the end. The time limit applies to each wait for output, not to the call
  // as a whole.
  while (want.empty() || seen.find(want) == std::string::npos) {
    pollfd pfd{master, POLLIN, 0};
    if (poll(&pfd, 1, timeoutMs) <= 0) return false;
    char buf[512];
    ssize_t got = read(master, buf, sizeof buf);
    if (got <= 0) return want.empty();  // EIO once the child has closed the terminal
    seen.append(buf, static_cast<size_t>(got));
  }
  return true;
}

}  // namespace

RunResult RunMailsift(const std::vector<std::string>& args, const std::string& cwd,
                      const std::string* input) {
  return RunProgram(MAILSIFT_BINARY, args, cwd, input);
}

RunResult RunProgram(const std::string& binary, const std::vector<std::string>& args, const std::string& cwd,
                     const std::string* input) {
  SplitRunResult r = RunBinary(binary, args, cwd, input, false);
  return {r.exitCode, std::move(r.out)};
}

SplitRunResult RunMailsiftApart(const std::vector<std::string>& args, const std::string& cwd) {
  return RunBinary(MAILSIFT_BINARY, args, cwd, nullptr, true);
}

TerminalRunResult RunMailsiftOnTerminal(const std::vector<std::string>& args, const std::string& cwd,
                                        const std::string& want, const std::function<void(int, int)>& act) {
  // O_NOCTTY keeps the terminal from becoming the test process's own controlling terminal.
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) throw std::runtime_error("no pseudo-terminal");
  std::string slaveName = ptsname(master);
  pid_t child = fork();
  if (child < 0) throw std::runtime_error("fork failed");
  if (child == 0) {
    // Only a session leader without a controlling terminal can gain one by opening it, so this
    // must come before the open.
    setsid();
    int slave = open(slaveName.c_str(), O_RDWR);  // becomes the controlling terminal
    if (slave < 0) _exit(120);
    dup2(slave, 0);
    dup2(slave, 1);
    dup2(slave, 2);
    close(master);
    if (chdir(cwd.c_str()) != 0) _exit(121);
    std::vector<char*> argv = Arguments(MAILSIFT_BINARY, args);
    execv(MAILSIFT_BINARY, argv.data());
    _exit(122);
  }
  TerminalRunResult result{0, {}, false};
  result.sawWant = ReadUntil(master, result.output, want, 20000);
  // act runs only once want has appeared; it gets the master side, to type into, and the child's
  // process id, to signal.
  if (result.sawWant) act(master, child);
  // Output is collected to the end even if want never came. A child silent for 60 seconds is
  // killed first, as waitpid would otherwise block, and is reported as exit code -1.
  bool ended = ReadUntil(master, result.output, "", 60000);
  if (!ended) kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
  // Closed only after the child has ended, because closing the master hangs up the terminal and
  // would send the child SIGHUP.
  close(master);
  result.exitCode = ended ? ExitCodeOf(status) : -1;
  return result;
}

// Drops a located line only when it repeats a message already kept: "boom" followed by "a.txt:3:7:
// error 12: boom" leaves just "boom". A located line with no such match stays.
std::string WithoutLocatedErrors(const std::string& output) {
  static const std::regex located(R"(^[^:\n]+:[0-9]+:[0-9]+: error [0-9]+: (.*)$)");
  std::istringstream in(output);
  std::vector<std::string> kept;
  bool afterLocated = false;
  for (std::string line; std::getline(in, line);) {
    std::smatch m;
    if (std::regex_match(line, m, located)) {
      // A message line that runs over several lines is located by its first line and " ...".
      std::string text = m[1].str();
      bool cut = text.size() >= 4 && text.compare(text.size() - 4, 4, " ...") == 0;
      if (cut) text.resize(text.size() - 4);
      bool follows = false;
      // A whole message must equal the last kept line. A cut one may match any of the last 64,
      // since the message's further lines stand between its first line and the located one.
      for (size_t back = kept.size(); back > 0 && !follows && kept.size() - back < 64; --back) {
        // " argument 1 not found" is located without its leading blank.
        const std::string& shown = kept[back - 1];
        // For a blank line find_first_not_of gives npos; the minimum turns that into the line's
        // length, so substr returns an empty string instead of throwing.
        std::string message = shown.substr(std::min(shown.find_first_not_of(' '), shown.size()));
        follows = cut ? message == text : back == kept.size() && message == text;
      }
      if (follows) {
        afterLocated = true;
        continue;
      }
    }
    // Hints right after a dropped line go with it, however many follow in a row; the first other
    // line ends this.
    if (afterLocated && line.rfind("hint: ", 0) == 0) continue;
    afterLocated = false;
    kept.push_back(line);
  }
  std::string text;
  for (const std::string& line : kept) text += line + "\n";
  // The loop ends each line with a newline, so the last one is taken off again when the output had
  // none.
  if (!output.empty() && output.back() != '\n' && !text.empty()) text.pop_back();
  return text;
}

std::string ReadFile(const std::string& path) {
  // A missing file throws, so a caller cannot mistake it for an empty one.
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
  // Files found only in the target stay there, unlike with RestoreTree, which removes them.
  fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
}

namespace {

// True when the file at to is a copy of from that a fresh copy could not tell apart.
bool SameFile(const fs::path& from, const struct stat& f, const fs::path& to, const struct stat& t) {
  // The cheap checks come first, and the contents are read only when they all pass. A fresh copy
  // would have a single link and belong to this process's user and group, so a file that differs
  // there is replaced.
  return S_ISREG(t.st_mode) && t.st_nlink == 1 && (t.st_mode & 07777) == (f.st_mode & 07777) &&
         t.st_size == f.st_size && t.st_uid == geteuid() && t.st_gid == getegid() &&
         ReadFile(to.string()) == ReadFile(from.string());
}

// Makes to equal from while leaving matching files untouched, so restoring a large tree after a
// small change writes little.
void RestoreEntry(const fs::path& from, const fs::path& to) {
  struct stat f, t;
  // lstat looks at a symbolic link itself, not its target. t is filled only when exists is true,
  // so each use of it is guarded by that.
  if (lstat(from.c_str(), &f) != 0) throw std::runtime_error("lstat " + from.string());
  bool exists = lstat(to.c_str(), &t) == 0;
  if (S_ISDIR(f.st_mode)) {
    if (exists && !S_ISDIR(t.st_mode)) fs::remove_all(to);
    // t still describes what stood there before, so a non-directory removed on the line above also
    // leads to a new directory here.
    if (!exists || !S_ISDIR(t.st_mode)) fs::create_directory(to);
    fs::permissions(to, static_cast<fs::perms>(f.st_mode & 07777));
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(from)) {
      names.insert(e.path().filename().string());
      RestoreEntry(e.path(), to / e.path().filename());
    }
    // Names are gathered first and removed afterwards, because changing a directory while
    // iterating over it leaves unspecified what the iterator yields.
    std::vector<fs::path> extra;
    for (const auto& e : fs::directory_iterator(to)) {
      if (!names.count(e.path().filename().string())) extra.push_back(e.path());
    }
    for (const fs::path& p : extra) fs::remove_all(p);
    return;
  }
  if (exists && S_ISREG(f.st_mode) && SameFile(from, f, to, t)) return;
  if (exists) fs::remove_all(to);
  fs::copy(from, to, fs::copy_options::recursive);
}

}  // namespace

void RestoreTree(const std::string& from, const std::string& to) { RestoreEntry(from, to); }

std::map<std::string, std::string> ReadTree(const std::string& root) {
  // Keys are paths relative to root, so trees in different places compare equal. Directories get
  // no entry, so an empty one does not show.
  std::map<std::string, std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (e.is_regular_file()) files[fs::relative(e.path(), root).string()] = ReadFile(e.path().string());
  }
  return files;
}

// Inode, link count and times are recorded beside the bytes, so even a file rewritten with the
// same content shows as changed. Access time is left out, as reading the files here can alter it.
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
  // The recursive iterator does not yield root itself, so it is added separately, under the key
  // ".".
  add(root);
  for (const auto& e : fs::recursive_directory_iterator(root)) add(e.path());
  return tree;
}

namespace two_folder_store {

const std::string S(1, '\xDE');
const char* const kFolders[2] = {"w.act/p.fld/i.fld", "w.act/p.fld/s.fld"};

std::string Rec(char first, const std::string& name) {
  return std::string(1, first) + S + "subject of " + name + S + name + S + "\r\n";
}
std::string Ini(const std::string& name, char mark) {
  return name + S + "7" + S + mark + S + "\r\n" + "more" + S + "kept\r\n";
}

// The result holds the very strings written to disk, so a test can search an index for a record's
// exact bytes and compare a message file whole.
TwoFolderStore BuildTwoFolderStore(const std::string& root, int inboxMessages, size_t bodyUnit) {
  TwoFolderStore o;
  WriteFile(root + "/w.act/ACCT.INI", std::string(512, '\0') + "Work" + std::string(8, '\0'));
  WriteFile(root + "/w.act/p.fld/FOLDER.INI", Ini("P", '3'));
  std::string inbox;
  for (int i = 1; i <= inboxMessages; ++i) {
    std::string name = "m" + std::to_string(i) + ".msg";
    std::string r = Rec(i % 2 == 0 ? '0' : '1', name);
    inbox += r;
    o.records.emplace_back(r, name);
    // Body length grows with the number, so no two inbox messages have the same size when bodyUnit
    // is above zero: with 10, m1 has 10 bytes of b and m8 has 80.
    o.messages[name] = "Subject: " + name + "\r\n\r\n" + std::string(bodyUnit * i, 'b') + "\r\n";
    WriteFile(root + "/" + kFolders[0] + "/" + name, o.messages[name]);
  }
  WriteFile(root + "/" + std::string(kFolders[0]) + "/folder.bag", inbox);
  WriteFile(root + "/" + std::string(kFolders[0]) + "/FOLDER.INI", Ini("Inbox", '2'));
  std::string r = Rec('1', "s1.msg");
  o.records.emplace_back(r, "s1.msg");
  o.messages["s1.msg"] = "Subject: s1\r\n";
  WriteFile(root + "/" + std::string(kFolders[1]) + "/s1.msg", o.messages["s1.msg"]);
  WriteFile(root + "/" + std::string(kFolders[1]) + "/folder.bag", r);
  WriteFile(root + "/" + std::string(kFolders[1]) + "/FOLDER.INI", Ini("Sorted", '0'));
  return o;
}

}  // namespace two_folder_store

}  // namespace testing_support
