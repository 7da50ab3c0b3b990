// libFuzzer target for body()'s reading of a message: every input is a message file
// (see fuzz/body_harness.cpp).
#include <cstdio>

#include "fuzz/fuzz_harness.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // libFuzzer reports on standard error.
  if (std::freopen("/dev/null", "w", stdout) == nullptr) std::perror("body_fuzz: stdout");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static fuzzing::TargetFunction run = fuzzing::FindTarget("body");
  std::string finding = run(data, size);
  if (!finding.empty()) {
    std::fprintf(stderr, "body_fuzz: %s\n", finding.c_str());
    __builtin_trap();
  }
  return 0;
}
