// The statement cache: an open-addressing table from (kind, position) to entries, and the
// chunks the entries live in. Both are emptied by ResetStatementCache; nothing is given back
// while a run goes, so an entry's address stays valid for the whole run.
#include "engine/statement_cache.h"

#include <cstdlib>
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
  std::vector<char*> chunks;
  size_t chunkFill = kChunkSize;  // the newest chunk is full: the next allocation takes a new one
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
    // A long expression: a chunk of its own, put before the newest so that one stays in use.
    char* big = static_cast<char*>(std::malloc(size));
    if (big == nullptr) RaiseOutOfMemory();
    gCache.chunks.insert(gCache.chunks.empty() ? gCache.chunks.end() : gCache.chunks.end() - 1, big);
    return big;
  }
  if (gCache.chunkFill + size > kChunkSize) {
    char* chunk = static_cast<char*>(std::malloc(kChunkSize));
    if (chunk == nullptr) RaiseOutOfMemory();
    gCache.chunks.push_back(chunk);
    gCache.chunkFill = 0;
  }
  char* at = gCache.chunks.back() + gCache.chunkFill;
  gCache.chunkFill += size;
  return at;
}

void ResetStatementCache() {
  std::free(gCache.slots);
  for (char* chunk : gCache.chunks) std::free(chunk);
  gCache.chunks.clear();
  gCache.chunks.shrink_to_fit();
  gCache.slots = nullptr;
  gCache.mask = 0;
  gCache.used = 0;
  gCache.chunkFill = kChunkSize;
}

bool gStatementCacheOn = true;

void SetStatementCacheForTests(bool on) { gStatementCacheOn = on; }
