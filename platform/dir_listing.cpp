// A directory's names: the names read, sorted, their bytes in one string and where each
// begins (five bytes a name beside its own; removals only mark a name gone, so a walk's
// place stays good), the names the program added beside them in a tree, folded in once
// they are many, and the few sorted names that change when folded, or, when they are
// many, an order by folded spelling made when first asked.
#include "platform/dir_listing.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "platform/ascii_case.h"

namespace platform {
namespace {

// a before b by folded spelling, then by bytes.
bool FoldedLess(std::string_view a, std::string_view b) {
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    char x = FoldCase(a[i]), y = FoldCase(b[i]);
    if (x != y) return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
  }
  if (a.size() != b.size()) return a.size() < b.size();
  return a < b;
}

// The folded spelling of a compared with a folded key: -1, 0 or 1.
int CompareFolded(std::string_view a, std::string_view folded) {
  size_t n = std::min(a.size(), folded.size());
  for (size_t i = 0; i < n; ++i) {
    unsigned char x = static_cast<unsigned char>(FoldCase(a[i]));
    unsigned char y = static_cast<unsigned char>(folded[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() == folded.size() ? 0 : a.size() < folded.size() ? -1 : 1;
}

// The eight bytes at p as a number that orders as they do.
uint64_t LeadingBytes(const char* p) {
  uint64_t key;
  std::memcpy(&key, p, sizeof key);
  if constexpr (std::endian::native == std::endian::little) key = __builtin_bswap64(key);
  return key;
}

// The first eight bytes of a name as a number that orders as the bytes do (a shorter
// name ends in zeros, which no name holds). Eight bytes at name.data() must be readable.
uint64_t PrefixKey(std::string_view name) {
  if (name.empty()) return 0;
  uint64_t key = LeadingBytes(name.data());
  if (name.size() < 8) key &= ~uint64_t{0} << (8 * (8 - name.size()));
  return key;
}

}  // namespace

bool DirListing::FoldedOrder::operator()(const std::string* a, const std::string* b) const {
  return FoldedLess(*a, *b);
}
bool DirListing::FoldedOrder::operator()(const std::string* a, std::string_view folded) const {
  return CompareFolded(*a, folded) < 0;
}
bool DirListing::FoldedOrder::operator()(std::string_view folded, const std::string* b) const {
  return CompareFolded(*b, folded) > 0;
}

void DirListing::AddRead(std::string_view name, unsigned char type) {
  // Read in the directory's order; SortRead puts them in byte order.
  at_.push_back(static_cast<uint32_t>(pool_.size()));
  types_.push_back(type);
  pool_.append(name);
}

void DirListing::SortRead() {
  std::vector<uint32_t> order(at_.size());
  for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
  // Names compared by their first eight bytes as one number, the rest only when those are
  // the same; eight bytes after the pool's end keep the last name's number readable.
  const size_t used = pool_.size();
  pool_.append(8, '\0');
  auto name = [&](uint32_t i) {
    size_t end = i + 1 < at_.size() ? at_[i + 1] : used;
    return std::string_view(pool_.data() + at_[i], end - at_[i]);
  };
  bool allLong = true;  // every name has eight bytes of its own: no name's length is needed
  for (uint32_t i = 0; i < at_.size() && allLong; ++i) allLong = name(i).size() >= 8;
  if (allLong) {
    const char* bytes = pool_.data();
    std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
      uint64_t kx = LeadingBytes(bytes + at_[a]), ky = LeadingBytes(bytes + at_[b]);
      return kx != ky ? kx < ky : name(a) < name(b);
    });
  } else {
    std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
      std::string_view x = name(a), y = name(b);
      uint64_t kx = PrefixKey(x), ky = PrefixKey(y);
      return kx != ky ? kx < ky : x < y;
    });
  }
  pool_.resize(used);
  std::string pool;
  pool.reserve(pool_.size());
  std::vector<unsigned char> types;
  types.reserve(types_.size());
  // Each place of the order, once read, takes where its name begins in the sorted copy.
  for (uint32_t& slot : order) {
    uint32_t i = slot;
    slot = static_cast<uint32_t>(pool.size());
    types.push_back(types_[i]);
    pool.append(NameAt(i));
  }
  pool_.swap(pool);
  at_.swap(order);
  types_.swap(types);
  ++epoch_;
  foldedMade_ = false;
  NoteFoldingNames();
}

