// Reading a message's header section into a small cache of the last few messages looked
// at, and indexing its fields. A cached entry is used only while a stat of its path gives
// the stamp it was read with; anything else reads the file again.
#include "store/message_header.h"

#include <algorithm>
#include <cstring>

#include "platform/ascii_case.h"
#include "platform/clock.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/scan_file.h"

namespace {

constexpr size_t kChunk = 16 * 1024;  // one read holds most messages whole
constexpr int kKept = 4;              // a filter compares a message with a few others at most
static_assert((kKept & (kKept - 1)) == 0, "the entries are taken in turn by a mask");
// File times advance in coarse steps: a file changed this shortly before it was read could
// change again, same size, without its times showing it. Such a reading is not kept.
constexpr int64_t kRacyNanoseconds = 50 * 1000000;
// A kept header checked against its file this shortly before is used without a new look
// (a filter's tests of one message follow each other within microseconds), unless the
// run changed files since (RecheckMessageHeaders).
constexpr int64_t kRecheckNanoseconds = 1000000;

struct HeaderCache {
  MessageHeader entries[kKept];
  bool used[kKept] = {};
  int64_t checkedAt[kKept] = {};  // monotonic nanoseconds of the last look at the file; 0: look again
  // Each entry's file stays open after its reading: its stamp is taken from it when the
  // entry is asked for again later than kRecheckNanoseconds after the reading (or its
  // time is wanted), so a message whose tests all follow its reading costs no stat. Such
  // a stamp describes the bytes read only when the file's times lie before the reading
  // began (by more than the file times' step); otherwise the entry is not used. Until
  // then the reading itself is the entry's last look at the file, as fresh as a stat.
  platform::ScanFile files[kKept];
  bool stamped[kKept] = {};
  int64_t readAt[kKept] = {};  // wall-clock nanoseconds just before the file was opened
  bool readToEnd[kKept] = {};  // the reading reached the file's end
  int next = 0;                   // the entry the next reading replaces
  uint64_t generation = 0;
};

HeaderCache gCache;

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// The slot of byName for a name of that folded head and length.
uint32_t NameSlot(uint64_t head, size_t length) {
  return static_cast<uint32_t>(((head + length) * 0x9E3779B97F4A7C15ull) >> 59);
}

// The first 8 bytes of a name (fewer for a shorter one) with ASCII letters folded, packed.
uint64_t FoldedHead(const char* name, size_t length) {
  uint64_t head = 0;
  size_t n = length < 8 ? length : 8;
  for (size_t i = 0; i < n; ++i) head |= static_cast<uint64_t>(static_cast<unsigned char>(platform::FoldCase(name[i]))) << (8 * i);
  return head;
}

// The end of the line starting at from (the offset of its '\n', or bytes.size()).
size_t LineEnd(const std::string& bytes, size_t from) {
  const void* nl = std::memchr(bytes.data() + from, '\n', bytes.size() - from);
  return nl ? static_cast<size_t>(static_cast<const char*>(nl) - bytes.data()) : bytes.size();
}

// Offset past the empty line that ends the header section within bytes, searching lines
// from *scan on; 0 when it is not there yet (*scan is then the start of the unfinished line).
size_t FindHeaderEnd(const std::string& bytes, size_t* scan) {
  size_t at = *scan;
  for (;;) {
    size_t end = LineEnd(bytes, at);
    if (end == bytes.size()) {
      *scan = at;
      return 0;
    }
    if (end == at || (end == at + 1 && bytes[at] == '\r')) return end + 1;
    at = end + 1;
  }
}

char gChunkBuffer[kChunk];

// Reads the file's first bytes until the header section's end, the file's end or the
// limit; the file is left open in file (h->stamp is not taken).
bool ReadSection(const char* path, MessageHeader* h, platform::ScanFile* file, bool* toEnd) {
  *toEnd = false;
  size_t first = 0;
  if (file->Open(path, gChunkBuffer, kChunk, &first) != platform::kOk) return false;
  h->stamp = platform::FileStamp();
  h->bytes.clear();
  h->headerEnd = 0;
  h->wholeHeader = true;
  h->readFailed = false;
  size_t scan = 0;
  bool opening = true;
  for (;;) {
    uint32_t code = platform::kOk;
    size_t n = opening ? first : file->Read(gChunkBuffer, kChunk, &code);
    opening = false;
    if (n < kChunk && code == platform::kOk) *toEnd = true;  // a regular file's read comes short only at its end
    h->bytes.append(gChunkBuffer, n);
    if (size_t end = FindHeaderEnd(h->bytes, &scan)) {
      h->headerEnd = end;
      return true;
    }
    if (code != platform::kOk) h->readFailed = true;  // a read error ends the header, as the file's end does
    if (n == 0 || code != platform::kOk) break;
    if (h->bytes.size() >= kHeaderSectionLimit) {
      h->bytes.resize(kHeaderSectionLimit);
      h->wholeHeader = false;
      break;
    }
  }
  h->headerEnd = h->bytes.size();
  return true;
}

std::string_view TrimmedLine(const std::string& bytes, size_t from, size_t end) {
  if (end > from && bytes[end - 1] == '\r') --end;
  return std::string_view(bytes.data() + from, end - from);
}

// Links every field into its slot of byName.
void IndexNames(MessageHeader* h) {
  uint32_t lastInSlot[MessageHeader::kNameSlots];
  for (uint32_t& first : h->byName) first = MessageHeader::kNoField;
  for (uint32_t i = 0; i < h->fields.size(); ++i) {
    MessageHeader::Field& f = h->fields[i];
    uint32_t slot = NameSlot(f.nameHead, f.nameLength);
    f.nextInSlot = MessageHeader::kNoField;
    if (h->byName[slot] == MessageHeader::kNoField) {
      h->byName[slot] = i;
    } else {
      h->fields[lastInSlot[slot]].nextInSlot = i;
    }
    lastInSlot[slot] = i;
  }
}

void IndexFields(MessageHeader* h) {
  h->fields.clear();
  h->folded.clear();
  h->longestValue = 0;
  MessageHeader::Field* open = nullptr;
  size_t at = 0;
  while (at < h->headerEnd) {
    size_t end = LineEnd(h->bytes, at);
    if (end > h->headerEnd) end = h->headerEnd;
    std::string_view line = TrimmedLine(h->bytes, at, end);
    size_t lineAt = at;
    at = end + 1;
    if (line.empty()) break;
    if (IsBlank(line[0])) {
      if (open == nullptr) continue;
      if (!open->unfolded) {
        std::string_view first(h->bytes.data() + open->valueAt, open->valueLength);
        open->valueAt = static_cast<uint32_t>(h->folded.size());
        h->folded.append(first);
        open->unfolded = true;
      }
      h->folded.append(line);
      open->valueLength = static_cast<uint32_t>(h->folded.size() - open->valueAt);
      if (open->valueLength > h->longestValue) h->longestValue = open->valueLength;
      continue;
    }
    open = nullptr;
    const void* colon = std::memchr(line.data(), ':', line.size());
    if (colon == nullptr) continue;  // not a field ("From " lines of mailbox files)
    size_t c = static_cast<size_t>(static_cast<const char*>(colon) - line.data());
    size_t nameLength = c;
    while (nameLength > 0 && IsBlank(line[nameLength - 1])) --nameLength;
    h->fields.push_back(MessageHeader::Field{static_cast<uint32_t>(lineAt), static_cast<uint32_t>(nameLength),
                                             static_cast<uint32_t>(lineAt + c + 1),
                                             static_cast<uint32_t>(line.size() - c - 1), false,
                                             FoldedHead(line.data(), nameLength), MessageHeader::kNoField});
    open = &h->fields.back();
    if (open->valueLength > h->longestValue) h->longestValue = open->valueLength;
  }
  IndexNames(h);
}

}  // namespace

