// The header field search: does some line of a file begin with a field name (letter case
// ignored) and hold a text after it (letter case kept)? The file is read in chunks and
// each line is examined whole as it streams past, so neither a long line nor a large
// message is ever held in memory.
#include "store/header_search.h"

#include <cstring>
#include <string>
#include <string_view>

#include "platform/system_error.h"
#include "platform/ascii_case.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/scan_file.h"
#include "platform/signals.h"
#include "store/message_header.h"
#include "store/work_progress.h"

namespace {

// The state of the line being read. A line is its bytes up to and including its '\n'.
class LineSearch {
 public:
  LineSearch(const char* field, const char* text) : field_(field), text_(text) {}

  // Examines the next bytes of the file; true as soon as a line holds the text.
  bool Feed(const char* p, size_t n) {
    size_t i = 0;
    while (i < n) {
      switch (mode_) {
        case Mode::Prefix:
          if (MatchField(p, n, &i)) return true;
          break;
        case Mode::Search:
          if (SearchText(p, n, &i)) return true;
          break;
        case Mode::Skip: {
          const void* nl = std::memchr(p + i, '\n', n - i);
          if (!nl) return false;
          i = static_cast<size_t>(static_cast<const char*>(nl) - p) + 1;
          StartLine();
          break;
        }
      }
    }
    return false;
  }

 private:
  enum class Mode { Prefix, Search, Skip };

  void StartLine() {
    mode_ = Mode::Prefix;
    matched_ = 0;
    window_.clear();
  }

  // Compares the line's first bytes with the field name, across chunk ends if need be.
  bool MatchField(const char* p, size_t n, size_t* i) {
    while (*i < n && matched_ < field_.size()) {
      char c = p[*i];
      if (platform::FoldCase(c) != platform::FoldCase(field_[matched_])) {
        mode_ = Mode::Skip;  // the byte itself may end the line; Skip sees it
        return false;
      }
      ++matched_;
      ++*i;
      if (c == '\n' && matched_ < field_.size()) {  // the line is shorter than the name
        StartLine();
        return false;
      }
    }
    if (matched_ < field_.size()) return false;  // the chunk ended inside the name
    if (text_.empty()) return true;
    if (!field_.empty() && p[*i - 1] == '\n') {  // nothing of the line after the name
      StartLine();
      return false;
    }
    mode_ = Mode::Search;
    return false;
  }

  // Looks for the text in the rest of the line that lies in this chunk; the last
  // text-length-minus-one bytes are kept so a text across two chunks is found too.
  bool SearchText(const char* p, size_t n, size_t* i) {
    const void* nl = std::memchr(p + *i, '\n', n - *i);
    size_t length = nl ? static_cast<size_t>(static_cast<const char*>(nl) - (p + *i)) + 1 : n - *i;
    std::string_view segment(p + *i, length);
    *i += length;
    size_t keep = text_.size() - 1;
    if (!window_.empty()) {
      std::string junction = window_;
      junction.append(segment.substr(0, keep));
      if (junction.find(text_) != std::string::npos) return true;
    }
    if (segment.find(text_) != std::string_view::npos) return true;
    if (nl) {
      StartLine();
    } else if (length >= keep) {
      window_.assign(segment.substr(length - keep));
    } else {
      window_.append(segment);
      if (window_.size() > keep) window_.erase(0, window_.size() - keep);
    }
    return false;
  }

  std::string_view field_;
  std::string_view text_;
  Mode mode_ = Mode::Prefix;
  size_t matched_ = 0;  // bytes of the field name matched so far on this line
  std::string window_;  // the line's last searched bytes that a match could start in
};

char gChunk[64 * 1024];

}  // namespace

int FindFieldText(const char* path, const char* field, const char* text) {
  // The first bytes of the file may be kept already (another test of the message read
  // them): the search goes on from their end.
  LineSearch search(field, text);
  uint64_t done = 0;
  bool counted = false;
  if (const MessageHeader* kept = KeptMessageHeader(path)) {
    CountScanned();
    counted = true;
    if (search.Feed(kept->bytes.data(), kept->bytes.size())) return 1;
    if (kept->readFailed || kept->wholeFile) return 0;
    done = kept->bytes.size();
  }
  if (done == 0) {
    // Nothing kept: one pass, the open's and the read's answers standing for a stat.
    platform::ScanFile scan;
    size_t n = 0;
    if (uint32_t rc = scan.Open(path, gChunk, sizeof gChunk, &n); rc != platform::kOk) {
      // The open's own "no such file" needs no second look.
      bool special = rc != platform::kFileNotFound && rc != platform::kPathNotFound;
      if (special) {
        platform::FileInfo info{};
        special = platform::StatPath(path, &info) == platform::kOk && !info.isRegular && !info.isDirectory;
      }
      PrintPair(path, special ? "not a regular file\n" : "not found\n");
      return 0;
    }
    if (!counted) CountScanned();
    for (;;) {
      if (n > 0 && search.Feed(gChunk, n)) return 1;
      if (n == 0) return 0;  // end of file
      uint32_t code = platform::kOk;
      n = scan.Read(gChunk, sizeof gChunk, &code);
      if (code != platform::kOk) return 0;  // a read error ends the search
      platform::TerminationSafePoint();  // a long read never holds off a termination signal
    }
  }
  platform::InputFile file;
  uint32_t opened = file.Open(path);
  if (opened == platform::kOk && done > 0 && (file.Size() < done || file.Seek(done) != platform::kOk)) {
    // The file changed since its first bytes were kept: the search starts again.
    search = LineSearch(field, text);
    done = 0;
    opened = file.Seek(0);
  }
  if (opened != platform::kOk) {
    platform::FileInfo info{};
    bool special = platform::StatPath(path, &info) == platform::kOk && !info.isRegular && !info.isDirectory;
    PrintPair(path, special ? "not a regular file\n" : "not found\n");
    return 0;
  }
  if (!counted) CountScanned();
  uint64_t left = file.Size() - done;  // the file is read up to the size it had when opened
  for (;;) {
    uint32_t code = platform::kOk;
    size_t n = left == 0 ? 0 : file.Read(gChunk, left < sizeof gChunk ? left : sizeof gChunk, &code);
    if (n > 0 && search.Feed(gChunk, n)) return 1;
    if (n == 0 || code != platform::kOk) return 0;  // end of file, or a read error ends the search
    left -= n;
    platform::TerminationSafePoint();  // a long read never holds off a termination signal
  }
}
