// The statement cache: what scanning found at a position of the script text, kept for the
// rest of the run. The text never changes while it runs, so a statement's header, its
// arguments, the extent of its block and an expression's operands and operators need
// scanning only once. An entry is made only after a scan that succeeded, so every error
// still comes from a scan, at the same statement, with the same text, at the same moment.
#pragma once
#include <cstddef>
#include <cstdint>

// What is kept at a position: the same position may start a statement, a statement used as
// an argument (different blanks follow it) and an expression.
enum class CacheKind : uint32_t { Statement = 0, ArgumentStatement = 1, Expression = 2 };

// The entry kept for kind at p, or nullptr.
void* FindCached(CacheKind kind, const char* p);
// Keeps entry for kind at p (p must have none yet).
void KeepCached(CacheKind kind, const char* p, void* entry);
// Memory for an entry, aligned for any record, kept (at the same address) until the run ends.
void* AllocateCached(size_t size);
// Forgets every entry and gives back the memory: the start and the end of a run.
void ResetStatementCache();

// Whether the cache is used, and whether its records and expressions are given compiled
// forms (both, the default). The tests switch either off to compare every byte a run writes
// with and without them; nothing else does. Compiled forms live on cached entries only.
enum class CacheUse : uint8_t { Off, Scanned, Compiled };
extern CacheUse gStatementCacheUse;
inline bool StatementCacheOn() { return gStatementCacheUse != CacheUse::Off; }
inline bool CompiledFormsOn() { return gStatementCacheUse == CacheUse::Compiled; }
void SetStatementCacheForTests(CacheUse use);
