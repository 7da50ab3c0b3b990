// Directory search over the shared, cached listings: matches in byte order of their names,
// filtered by the two attribute selections, one entry per call.
#include "platform/dir_search.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ascii_case.h"
#include "platform/dry_run_overlay.h"
#include "platform/errors.h"
#include "platform/folder_handles.h"
#include "platform/path_resolve.h"

namespace platform {

struct DirSearch {
  std::shared_ptr<const DirListing> listing;  // nullptr: the exact match was the only one
  uint64_t version;                           // the listing's version at FindFirst
  std::string written;                        // directory as written, "/" separators
  std::string dir;                            // resolved directory, "" for the current one
  std::string pattern;                        // the last component of the pattern
  std::string folded;                         // pattern folded, when it has no wildcard
  bool literal;                               // no "*" or "?" in the pattern
  uint32_t attributes;
  std::string last;  // the name delivered last; the next match comes after it
  bool started;
  bool followedLink;  // an entry's answer came from a link's target
  // Where a wildcard walk goes on in the listing's names (found again by last when the
  // listing's sorted names were made anew).
  DirListing::WalkPlace place;
  std::string walked;  // the name the walk looked at last, matching or not
};

namespace {

bool WantsDirectories(uint32_t attributes) { return (attributes & 0x10) != 0; }

bool HasWildcard(const std::string& pattern) {
  return pattern.find_first_of("*?") != std::string::npos;
}

// Fills *out when the entry passes the attribute selection. The listing's type is trusted;
// links are followed (a link to a file is a file). known is the entry's lstat, when taken.
bool Deliver(DirSearch& s, const std::string& name, unsigned char type, const struct stat* known,
             FindRecord* out) {
  if (type == kGoneEntry || name.empty() || name[0] == '.' || name.size() >= sizeof out->name) return false;
  bool wantDirs = WantsDirectories(s.attributes);
  bool wantSize = !wantDirs && (s.attributes & kAttrNameOnly) == 0;
  bool isDir = type == DT_DIR;
  bool isFile = type == DT_REG;
  uint32_t size = 0;
  struct stat st;
  if (type == DT_LNK || type == DT_UNKNOWN) {
    s.followedLink = true;
    if (ViewStat(JoinPath(s.dir, name).c_str(), &st) != 0) return false;
    isDir = S_ISDIR(st.st_mode);
    isFile = S_ISREG(st.st_mode);
    size = static_cast<uint32_t>(st.st_size);
  } else if (isFile && wantSize) {
    if (known == nullptr) {
      if (ViewStat(JoinPath(s.dir, name).c_str(), &st) != 0) return false;
      isFile = S_ISREG(st.st_mode);
      known = &st;
    }
    size = static_cast<uint32_t>(known->st_size);
  }
  if (wantDirs ? !isDir : !isFile) return false;
  std::memset(out, 0, sizeof *out);
  out->fileSize = wantSize ? size : 0;
  std::memcpy(out->name, name.data(), name.size());
  return true;
}

uint32_t Advance(DirSearch* s, FindRecord* out) {
  if (!s->listing) return kNoMoreFiles;
  const DirListing& listing = *s->listing;
  if (s->literal) {
    std::vector<std::string> matches = FoldedMatches(listing, s->folded);
    auto it = s->started ? std::upper_bound(matches.begin(), matches.end(), s->last) : matches.begin();
    s->started = true;
    for (; it != matches.end(); ++it) {
      unsigned char type = listing.TypeOf(*it);
      if (type == kGoneEntry) continue;
      s->last = *it;
      if (Deliver(*s, *it, type, nullptr, out)) return kOk;
    }
    return kNoMoreFiles;
  }
  bool started = s->started;
  s->started = true;
  std::string_view name;
  unsigned char type;
  while (listing.Next(s->place, started, s->walked, &name, &type)) {
    started = true;
    s->walked.assign(name);
    if (!WildcardMatch(s->pattern.c_str(), s->walked.c_str())) continue;
    s->last = s->walked;
    if (Deliver(*s, s->last, type, nullptr, out)) return kOk;
  }
  return kNoMoreFiles;
}

}  // namespace

bool WildcardMatch(const char* pattern, const char* name) {
  if (std::strcmp(pattern, "*.*") == 0) return true;
  if (pattern[0] == '*' && std::strpbrk(pattern + 1, "*?") == nullptr) {
    // "*" and a plain ending (as in "*.msg"): the name's last bytes, without regard to case.
    size_t tail = std::strlen(pattern + 1), length = std::strlen(name);
    return length >= tail && EqualFolded(std::string_view(name + length - tail, tail), std::string_view(pattern + 1, tail));
  }
  // Iterative glob match with one backtrack point for the latest "*".
  const char* star = nullptr;
  const char* resume = nullptr;
  while (*name) {
    if (*pattern == '*') {
      star = pattern++;
      resume = name;
    } else if (*pattern == '?' || (*pattern && FoldCase(*pattern) == FoldCase(*name))) {
      ++pattern;
      ++name;
    } else if (star) {
      pattern = star + 1;
      name = ++resume;
    } else {
      return false;
    }
  }
  while (*pattern == '*') ++pattern;
  return *pattern == '\0';
}

uint32_t FindFirst(const char* pattern, uint32_t attributes, DirSearch** handle, FindRecord* out) {
  *handle = nullptr;
  std::string written(pattern);
  for (char& c : written) {
    if (c == '\\') c = '/';
  }
  std::string dirWritten, name;
  SplitPath(written, &dirWritten, &name);
  auto s = std::make_unique<DirSearch>();
  s->written = dirWritten;
  // A directory spelled as on disk has a handle at once (the round's look at it).
  FolderLook look;
  bool asWritten = !overlay::gOn && !dirWritten.empty() && LookAtFolder(dirWritten, &look);
  s->dir = dirWritten.empty() || asWritten ? dirWritten : ResolvePath(dirWritten.c_str());
  s->pattern = name;
  s->literal = !HasWildcard(name);
  s->folded = FoldName(name);
  s->attributes = attributes;
  s->started = false;
  s->followedLink = false;
  s->version = 0;

  uint32_t code = kOk;
  std::shared_ptr<const DirListing> listing;
  std::string listedName;
  unsigned char listedType = DT_UNKNOWN;
  Listed listed = s->literal && !name.empty() ? LookUpListed(s->dir, name, &listedName, &listedType) : Listed::Unknown;
  if (listed == Listed::Yes && listedName == name && listedType != DT_UNKNOWN) {
    // Spelled as the kept listing has it: the only match, found without a call.
    if (!Deliver(*s, name, listedType, nullptr, out)) return kNoMoreFiles;
    *handle = s.release();
    return kOk;
  }
  if (s->literal && !name.empty() && listed == Listed::Unknown) {
    // A name spelled as on disk needs no listing; it is then the only match. (A kept
    // listing answers without a call.)
    struct stat st;
    if (ViewLstat(JoinPath(s->dir, name).c_str(), &st) == 0) {
      unsigned char type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_UNKNOWN;
      if (!Deliver(*s, name, type, &st, out)) return kNoMoreFiles;
      *handle = s.release();
      return kOk;
    }
  }
  listing = ListDirectory(s->dir, &code);
  if (!listing) return code;
  s->listing = listing;
  s->version = listing->version;
  code = Advance(s.get(), out);
  if (code == kOk) *handle = s.release();
  return code;
}

uint32_t FindNext(DirSearch* handle, FindRecord* out) {
  if (handle == nullptr) return kInvalidParameter;
  return Advance(handle, out);
}

void FindClose(DirSearch* handle) { delete handle; }

bool FindCatchUp(DirSearch* handle, uint32_t* rank, bool* lastGone) {
  *lastGone = false;
  if (handle == nullptr || !handle->listing || handle->followedLink || !handle->started) return false;
  if (handle->written != handle->dir && ResolvePath(handle->written.c_str()) != handle->dir) {
    return false;
  }
  const DirListing& listing = *handle->listing;
  if (!ListingStillCurrent(handle->dir, &listing, 0)) return false;
  if (listing.version == handle->version) return true;
  if (handle->version < listing.firstLogged) return false;
  bool wantDirs = WantsDirectories(handle->attributes);
  int64_t shift = 0;
  // The log is in version order: only the changes since the handle's version are read.
  auto from = std::upper_bound(listing.changes.begin(), listing.changes.end(), handle->version,
                               [](uint64_t v, const DirListing::Change& c) { return v < c.version; });
  for (auto c = from; c != listing.changes.end(); ++c) {
    if (c->name.empty() || c->name[0] == '.') continue;  // hidden: never delivered
    bool matches = handle->literal ? EqualFolded(c->name, handle->folded)
                                   : WildcardMatch(handle->pattern.c_str(), c->name.c_str());
    if (!matches) continue;
    if (c->type != DT_DIR && c->type != DT_REG) return false;  // would need a look at the entry
    if ((c->type == DT_DIR) != wantDirs || c->name > handle->last) continue;
    shift += c->added ? 1 : -1;
    if (c->name == handle->last) *lastGone = !c->added;
  }
  int64_t now = static_cast<int64_t>(*rank) + shift;
  if (now < 0) return false;
  *rank = static_cast<uint32_t>(now);
  handle->version = listing.version;
  return true;
}

bool FindStillCurrent(DirSearch* handle) {
  if (handle == nullptr || !handle->listing || handle->followedLink) return false;
  // A directory found without regard to case may be spelled exactly by now.
  if (handle->written != handle->dir && ResolvePath(handle->written.c_str()) != handle->dir) {
    return false;
  }
  return ListingStillCurrent(handle->dir, handle->listing.get(), handle->version);
}

}  // namespace platform
