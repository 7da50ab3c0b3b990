// Store work in a child process that the fault seam ends, as SIGKILL would, before its nth
// file operation: the interruptions the recovery and the store check must mend.
//
// A test program whose children's work depends on nothing but the root they are given
// (no state the test sets in its own process after its first call, no descriptor it opens
// later) calls killed_child::UseServer() once: its children are then forked from a small
// server process that the first call forks off and that lives as long as the test, not
// from the test itself. A fork and an exit cost what the forking process has mapped, and
// a test that has run for a while (under the sanitizers, with a few hundred megabytes of
// freed memory held back) made each of them cost tens of milliseconds.
//
// A child may only run to its end or be killed: one that ends otherwise (a sanitizer's
// report, an uncaught exception, an exit status) fails the test, with what the child
// wrote on its standard error.
#pragma once
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/fault_seam.h"
#include "platform/path_resolve.h"
#include "store/store_session.h"

namespace killed_child {

using Work = void (*)(const std::string&);

struct Request {
  unsigned nth;
  Work work;
  char root[4096];
};

inline bool ReadAll(int fd, void* to, size_t size) {
  char* p = static_cast<char*>(to);
  while (size > 0) {
    ssize_t n = read(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

inline bool WriteAll(int fd, const void* from, size_t size) {
  const char* p = static_cast<const char*>(from);
  while (size > 0) {
    ssize_t n = write(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// The file that holds the last child's standard error, removed at the test's end.
struct ErrorsPath {
  std::string path;
  ErrorsPath() {
    const char* tmp = std::getenv("TMPDIR");
    path = std::string(tmp && *tmp ? tmp : "/tmp") + "/mailsift-child.XXXXXX";
    int fd = mkstemp(path.data());
    if (fd < 0) std::abort();
    close(fd);
  }
  ~ErrorsPath() { unlink(path.c_str()); }
};
inline const std::string& ErrorsFile() {
  static const ErrorsPath errors;
  return errors.path;
}

inline bool& FromServer() {
  static bool on = false;
  return on;
}
inline bool UseServer() {
  FromServer() = true;
  return true;
}

// One child: the work on the store at root, killed before its nth file operation.
[[noreturn]] inline void RunChild(const Request& request) {
  int null = open("/dev/null", O_WRONLY);
  int errors = open(ErrorsFile().c_str(), O_WRONLY | O_TRUNC);
  dup2(null, 1);
  dup2(errors >= 0 ? errors : null, 2);
  OpenStoreSession(request.root);
  platform::ForgetDirectoryCache();
  platform::ArmCrash(request.nth);
  request.work(request.root);
  _exit(0);
}

// The server: a request in, a child forked and waited for, its wait status out; it ends
// when the test closes its end of the requests.
[[noreturn]] inline void Serve(int requests, int statuses) {
  Request request;
  while (ReadAll(requests, &request, sizeof request)) {
    pid_t child = fork();
    if (child == 0) {
      close(requests);
      close(statuses);
      RunChild(request);
    }
    int status = -1;
    if (child > 0) waitpid(child, &status, 0);
    if (!WriteAll(statuses, &status, sizeof status)) break;
  }
  _exit(0);
}

struct Server {
  int requests = -1;  // written by the test
  int statuses = -1;  // read by the test
  pid_t pid = -1;
  // At the test's end the server sees its requests end, and is waited for.
  ~Server() {
    if (pid <= 0) return;
    close(requests);
    close(statuses);
    int status = 0;
    waitpid(pid, &status, 0);
  }
};

// The server, forked at the first call. The test's ends of the pipes are closed on exec,
// so the programs a test runs do not keep the server alive.
inline Server& TheServer() {
  static Server server;
  static const bool started = [] {
    ErrorsFile();
    int toServer[2], fromServer[2];
    if (pipe2(toServer, O_CLOEXEC) != 0 || pipe2(fromServer, O_CLOEXEC) != 0) std::abort();
    pid_t pid = fork();
    if (pid < 0) std::abort();
    if (pid == 0) {
      close(toServer[1]);
      close(fromServer[0]);
      Serve(toServer[0], fromServer[1]);
    }
    close(toServer[0]);
    close(fromServer[1]);
    server.requests = toServer[1];
    server.statuses = fromServer[0];
    server.pid = pid;
    return true;
  }();
  (void)started;
  return server;
}

// The wait status of a child that ran work(root) killed before its nth file operation.
inline int StatusOfKilledChild(unsigned nth, Work work, const std::string& root) {
  Request request{};
  request.nth = nth;
  request.work = work;
  if (root.size() >= sizeof request.root) std::abort();
  std::memcpy(request.root, root.c_str(), root.size() + 1);
  ErrorsFile();
  if (!FromServer()) {
    pid_t child = fork();
    if (child == 0) RunChild(request);
    int status = -1;
    if (child > 0) waitpid(child, &status, 0);
    return status;
  }
  Server& server = TheServer();
  int status = -1;
  if (!WriteAll(server.requests, &request, sizeof request) || !ReadAll(server.statuses, &status, sizeof status)) {
    std::abort();  // the server is gone: nothing below could be trusted
  }
  return status;
}

}  // namespace killed_child

// Runs work(root) in a child killed before its nth file operation (0: never), with the
// store's root set to root and its standard output thrown away. True when the child was
// killed, false when it ran to its end first (any other end fails the test).
inline bool RunKilledAt(unsigned nth, void (*work)(const std::string&), const std::string& root) {
  int status = killed_child::StatusOfKilledChild(nth, work, root);
  bool killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
  if (!killed && !(WIFEXITED(status) && WEXITSTATUS(status) == 0)) {
    std::ifstream f(killed_child::ErrorsFile());
    std::ostringstream errors;
    errors << f.rdbuf();
    ADD_FAILURE() << "the child killed before file operation " << nth << " ended "
                  << (WIFSIGNALED(status) ? "by signal " + std::to_string(WTERMSIG(status))
                                          : "with status " + std::to_string(WEXITSTATUS(status)))
                  << "; it wrote:\n" << errors.str();
  }
  return killed;
}
