// The body search: the start of the message file read into a buffer kept for the next
// message, its text gathered into another, and the pattern matched once over that text.
// The two buffers and the matcher's own memory bound what one search takes.
#include "store/body_search.h"

#include <string>

#include "platform/errors.h"
#include "platform/files.h"
#include "platform/signals.h"
#include "platform/system_error.h"
#include "store/header_pattern.h"
#include "store/mime_body.h"

namespace {

// Scratch kept from one message to the next (each search writes both before it reads
// them), so that a folder's search allocates once.
struct BodyScratch {
  std::string message;  // the start of the file
  std::string text;     // its text, gathered from its parts
};
BodyScratch gScratch;

bool ReadStart(const char* path) {
  platform::InputFile file;
  if (file.Open(path) != platform::kOk) return false;
  uint64_t size = file.Size();
  size_t want = size < kLongestBodyRead ? static_cast<size_t>(size) : kLongestBodyRead;
  gScratch.message.resize(want);
  size_t have = 0;
  while (have < want) {
    uint32_t code = platform::kOk;
    size_t n = file.Read(gScratch.message.data() + have, want - have, &code);
    if (n == 0 || code != platform::kOk) break;  // a shorter file or a read error: what was read counts
    have += n;
  }
  gScratch.message.resize(have);
  return true;
}

}  // namespace

int SearchBody(const char* path, const HeaderPattern* pattern) {
  if (!ReadStart(path)) {
    PrintPair(path, "not found\n");
    return 0;
  }
  gScratch.text.clear();
  AppendMessageText(gScratch.message, &gScratch.text);
  // Line by line: a body pattern never matches across a line end, and a termination
  // signal takes effect between two lines however long the search.
  std::string_view text = gScratch.text;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    size_t end = nl == std::string_view::npos ? text.size() : nl;
    if (PatternMatches(pattern, text.substr(pos, end - pos))) return 1;
    platform::TerminationSafePoint();
    pos = end + 1;
  }
  return text.empty() && PatternMatches(pattern, text) ? 1 : 0;
}