namespace {

// Entry i is no longer kept; its file is closed (its stamp, if never taken, stays empty).
void Drop(int i) {
  gCache.used[i] = false;
  gCache.stamped[i] = true;
  gCache.files[i].Close();
}

// Whether the open file still holds what entry i read of it (the same first bytes; no
// more when the reading reached its end): for a stamp taken after the reading.
bool StillAsRead(int i, const platform::FileStamp& stamp) {
  const MessageHeader& e = gCache.entries[i];
  if (gCache.readToEnd[i] ? stamp.size != e.bytes.size() : stamp.size < e.bytes.size()) return false;
  for (size_t at = 0; at < e.bytes.size();) {
    size_t want = std::min(kChunk, e.bytes.size() - at);
    long n = gCache.files[i].ReadAt(at, gChunkBuffer, want);
    if (n <= 0 || std::memcmp(gChunkBuffer, e.bytes.data() + at, static_cast<size_t>(n)) != 0) return false;
    at += static_cast<size_t>(n);
  }
  return true;
}

// Takes the stamp of entry i from its open file, once; false (and the entry no longer
// kept) when the file is no regular file, was modified too shortly before the reading,
// or changed since: its status changed after the reading began (or too shortly before to
// tell) and its bytes are no longer those read.
bool StampEntry(int i) {
  if (!gCache.stamped[i]) {
    platform::FileStamp stamp = gCache.files[i].Stamp();
    int64_t before = gCache.readAt[i] - kRacyNanoseconds;
    bool sound = stamp.exists && stamp.regular && stamp.modified < before &&
                 (stamp.changed < before || StillAsRead(i, stamp));
    gCache.files[i].Close();
    gCache.entries[i].stamp = stamp;
    gCache.stamped[i] = true;
    if (!sound) gCache.used[i] = false;
  }
  return gCache.used[i];
}

// The kept entry of path, checked against the file; -1 when there is none or the file
// changed.
int FindKept(std::string_view path, int64_t now) {
  // Newest first: a filter's tests ask for the message read last.
  int at = -1;
  for (int k = 1; k <= kKept && at < 0; ++k) {
    int i = (gCache.next + kKept - k) & (kKept - 1);
    if (gCache.used[i] && gCache.entries[i].path == path) at = i;
  }
  if (at < 0) return -1;
  if (gCache.checkedAt[at] != 0 && now - gCache.checkedAt[at] < kRecheckNanoseconds) return at;
  if (!(gCache.stamped[at] ? gCache.used[at] : StampEntry(at))) return -1;  // stamped once
  // The entry's path is the one asked for, zero-terminated.
  if (!platform::SameStamp(gCache.entries[at].stamp, platform::StampOf(gCache.entries[at].path.c_str()))) return -1;
  gCache.checkedAt[at] = now;
  return at;
}

}  // namespace

