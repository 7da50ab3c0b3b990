// The "store" fuzz target: an input becomes the settings, index and message files of a
// two-folder scratch store; the lookups read them, one message move runs over them (with
// one file operation made to fail, as the input chooses), and the header search runs over
// the message. Findings: a record or message file lost, a temporary file left behind, a
// lookup that misses the only account or folder, a header search that disagrees with a
// plain whole-line search.
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_harness.h"
#include "platform/console.h"
#include "platform/fault_seam.h"
#include "platform/path_resolve.h"
#include "store/account_lookup.h"
#include "store/header_search.h"
#include "store/message_move.h"
#include "platform/paths.h"
#include "store/store_session.h"

namespace fs = std::filesystem;

namespace fuzzing {
namespace {

// Input layout: a fault byte, an occurrence byte, then these parts, split at "\0\xFF".
enum Part { kAcctIni, kSrcIni, kSrcBag, kDstIni, kDstBag, kName, kMessage, kField, kText, kParts };

std::vector<std::string> SplitParts(const uint8_t* data, size_t size) {
  std::vector<std::string> parts(kParts);
  std::string_view in(reinterpret_cast<const char*>(data), size);
  for (size_t i = 0; i < kParts; ++i) {
    size_t at = in.find(std::string_view("\0\xFF", 2));
    if (at == std::string_view::npos || i + 1 == kParts) {
      parts[i] = std::string(in);
      break;
    }
    parts[i] = std::string(in.substr(0, at));
    in.remove_prefix(at + 2);
  }
  return parts;
}

const std::string& Scratch() { return ScratchDirectory("store"); }

std::map<std::string, std::string> Tree(const std::string& root) {
  std::map<std::string, std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (!e.is_regular_file()) continue;
    std::ifstream f(e.path(), std::ios::binary);
    files[fs::relative(e.path(), root).string()] =
        std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  }
  return files;
}

// Index lines without their line ends: an unterminated last line may gain one.
std::multiset<std::string> RecordKeys(const std::string& text) {
  std::multiset<std::string> keys;
  for (size_t pos = 0; pos < text.size();) {
    size_t nl = text.find('\n', pos);
    size_t end = nl == std::string::npos ? text.size() : nl + 1;
    std::string line = text.substr(pos, end - pos);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    keys.insert(line);
    pos = end;
  }
  return keys;
}

bool IsIndex(const std::string& path) { return fs::path(path).filename() == "folder.bag"; }
bool IsSettings(const std::string& path) {
  std::string name = fs::path(path).filename().string();
  return name == "folder.ini" || name == "FOLDER.INI";
}

// A settings file is rewritten only in its mark: one byte at most differs.
bool OneMarkApart(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  size_t differ = 0;
  for (size_t i = 0; i < a.size(); ++i) differ += a[i] != b[i];
  return differ <= 1;
}

// Besides the moved message and a new destination index, no file may appear: anything
// else would be a temporary left behind.
std::string CheckNothingLost(const std::map<std::string, std::string>& before,
                             const std::map<std::string, std::string>& after, const std::string& name) {
  std::multiset<std::string> records;
  std::multiset<std::string> files;
  for (const auto& [path, bytes] : after) {
    if (!before.count(path) && path != "a.act/d.fld/" + name && path != "a.act/d.fld/folder.bag") {
      return "unexpected file left: " + path;
    }
    if (IsIndex(path)) {
      for (const std::string& k : RecordKeys(bytes)) records.insert(k);
    } else if (IsSettings(path)) {
      auto old = before.find(path);
      if (old == before.end() || !OneMarkApart(old->second, bytes)) return "settings file damaged: " + path;
    } else {
      files.insert(fs::path(path).filename().string() + '\0' + bytes);
    }
  }
  for (const auto& [path, bytes] : before) {
    if (IsIndex(path)) {
      for (const std::string& k : RecordKeys(bytes)) {
        if (!records.count(k)) return "index record lost from " + path;
      }
    } else if (IsSettings(path)) {
      if (!after.count(path)) return "settings file lost: " + path;
    } else if (!files.count(fs::path(path).filename().string() + '\0' + bytes)) {
      return "file lost: " + path;
    }
  }
  return {};
}

char Fold(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The header search as plainly as it can be said: whole lines, compared in place.
int PlainFieldSearch(const std::string& content, const std::string& field, const std::string& text) {
  for (size_t pos = 0; pos < content.size();) {
    size_t nl = content.find('\n', pos);
    size_t end = nl == std::string::npos ? content.size() : nl + 1;
    std::string_view line(content.data() + pos, end - pos);
    pos = end;
    if (line.size() < field.size()) continue;
    bool prefix = std::equal(field.begin(), field.end(), line.begin(),
                             [](char a, char b) { return Fold(a) == Fold(b); });
    if (prefix && line.substr(field.size()).find(text) != std::string_view::npos) return 1;
  }
  return 0;
}

// Names as the stores keep them: up to the first NUL, at most 254 bytes.
std::string CName(const std::string& s) { return std::string(s.c_str()).substr(0, 254); }

std::string RunStoreInput(const uint8_t* data, size_t size) {
  if (size < 2) return {};
  int faultKind = data[0] % (static_cast<int>(platform::FaultOp::Count) + 2);
  unsigned nth = data[1] % 16 + 1;
  std::vector<std::string> part = SplitParts(data + 2, size - 2);

  const std::string root = Scratch() + "/root";
  std::error_code ec;
  fs::remove_all(root, ec);
  const std::string acc = root + "/a.act", src = acc + "/s.fld", dst = acc + "/d.fld";
  std::string name = CName(part[kName]).substr(0, 64);
  PutFile(acc + "/ACCT.INI", part[kAcctIni]);
  PutFile(src + "/FOLDER.INI", part[kSrcIni]);
  if (!part[kSrcBag].empty()) PutFile(src + "/folder.bag", part[kSrcBag]);
  PutFile(dst + "/folder.ini", part[kDstIni]);
  if (!part[kDstBag].empty()) PutFile(dst + "/folder.bag", part[kDstBag]);
  const std::string message = src + "/message.txt";
  PutFile(message, part[kMessage]);
  if (!name.empty() && name.find_first_of("/\\") == std::string::npos && name != "." && name != "..") {
    PutFile(src + "/" + name, part[kMessage]);
  }
  platform::ForgetDirectoryCache();

  bool wasSandboxed = platform::Sandboxed();
  platform::SetSandbox(false);  // the move may change files, but only in this scratch store
  OpenStoreSession(root.c_str());
  std::string finding;

  // Lookups: the only account and folder are found by the names their files store.
  std::string account = ReadAccountName(acc.c_str());
  std::string folder = ReadFolderName(src.c_str());
  if (account.find('\\') == std::string::npos && folder.find('\\') == std::string::npos) {
    char path[1024];
    std::strcpy(path, root.c_str());
    std::string spec = "\\" + account + "\\" + folder;  // the leading one is dropped
    int found = ResolveStorePath(path, sizeof path, spec.c_str());
    // d.fld comes first in byte order and wins when it stores the same name.
    if (!found || (path != src && !(path == dst && CName(ReadFolderName(dst.c_str())) == folder))) {
      finding = "lookup of the only account and folder failed";
    }
  }

  // Field and text reach the search as zero-terminated texts.
  std::string field = part[kField].c_str(), text = part[kText].c_str();
  if (finding.empty() && FindFieldText(message.c_str(), field.c_str(), text.c_str()) !=
                             PlainFieldSearch(part[kMessage], field, text)) {
    finding = "header search differs from a whole-line search";
  }

  auto before = Tree(root);
  if (faultKind < static_cast<int>(platform::FaultOp::Count)) {
    platform::ArmFault(static_cast<platform::FaultOp>(faultKind), nth, 112);
  } else if (faultKind == static_cast<int>(platform::FaultOp::Count)) {
    platform::ArmFault(platform::FaultOp::Link, 1, platform::kFaultLinksRefused);
  }
  int moved = MoveMessage(name.c_str(), src.c_str(), dst.c_str());
  platform::DisarmFaults();
  FinishStore();  // as the run's end: pending index writes, the journal removed
  platform::TextFlush(platform::gConsole);
  auto after = Tree(root);
  if (finding.empty()) finding = CheckNothingLost(before, after, name);
  if (finding.empty() && moved && after.count("a.act/d.fld/" + name) == 0) finding = "moved, but not there";

  platform::SetSandbox(wasSandboxed);
  platform::ForgetDirectoryCache();
  return finding;
}

}  // namespace

MAILSIFT_FUZZ_TARGET(store, RunStoreInput);

}  // namespace fuzzing
