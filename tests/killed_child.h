// Store work in a child process that the fault seam ends, as SIGKILL would, before its nth
// file operation: the interruptions the recovery and the store check must mend.
#pragma once
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "platform/fault_seam.h"
#include "platform/path_resolve.h"
#include "store/store_session.h"

// Runs work(root) in a child killed before its nth file operation (0: never), with the
// store's root set to root and its output thrown away. True when the child was killed,
// false when it ran to its end first.
inline bool RunKilledAt(unsigned nth, void (*work)(const std::string&), const std::string& root) {
  pid_t child = fork();
  if (child == 0) {
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    OpenStoreSession(root.c_str());
    platform::ForgetDirectoryCache();
    platform::ArmCrash(nth);
    work(root);
    _exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}
