// The move journal's line format, its checks, its reader and its writer.
#include "store/move_journal.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>

#include "platform/console.h"
#include "platform/dir_search.h"
#include "platform/errors.h"
#include "platform/file_identity.h"
#include "platform/path_confine.h"
#include "store/message_name.h"

namespace {

// Turns moves into checksummed text lines and reads them back. JournalHeaderLine and
// JournalMoveLine build lines of escaped fields; ParseJournalText takes such lines apart and
// accepts a move only after its checksum, sizes, name and folders pass. JournalWriter holds the
// journal of one root: Start sets the path, the first Append opens the file, Empty truncates it,
// Close drops the state. In the writer, whole_ counts the bytes known to be written completely,
// and a hash table of keys remembers which folder and name pairs those bytes mention.
constexpr char kHeaderWord[] = "mailsift-journal";
constexpr char kVersion[] = "1";
constexpr size_t kMaxField = 64 * 1024;  // longer than any name, path or records of a move

// 32-bit FNV-1a. Writer and reader must compute it alike, or every line already on disk reads as
// damaged.
uint32_t Checksum(const char* data, size_t size) {
  uint32_t h = 2166136261u;
  for (size_t i = 0; i < size; ++i) {
    h ^= static_cast<unsigned char>(data[i]);
    h *= 16777619u;
  }
  return h;
}

// Blanks, control bytes, DEL and "%" itself become "%XX", so "a b" is written "a%20b". A field can
// then hold neither the separating space nor a line end; bytes from 0x80 up stay as they are.
void PutField(std::string& out, const std::string& field) {
  static const char kHex[] = "0123456789ABCDEF";
  out += ' ';
  for (char c : field) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u == '%' || u == 0x7F) {
      out += '%';
      out += kHex[u >> 4];
      out += kHex[u & 15];
    } else {
      out += c;
    }
  }
}

// The sum covers everything before its own leading space, which is the range SplitWhole checks
// again.
void EndLine(std::string& line) {
  char sum[16];
  std::snprintf(sum, sizeof sum, " %08x\n", Checksum(line.data(), line.size()));
  line += sum;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

bool Decode(std::string_view in, std::string* out) {
  out->clear();
  // An escaped byte takes three characters, hence three times the field bound.
  if (in.size() > 3 * kMaxField) return false;
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] != '%') {
      out->push_back(in[i]);
      continue;
    }
    // An escape needs two digits after the "%"; one cut short fails the whole field instead of
    // passing as text.
    if (i + 2 >= in.size()) return false;
    int hi = HexDigit(in[i + 1]), lo = HexDigit(in[i + 2]);
    if (hi < 0 || lo < 0) return false;
    out->push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  return true;
}

bool Number(std::string_view in, uint64_t* value) {
  // Nineteen digits stay below 2^64, so the sum cannot overflow.
  if (in.empty() || in.size() > 19) return false;
  *value = 0;
  for (char c : in) {
    if (c < '0' || c > '9') return false;
    *value = *value * 10 + static_cast<uint64_t>(c - '0');
  }
  return true;
}

// The fields of one line (line end cut off) when its checksum holds.
bool SplitWhole(std::string_view line, std::vector<std::string_view>* fields) {
  fields->clear();
  // Escaped fields hold no space, so the last space is the one before the checksum.
  size_t sumAt = line.rfind(' ');
  if (sumAt == std::string_view::npos || line.size() - sumAt - 1 != 8) return false;
  uint64_t sum = 0;
  for (char c : line.substr(sumAt + 1)) {
    int d = HexDigit(c);
    if (d < 0) return false;
    sum = sum * 16 + static_cast<uint64_t>(d);
  }
  if (Checksum(line.data(), sumAt) != sum) return false;
  std::string_view body = line.substr(0, sumAt);
  // Two spaces in a row, or one at the end, give an empty field. A move with nothing appended thus
  // still has its seven fields.
  for (size_t pos = 0;;) {
    size_t space = body.find(' ', pos);
    fields->push_back(body.substr(pos, space == std::string_view::npos ? std::string_view::npos : space - pos));
    if (space == std::string_view::npos) break;
    pos = space + 1;
  }
  return true;
}

struct RootIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;
};

RootIdentity IdentityOf(const std::string& rootReal) {
  platform::FileStamp s = platform::StampOf(rootReal.c_str());
  return RootIdentity{s.device, s.inode};
}

