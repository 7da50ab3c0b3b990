// Reading a message's header section line by line from a fixed buffer, and gathering the
// folded value of each field whose name matches. Lines are looked at in the buffer; only
// the value of a matching field is copied.
#include "store/header_fields.h"

#include <cstring>
#include <string>

#include "platform/ascii_case.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/system_error.h"
#include "store/message_header.h"
#include "store/work_progress.h"

namespace {

constexpr size_t kReadSize = 16 * 1024;  // one read holds most whole headers
constexpr size_t kLongestPiece = 64 * 1024;
char gBuffer[kLongestPiece + kReadSize];

// The lines of an open file, each without its line end (LF, or CR LF), in pieces: a line
// longer than kLongestPiece comes in several, the last of them marked as ending it.
class LineReader {
 public:
  explicit LineReader(platform::InputFile& file) : file_(file) {}
  // Reads the header section kept in memory instead of the file.
  LineReader(platform::InputFile& file, std::string_view kept) : file_(file), kept_(kept), fromKept_(true) {}

  bool Next(std::string_view* piece, bool* endsLine) {
    for (;;) {
      if (const void* nl = std::memchr(gBuffer + pos_, '\n', end_ - pos_)) {
        size_t at = static_cast<size_t>(static_cast<const char*>(nl) - gBuffer);
        *piece = Trimmed(pos_, at);
        *endsLine = true;
        pos_ = at + 1;
        return true;
      }
      if (eof_) {
        if (pos_ == end_) return false;
        *piece = Trimmed(pos_, end_);
        *endsLine = true;
        pos_ = end_;
        return true;
      }
      if (end_ - pos_ >= kLongestPiece) {
        // A CR at the end stays behind: it may be the first half of the line end.
        size_t to = end_ - (gBuffer[end_ - 1] == '\r' ? 1 : 0);
        *piece = std::string_view(gBuffer + pos_, to - pos_);
        *endsLine = false;
        pos_ = to;
        return true;
      }
      Fill();
    }
  }

 private:
  std::string_view Trimmed(size_t from, size_t to) {
    if (to > from && gBuffer[to - 1] == '\r') --to;
    return std::string_view(gBuffer + from, to - from);
  }

  void Fill() {
    if (pos_ > 0) {
      std::memmove(gBuffer, gBuffer + pos_, end_ - pos_);
      end_ -= pos_;
      pos_ = 0;
    }
    uint32_t code = platform::kOk;
    size_t n = fromKept_ ? TakeKept(gBuffer + end_) : file_.Read(gBuffer + end_, kReadSize, &code);
    if (n == 0 || code != platform::kOk) eof_ = true;  // a read error ends the header too
    end_ += n;
  }

  size_t TakeKept(char* to) {
    size_t n = kept_.size() < kReadSize ? kept_.size() : kReadSize;
    std::memcpy(to, kept_.data(), n);
    kept_.remove_prefix(n);
    return n;
  }

  platform::InputFile& file_;
  std::string_view kept_;
  bool fromKept_ = false;
  size_t pos_ = 0, end_ = 0;
  bool eof_ = false;
};

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

bool NameMatches(std::string_view line, size_t colon, std::string_view field) {
  size_t n = colon;
  while (n > 0 && IsBlank(line[n - 1])) --n;  // "Subject :" is still Subject
  if (n != field.size()) return false;
  for (size_t i = 0; i < n; ++i) {
    if (platform::FoldCase(line[i]) != platform::FoldCase(field[i])) return false;
  }
  return true;
}

std::string_view LeadingBlanksDropped(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && IsBlank(s[i])) ++i;
  return s.substr(i);
}

}  // namespace

int VisitHeaderFields(std::string_view path, std::string_view field, HeaderFieldVisitor visit, void* context) {
  if (!field.empty() && field.back() == ':') field.remove_suffix(1);
  return VisitHeaderFields(path, MakeFieldNameKey(field), visit, context);
}

int VisitHeaderFields(std::string_view path, const FieldNameKey& key, HeaderFieldVisitor visit, void* context) {
  const std::string_view field = key.name;
  // A header section kept whole gives the same lines as the file; with no value long
  // enough to be cut, its field index gives the same values too.
  const MessageHeader* kept = ReadMessageHeader(path);
  if (kept != nullptr && !kept->wholeHeader) kept = nullptr;
  if (kept != nullptr && kept->longestValue < kLongestFieldValue) {
    CountScanned();
    for (size_t i = NextField(*kept, key); i < kept->fields.size(); i = NextField(*kept, key, i + 1)) {
      if (visit(FieldValue(*kept, kept->fields[i]), context)) return 1;
    }
    return 0;
  }
  platform::InputFile file;
  if (kept == nullptr) {
    const std::string name(path);  // zero-terminated for the open
    if (file.Open(name.c_str()) != platform::kOk) {
      PrintPair(name.c_str(), "not found\n");
      return 0;
    }
  }
  CountScanned();
  static std::string value;  // reused: a header check allocates nothing once warmed up
  LineReader lines = kept ? LineReader(file, std::string_view(kept->bytes).substr(0, kept->headerEnd)) : LineReader(file);
  bool gathering = false;  // value holds a matching field that is still being read
  bool lineStart = true;   // the next piece begins a line
  bool lineKept = false;   // the pieces of this line belong to value
  std::string_view piece;
  bool endsLine = false;
  auto keep = [](std::string_view text) {
    if (value.size() < kLongestFieldValue) value.append(text.substr(0, kLongestFieldValue - value.size()));
  };
  while (lines.Next(&piece, &endsLine)) {
    bool first = lineStart;
    lineStart = endsLine;
    if (!first) {
      if (lineKept) keep(piece);
      continue;
    }
    lineKept = false;
    if (piece.empty()) break;  // the empty line that ends the header
    if (IsBlank(piece[0])) {
      lineKept = gathering;
      if (gathering) keep(piece);
      continue;
    }
    if (gathering) {
      gathering = false;
      if (visit(LeadingBlanksDropped(value), context)) return 1;
    }
    const void* colon = std::memchr(piece.data(), ':', piece.size());
    if (colon == nullptr) continue;  // not a field ("From " lines of mailbox files)
    size_t at = static_cast<size_t>(static_cast<const char*>(colon) - piece.data());
    if (NameMatches(piece, at, field)) {
      value.clear();
      keep(piece.substr(at + 1));
      gathering = true;
      lineKept = true;
    }
  }
  if (gathering && visit(LeadingBlanksDropped(value), context)) return 1;
  return 0;
}
