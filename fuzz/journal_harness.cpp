// The "journal" fuzz target: an input becomes the journal of a small scratch store (with
// a directory and a file beside the store that nothing may touch); the journal reader
// checks it and the recovery acts on what it accepts. The first input byte chooses whether
// the root line is made for this store (so the move lines are what gets tried), the rest
// is the journal's text. Findings: anything outside the root changed, a message file lost,
// a journal refused although the recovery touched the store, or a record lost from every
// index.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "fuzz/fuzz_harness.h"
#include "platform/console.h"
#include "platform/path_resolve.h"
#include "store/move_journal.h"
#include "store/store_session.h"

namespace fs = std::filesystem;

namespace fuzzing {
namespace {

// The scratch directory by its real name (no link on the way to it).
const std::string& Scratch() {
  static const std::string* dir = new std::string(fs::canonical(ScratchDirectory("journal")).string());
  return *dir;
}

std::map<std::string, std::string> Tree(const std::string& root) {
  std::map<std::string, std::string> files;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    std::string rel = fs::relative(it->path(), root).string();
    if (it->is_symlink()) {
      files[rel] = "-> " + fs::read_symlink(it->path()).string();
      continue;
    }
    if (!it->is_regular_file()) {
      files[rel + "/"] = "";
      continue;
    }
    std::ifstream f(it->path(), std::ios::binary);
    files[rel] = std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  }
  return files;
}

const std::string S(1, '\xDE');
std::string Rec(const std::string& name) { return "1" + S + "s" + S + name + S + "\r\n"; }

// The message files (by name and bytes) and the record lines of every index.
void Contents(const std::map<std::string, std::string>& tree, std::multiset<std::string>* messages,
              std::set<std::string>* records) {
  for (const auto& [path, bytes] : tree) {
    std::string name = fs::path(path).filename().string();
    if (name.size() > 4 && name.substr(name.size() - 4) == ".msg") messages->insert(name + "=" + bytes);
    if (name == "folder.bag") {
      for (size_t pos = 0; pos < bytes.size();) {
        size_t nl = bytes.find('\n', pos);
        size_t end = nl == std::string::npos ? bytes.size() : nl + 1;
        std::string line = bytes.substr(pos, end - pos);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
        if (!line.empty()) records->insert(line);
        pos = end;
      }
    }
  }
}

std::string RunJournalInput(const uint8_t* data, size_t size) {
  const std::string base = Scratch();
  const std::string root = base + "/store", outside = base + "/outside";
  std::error_code ec;
  fs::remove_all(root, ec);
  fs::remove_all(outside, ec);
  PutFile(root + "/a.act/ACCT.INI", std::string(512, '\0') + "A" + std::string(1, '\0'));
  PutFile(root + "/a.act/s.fld/FOLDER.INI", "s" + S + "7" + S + "0" + S + "\r\n");
  PutFile(root + "/a.act/d.fld/FOLDER.INI", "d" + S + "7" + S + "0" + S + "\r\n");
  PutFile(root + "/a.act/s.fld/m1.msg", "one\r\n");
  PutFile(root + "/a.act/s.fld/m2.msg", "two\r\n");
  PutFile(root + "/a.act/s.fld/folder.bag", Rec("m1.msg") + Rec("m2.msg"));
  PutFile(root + "/a.act/d.fld/folder.bag", Rec("d1.msg"));
  PutFile(root + "/a.act/d.fld/d1.msg", "d\r\n");
  PutFile(outside + "/precious.msg", "keep\r\n");
  PutFile(outside + "/o.fld/folder.bag", Rec("precious.msg"));
  fs::create_directory_symlink(outside + "/o.fld", root + "/a.act/x.fld", ec);
  std::string text;
  if (size > 0 && (data[0] & 1)) text = JournalHeaderLine(root);
  if (size > 0) text.append(reinterpret_cast<const char*>(data) + 1, size - 1);
  PutFile(root + "/.mailsift.journal", text);
  platform::ForgetDirectoryCache();

  auto outsideBefore = Tree(outside);
  auto storeBefore = Tree(root);
  JournalContents read = ParseJournalText(text, root);
  int code = RecoverOnly(root.c_str());
  platform::TextFlush(platform::gConsole);
  auto storeAfter = Tree(root);
  std::string finding;
  if (Tree(outside) != outsideBefore) finding = "a file outside the root changed";
  std::multiset<std::string> messagesBefore, messagesAfter;
  std::set<std::string> recordsBefore, recordsAfter;
  Contents(storeBefore, &messagesBefore, &recordsBefore);
  Contents(storeAfter, &messagesAfter, &recordsAfter);
  std::set<std::string> namesBefore(messagesBefore.begin(), messagesBefore.end());
  std::set<std::string> namesAfter(messagesAfter.begin(), messagesAfter.end());
  if (finding.empty() && namesBefore != namesAfter) finding = "a message file was lost or changed";
  if (finding.empty() && !std::includes(recordsAfter.begin(), recordsAfter.end(), recordsBefore.begin(), recordsBefore.end())) {
    finding = "a record was lost from every index";
  }
  if (finding.empty() && !read.Usable() && read.exists && storeAfter != storeBefore) {
    finding = "a refused journal changed the store";
  }
  if (finding.empty() && !read.Usable() && read.exists && code == 0) finding = "a refused journal exited 0";
  platform::ForgetDirectoryCache();
  return finding;
}

}  // namespace

MAILSIFT_FUZZ_TARGET(journal, RunJournalInput);

}  // namespace fuzzing