// The journal is for this root when it names the root's path (every symlink resolved), or
// the root directory itself (device and inode: a store renamed or moved whole). A copy of
// the store elsewhere has neither.
const char* HeaderRefusal(const std::vector<std::string_view>& f, const std::string& rootReal) {
  if (f.size() != 5 || f[0] != kHeaderWord) return "not a journal of this program";
  if (f[1] != kVersion) return "a journal of another version of this program";
  uint64_t device = 0, inode = 0;
  std::string path;
  if (!Number(f[2], &device) || !Number(f[3], &inode) || !Decode(f[4], &path)) return "damaged root line";
  RootIdentity here = IdentityOf(rootReal);
  // One match is enough: a moved store keeps its device and inode, and a restored one may keep
  // only its path.
  if (path != rootReal && (inode != here.inode || device != here.device)) {
    return "written for another store (a copy of a store is never mended from its original's journal)";
  }
  return nullptr;
}

// Fills m while checking, so after a refusal m may be half filled and must be dropped. Returns
// nullptr when the move may be used.
const char* MoveRefusal(const std::vector<std::string_view>& f, const std::string& rootReal, MoveIntent* m) {
  if (f.size() != 7 || f[0] != "M") return "not a move line";
  if (!Decode(f[1], &m->name) || !Decode(f[2], &m->from) || !Decode(f[3], &m->to) ||
      !Number(f[4], &m->toSizeBefore) || !Number(f[5], &m->toSizeAfter) || !Decode(f[6], &m->appended)) {
    return "damaged move line";
  }
  // The order test comes first because the unsigned difference would wrap. With 100 before and 148
  // after, appended must hold exactly 48 bytes.
  if (m->toSizeAfter < m->toSizeBefore || m->toSizeAfter - m->toSizeBefore != m->appended.size()) {
    return "sizes that do not match the records";
  }
  // The name check below takes a C string and would see only what stands before a NUL, so "a",
  // NUL, "/b" would pass as "a".
  if (m->name.find('\0') != std::string::npos) return "message name holding a NUL byte";
  if (const char* why = MessageNameRefusal(m->name.c_str())) {
    // The returned pointer needs storage that outlives the call; the text holds until the next
    // refused name in the same thread. pop_back drops the line end that the refusal text brings.
    static thread_local std::string text;
    text = std::string("message name refused: ") + why;
    text.pop_back();
    return text.c_str();
  }
  if (const char* why = JournalFolderRefusal(rootReal, m->from)) return why;
  if (const char* why = JournalFolderRefusal(rootReal, m->to)) return why;
  // One directory under two paths (a symlink, another spelling) is one folder too.
  std::string base = JournalPathOf(rootReal);
  // Cutting the journal's name off its path leaves the root with exactly one "/" at its end, also
  // when the root is "/".
  base.resize(base.size() - std::strlen(kJournalName));
  if (m->from == m->to || platform::SameFileObject((base + m->from).c_str(), (base + m->to).c_str())) {
    return "source and destination are the same folder";
  }
  return nullptr;
}

// Control bytes become "?", so that text taken from a journal cannot break up a report line or
// steer a terminal.
std::string Shown(std::string text) {
  for (char& c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  }
  return text;
}

}  // namespace

std::string JournalPathOf(const std::string& rootReal) {
  return rootReal.empty() || rootReal.back() == '/' ? rootReal + kJournalName : rootReal + "/" + kJournalName;
}

// The folder's resolved path relative to the root, or empty when it lies outside. With root
// "/srv/mail", "/srv/mail/in/old" gives "in/old"; root "/" already ends in the separator, so just
// one character is cut.
std::string JournalFolderOf(const std::string& rootReal, const char* folder) {
  std::string real = platform::RealPathOf(folder);
  if (!platform::RealPathInside(real, rootReal)) return std::string();
  return rootReal == "/" ? real.substr(1) : real.substr(rootReal.size() + 1);
}

