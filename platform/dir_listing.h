// One directory's names as the program knows them: read once, then kept current by the
// program's own changes; walked in byte order of the names and searched without regard
// to ASCII case, each step and each lookup in constant or logarithmic time.
#pragma once
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ascii_case.h"

namespace platform {

constexpr unsigned char kGoneEntry = 0xFF;  // the type of a name that is not (or no longer) there

class DirListing {
 public:
  // Where a walk in byte order stands: the next name of the sorted names to look at,
  // good while those names are the same (a change of the program's own keeps them,
  // except when it folds the names it added into them).
  struct WalkPlace {
    uint64_t epoch = 0;
    size_t next = 0;
  };

  // While the directory is read: each name once, in any order; then SortRead.
  void AddRead(std::string_view name, unsigned char type);
  void SortRead();

  // The type of a name that is there (exact spelling), or kGoneEntry.
  unsigned char TypeOf(std::string_view name) const;
  // The program's own changes: name is there with type (its type before, or kGoneEntry
  // when it was not there); name is gone (its type before, or kGoneEntry).
  unsigned char Put(std::string_view name, unsigned char type);
  unsigned char Remove(std::string_view name);

  // The first name there after last in byte order (the first of all when !started), and
  // its type; false at the end. place makes the step constant time while the sorted
  // names stay the same, and is updated.
  bool Next(WalkPlace& place, bool started, const std::string& last, std::string_view* name,
            unsigned char* type) const;

  // The names there that equal folded (a folded spelling) without regard to case, in
  // byte order.
  std::vector<std::string> FoldedMatches(const std::string& folded) const;
  // How many names there equal folded without regard to case, counting up to atMost.
  size_t FoldedCount(const std::string& folded, size_t atMost) const;

  // Calls visit(name, type) for every name there, in no particular order.
  template <class Visit>
  void ForEach(Visit visit) const {
    for (size_t i = 0; i < types_.size(); ++i) {
      if (types_[i] != kGoneEntry) visit(NameAt(i), types_[i]);
    }
    for (const auto& [name, type] : added_) visit(std::string_view(name), type);
  }

  // Goes up whenever the names or their types change (the program's own changes are made
  // in place); a listing read anew gets a number no earlier listing had.
  uint64_t version = 0;
  // The program's own changes made in place, oldest first: an open search can account for
  // them instead of starting again. Changes before firstLogged are no longer kept.
  struct Change {
    uint64_t version;  // the listing's version once the change was made
    std::string name;
    unsigned char type;
    bool added;
  };
  std::vector<Change> changes;
  uint64_t firstLogged = 0;  // the version the log starts from

 private:
  static constexpr size_t kNotThere = ~size_t{0};
  // Orders pointers to added_'s names by folded spelling, then by bytes; a folded key
  // (a string_view) finds the first name of that spelling.
  struct FoldedOrder {
    using is_transparent = void;
    bool operator()(const std::string* a, const std::string* b) const;
    bool operator()(const std::string* a, std::string_view folded) const;
    bool operator()(std::string_view folded, const std::string* b) const;
  };

  // The i-th sorted name: its bytes run up to where the next name's begin.
  std::string_view NameAt(size_t i) const {
    size_t end = i + 1 < at_.size() ? at_[i + 1] : pool_.size();
    return std::string_view(pool_.data() + at_[i], end - at_[i]);
  }
  // The number of the sorted name equal to name, or kNotThere.
  size_t FindSorted(std::string_view name) const;
  // The names added since the last merge join the sorted ones once they are many.
  void MergeAdded();
  // Notes which sorted names change when folded (after the sorted names are made anew).
  void NoteFoldingNames();
  // Calls visit(number) for each sorted name, gone ones too, that equals folded without
  // regard to case, in no particular order; stops when visit returns false.
  template <class Visit>
  void VisitFoldedSorted(std::string_view folded, Visit visit) const;

  // The sorted names: their bytes one after another in byte order of the names, where
  // each begins, and their types (kGoneEntry once removed: the name keeps its place).
  std::string pool_;
  std::vector<uint32_t> at_;
  std::vector<unsigned char> types_;
  uint64_t epoch_ = 0;  // goes up when the sorted names are made anew
  mutable size_t hint_ = 0;  // the sorted name found or walked to last
  // The names the program added that the sorted ones do not hold, with their types, and
  // the same names by folded spelling.
  std::map<std::string, unsigned char, std::less<>> added_;
  std::set<const std::string*, FoldedOrder> addedFolded_;
  // The sorted names' numbers in the order of folded spelling, then bytes: made at the first
  // lookup without regard to case (a listing only walked never needs it).
  mutable std::vector<uint32_t> folded_;
  mutable bool foldedMade_ = false;
  // The sorted names that change when folded, while they are few (a store's names are
  // mostly in one case): a lookup without regard to case is then a search for the folded
  // spelling itself and a look at these, and the order by folded spelling is never made.
  static constexpr size_t kFewFoldingNames = 16;
  std::vector<uint32_t> foldingNames_;
  bool manyFoldingNames_ = false;
};

// The names of listing that equal folded without regard to case, in byte order.
std::vector<std::string> FoldedMatches(const DirListing& listing, const std::string& folded);
// The first name in byte order that equals name without regard to case, or "".
std::string FindFoldedName(const DirListing& listing, const std::string& name);

}  // namespace platform
