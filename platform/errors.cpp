// Platform result codes: errno values mapped to the codes the program reports, and the
// one-line text printed after "rc = N " for each of them.
#include "platform/errors.h"

#include <cerrno>

namespace platform {

uint32_t MapErrno(int err) {
  switch (err) {
    case 0:
      return kOk;
    case ENOENT:
      return kFileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return kPathNotFound;
    case ENOMEM:
      return kNotEnoughMemory;
    case EEXIST:
    case ENOTEMPTY:
      return kFileExists;
    case EINVAL:
    case EBADF:
    case EFAULT:
      return kInvalidParameter;
    case EMFILE:
    case ENFILE:
      return kOpenFailed;
    case ENOSPC:
    case EDQUOT:
      return kDiskFull;
    case EIO:
    case EFBIG:
      return kWriteFault;
    default:
      // EACCES, EPERM, EROFS, EBUSY, EXDEV and everything else a caller cannot act on:
      // the operation was refused.
      return kAccessDenied;
  }
}

const char* SystemErrorText(uint32_t code) {
  switch (code) {
    case kFileNotFound:
      return "The file cannot be found.\n";
    case kPathNotFound:
      return "The path cannot be found.\n";
    case kAccessDenied:
      return "Access to the file was refused.\n";
    case kNotEnoughMemory:
      return "Not enough memory is available.\n";
    case kInvalidData:
      return "The data is invalid.\n";
    case kLockTimeout:
      return "Another process has locked the store.\n";
    case kNoMoreFiles:
      return "No more files match.\n";
    case kWriteFault:
      return "The file could not be written.\n";
    case kFileExists:
      return "The file already exists.\n";
    case kInvalidParameter:
      return "A parameter is not valid.\n";
    case kOpenFailed:
      return "The file could not be opened.\n";
    case kDiskFull:
      return "There is not enough space on the disk.\n";
    default:
      return nullptr;
  }
}

}  // namespace platform
