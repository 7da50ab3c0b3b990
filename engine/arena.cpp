// The memory arena: two regions reserved once at start-up, committed and given back in
// whole pages at their top as the script's data grows and shrinks.
#include "engine/arena.h"

#include <initializer_list>

#include "platform/system_error.h"
#include "platform/errors.h"
#include "platform/memory.h"

MemoryArena gArena;

namespace {

uint32_t ReserveOne(RegionDescriptor* region) {
  void* base = nullptr;
  uint32_t rc = platform::ReserveRegion(gArena.regionSize, &base);
  if (rc != platform::kOk) return rc;
  *region = RegionDescriptor{static_cast<char*>(base), 0, 0, 0};
  return platform::kOk;
}

}  // namespace

uint32_t initmem(uint32_t most) {
  uint64_t maxMemory = 0;
  if (uint32_t rc = platform::QueryMaxPrivateMemory(&maxMemory)) return rc;
  uint32_t max = static_cast<uint32_t>(maxMemory);  // the query caps it at 32 bits
  gArena.regionSize = max / 24576 * 4096;
  if (most != 0 && most < gArena.regionSize) gArena.regionSize = most / 4096 * 4096;
  if (uint32_t rc = ReserveOne(&gArena.scriptRegion)) return rc;
  return ReserveOne(&gArena.functionBuffer);
}

void ReleaseArena() {
  for (RegionDescriptor* region : {&gArena.scriptRegion, &gArena.functionBuffer}) {
    if (region->base != nullptr) platform::ReleaseRegion(region->base, gArena.regionSize);
    *region = RegionDescriptor{nullptr, 0, 0, 0};
  }
}

uint32_t CommitRegion(char* base, uint32_t needed, uint32_t* committed) {
  using platform::kPageSize;
  uint32_t c = *committed;
  if (needed > c) {
    // Always between 1 and 4096 spare bytes above needed; the last page is never committed.
    // Counted in 64 bits: near 4 GiB the page count would wrap to nothing.
    uint64_t g = (static_cast<uint64_t>(needed - c) / kPageSize + 1) * kPageSize;
    if (c + g >= gArena.regionSize) return platform::kNotEnoughMemory;
    uint32_t rc = platform::CommitPages(base + c, g);
    if (rc == platform::kOk) *committed = static_cast<uint32_t>(c + g);
    return rc;
  }
  if (static_cast<uint64_t>(needed) + kPageSize < c) {
    uint32_t s = (c - needed) / kPageSize * kPageSize;
    *committed = c - s;
    return platform::DecommitPages(base + *committed, s);
  }
  if (needed == 0 && c > 0) {
    *committed = 0;
    return platform::DecommitPages(base, c);
  }
  return platform::kOk;
}

void FreeFunctionBuffer(char* p) {
  RegionDescriptor& fb = gArena.functionBuffer;
  fb.first = static_cast<uint32_t>(p - fb.base);
  fb.second = fb.first + 1;
  uint32_t rc = CommitRegion(fb.base, fb.first + 1, &fb.committed);
  if (rc != platform::kOk) ReportSystemError("@FreeFunctionBuffer", rc);
}
