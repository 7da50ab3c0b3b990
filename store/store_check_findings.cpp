// The store check's findings: each folder's index lines, its message files and its mark
// held against each other, messages and records compared across all folders by name
// (without regard to letter case, as records name their files), duplicate stored names,
// and leftover temporary files. Each finding says whether a repair can mend it without
// guessing, and how.
#include <algorithm>
#include <cstring>
#include <set>
#include <string_view>

#include "platform/ascii_case.h"
#include "platform/file_identity.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/path_resolve.h"
#include "store/store_check_model.h"
#include "store/store_lines.h"

namespace store_check {
namespace {

// One record line or one message file, by the folded name of its message.
struct Item {
  std::string key;
  int folder;
  bool isFile;
  size_t lineStart;   // records: where the line starts in the index
  size_t lineLength;
  size_t lineNumber;
  size_t fileIndex;   // files: position in the folder's messages
};

// The message-name field: the text between the line's last two field separators.
bool NameField(std::string_view body, std::string_view* field) {
  size_t last = body.rfind(kFieldSeparator);
  if (last == std::string_view::npos || last == 0) return false;
  size_t previous = body.rfind(kFieldSeparator, last - 1);
  if (previous == std::string_view::npos) return false;
  *field = body.substr(previous + 1, last - previous - 1);
  return true;
}

class Analysis {
 public:
  Analysis(const Store& store, std::vector<Finding>* out) : store_(store), out_(out) {}

  size_t Run() {
    for (const std::string& line : store_.unreadable) {
      Finding f;
      f.line = line;
      out_->push_back(std::move(f));
    }
    for (const Unwalked& u : store_.unwalked) out_->push_back(Make(u.account, u.folder, u.name, u.why));
    if (store_.accounts.empty()) out_->push_back(Make(-1, -1, "*.act", "no account directories here"));
    for (size_t f = 0; f < store_.folders.size(); ++f) ReadFolder(static_cast<int>(f));
    CompareAcrossFolders();
    CheckMarks();
    CheckStoredNames();
    for (const Temporary& t : store_.temporaries) {
      if (t.directory) {
        Finding finding = Make(t.account, t.folder, t.name, "leftover temporary folder (a folder being made)");
        finding.mend = Mend::RemoveBuild;
        finding.path = platform::JoinPath(t.dir, t.name);
        out_->push_back(std::move(finding));
        continue;
      }
      // Only the temporary files the program makes are removed; its other files are not.
      if (!platform::IsTemporaryName(t.name.c_str())) {
        out_->push_back(Make(t.account, t.folder, t.name, "file of mailsift's own, left by a run that was interrupted"));
        continue;
      }
      Finding finding = Make(t.account, t.folder, t.name, "leftover temporary file");
      finding.mend = Mend::RemoveFile;
      finding.path = platform::JoinPath(t.dir, t.name);
      out_->push_back(std::move(finding));
    }
    return records_;
  }

 private:
  Finding Make(int account, int folder, const std::string& file, const std::string& text) {
    Finding f;
    f.line = PlaceOf(store_, account, folder) + ": " + file + ": " + text;
    f.account = account;
    f.folder = folder;
    return f;
  }
  Finding MakeIn(int folder, const std::string& file, const std::string& text) {
    return Make(store_.folders[folder].account, folder, file, text);
  }
  std::string Where(int folder) { return PlaceOf(store_, store_.folders[folder].account, folder); }

  void Unreadable(int folder, const StoreFile& file) {
    out_->push_back(MakeIn(folder, file.name,
                           "cannot be read - rc = " + std::to_string(file.code)));
  }

  void ReadFolder(int index) {
    const Folder& folder = store_.folders[index];
    if (!folder.nameFile.present() && !folder.markFile.present()) {
      out_->push_back(MakeIn(index, "FOLDER.INI", "settings file missing"));
    } else if (folder.nameFile.present() && folder.nameFile.code != platform::kOk) {
      Unreadable(index, folder.nameFile);
    }
    if (folder.bag.present() && folder.bag.code != platform::kOk) {
      Unreadable(index, folder.bag);
      return;  // without its index, nothing can be said about the folder's messages
    }
    ReadIndex(index);
    for (size_t i = 0; i < folder.messages.size(); ++i) {
      items_.push_back(Item{platform::FoldName(folder.messages[i]), index, true, 0, 0, 0, i});
    }
  }

