// libFuzzer target for the store's file readers and the message move: every input becomes
// a small scratch store (see fuzz/store_harness.cpp for its layout).
#include <cstdio>

#include "fuzz/fuzz_harness.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Moves print their reports; libFuzzer reports on standard error.
  if (std::freopen("/dev/null", "w", stdout) == nullptr) std::perror("store_fuzz: stdout");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static fuzzing::TargetFunction run = fuzzing::FindTarget("store");
  std::string finding = run(data, size);
  if (!finding.empty()) {
    std::fprintf(stderr, "store_fuzz: %s\n", finding.c_str());
    __builtin_trap();
  }
  return 0;
}
