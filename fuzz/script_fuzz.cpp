// libFuzzer target: every input is run as a whole script in this process.
#include <cstdio>

#include "fuzz/fuzz_harness.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Scripts print a lot; libFuzzer reports on standard error.
  if (std::freopen("/dev/null", "w", stdout) == nullptr) std::perror("script_fuzz: stdout");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string finding = fuzzing::RunScriptInput(data, size);
  if (!finding.empty()) {
    std::fprintf(stderr, "script_fuzz: %s\n", finding.c_str());
    __builtin_trap();
  }
  return 0;
}