  void ReadIndex(int index) {
    const Folder& folder = store_.folders[index];
    const std::string& text = folder.bag.text;
    size_t number = 0;
    ForEachLine(text, [&](std::string_view line) {
      ++number;
      size_t start = static_cast<size_t>(line.data() - text.data());
      std::string at = folder.bag.name + ": line " + std::to_string(number);
      std::string_view body = LineBody(line);
      bool ended = !line.empty() && line.back() == '\n';
      if (body.empty()) {
        Finding f = MakeIn(index, at, "empty line");
        f.mend = Mend::DropLine;
        f.lineStart = start;
        f.lineLength = line.size();
        out_->push_back(std::move(f));
        return;
      }
      std::string_view field;
      if (std::memchr(body.data(), '\0', body.size()) != nullptr) {
        out_->push_back(MakeIn(index, at, "torn record (holds NUL bytes)"));
        return;
      }
      if (!NameField(body, &field)) {
        out_->push_back(MakeIn(index, at, ended ? "torn record (no message name field)"
                                                : "torn record (no message name field, no line end)"));
        return;
      }
      ++records_;
      items_.push_back(Item{platform::FoldName(field), index, false, start, line.size(), number, 0});
      if (!ended) {
        Finding f = MakeIn(index, at, "last line has no line end");
        f.mend = Mend::EndLastLine;  // kept only when the record names a file of this folder
        f.lineStart = start;
        unterminated_.push_back(out_->size());
        out_->push_back(std::move(f));
      }
    });
  }

  std::string_view LineOf(const Item& record) const {
    return std::string_view(store_.folders[record.folder].bag.text).substr(record.lineStart, record.lineLength);
  }
  const std::string& FileName(const Item& file) const {
    return store_.folders[file.folder].messages[file.fileIndex];
  }
  std::string FilePath(const Item& file) const {
    return platform::JoinPath(store_.folders[file.folder].dir, FileName(file));
  }
  std::string RecordAt(const Item& record) const {
    return store_.folders[record.folder].bag.name + ": line " + std::to_string(record.lineNumber);
  }

  void CompareAcrossFolders() {
    std::sort(items_.begin(), items_.end(), [](const Item& a, const Item& b) {
      if (a.key != b.key) return a.key < b.key;
      if (a.folder != b.folder) return a.folder < b.folder;
      if (a.isFile != b.isFile) return a.isFile;  // files first
      return a.isFile ? a.fileIndex < b.fileIndex : a.lineStart < b.lineStart;
    });
    for (size_t begin = 0; begin < items_.size();) {
      size_t end = begin + 1;
      while (end < items_.size() && items_[end].key == items_[begin].key) ++end;
      CompareOneName(begin, end);
      begin = end;
    }
    // An unterminated last line is mended by its line end only when it names a message
    // file of its own folder: otherwise it may be a record cut short.
    for (size_t at : unterminated_) {
      Finding& f = (*out_)[at];
      if (!endable_.count(std::make_pair(f.folder, f.lineStart))) f.mend = Mend::None;
    }
  }

  // All files and records of one message name, in folder order.
  struct NameGroup {
    std::vector<const Item*> files;
    std::vector<const Item*> records;
    std::vector<const Item*> firstRecords;   // the first record of the name in each folder
    std::vector<size_t> homes;               // files whose folder holds a record too
    std::vector<platform::FileStamp> ids;    // of the files, when there are several

    bool HoldsRecord(int folder) const {
      for (const Item* r : records) {
        if (r->folder == folder) return true;
      }
      return false;
    }
    bool HoldsFile(int folder) const {
      for (const Item* f : files) {
        if (f->folder == folder) return true;
      }
      return false;
    }
    bool IsHome(size_t file) const { return std::find(homes.begin(), homes.end(), file) != homes.end(); }
    bool SameFile(size_t a, size_t b) const {
      return platform::SameObject(ids[a], ids[b]);
    }
  };

