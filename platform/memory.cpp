// Reserved address space committed page by page (mmap, mprotect, madvise): the memory
// arena's only contact with the virtual-memory system.
#include "platform/memory.h"

#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/errors.h"

namespace platform {

uint32_t QueryMaxPrivateMemory(uint64_t* bytes) {
  long pages = sysconf(_SC_PHYS_PAGES);
  long pageSize = sysconf(_SC_PAGESIZE);
  if (pages <= 0 || pageSize <= 0) return MapErrno(errno ? errno : EINVAL);
  uint64_t limit = static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageSize);
  struct rlimit rl;
  if (getrlimit(RLIMIT_AS, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY) {
    limit = std::min<uint64_t>(limit, rl.rlim_cur);
  }
  // The arena computes its region size in 32 bits.
  *bytes = std::min<uint64_t>(limit, 0xFFFFFFFFu);
  return kOk;
}

uint32_t ReserveRegion(size_t size, void** base) {
  void* p = mmap(nullptr, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (p == MAP_FAILED) {
    *base = nullptr;
    return errno == EINVAL ? kInvalidParameter : kNotEnoughMemory;
  }
  *base = p;
  return kOk;
}

uint32_t CommitPages(void* addr, size_t size) {
  if (mprotect(addr, size, PROT_READ | PROT_WRITE) != 0) {
    return errno == ENOMEM ? kNotEnoughMemory : MapErrno(errno);
  }
  return kOk;
}

uint32_t DecommitPages(void* addr, size_t size) {
  // MADV_DONTNEED drops the contents; PROT_NONE makes a stray access fault instead of
  // silently committing a fresh zero page.
  if (madvise(addr, size, MADV_DONTNEED) != 0) return MapErrno(errno);
  if (mprotect(addr, size, PROT_NONE) != 0) return MapErrno(errno);
  return kOk;
}

void ReleaseRegion(void* base, size_t size) {
  if (base != nullptr && size != 0) munmap(base, size);
}

}  // namespace platform
