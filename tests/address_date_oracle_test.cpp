// address() and msgdate() against an oracle nobody here wrote: Python's email package
// (email.headerregistry for addresses, email.utils.parsedate_to_datetime for dates) reads
// the same messages, generated ones in every form of address and date, and a sample of
// real ones from public test sets where the machine has them. Every disagreement must
// fall into a class the checker knows in which mailsift is not the one that is wrong.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>

#include "tests/test_support.h"

using namespace testing_support;

namespace {

const char* const kRealSets[] = {
    "/usr/lib/python3.11/test/test_email/data",
    "/usr/share/gocode/src/github.com/gatherstars-com/jwz/test/testdata/ham",
    "/usr/share/gocode/src/github.com/jhillyerd/enmime/testdata/mail",
};

void RunOracle(int seed, int count, int sample) {
  ScratchDir dir;
  std::string oracle = std::string(MAILSIFT_SOURCE_DIR) + "/tests/oracle/address_date_oracle.py";
  std::string command = "python3 '" + oracle + "' write '" + dir.path() + "' --count " + std::to_string(count) +
                        " --seed " + std::to_string(seed);
  std::string real;
  for (const char* set : kRealSets) {
    if (std::filesystem::is_directory(set)) real += std::string(" '") + set + "'";
  }
  if (!real.empty()) command += " --sample " + std::to_string(sample) + " --real" + real;
  int status = std::system(command.c_str());
  if (WIFEXITED(status) && WEXITSTATUS(status) == 127) GTEST_SKIP() << "no python3";
  ASSERT_EQ(status, 0) << command;

  RunResult r = RunMailsift({"oracle.msf"}, dir.path());
  ASSERT_EQ(r.exitCode, 0) << r.output;
  WriteFile(dir / "got.txt", r.output);
  std::string check = "python3 '" + oracle + "' check '" + dir.path() + "' '" + (dir / "got.txt") + "' > '" +
                      (dir / "report.txt") + "' 2>&1";
  EXPECT_EQ(std::system(check.c_str()), 0) << ReadFile(dir / "report.txt");
}

TEST(AddressDateOracle, AgreesWithPythonsEmailPackage) { RunOracle(7, 150, 50); }

}  // namespace