  void CompareOneName(size_t begin, size_t end) {
    NameGroup g;
    for (size_t i = begin; i < end; ++i) (items_[i].isFile ? g.files : g.records).push_back(&items_[i]);
    if (g.files.size() == 1 && g.records.size() == 1 && g.files[0]->folder == g.records[0]->folder) {
      endable_.emplace(g.records[0]->folder, g.records[0]->lineStart);
      return;  // the usual case
    }
    for (size_t i = 0; i < g.files.size(); ++i) {
      bool firstInFolder = i == 0 || g.files[i - 1]->folder != g.files[i]->folder;
      if (firstInFolder && g.HoldsRecord(g.files[i]->folder)) g.homes.push_back(i);
    }
    g.ids.resize(g.files.size());
    for (size_t i = 0; g.files.size() > 1 && i < g.files.size(); ++i) {
      g.ids[i] = platform::StampOf(FilePath(*g.files[i]).c_str());
    }
    ReportTwins(&g);
    ReportRecords(g);
    for (size_t i = 0; i < g.files.size(); ++i) {
      if (i > 0 && g.files[i - 1]->folder == g.files[i]->folder) continue;  // a case twin
      ReportFile(g, i);
    }
  }

  // Twins inside one folder: file names equal but for letter case, or a record twice.
  void ReportTwins(NameGroup* g) {
    for (size_t i = 1; i < g->files.size(); ++i) {
      if (g->files[i]->folder == g->files[i - 1]->folder) {
        out_->push_back(MakeIn(g->files[i]->folder, FileName(*g->files[i]),
                               "name differs only in letter case from " + FileName(*g->files[i - 1])));
      }
    }
    for (size_t i = 0; i < g->records.size(); ++i) {
      const Item* r = g->records[i];
      if (i == 0 || g->records[i - 1]->folder != r->folder) {
        g->firstRecords.push_back(r);
        continue;
      }
      const Item* first = g->firstRecords.back();
      if (LineBody(LineOf(*r)) == LineBody(LineOf(*first))) {
        out_->push_back(Dropping(MakeIn(r->folder, RecordAt(*r), "same record as line " +
                                                                     std::to_string(first->lineNumber)), *r));
      } else {
        out_->push_back(MakeIn(r->folder, RecordAt(*r), "second record of its message, other fields than line " +
                                                            std::to_string(first->lineNumber)));
      }
    }
  }

  Finding Dropping(Finding f, const Item& record) {
    f.mend = Mend::DropLine;
    f.lineStart = record.lineStart;
    f.lineLength = record.lineLength;
    return f;
  }

  // One record, one file, in two folders (and an index there that a line can join): the
  // record follows its file.
  bool RecordFollowsFile(const NameGroup& g) const {
    if (g.files.size() != 1 || g.records.size() != 1 || g.files[0]->folder == g.records[0]->folder) return false;
    const StoreFile& bag = store_.folders[static_cast<size_t>(g.files[0]->folder)].bag;
    return bag.present() && bag.code == 0 && (bag.text.empty() || bag.text.back() == '\n');
  }

  // Records in folders that do not hold their message file.
  void ReportRecords(const NameGroup& g) {
    for (const Item* r : g.firstRecords) {
      if (g.HoldsFile(r->folder)) {
        endable_.emplace(r->folder, r->lineStart);
      } else if (!g.homes.empty()) {
        const Item& home = *g.files[g.homes[0]];
        out_->push_back(Dropping(MakeIn(r->folder, RecordAt(*r), "record of " + FileName(home) + " also in " +
                                                                     Where(home.folder) + ", which holds the message file"),
                                 *r));
      } else if (!g.files.empty()) {
        Finding f = MakeIn(r->folder, RecordAt(*r), "record without a message file (a file of that name is in " +
                                                        Where(g.files[0]->folder) + ")");
        if (RecordFollowsFile(g)) {
          f = Dropping(std::move(f), *r);
          f.mend = Mend::MoveLine;
          f.target = g.files[0]->folder;
          f.path = FilePath(*g.files[0]);
        }
        out_->push_back(std::move(f));
      } else {
        std::string_view field;
        NameField(LineBody(LineOf(*r)), &field);
        out_->push_back(MakeIn(r->folder, RecordAt(*r), "record without a message file (" + std::string(field) + ")"));
      }
    }
  }

