// The line index of the script text, made at the first position asked for, and the name
// the located lines show.
#include "engine/script_location.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct LineIndex {
  const char* text = nullptr;
  uint32_t length = 0;
  std::vector<uint32_t> starts;  // the offset of every line's first byte, ascending
};

// The script text's lines and the name located lines show. The lines are the text's: a new
// text forgets them (ForgetScriptLines). The name is the program's input, set once by the
// command line (or a test) and kept for every run after.
struct ScriptLines {
  LineIndex index;
  std::string shownName = "script";
};

ScriptLines gLines;

void CountLines(const char* text, uint32_t length) {
  gLines.index.text = text;
  gLines.index.length = length;
  gLines.index.starts.assign(1, 0);
  for (const char* p = text; (p = static_cast<const char*>(std::memchr(p, '\n', text + length - p))) != nullptr;) {
    ++p;
    gLines.index.starts.push_back(static_cast<uint32_t>(p - text));
  }
}

}  // namespace

ScriptLocation LocateInText(const char* text, uint32_t length, uint32_t offset) {
  const LineIndex& index = gLines.index;
  if (index.starts.empty() || index.text != text || index.length != length) CountLines(text, length);
  if (offset > length) offset = length;
  auto after = std::upper_bound(gLines.index.starts.begin(), gLines.index.starts.end(), offset);
  uint32_t line = static_cast<uint32_t>(after - gLines.index.starts.begin());
  return ScriptLocation{line, offset - gLines.index.starts[line - 1] + 1};
}

void ForgetScriptLines() { gLines.index.starts.clear(); }

void SetScriptShownName(const char* name) { gLines.shownName = name; }

const char* ScriptShownName() { return gLines.shownName.c_str(); }
