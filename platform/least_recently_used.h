// A bounded cache's eviction: while the map holds more than most entries, the one used
// longest ago (the smallest lastUse of its values) goes.
#pragma once
#include <cstddef>

namespace platform {

template <typename Map>
void EvictLeastRecentlyUsed(Map& map, size_t most) {
  while (map.size() > most) {
    auto oldest = map.begin();
    for (auto it = map.begin(); it != map.end(); ++it) {
      if (it->second.lastUse < oldest->second.lastUse) oldest = it;
    }
    map.erase(oldest);
  }
}

}  // namespace platform