  // One folder's file of the name, held against the other folders'.
  void ReportFile(const NameGroup& g, size_t i) {
    const Item& f = *g.files[i];
    if (g.IsHome(i)) {
      size_t first = g.homes[0];
      if (first == i) return;
      // Two messages that only share a name, each with its record, are no defect; one
      // message in two folders is.
      const char* how = g.SameFile(first, i)               ? "the same file, linked into both (a move cut short)"
                        : SameBytes(*g.files[first], f) ? "an identical copy"
                                                        : nullptr;
      if (how != nullptr) {
        Finding finding = MakeIn(f.folder, FileName(f), "message file and its record also in " +
                                                            Where(g.files[first]->folder) + ": " + how);
        // One file under two names, one record of the same bytes beside each: either
        // folder may keep it whole; the first does.
        if (g.SameFile(first, i) && g.files.size() == 2 && g.records.size() == 2 &&
            LineBody(LineOf(*g.records[0])) == LineBody(LineOf(*g.records[1]))) {
          const Item& mine = *g.records[g.records[0]->folder == f.folder ? 0 : 1];
          finding = Dropping(std::move(finding), mine);
          finding.mend = Mend::UnlinkTwin;
          finding.path = FilePath(f);
          finding.keeper = FilePath(*g.files[first]);
        }
        out_->push_back(std::move(finding));
      }
      return;
    }
    for (size_t h : g.homes) {
      if (!g.SameFile(h, i)) continue;
      Finding finding = MakeIn(f.folder, FileName(f), "message file also linked into " + Where(g.files[h]->folder) +
                                                          ", which holds its record (a move cut short)");
      finding.mend = Mend::UnlinkName;
      finding.path = FilePath(f);
      finding.keeper = FilePath(*g.files[h]);
      out_->push_back(std::move(finding));
      return;
    }
    std::string text = "message file without a record";
    if (!g.homes.empty()) {
      const Item& home = *g.files[g.homes[0]];
      text += std::string("; ") + (SameBytes(home, f) ? "an identical copy" : "a file with other bytes") +
              " and its record are in " + Where(home.folder);
    } else if (!g.firstRecords.empty()) {
      text += " (a record of it is in " + Where(g.firstRecords[0]->folder) + ")";
    } else if (i > 0) {
      text += " (also in " + Where(g.files[0]->folder) + ")";
    }
    Finding finding = MakeIn(f.folder, FileName(f), text);
    if (RecordFollowsFile(g)) {
      finding.mend = Mend::ByMoveLine;
      finding.path = FilePath(f);
    }
    out_->push_back(std::move(finding));
  }

  bool SameBytes(const Item& a, const Item& b) const {
    std::string ta;
    std::string tb;
    return platform::ReadWholeFile(FilePath(a).c_str(), ta) == platform::kOk &&
           platform::ReadWholeFile(FilePath(b).c_str(), tb) == platform::kOk && ta == tb;
  }

  // The mark a folder's records call for: '2' when its index holds a marked record, '3'
  // (for a folder that holds folders) when only a folder below it does, '0' otherwise. A
  // folder marked both ways may show either '2' or '3'.
  void CheckMarks() {
    size_t n = store_.folders.size();
    std::vector<char> own(n, 0);
    std::vector<char> below(n, 0);
    for (size_t f = 0; f < n; ++f) own[f] = HoldsMarkedRecord(store_.folders[f].bag.text);
    // Children come after their parent in walk order, so one backward pass sums them up.
    for (size_t f = n; f-- > 0;) {
      int parent = store_.folders[f].parent;
      if (parent >= 0 && (own[f] || below[f])) below[static_cast<size_t>(parent)] = 1;
    }
    for (size_t f = 0; f < n; ++f) {
      const Folder& folder = store_.folders[f];
      char expected = own[f] ? '2' : (below[f] ? '3' : '0');
      CheckMark(folder.account, static_cast<int>(f), folder.markFile, expected, own[f] && below[f]);
    }
    for (size_t a = 0; a < store_.accounts.size(); ++a) {
      const Account& account = store_.accounts[a];
      if (!account.markFile.present()) continue;
      bool marked = false;
      for (int f : account.folders) marked = marked || own[static_cast<size_t>(f)] || below[static_cast<size_t>(f)];
      CheckMark(static_cast<int>(a), -1, account.markFile, marked ? '3' : '0', false);
    }
  }