void DirListing::NoteFoldingNames() {
  foldingNames_.clear();
  manyFoldingNames_ = false;
  for (uint32_t i = 0; i < at_.size(); ++i) {
    std::string_view name = NameAt(i);
    if (std::none_of(name.begin(), name.end(), [](char c) { return FoldCase(c) != c; })) continue;
    if (foldingNames_.size() == kFewFoldingNames) {
      manyFoldingNames_ = true;
      foldingNames_.clear();
      return;
    }
    foldingNames_.push_back(i);
  }
}

size_t DirListing::FindSorted(std::string_view name) const {
  // A walk looks up the name it has just given, and the one after it: no search then.
  for (size_t i = hint_; i < hint_ + 2 && i < at_.size(); ++i) {
    if (NameAt(i) == name) return hint_ = i;
  }
  size_t low = 0, high = at_.size();
  while (low < high) {
    size_t middle = low + (high - low) / 2;
    if (NameAt(middle) < name) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  if (low < at_.size() && NameAt(low) == name) return hint_ = low;
  return kNotThere;
}

unsigned char DirListing::TypeOf(std::string_view name) const {
  size_t i = FindSorted(name);
  if (i != kNotThere) return types_[i];
  auto it = added_.find(name);
  return it == added_.end() ? kGoneEntry : it->second;
}

unsigned char DirListing::Put(std::string_view name, unsigned char type) {
  size_t i = FindSorted(name);
  if (i != kNotThere) {
    unsigned char before = types_[i];
    types_[i] = type;
    return before;
  }
  auto [it, inserted] = added_.emplace(std::string(name), type);
  if (!inserted) {
    unsigned char before = it->second;
    it->second = type;
    return before;
  }
  addedFolded_.insert(&it->first);
  MergeAdded();
  return kGoneEntry;
}

unsigned char DirListing::Remove(std::string_view name) {
  size_t i = FindSorted(name);
  if (i != kNotThere) {
    unsigned char before = types_[i];
    types_[i] = kGoneEntry;
    return before;
  }
  auto it = added_.find(name);
  if (it == added_.end()) return kGoneEntry;
  unsigned char before = it->second;
  addedFolded_.erase(&it->first);
  added_.erase(it);
  return before;
}

void DirListing::MergeAdded() {
  // Each merge costs the whole listing; waiting for an eighth of it keeps that to a few
  // steps per added name.
  if (added_.size() <= 64 + at_.size() / 8) return;
  std::string pool;
  std::vector<uint32_t> at;
  std::vector<unsigned char> types;
  pool.reserve(pool_.size() + added_.size() * 16);
  at.reserve(at_.size() + added_.size());
  types.reserve(at_.size() + added_.size());
  auto put = [&](std::string_view name, unsigned char type) {
    at.push_back(static_cast<uint32_t>(pool.size()));
    types.push_back(type);
    pool.append(name);
  };
  auto a = added_.begin();
  for (size_t i = 0; i < at_.size(); ++i) {
    if (types_[i] == kGoneEntry) continue;
    std::string_view name = NameAt(i);
    for (; a != added_.end() && std::string_view(a->first) < name; ++a) put(a->first, a->second);
    put(name, types_[i]);
  }
  for (; a != added_.end(); ++a) put(a->first, a->second);
  pool_.swap(pool);
  at_.swap(at);
  types_.swap(types);
  addedFolded_.clear();
  added_.clear();
  ++epoch_;
  foldedMade_ = false;
  folded_.clear();
  NoteFoldingNames();
}

bool DirListing::Next(WalkPlace& place, bool started, const std::string& last, std::string_view* name,
                      unsigned char* type) const {
  size_t i;
  if (!started) {
    i = 0;
  } else if (place.epoch == epoch_) {
    i = place.next;
  } else {
    size_t high = at_.size();
    i = 0;
    while (i < high) {  // the first sorted name after last
      size_t middle = i + (high - i) / 2;
      if (NameAt(middle) <= std::string_view(last)) {
        i = middle + 1;
      } else {
        high = middle;
      }
    }
  }
  while (i < types_.size() && types_[i] == kGoneEntry) ++i;
  auto a = added_.end();
  if (!added_.empty()) a = started ? added_.upper_bound(std::string_view(last)) : added_.begin();
  place.epoch = epoch_;
  bool haveSorted = i < types_.size();
  if (a != added_.end() && (!haveSorted || std::string_view(a->first) < NameAt(i))) {
    place.next = i;
    *name = a->first;
    *type = a->second;
    return true;
  }
  if (!haveSorted) {
    place.next = i;
    return false;
  }
  place.next = i + 1;
  hint_ = i;
  *name = NameAt(i);
  *type = types_[i];
  return true;
}

template <class Visit>
void DirListing::VisitFoldedSorted(std::string_view folded, Visit visit) const {
  if (!manyFoldingNames_) {
    // A name that folds to itself matches only when it is the folded spelling.
    if (std::all_of(folded.begin(), folded.end(), [](char c) { return FoldCase(c) == c; })) {
      size_t i = FindSorted(folded);
      if (i != kNotThere && !visit(static_cast<uint32_t>(i))) return;
    }
    for (uint32_t n : foldingNames_) {
      if (CompareFolded(NameAt(n), folded) == 0 && !visit(n)) return;
    }
    return;
  }
  if (!foldedMade_) {
    folded_.resize(at_.size());
    for (uint32_t n = 0; n < folded_.size(); ++n) folded_[n] = n;
    std::sort(folded_.begin(), folded_.end(), [this](uint32_t a, uint32_t b) { return FoldedLess(NameAt(a), NameAt(b)); });
    foldedMade_ = true;
  }
  auto it = std::lower_bound(folded_.begin(), folded_.end(), folded,
                             [this](uint32_t n, std::string_view key) { return CompareFolded(NameAt(n), key) < 0; });
  for (; it != folded_.end() && CompareFolded(NameAt(*it), folded) == 0; ++it) {
    if (!visit(*it)) return;
  }
}

std::vector<std::string> DirListing::FoldedMatches(const std::string& folded) const {
  std::vector<std::string> out;
  VisitFoldedSorted(folded, [&](uint32_t n) {
    if (types_[n] != kGoneEntry) out.emplace_back(NameAt(n));
    return true;
  });
  std::sort(out.begin(), out.end());
  size_t fromSorted = out.size();
  for (auto a = addedFolded_.lower_bound(std::string_view(folded)); a != addedFolded_.end() && CompareFolded(**a, folded) == 0; ++a) {
    out.push_back(**a);
  }
  // Each part is in byte order within one folded spelling; the two parts hold no name twice.
  if (fromSorted != 0 && fromSorted != out.size()) {
    std::inplace_merge(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(fromSorted), out.end());
  }
  return out;
}

size_t DirListing::FoldedCount(const std::string& folded, size_t atMost) const {
  size_t count = 0;
  VisitFoldedSorted(folded, [&](uint32_t n) {
    if (types_[n] != kGoneEntry) ++count;
    return count < atMost;
  });
  for (auto a = addedFolded_.lower_bound(std::string_view(folded));
       count < atMost && a != addedFolded_.end() && CompareFolded(**a, folded) == 0; ++a) {
    ++count;
  }
  return count;
}

std::vector<std::string> FoldedMatches(const DirListing& listing, const std::string& folded) {
  return listing.FoldedMatches(folded);
}

std::string FindFoldedName(const DirListing& listing, const std::string& name) {
  std::vector<std::string> matches = listing.FoldedMatches(FoldName(name));
  return matches.empty() ? std::string() : matches.front();
}

}  // namespace platform
