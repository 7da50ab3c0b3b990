// Reserved address space committed page by page: the only virtual-memory calls of the program.
#pragma once
#include <cstddef>
#include <cstdint>

namespace platform {

constexpr uint32_t kPageSize = 4096;

// The process's usable memory: the smaller of physical memory and the address-space limit.
uint32_t QueryMaxPrivateMemory(uint64_t* bytes);
// Reserves size bytes with no access; *base receives the address.
uint32_t ReserveRegion(size_t size, void** base);
// Gives [addr, addr+size) read and write access (never execute).
uint32_t CommitPages(void* addr, size_t size);
// Takes access away from [addr, addr+size) and gives the pages back to the system.
uint32_t DecommitPages(void* addr, size_t size);
void ReleaseRegion(void* base, size_t size);

}  // namespace platform
