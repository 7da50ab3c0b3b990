// Mending what the store check found, where that needs no guess.
#pragma once
#include <cstdint>
#include <vector>

#include "store/store_check_model.h"

namespace store_check {

struct MendOutcome {
  bool done;         // the finding was mended
  uint32_t code;     // else: the failed operation's code, or 0 ...
  const char* why;   // ... with the reason it was not tried (nullptr: nothing to mend)
};

// Mends every finding that can be mended (marks only when marks is true: they are set
// from the indexes as they stand after the other mends); one outcome per finding.
std::vector<MendOutcome> MendStore(const Store& store, const std::vector<Finding>& findings, bool marks);

}  // namespace store_check
