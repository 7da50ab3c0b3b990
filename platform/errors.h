// Platform result codes: the numbers the rest of the program reports, and their texts.
// Every platform call returns one of these (0 on success); errno values are mapped here.
#pragma once
#include <cstdint>

namespace platform {

enum : uint32_t {
  kOk = 0,
  kFileNotFound = 2,
  kPathNotFound = 3,
  kAccessDenied = 5,
  kNotEnoughMemory = 8,
  kInvalidData = 13,  // a store file the program will not act on (a refused journal)
  kNoMoreFiles = 18,
  kWriteFault = 29,
  kLockTimeout = 33,  // another process held the lock longer than the wait allowed
  kFileExists = 80,
  kInvalidParameter = 87,
  kOpenFailed = 110,
  kDiskFull = 112,
};

// Maps an errno value to one of the codes above; values a caller cannot act on give
// kAccessDenied. Writers map their own failures to kWriteFault or kDiskFull.
uint32_t MapErrno(int err);

// One-line text for a code, ended by "\n"; nullptr when the code has no text.
const char* SystemErrorText(uint32_t code);

}  // namespace platform
