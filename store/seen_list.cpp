// The seen list's hashes and its file: 32 hexadecimal digits a line, written through the
// file services' all-or-nothing replacement. Runs that share the file each add what they
// found to what it holds when they write it, one at a time, under the lock of the file
// itself (each replacement is made while the lock on the file it replaces is held).
#include "store/seen_list.h"

#include "platform/dry_run_overlay.h"
#include "platform/errors.h"
#include "platform/file_lock.h"
#include "platform/files.h"

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

bool ReadHex(std::string_view digits, uint64_t* out) {
  uint64_t v = 0;
  for (char c : digits) {
    int h = HexValue(c);
    if (h < 0) return false;
    v = v << 4 | static_cast<uint64_t>(h);
  }
  *out = v;
  return true;
}

void AppendHex(uint64_t v, std::string* out) {
  static const char kDigits[] = "0123456789abcdef";
  for (int shift = 60; shift >= 0; shift -= 4) out->push_back(kDigits[(v >> shift) & 15]);
}

}  // namespace

SeenList::Hash SeenList::HashOf(std::string_view key) {
  // Two independent 64-bit hashes: FNV-1a, and a multiply-and-mix one.
  uint64_t a = 0xcbf29ce484222325ULL;
  uint64_t b = 0x9e3779b97f4a7c15ULL ^ key.size();
  for (unsigned char c : key) {
    a = (a ^ c) * 0x100000001b3ULL;
    b = (b ^ c) * 0xff51afd7ed558ccdULL;
    b ^= b >> 29;
  }
  b ^= b >> 32;
  b *= 0xc4ceb9fe1a85ec53ULL;
  b ^= b >> 29;
  return Hash{a, b};
}

uint32_t SeenList::ReadFileInto() {
  std::string text;
  platform::FileInfo info{};
  if (platform::StatPath(path_.c_str(), &info) == platform::kOk && info.exists) {
    if (!info.isRegular) return platform::kAccessDenied;
    if (uint32_t code = platform::ReadWholeFile(path_.c_str(), text)) return code;
  }
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string_view line(text.data() + at, end - at);
    Hash h{};
    if (line.size() == 32 && ReadHex(line.substr(0, 16), &h.a) && ReadHex(line.substr(16), &h.b)) seen_.insert(h);
    at = end + 1;
  }
  return platform::kOk;
}

uint32_t SeenList::Open(const char* path) {
  Clear();
  path_ = path;
  if (uint32_t code = ReadFileInto()) return code;
  writable_ = true;
  return platform::kOk;
}

bool SeenList::TestAndAdd(std::string_view key) {
  bool added = seen_.insert(HashOf(key)).second;
  if (added) changed_ = true;
  return !added;
}

uint32_t SeenList::Save() {
  if (path_.empty() || !writable_ || !changed_) return platform::kOk;
  // What another run wrote since this one read the file is kept: read again under the lock.
  // A dry run writes nothing real, so it takes no lock either.
  int lock = -1;
  if (!platform::DryRunActive()) {
    if (uint32_t code = platform::LockFile(path_.c_str(), &lock)) return code;
  }
  uint32_t code = ReadFileInto();
  if (code == platform::kOk) code = Write();
  platform::UnlockDirectory(&lock);
  return code;
}

uint32_t SeenList::Write() {
  std::string text;
  text.reserve(seen_.size() * 33);
  for (const Hash& h : seen_) {
    AppendHex(h.a, &text);
    AppendHex(h.b, &text);
    text.push_back('\n');
  }
  uint32_t code = platform::ReplaceFile(path_.c_str(), text);
  if (code == platform::kOk) changed_ = false;
  return code;
}

void SeenList::Clear() {
  seen_.clear();
  path_.clear();
  changed_ = false;
  writable_ = false;
}
