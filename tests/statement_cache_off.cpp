// Linked into mailsift_uncached, the program the statement cache tests compare mailsift
// with: the same program, with the statement cache switched off before main runs.
#include "engine/statement_cache.h"

namespace {
const bool kSwitchedOff = (SetStatementCacheForTests(CacheUse::Off), true);
}  // namespace
