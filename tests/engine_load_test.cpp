// Loading a script that does not fit the script region: refused with code 8, nothing run.
// The region follows the address-space limit, so the child runs under a small one.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "tests/test_support.h"

namespace {

using testing_support::ReadFile;
using testing_support::ScratchDir;
using testing_support::WriteFile;

#if defined(__SANITIZE_ADDRESS__)
#define MAILSIFT_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define MAILSIFT_ASAN 1
#endif
#endif

TEST(ScriptLoad, ScriptLargerThanTheRegionIsRefusedWithCode8) {
#ifdef MAILSIFT_ASAN
  GTEST_SKIP() << "the sanitizer's shadow memory does not fit a small address-space limit";
#else
  constexpr rlim_t kLimit = 192u << 20;  // regions of 32 MiB
  ScratchDir dir;
  std::string script = "printf(\"loaded\\n\");\n";
  script.append(40u << 20, ' ');
  WriteFile(dir / "big.msf", script);

  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    rlimit limit{kLimit, kLimit};
    if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(120);
    if (chdir(dir.path().c_str()) != 0) _exit(121);
    std::string out = dir / "out.txt";
    if (!freopen(out.c_str(), "w", stdout)) _exit(122);
    execl(MAILSIFT_BINARY, "mailsift", "big.msf", static_cast<char*>(nullptr));
    _exit(123);
  }
  int status = 0;
  waitpid(child, &status, 0);
  std::string out = ReadFile(dir / "out.txt");
  ASSERT_TRUE(WIFEXITED(status)) << out;
  EXPECT_EQ(WEXITSTATUS(status), 8) << out;
  EXPECT_EQ(out.rfind("@run script - rc = 8 ", 0), 0u) << out;
  EXPECT_EQ(out.find("loaded"), std::string::npos) << out;
#endif
}

}  // namespace