  void CheckMark(int account, int folder, const StoreFile& file, char expected, bool threeAlsoRight) {
    if (!file.present()) return;
    if (file.code != platform::kOk) {
      if (folder < 0 || store_.folders[folder].nameFile.name != file.name) {
        out_->push_back(Make(account, folder, file.name, "cannot be read - rc = " + std::to_string(file.code)));
      }
      return;
    }
    std::string_view first = LineBody(LineAt(file.text, 0));
    size_t last = first.rfind(kFieldSeparator);
    // The mark stands before the last separator; with fewer than two, that byte would be
    // part of the folder's name.
    if (last == std::string_view::npos || last == 0 || first.rfind(kFieldSeparator, last - 1) == std::string_view::npos) {
      out_->push_back(Make(account, folder, file.name, "settings line has no mark field"));
      return;
    }
    char mark = first[last - 1];
    if (mark == expected || (threeAlsoRight && mark == '3')) return;
    Finding f = Make(account, folder, file.name,
                     std::string("mark '") + mark + "' does not match the records ('" + expected + "')");
    f.mend = Mend::SetMark;
    f.path = platform::JoinPath(folder >= 0 ? store_.folders[folder].dir : store_.accounts[account].dir, file.name);
    f.text = file.text;
    f.markAt = last - 1;
    f.mark = expected;
    out_->push_back(std::move(f));
  }

  // Names "acct" compares byte for byte; of two equal ones it only ever finds the first.
  void CheckStoredNames() {
    for (size_t a = 0; a < store_.accounts.size(); ++a) {
      if (!store_.accounts[a].hasSettings) {
        out_->push_back(Make(static_cast<int>(a), -1, "ACCT.INI", "account settings file missing"));
        continue;
      }
      for (size_t b = 0; b < a; ++b) {
        if (store_.accounts[b].hasSettings && store_.accounts[b].storedName == store_.accounts[a].storedName) {
          out_->push_back(Make(static_cast<int>(a), -1, "ACCT.INI",
                               "account name also used by " + store_.accounts[b].rel + ", which acct finds first"));
          break;
        }
      }
    }
    auto checkSiblings = [&](const std::vector<int>& siblings) {
      for (size_t i = 1; i < siblings.size(); ++i) {
        const Folder& later = store_.folders[siblings[i]];
        if (!later.nameFile.present()) continue;
        for (size_t j = 0; j < i; ++j) {
          const Folder& earlier = store_.folders[siblings[j]];
          if (earlier.nameFile.present() && earlier.storedName == later.storedName) {
            out_->push_back(MakeIn(siblings[i], later.nameFile.name,
                                   "folder name also used by " + earlier.rel + ", which acct finds first"));
            break;
          }
        }
      }
    };
    for (const Account& a : store_.accounts) checkSiblings(a.folders);
    for (const Folder& f : store_.folders) checkSiblings(f.children);
  }

  const Store& store_;
  std::vector<Finding>* out_;
  std::vector<Item> items_;
  std::vector<size_t> unterminated_;
  std::set<std::pair<int, size_t>> endable_;
  size_t records_ = 0;
};

}  // namespace

std::string PlaceOf(const Store& store, int account, int folder) {
  if (folder >= 0) {
    const Folder& f = store.folders[folder];
    return f.names + " (" + f.rel + ")";
  }
  if (account >= 0) return store.accounts[account].storedName + " (" + store.accounts[account].rel + ")";
  return "store root";
}

std::vector<Finding> FindDefects(const Store& store, size_t* records) {
  std::vector<Finding> findings;
  size_t n = Analysis(store, &findings).Run();
  // Grouped by place, in walk order: the root, then each account and the folders in it.
  std::stable_sort(findings.begin(), findings.end(), [](const Finding& a, const Finding& b) {
    return std::make_pair(a.account, a.folder) < std::make_pair(b.account, b.folder);
  });
  if (records) *records = n;
  return findings;
}

}  // namespace store_check
