// A directory's names: a sorted array of the names read (removals only mark a name gone,
// so a walk's place stays good), the names the program added beside it in a tree, folded
// into the array once they are many, and an order by folded spelling made when first asked.
#include "platform/dir_listing.h"

#include <algorithm>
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

// Names longer than any directory entry are cut (a directory gives none).
uint16_t LengthOf(std::string_view name) { return static_cast<uint16_t>(std::min<size_t>(name.size(), 0xFFFF)); }

}  // namespace

std::string FoldName(const std::string& name) {
  std::string folded(name);
  for (char& c : folded) c = FoldCase(c);
  return folded;
}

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
  sorted_.push_back(Name{static_cast<uint32_t>(pool_.size()), LengthOf(name), type});
  pool_.append(name.substr(0, LengthOf(name)));
}

void DirListing::SortRead() {
  std::sort(sorted_.begin(), sorted_.end(), [this](const Name& a, const Name& b) { return NameAt(a) < NameAt(b); });
  sorted_.shrink_to_fit();
  pool_.shrink_to_fit();
  ++epoch_;
  foldedMade_ = false;
}

const DirListing::Name* DirListing::FindSorted(std::string_view name) const {
  auto it = std::lower_bound(sorted_.begin(), sorted_.end(), name,
                             [this](const Name& n, std::string_view key) { return NameAt(n) < key; });
  return it != sorted_.end() && NameAt(*it) == name ? &*it : nullptr;
}

unsigned char DirListing::TypeOf(std::string_view name) const {
  if (const Name* n = FindSorted(name)) return n->type;
  auto it = added_.find(name);
  return it == added_.end() ? kGoneEntry : it->second;
}

unsigned char DirListing::Put(std::string_view name, unsigned char type) {
  if (const Name* found = FindSorted(name)) {
    Name& n = const_cast<Name&>(*found);
    unsigned char before = n.type;
    n.type = type;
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
  if (const Name* found = FindSorted(name)) {
    Name& n = const_cast<Name&>(*found);
    unsigned char before = n.type;
    n.type = kGoneEntry;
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
  if (added_.size() <= 64 + sorted_.size() / 8) return;
  std::string pool;
  std::vector<Name> sorted;
  pool.reserve(pool_.size() + added_.size() * 16);
  sorted.reserve(sorted_.size() + added_.size());
  auto put = [&](std::string_view name, unsigned char type) {
    sorted.push_back(Name{static_cast<uint32_t>(pool.size()), LengthOf(name), type});
    pool.append(name.substr(0, LengthOf(name)));
  };
  auto a = added_.begin();
  for (const Name& n : sorted_) {
    if (n.type == kGoneEntry) continue;
    std::string_view name = NameAt(n);
    for (; a != added_.end() && std::string_view(a->first) < name; ++a) put(a->first, a->second);
    put(name, n.type);
  }
  for (; a != added_.end(); ++a) put(a->first, a->second);
  pool_.swap(pool);
  sorted_.swap(sorted);
  addedFolded_.clear();
  added_.clear();
  ++epoch_;
  foldedMade_ = false;
  folded_.clear();
}

bool DirListing::Next(WalkPlace& place, bool started, const std::string& last, std::string_view* name,
                      unsigned char* type) const {
  size_t i;
  if (!started) {
    i = 0;
  } else if (place.epoch == epoch_) {
    i = place.next;
  } else {
    i = static_cast<size_t>(std::upper_bound(sorted_.begin(), sorted_.end(), std::string_view(last),
                                             [this](std::string_view key, const Name& n) { return key < NameAt(n); }) -
                            sorted_.begin());
  }
  while (i < sorted_.size() && sorted_[i].type == kGoneEntry) ++i;
  auto a = added_.end();
  if (!added_.empty()) a = started ? added_.upper_bound(std::string_view(last)) : added_.begin();
  place.epoch = epoch_;
  bool haveSorted = i < sorted_.size();
  if (a != added_.end() && (!haveSorted || std::string_view(a->first) < NameAt(sorted_[i]))) {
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
  *name = NameAt(sorted_[i]);
  *type = sorted_[i].type;
  return true;
}

std::vector<std::string> DirListing::FoldedMatches(const std::string& folded) const {
  if (!foldedMade_) {
    folded_.resize(sorted_.size());
    for (uint32_t n = 0; n < folded_.size(); ++n) folded_[n] = n;
    std::sort(folded_.begin(), folded_.end(),
              [this](uint32_t a, uint32_t b) { return FoldedLess(NameAt(sorted_[a]), NameAt(sorted_[b])); });
    foldedMade_ = true;
  }
  std::vector<std::string> out;
  auto it = std::lower_bound(folded_.begin(), folded_.end(), std::string_view(folded),
                             [this](uint32_t n, std::string_view key) { return CompareFolded(NameAt(sorted_[n]), key) < 0; });
  for (; it != folded_.end() && CompareFolded(NameAt(sorted_[*it]), folded) == 0; ++it) {
    if (sorted_[*it].type != kGoneEntry) out.emplace_back(NameAt(sorted_[*it]));
  }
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

std::vector<std::string> FoldedMatches(const DirListing& listing, const std::string& folded) {
  return listing.FoldedMatches(folded);
}

std::string FindFoldedName(const DirListing& listing, const std::string& name) {
  std::vector<std::string> matches = listing.FoldedMatches(FoldName(name));
  return matches.empty() ? std::string() : matches.front();
}

}  // namespace platform
