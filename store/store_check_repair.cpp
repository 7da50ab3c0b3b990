// The store check's repairs. Each changed index or settings file is replaced whole (a new
// file in its directory, the old one's permissions and owner, renamed over it), each only
// after it was read again and found as the walk saw it; a name is removed only when the
// file it names is still linked into the folder that keeps it, a directory of its own, and
// has that other name. No message file is ever deleted: only a second name of one, or the
// program's own temporary files.
#include <map>
#include <set>

#include "platform/errors.h"
#include "platform/file_identity.h"
#include "platform/files.h"
#include "platform/path_confine.h"
#include "platform/path_resolve.h"
#include "platform/signals.h"
#include "store/folder_make.h"
#include "store/store_check_repair.h"
#include "store/store_lines.h"

namespace store_check {
namespace {

constexpr char kChanged[] = "changed since it was checked";

MendOutcome Failed(uint32_t code) { return MendOutcome{false, code, nullptr}; }
MendOutcome Refused(const char* why) { return MendOutcome{false, platform::kOk, why}; }
constexpr MendOutcome kDone{true, platform::kOk, nullptr};

std::string gRootReal;  // the store's root, every symlink resolved, while MendStore runs

// MendStore's hold on gRootReal: set as the mend begins, emptied however it ends.
class MendRoot {
 public:
  explicit MendRoot(const std::string& root) { gRootReal = platform::RealPathOf(root.c_str()); }
  ~MendRoot() { gRootReal.clear(); }
  MendRoot(const MendRoot&) = delete;
  MendRoot& operator=(const MendRoot&) = delete;
};

// Why the repair leaves path alone, or nullptr: a symlink is never replaced or removed
// (the mend would act on the link, or through it on a file elsewhere), and nothing outside
// the root is touched (a folder that is a symlink leading out).
const char* ConfinementRefusal(const std::string& path) {
  if (platform::IsSymlink(path.c_str())) return "a symlink, left as it is";
  std::string dir = path.substr(0, path.rfind('/'));
  if (!platform::RealPathInside(platform::RealPathOf(dir.empty() ? "/" : dir.c_str()), gRootReal, true)) {
    return "outside the store's root (through a symlink), left as it is";
  }
  return nullptr;
}

// Replaces path with text when it still holds expected.
MendOutcome ReplaceIfUnchanged(const std::string& path, const std::string& expected, const std::string& text) {
  if (const char* why = ConfinementRefusal(path)) return Refused(why);
  platform::CriticalSection hold;
  std::string now;
  if (uint32_t code = platform::ReadWholeFile(path.c_str(), now)) return Failed(code);
  if (now != expected) return Refused(kChanged);
  if (uint32_t code = platform::ReplaceFile(path.c_str(), text)) return Failed(code);
  return kDone;
}

struct IndexEdit {
  std::set<size_t> drops;  // starts of the lines to remove
  std::string adds;        // lines that join the index at its end
  bool endLastLine = false;
  std::vector<size_t> findings;
};

MendOutcome EditIndex(const Folder& folder, const IndexEdit& edit) {
  const std::string& text = folder.bag.text;
  std::string out;
  out.reserve(text.size());
  bool lastKept = false;
  ForEachLine(text, [&](std::string_view line) {
    size_t start = static_cast<size_t>(line.data() - text.data());
    lastKept = edit.drops.count(start) == 0;
    if (lastKept) out.append(line);
  });
  if (edit.endLastLine && lastKept && !out.empty() && out.back() != '\n') {
    out.append(LineEndOf(text, "\r\n"));
  }
  if (!edit.adds.empty() && !out.empty() && out.back() != '\n') out.append(LineEndOf(text, "\r\n"));
  out.append(edit.adds);
  return ReplaceIfUnchanged(platform::JoinPath(folder.dir, folder.bag.name), text, out);
}

std::string DirectoryOf(const std::string& path) {
  std::string dir, name;
  platform::SplitPath(path, &dir, &name);
  return dir;
}

// Whether the two names of a finding lie in one directory object: two paths to one
// folder, where "the other name" is the same name and its only one.
bool InOneDirectory(const Finding& f) {
  platform::FileStamp a = platform::StampOfExactPath(DirectoryOf(f.path).c_str());
  platform::FileStamp b = platform::StampOfExactPath(DirectoryOf(f.keeper).c_str());
  return !a.exists || !b.exists || platform::SameObject(a, b);
}

constexpr char kOneDirectory[] = "both names are in one directory (two paths to one folder), left as it is";

// Removes the name path of a file that keeper names too. Checked just before the unlink:
// both still name one file, they lie in two directories, and the file has two names at
// least; otherwise the name may be the file's only one, and it stays.
MendOutcome UnlinkSecondName(const Finding& f) {
  if (const char* why = ConfinementRefusal(f.path)) return Refused(why);
  if (const char* why = ConfinementRefusal(f.keeper)) return Refused(why);
  platform::CriticalSection hold;
  platform::FileStamp file = platform::StampOfExactPath(f.path.c_str());
  if (!platform::SameObject(file, platform::StampOfExactPath(f.keeper.c_str()))) return Refused(kChanged);
  if (InOneDirectory(f)) return Refused(kOneDirectory);
  if (file.links < 2) return Refused("the file has no other name, left as it is");
  if (uint32_t code = platform::DeleteFile(f.path.c_str())) return Failed(code);
  return kDone;
}

MendOutcome RemoveTemporary(const Finding& f) {
  if (const char* why = ConfinementRefusal(f.path)) return Refused(why);
  platform::CriticalSection hold;
  platform::FileInfo info;
  if (platform::StatPath(f.path.c_str(), &info) != platform::kOk || !info.isRegular) return Refused(kChanged);
  if (uint32_t code = platform::DeleteFile(f.path.c_str())) return Failed(code);
  return kDone;
}

MendOutcome RemoveBuild(const Finding& f) {
  platform::CriticalSection hold;
  if (!IsFolderBuildLeft(f.path)) return Refused(kChanged);
  if (uint32_t code = RemoveFolderBuild(f.path)) return Failed(code);
  return kDone;
}

MendOutcome SetMark(const Finding& f) {
  std::string text = f.text;
  text[f.markAt] = f.mark;
  return ReplaceIfUnchanged(f.path, f.text, text);
}

}  // namespace

std::vector<MendOutcome> MendStore(const Store& store, const std::vector<Finding>& findings, bool marks) {
  std::vector<MendOutcome> outcomes(findings.size(), MendOutcome{false, platform::kOk, nullptr});
  MendRoot root(store.root);
  std::map<int, IndexEdit> edits;
  for (size_t i = 0; i < findings.size(); ++i) {
    const Finding& f = findings[i];
    // A twin's record goes only where its file has another name in another folder.
    if (f.mend == Mend::UnlinkTwin && InOneDirectory(f)) {
      outcomes[i] = Refused(kOneDirectory);
      continue;
    }
    if (f.mend == Mend::DropLine || f.mend == Mend::EndLastLine || f.mend == Mend::UnlinkTwin) {
      IndexEdit& edit = edits[f.folder];
      if (f.mend != Mend::EndLastLine) edit.drops.insert(f.lineStart);
      if (f.mend == Mend::EndLastLine) edit.endLastLine = true;
      edit.findings.push_back(i);
    }
    if (f.mend == Mend::MoveLine) {
      edits[f.folder].drops.insert(f.lineStart);
      edits[f.folder].findings.push_back(i);
      const std::string& text = store.folders[static_cast<size_t>(f.folder)].bag.text;
      edits[f.target].adds.append(text, f.lineStart, f.lineLength);
    }
  }
  // Indexes first: a record dropped here always has its message and another record in
  // the folder that keeps them, and that folder's name for the file is never removed.
  // The indexes that take moved lines come before those that give them up (each written
  // whole and synced before its rename), and a line whose new index could not be written
  // stays where it is.
  std::map<int, MendOutcome> taken;
  for (const auto& [folder, edit] : edits) {
    if (edit.adds.empty()) continue;
    MendOutcome outcome = EditIndex(store.folders[static_cast<size_t>(folder)], edit);
    taken.emplace(folder, outcome);
    for (size_t i : edit.findings) outcomes[i] = outcome;
  }
  for (size_t i = 0; i < findings.size(); ++i) {
    const Finding& f = findings[i];
    if (f.mend != Mend::MoveLine || taken.at(f.target).done) continue;
    edits[f.folder].drops.erase(f.lineStart);
    outcomes[i] = taken.at(f.target);
  }
  for (const auto& [folder, edit] : edits) {
    if (!edit.adds.empty()) continue;
    MendOutcome outcome = EditIndex(store.folders[static_cast<size_t>(folder)], edit);
    for (size_t i : edit.findings) {
      if (findings[i].mend != Mend::MoveLine || taken.at(findings[i].target).done) outcomes[i] = outcome;
    }
  }
  for (size_t i = 0; i < findings.size(); ++i) {
    const Finding& f = findings[i];
    if (f.mend == Mend::UnlinkName) outcomes[i] = UnlinkSecondName(f);
    // The record went first; the name follows (a cut between leaves a name the check
    // removes as a second one).
    if (f.mend == Mend::UnlinkTwin && outcomes[i].done) outcomes[i] = UnlinkSecondName(f);
    if (f.mend == Mend::RemoveFile) outcomes[i] = RemoveTemporary(f);
    if (f.mend == Mend::RemoveBuild) outcomes[i] = RemoveBuild(f);
    if (f.mend == Mend::SetMark && marks) outcomes[i] = SetMark(f);
  }
  for (size_t i = 0; i < findings.size(); ++i) {
    if (findings[i].mend != Mend::ByMoveLine) continue;
    for (size_t j = 0; j < findings.size(); ++j) {
      if (findings[j].mend == Mend::MoveLine && findings[j].path == findings[i].path) outcomes[i] = outcomes[j];
    }
  }
  return outcomes;
}

}  // namespace store_check
