// Linked into mailsift_uncompiled, the program the statement cache tests also compare
// mailsift with: the same program, its statement cache on but giving no compiled forms.
#include "engine/statement_cache.h"

namespace {
const bool kSwitchedOff = (SetStatementCacheForTests(CacheUse::Scanned), true);
}  // namespace
