// Line helpers shared by the message move and its index and settings file rewrites.
#include "store/store_lines.h"

// Trims, detects and supplies line ends at the edges of buffers, so records compare equal whatever
// their line end and appended ones start on their own line.
std::string_view LineBody(std::string_view line) {
  if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
  // Tested apart from the '\n', so a last line that stops after its '\r' loses that too.
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

std::string_view LineEndOf(std::string_view text, std::string_view fallback) {
  size_t nl = text.find('\n');
  if (nl == std::string_view::npos) return fallback;
  // A line feed at offset 0 has no byte before it to test.
  return nl > 0 && text[nl - 1] == '\r' ? std::string_view("\r\n") : std::string_view("\n");
}

void AppendLines(std::string& text, std::string_view lines, std::string_view lineEnd) {
  if (lines.empty()) return;
  // With text "a\r\nb", "\r\n" goes in first, whatever lineEnd says.
  if (!text.empty() && text.back() != '\n') text.append(LineEndOf(text, lineEnd));
  text.append(lines);
}

bool HoldsMarkedRecord(std::string_view text) {
  if (text.empty()) return false;
  if (text[0] == '0') return true;
  for (size_t nl = text.find('\n'); nl != std::string_view::npos; nl = text.find('\n', nl + 1)) {
    // The bound matters when the text ends in '\n'; in "12\n05\n" the '0' at offset 3 matches.
    if (nl + 1 < text.size() && text[nl + 1] == '0') return true;
  }
  return false;
}
