// libFuzzer target for the move journal: every input becomes the journal of
// a small scratch store (see fuzz/journal_harness.cpp).
#include <cstdio>

#include "fuzz/fuzz_harness.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Moves print their reports; libFuzzer reports on standard error.
  if (std::freopen("/dev/null", "w", stdout) == nullptr) std::perror("journal_fuzz: stdout");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static fuzzing::TargetFunction run = fuzzing::FindTarget("journal");
  std::string finding = run(data, size);
  if (!finding.empty()) {
    std::fprintf(stderr, "journal_fuzz: %s\n", finding.c_str());
    __builtin_trap();
  }
  return 0;
}