const MessageHeader* KeptMessageHeader(std::string_view path) {
  int at = FindKept(path, platform::MonotonicNanoseconds());
  return at >= 0 ? &gCache.entries[at] : nullptr;
}

const MessageHeader* ReadMessageHeader(std::string_view path) {
  int64_t now = platform::MonotonicNanoseconds();
  // A kept path holds no zero byte: one that equals it needs no cut.
  int at = FindKept(path, now);
  if (at >= 0) return &gCache.entries[at];
  if (const void* zero = std::memchr(path.data(), 0, path.size())) {
    path = path.substr(0, static_cast<size_t>(static_cast<const char*>(zero) - path.data()));
    at = FindKept(path, now);
    if (at >= 0) return &gCache.entries[at];
  }
  for (int i = 0; i < kKept; ++i) {  // an older reading of the file goes
    if (gCache.used[i] && gCache.entries[i].path == path) Drop(i);
  }
  int slot = gCache.next;
  gCache.next = (gCache.next + 1) % kKept;
  MessageHeader& e = gCache.entries[slot];
  Drop(slot);
  gCache.stamped[slot] = false;
  gCache.readAt[slot] = platform::UnixNanoseconds();
  e.path.assign(path);  // zero-terminated for the open
  if (!ReadSection(e.path.c_str(), &e, &gCache.files[slot], &gCache.readToEnd[slot])) return nullptr;
  IndexFields(&e);
  e.generation = ++gCache.generation;
  e.wholeFile = gCache.readToEnd[slot] && e.wholeHeader && !e.readFailed;
  gCache.used[slot] = !e.readFailed;
  if (e.readFailed) StampEntry(slot);
  gCache.checkedAt[slot] = now;
  return &e;
}

platform::FileStamp MessageHeaderStamp(const MessageHeader& header) {
  for (int i = 0; i < kKept; ++i) {
    if (&gCache.entries[i] != &header) continue;
    StampEntry(i);  // the entry stays kept only when the stamp is sound
    break;
  }
  return header.stamp;
}

std::string_view FieldValue(const MessageHeader& header, const MessageHeader::Field& field) {
  const std::string& from = field.unfolded ? header.folded : header.bytes;
  std::string_view v(from.data() + field.valueAt, field.valueLength);
  size_t i = 0;
  while (i < v.size() && IsBlank(v[i])) ++i;
  return v.substr(i);
}

bool FieldNamed(const MessageHeader& header, const MessageHeader::Field& field, std::string_view name) {
  if (name.size() != field.nameLength) return false;
  const char* p = header.bytes.data() + field.nameAt;
  for (size_t i = 0; i < name.size(); ++i) {
    if (platform::FoldCase(p[i]) != platform::FoldCase(name[i])) return false;
  }
  return true;
}

FieldNameKey MakeFieldNameKey(std::string_view name) { return FieldNameKey{name, FoldedHead(name.data(), name.size())}; }

size_t NextField(const MessageHeader& header, const FieldNameKey& key, size_t from) {
  // Only the fields of the name's slot are looked at, in the order they stand.
  const size_t count = header.fields.size();
  const MessageHeader::Field* fields = header.fields.data();
  for (size_t i = header.byName[NameSlot(key.head, key.name.size())]; i < count; i = fields[i].nextInSlot) {
    const MessageHeader::Field& f = fields[i];
    if (i < from || f.nameHead != key.head || f.nameLength != key.name.size()) continue;
    if (key.name.size() <= 8 || FieldNamed(header, f, key.name)) return i;
  }
  return count;
}

void RecheckMessageHeaders() {
  for (int64_t& t : gCache.checkedAt) t = 0;
}

void ForgetMessageHeaders() {
  for (int i = 0; i < kKept; ++i) {
    Drop(i);
    gCache.checkedAt[i] = 0;
    gCache.entries[i] = MessageHeader{};
  }
  gCache.next = 0;
}
