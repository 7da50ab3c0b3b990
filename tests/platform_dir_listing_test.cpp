// The listing behind the directory search: a walk's steps, the lookups without regard to
// case and an open search's catch-up after the program's own changes give what a plain
// ordered map of the names gives, through the additions being folded into the sorted names.
#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "platform/dir_listing.h"
#include "platform/dir_search.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/path_resolve.h"
#include "tests/test_support.h"

using testing_support::ScratchDir;
using testing_support::WriteFile;

namespace {

using Reference = std::map<std::string, unsigned char>;

std::vector<std::string> Walk(const platform::DirListing& listing) {
  std::vector<std::string> out;
  platform::DirListing::WalkPlace place;
  std::string last;
  std::string_view name;
  unsigned char type;
  for (bool started = false; listing.Next(place, started, last, &name, &type); started = true) {
    last.assign(name);
    out.push_back(last);
  }
  return out;
}

std::vector<std::string> Names(const Reference& r) {
  std::vector<std::string> out;
  for (const auto& [name, type] : r) out.push_back(name);
  return out;
}

std::vector<std::string> FoldedIn(const Reference& r, const std::string& name) {
  std::vector<std::string> out;
  for (const auto& [n, type] : r) {
    if (platform::FoldName(n) == platform::FoldName(name)) out.push_back(n);
  }
  return out;
}

// A name of a few shapes, in two letter cases: the same folded spelling several times.
std::string NameFor(uint32_t k) {
  static const char* const kShapes[] = {"m%04u.msg", "M%04u.MSG", "m%04u.MSG", "a%u", "Z%u.txt"};
  char buf[32];
  std::snprintf(buf, sizeof buf, kShapes[k % 5], k / 5 % 400);
  return buf;
}

// Names mostly in small letters, as a store's are: only a few numbers also have names in
// capitals, which spell the same as some of the others without regard to case.
std::string MostlySmallNameFor(uint32_t k) {
  static const char* const kShapes[] = {"m%04u.msg", "M%04u.MSG", "m%04u.MsG", "a%u", "z%u.txt"};
  uint32_t number = k / 5 % 400;
  uint32_t shape = k % 5;
  if (number >= 2 && (shape == 1 || shape == 2)) shape = 0;
  char buf[32];
  std::snprintf(buf, sizeof buf, kShapes[shape], number);
  return buf;
}

// Names of eight bytes or more, many the same in their first eight.
std::string LongNameFor(uint32_t k) {
  static const char* const kShapes[] = {"m%07u.msg", "M%07u.MSG", "m%07u.MsG", "attach%04u", "zz%06u.txt"};
  char buf[32];
  std::snprintf(buf, sizeof buf, kShapes[k % 5], k / 5 % 400);
  return buf;
}

// The walk, the lookups and the counts of one listing through thousands of changes,
// beside an ordered map of the same names.
void CheckAgainstAnOrderedMap(std::string (*nameFor)(uint32_t)) {
  platform::DirListing listing;
  Reference reference;
  uint32_t seed = 12345;
  auto next = [&] { return seed = seed * 1103515245u + 12345u, seed >> 8; };
  for (int i = 0; i < 300; ++i) {
    std::string name = nameFor(next() % 2000);
    if (reference.emplace(name, DT_REG).second) listing.AddRead(name, DT_REG);
  }
  listing.SortRead();
  ASSERT_EQ(Walk(listing), Names(reference));

  platform::DirListing::WalkPlace place;
  std::string last;
  bool started = false;
  for (int op = 0; op < 4000; ++op) {
    std::string name = nameFor(next() % 2000);
    unsigned char type = next() % 4 == 0 ? DT_DIR : DT_REG;
    auto it = reference.find(name);
    unsigned char before = it == reference.end() ? platform::kGoneEntry : it->second;
    if (next() % 3 == 0) {
      EXPECT_EQ(listing.Remove(name), before) << name;
      reference.erase(name);
    } else {
      EXPECT_EQ(listing.Put(name, type), before) << name;
      reference[name] = type;
    }
    // The open walk's next step: the first name after its last one.
    std::string_view got;
    unsigned char gotType;
    auto want = started ? reference.upper_bound(last) : reference.begin();
    bool more = listing.Next(place, started, last, &got, &gotType);
    ASSERT_EQ(more, want != reference.end()) << "step " << op;
    if (more) {
      EXPECT_EQ(std::string(got), want->first) << "step " << op;
      EXPECT_EQ(gotType, want->second) << "step " << op;
      last.assign(got);
      started = true;
    } else {
      started = false;  // at the end: the walk begins again
      last.clear();
    }
    std::string probe = nameFor(next() % 2000);
    EXPECT_EQ(listing.FoldedMatches(platform::FoldName(probe)), FoldedIn(reference, probe)) << probe;
    auto exact = reference.find(probe);
    EXPECT_EQ(listing.TypeOf(probe), exact == reference.end() ? platform::kGoneEntry : exact->second) << probe;
    if (op % 500 == 0) {
      ASSERT_EQ(Walk(listing), Names(reference)) << "after " << op << " changes";
    }
  }
  EXPECT_EQ(Walk(listing), Names(reference));
  std::vector<std::string> visited;
  listing.ForEach([&](std::string_view name, unsigned char) { visited.emplace_back(name); });
  std::sort(visited.begin(), visited.end());
  EXPECT_EQ(visited, Names(reference));
  for (const auto& [name, type] : reference) {
    EXPECT_EQ(listing.FoldedCount(platform::FoldName(name), 2), std::min<size_t>(FoldedIn(reference, name).size(), 2)) << name;
  }
}

// Thousands of the program's own changes, with an open walk stepping between them: every
// step, every lookup and the whole walk agree with the map, also once the names added
// have been folded into the sorted ones (several times over); with many names in
// capitals, with few, and with none shorter than eight bytes.
TEST(DirListing, StepsAndLookupsAgreeWithAnOrderedMap) {
  for (auto* nameFor : {NameFor, MostlySmallNameFor, LongNameFor}) {
    SCOPED_TRACE(nameFor == NameFor ? "many capitals" : nameFor == LongNameFor ? "long names" : "few capitals");
    CheckAgainstAnOrderedMap(nameFor);
  }
}

struct CatchUpCase {
  const char* what;
  int delivered;                     // entries delivered before the changes
  std::vector<std::string> removed;  // names the program deletes
  std::vector<std::string> added;    // names the program creates
};

// An open "*.msg" search that delivered some entries, then the program's own changes:
// the catch-up gives the entry's number in the listing as it is now, and the search
// goes on with exactly the names a new search would give after that number.
TEST(DirListing, CatchUpAfterOwnChangesMatchesANewSearch) {
  const std::vector<CatchUpCase> cases = {
      {"nothing changed", 5, {}, {}},
      {"removals before and after", 5, {"m02.msg", "m09.msg"}, {}},
      {"the last delivered removed", 5, {"m05.msg"}, {}},
      {"additions before, between and after", 5, {}, {"M00.msg", "m05a.msg", "m99.msg"}},
      {"case variants of delivered names", 3, {}, {"M01.MSG", "m03.MSG", "m03.mSg"}},
      {"a name removed and added again", 4, {"m02.msg", "m06.msg"}, {"m02.msg", "m06.msg", "a.txt"}},
      {"many additions, folded into the sorted names", 10, {"m01.msg"}, {}},
  };
  for (const CatchUpCase& c : cases) {
    ScratchDir dir;
    const std::string d = dir.path();
    for (int i = 1; i <= 20; ++i) WriteFile(d + "/m" + std::string(i < 10 ? "0" : "") + std::to_string(i) + ".msg", "x");
    WriteFile(d + "/folder.bag", "x");
    platform::ForgetDirectoryCache();
    const uint32_t ls = platform::kAttrFiles | platform::kAttrNameOnly;
    const std::string pattern = d + "/*.msg";
    platform::FindRecord record;
    platform::DirSearch* handle = nullptr;
    ASSERT_EQ(platform::FindFirst(pattern.c_str(), ls, &handle, &record), 0u);
    for (int n = 1; n < c.delivered; ++n) ASSERT_EQ(platform::FindNext(handle, &record), 0u);
    const std::string last = record.name;
    std::vector<std::string> added = c.added;
    if (std::string(c.what).find("many") != std::string::npos) {
      for (int i = 0; i < 150; ++i) added.push_back("n" + std::to_string(1000 + i) + (i % 2 ? ".msg" : ".MSG"));
    }
    for (const std::string& name : c.removed) ASSERT_EQ(platform::DeleteFile((d + "/" + name).c_str()), 0u) << name;
    for (const std::string& name : added) ASSERT_EQ(platform::ReplaceFile((d + "/" + name).c_str(), "y"), 0u) << name;

    uint32_t rank = static_cast<uint32_t>(c.delivered);
    bool gone = false;
    ASSERT_TRUE(platform::FindCatchUp(handle, &rank, &gone)) << c.what;
    std::vector<std::string> fresh;
    platform::FindRecord r2;
    platform::DirSearch* h2 = nullptr;
    for (uint32_t rc = platform::FindFirst(pattern.c_str(), ls, &h2, &r2); rc == 0; rc = platform::FindNext(h2, &r2)) {
      fresh.push_back(r2.name);
    }
    platform::FindClose(h2);
    ASSERT_LE(rank, fresh.size()) << c.what;
    EXPECT_EQ(gone, std::find(fresh.begin(), fresh.end(), last) == fresh.end()) << c.what;
    if (!gone) {
      EXPECT_EQ(fresh[rank - 1], last) << c.what;
    }
    std::vector<std::string> rest;
    while (platform::FindNext(handle, &record) == 0) rest.push_back(record.name);
    platform::FindClose(handle);
    EXPECT_EQ(rest, std::vector<std::string>(fresh.begin() + rank, fresh.end())) << c.what;
  }
}

}  // namespace
