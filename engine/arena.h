// The memory arena: the script region (script text, then the variable table) and the
// function buffer (text spans), each reserved once and committed in 4096-byte pages.
#pragma once
#include <cstdint>

struct RegionDescriptor {
  char* base;
  uint32_t first;      // script region: run position;  function buffer: mark
  uint32_t second;     // script region: script length; function buffer: fill
  uint32_t committed;  // bytes committed from base, a multiple of 4096
};

struct MemoryArena {
  uint32_t regionSize;  // both regions: max private memory / 6, cut to whole pages
  RegionDescriptor scriptRegion;
  RegionDescriptor functionBuffer;
};

extern MemoryArena gArena;

// Reserves both regions, each a sixth of the private memory the machine allows; most, when
// not 0, holds each region at or below that many bytes (the fuzz harness keeps the tables
// of a runaway script small).
uint32_t initmem(uint32_t most = 0);
void ReleaseArena();
// Grows, shrinks or empties [base, base + *committed) to fit needed bytes; 0, 8 or a code.
uint32_t CommitRegion(char* base, uint32_t needed, uint32_t* committed);
// Discards the span at p and every span after it.
void FreeFunctionBuffer(char* p);
