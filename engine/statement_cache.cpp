// The statement cache: an open-addressing table from (kind, position) to entries, and the
// chunks the entries live in. Both are emptied by ResetStatementCache and kept for the next
// run (a process may run many scripts: the fuzz harness); nothing is given back while a run
// goes, so an entry's address stays valid for the whole run.
#include "engine/statement_cache.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/run_state.h"
#include "engine/script_error.h"

namespace {

constexpr size_t kChunkSize = 64 * 1024;
constexpr uint32_t kInitialSlots = 256;  // a power of two

struct Slot {
  uintptr_t key;  // 0: empty
  void* entry;
};

struct Cache {
  Slot* slots = nullptr;
  uint32_t mask = 0;   // slot count - 1
  uint32_t used = 0;
  std::vector<char*> chunks;  // of kChunkSize bytes, taken in order
  size_t chunk = 0;           // the chunk in use, when chunkFill is below kChunkSize
  size_t chunkFill = kChunkSize;
  bool fresh = true;          // nothing allocated since the reset: the next chunk is the first
  std::vector<char*> large;   // entries larger than a chunk, one allocation each
};

Cache gCache;

// The key of kind at p: the position and the kind in one word, never 0.
inline uintptr_t KeyOf(CacheKind kind, const char* p) {
  return (reinterpret_cast<uintptr_t>(p) << 2) | static_cast<uintptr_t>(kind) | (uintptr_t{1} << 63);
}

inline uint32_t HashOf(uintptr_t key) {
  uint64_t h = static_cast<uint64_t>(key) * 0x9E3779B97F4A7C15ull;
  return static_cast<uint32_t>(h >> 32);
}

[[noreturn]] void RaiseOutOfMemory() {
  const CommandRecord* r = gRun.current;
  RaiseScriptError(ErrAllocate, r ? r->text : "", r ? r->length : 0);
}

void Insert(Slot* slots, uint32_t mask, uintptr_t key, void* entry) {
  uint32_t i = HashOf(key) & mask;
  while (slots[i].key != 0) i = (i + 1) & mask;
  slots[i] = Slot{key, entry};
}

void Grow() {
  uint32_t count = gCache.slots == nullptr ? kInitialSlots : (gCache.mask + 1) * 2;
  Slot* slots = static_cast<Slot*>(std::calloc(count, sizeof(Slot)));
  if (slots == nullptr) RaiseOutOfMemory();
  if (gCache.slots != nullptr) {
    for (uint32_t i = 0; i <= gCache.mask; ++i) {
      if (gCache.slots[i].key != 0) Insert(slots, count - 1, gCache.slots[i].key, gCache.slots[i].entry);
    }
    std::free(gCache.slots);
  }
  gCache.slots = slots;
  gCache.mask = count - 1;
}

}  // namespace

void* FindCached(CacheKind kind, const char* p) {
  if (gCache.slots == nullptr) return nullptr;
  uintptr_t key = KeyOf(kind, p);
  for (uint32_t i = HashOf(key) & gCache.mask;; i = (i + 1) & gCache.mask) {
    const Slot& s = gCache.slots[i];
    if (s.key == key) return s.entry;
    if (s.key == 0) return nullptr;
  }
}

void KeepCached(CacheKind kind, const char* p, void* entry) {
  if (gCache.slots == nullptr || (gCache.used + 1) * 2 > gCache.mask + 1) Grow();
  Insert(gCache.slots, gCache.mask, KeyOf(kind, p), entry);
  ++gCache.used;
}

void* AllocateCached(size_t size) {
  size = (size + alignof(std::max_align_t) - 1) / alignof(std::max_align_t) * alignof(std::max_align_t);
  if (size > kChunkSize) {
    char* big = static_cast<char*>(std::malloc(size));
    if (big == nullptr) RaiseOutOfMemory();
    gCache.large.push_back(big);
    return big;
  }
  if (gCache.chunkFill + size > kChunkSize) {
    // The next chunk: one kept from an earlier run, or a new one.
    size_t next = gCache.fresh ? 0 : gCache.chunk + 1;
    if (next == gCache.chunks.size()) {
      char* chunk = static_cast<char*>(std::malloc(kChunkSize));
      if (chunk == nullptr) RaiseOutOfMemory();
      gCache.chunks.push_back(chunk);
    }
    gCache.chunk = next;
    gCache.chunkFill = 0;
    gCache.fresh = false;
  }
  char* at = gCache.chunks[gCache.chunk] + gCache.chunkFill;
  gCache.chunkFill += size;
  return at;
}

void ResetStatementCache() {
  if (gCache.used != 0) std::memset(gCache.slots, 0, (size_t{gCache.mask} + 1) * sizeof(Slot));
  gCache.used = 0;
  for (char* big : gCache.large) std::free(big);
  gCache.large.clear();
  gCache.chunk = 0;
  gCache.chunkFill = kChunkSize;
  gCache.fresh = true;
}

CacheUse gStatementCacheUse = CacheUse::Compiled;

void SetStatementCacheForTests(CacheUse use) { gStatementCacheUse = use; }