const char* JournalFolderRefusal(const std::string& rootReal, const std::string& relative) {
  if (relative.empty()) return "empty folder path";
  if (relative.size() > kMaxField) return "folder path too long";
  if (relative[0] == '/') return "folder path not relative to the root";
  if (relative.find('\0') != std::string::npos) return "folder path holding a NUL byte";
  // Every component is checked as written, before the file system is asked: "a//b", "a/" and
  // "a/../b" are all refused here.
  size_t start = 0;
  std::string last;
  for (;;) {
    size_t slash = relative.find('/', start);
    std::string part = relative.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (part.empty() || part == "." || part == "..") return "folder path with an empty, \".\" or \"..\" component";
    if (part.find('\\') != std::string::npos) return "folder path with a backslash";
    last = part;
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  std::string path = JournalPathOf(rootReal);
  path.resize(path.size() - std::strlen(kJournalName));
  path += relative;
  // The spelling alone does not show where a symlink leads, so the resolved path must lie inside
  // the root too.
  std::string real = platform::RealPathOf(path.c_str());
  if (real.empty()) return "folder that does not exist";
  if (!platform::RealPathInside(real, rootReal)) return "folder outside the store's root";
  platform::FileStamp s = platform::StampOf(real.c_str());
  if (!s.directory) return "folder that is not a directory";
  // Both the resolved and the written last component are tested, as a symlink can give an account
  // directory another name.
  std::string realLast = real.substr(real.rfind('/') + 1);
  if (platform::WildcardMatch("*.act", realLast.c_str()) || platform::WildcardMatch("*.act", last.c_str()) ||
      platform::StampOf((real + "/ACCT.INI").c_str()).exists) {
    return "an account directory, not a folder";
  }
  return nullptr;
}

std::string JournalHeaderLine(const std::string& rootReal) {
  RootIdentity id = IdentityOf(rootReal);
  std::string line = kHeaderWord;
  PutField(line, kVersion);
  PutField(line, std::to_string(id.device));
  PutField(line, std::to_string(id.inode));
  PutField(line, rootReal);
  EndLine(line);
  return line;
}

std::string JournalMoveLine(const MoveIntent& m) {
  std::string line = "M";
  PutField(line, m.name);
  PutField(line, m.from);
  PutField(line, m.to);
  PutField(line, std::to_string(m.toSizeBefore));
  PutField(line, std::to_string(m.toSizeAfter));
  PutField(line, m.appended);
  EndLine(line);
  return line;
}

// The first line must be a whole header for this root, or reading stops with no moves. After it, a
// bad line costs only itself: a failed checksum goes to torn, a failed check to refused, and later
// lines are still read.
JournalContents ParseJournalText(const std::string& text, const std::string& rootReal) {
  JournalContents c;
  c.exists = true;
  // These views point into text and are refilled for each line; a MoveIntent keeps decoded copies
  // instead.
  std::vector<std::string_view> fields;
  std::string_view all(text);
  unsigned number = 0;
  bool headerSeen = false;
  for (size_t pos = 0; pos < all.size();) {
    ++number;
    size_t nl = all.find('\n', pos);
    if (nl == std::string_view::npos) {  // the last line, cut short: that move never began
      c.tornTail = true;
      break;
    }
    std::string_view line = all.substr(pos, nl - pos);
    pos = nl + 1;
    if (!SplitWhole(line, &fields)) {
      if (number == 1) {
        c.refused.push_back({number, "not a journal of this program (or its root line is damaged)"});
        break;
      }
      c.torn.push_back({number, "damaged or torn line"});
      continue;
    }
    if (!headerSeen) {
      if (const char* why = HeaderRefusal(fields, rootReal)) {
        c.refused.push_back({number, why});
        break;
      }
      headerSeen = true;
      continue;
    }
    MoveIntent m;
    if (const char* why = MoveRefusal(fields, rootReal, &m)) {
      c.refused.push_back({number, why});
      continue;
    }
    m.line = number;
    c.moves.push_back(std::move(m));
  }
  return c;
}

JournalContents ReadJournal(const std::string& rootReal) {
  JournalContents c;
  std::string path = JournalPathOf(rootReal);
  platform::FileStamp s = platform::StampOfExactPath(path.c_str());
  // A symlink is asked for separately, so that one whose target is missing is refused below and
  // not taken for an absent journal.
  if (!s.exists && !platform::IsSymlink(path.c_str())) return c;
  if (platform::IsSymlink(path.c_str()) || !s.regular) {
    c.exists = true;
    c.refused.push_back({0, "not a regular file (a symlink or a special file)"});
    return c;
  }
  std::string text;
  if (uint32_t code = platform::ReadWholeFile(path.c_str(), text)) {
    c.exists = true;
    c.readCode = code;
    return c;
  }
  return ParseJournalText(text, rootReal);
}

void ReportJournalNotes(const JournalContents& c) {
  // Flushes the console text first, so that earlier output is not overtaken by these lines on
  // standard error.
  platform::TextFlush(platform::gConsole);
  auto say = [](const JournalNote& n, const char* what) {
    if (n.line == 0) {
      std::fprintf(stderr, "mailsift: %s: %s: %s\n", kJournalName, what, Shown(n.why).c_str());
    } else {
      std::fprintf(stderr, "mailsift: %s line %u: %s: %s\n", kJournalName, n.line, what, Shown(n.why).c_str());
    }
  };
  for (const JournalNote& n : c.refused) say(n, "refused");
  for (const JournalNote& n : c.torn) say(n, "skipped");
  if (c.readCode != 0) std::fprintf(stderr, "mailsift: %s cannot be read (rc = %u)\n", kJournalName, c.readCode);
  std::fflush(stderr);
}

// Opens nothing yet: the file is opened by the first Append, so a run without moves leaves it
// untouched.
void JournalWriter::Start(const std::string& rootReal) {
  Close();
  root_ = rootReal;
  path_ = JournalPathOf(rootReal);
  whole_ = 0;
}

uint32_t JournalWriter::Prepare() {
  // The checks below run once per opening; later appends find the file open and pass straight
  // through.
  if (file_.IsOpen()) return platform::kOk;
  if (platform::IsSymlink(path_.c_str())) return platform::kAccessDenied;
  uint32_t code = file_.Open(path_.c_str(), true);
  if (code != platform::kOk) return code;
  // After the recovery the run's journal starts empty: lines it did not write are
  // another run's, and never overwritten.
  platform::FileStamp s = platform::StampOfExactPath(path_.c_str());
  if (s.exists && s.size != 0) {
    // Without this close the next call would find the file open and append after the other run's
    // lines.
    file_.Close();
    return platform::kAccessDenied;
  }
  whole_ = 0;
  torn_ = false;
  ForgetKeys();
  return platform::kOk;
}

// A hash of the folder and the name: two messages whose keys collide cost a needless
// emptying of the journal, never a line too many.
uint64_t JournalWriter::KeyOf(std::string_view folder, std::string_view name) {
  uint64_t f = std::hash<std::string_view>{}(folder);
  uint64_t n = std::hash<std::string_view>{}(name);
  uint64_t key = f ^ (n + 0x9E3779B97F4A7C15ull + (f << 6) + (f >> 2));
  // Zero marks an empty slot in the table, so no key may be zero.
  return key == 0 ? 1 : key;
}

// Open addressing with linear probing. The size starts at 1024 and doubles, which keeps it a power
// of two as the mask needs. At most half the slots are filled, so each probe meets an empty one
// and ends: the 513th key makes (512 + 1) * 2 = 1026 exceed 1024, and the table grows to 2048.
void JournalWriter::AddKey(uint64_t key) {
  if ((openCount_ + 1) * 2 > open_.size()) {
    std::vector<uint64_t> old;
    old.swap(open_);
    open_.assign(old.empty() ? 1024 : old.size() * 2, 0);
    openCount_ = 0;
    for (uint64_t k : old) {
      // The new table has room for all old keys, so this call does not grow it again.
      if (k != 0) AddKey(k);
    }
  }
  size_t mask = open_.size() - 1;
  for (size_t at = key & mask;; at = (at + 1) & mask) {
    if (open_[at] == key) return;
    if (open_[at] == 0) {
      open_[at] = key;
      ++openCount_;
      return;
    }
  }
}

bool JournalWriter::HasKey(uint64_t key) const {
  if (open_.empty()) return false;
  size_t mask = open_.size() - 1;
  for (size_t at = key & mask;; at = (at + 1) & mask) {
    if (open_[at] == key) return true;
    if (open_[at] == 0) return false;
  }
}

void JournalWriter::ForgetKeys() {
  // A count of zero means the slots are zero already; the table keeps its size for later moves.
  if (openCount_ != 0) std::fill(open_.begin(), open_.end(), 0);
  openCount_ = 0;
}

// True when a journaled move touched this name in either folder. After x went from A to B, a move
// of x from B to C is found by its source key.
bool JournalWriter::Names(std::string_view name, std::string_view from, std::string_view to) const {
  return openCount_ != 0 && (HasKey(KeyOf(from, name)) || HasKey(KeyOf(to, name)));
}

uint32_t JournalWriter::Append(const MoveIntent& move) {
  uint32_t code = Prepare();
  if (code != platform::kOk) return code;
  // A line cut short (a full disk) is cut back, so the next line starts a line.
  if (torn_) {
    if ((code = file_.Truncate(whole_)) != platform::kOk) return code;
    torn_ = false;
  }
  // Header and first move go out in one write, so the journal gets no header without an attempt at
  // a move. After Empty, whole_ is 0 and the header is written anew.
  std::string text = whole_ == 0 ? JournalHeaderLine(root_) : std::string();
  text += JournalMoveLine(move);
  code = file_.Append(text, nullptr);
  if (code != platform::kOk) {
    // whole_ still marks the end of the last good line. If cutting back fails as well, torn_ makes
    // the next Append retry it before writing.
    torn_ = file_.Truncate(whole_) != platform::kOk;
    return code;
  }
  whole_ += text.size();
  // Keys are added only after the write succeeded, so the table covers just the moves that are in
  // the file.
  AddKey(KeyOf(move.from, move.name));
  AddKey(KeyOf(move.to, move.name));
  return platform::kOk;
}

// Keeps the file open for further moves. When truncating fails, whole_ and the keys stay, since
// the lines may still be there.
uint32_t JournalWriter::Empty() {
  if (!file_.IsOpen() || whole_ == 0) return platform::kOk;
  uint32_t code = file_.Truncate(0);
  if (code == platform::kOk) {
    whole_ = 0;
    ForgetKeys();
  }
  return code;
}

// Does not truncate: lines still in the file stay there for a later ReadJournal.
void JournalWriter::Close() {
  file_.Close();
  whole_ = 0;
  torn_ = false;
  ForgetKeys();
}
