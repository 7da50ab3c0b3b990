// Located reports of script errors: where the error is, found from the script text once an
// error happens, on standard error and in the trace log, and the hints raise sites leave.
#include "engine/error_location.h"

#include <cstring>

#include "engine/run_state.h"
#include "engine/script_error.h"
#include "engine/script_location.h"
#include "engine/trace_log.h"
#include "platform/console.h"

namespace {

// The error reports of a run: what the next raise is to show beside its line, and the
// latest located error. BeginErrorReports empties them as a run starts; the latest error
// stays after the run's end for the checker and the tests, until the next run begins.
struct ErrorReports {
  LocatedError last{};
  std::string pendingHint;
  const char* pendingPlace = nullptr;
};

ErrorReports gReports;

bool InScript(const char* p) {
  return p != nullptr && gRun.script != nullptr && p >= gRun.script && p <= gRun.script + gRun.scriptLength;
}

uint32_t ErrorOffset(const char* text) {
  const char* place = gReports.pendingPlace;
  gReports.pendingPlace = nullptr;
  if (InScript(place)) return static_cast<uint32_t>(place - gRun.script);
  if (InScript(text)) return static_cast<uint32_t>(text - gRun.script);
  const CommandRecord* record = gRun.current;
  if (record != nullptr && InScript(record->text)) return static_cast<uint32_t>(record->text - gRun.script);
  return gRun.runPosition;
}

// A "//" just before p: an empty comment, so the words after it are read as a statement.
bool AfterEmptyComment(const char* p) {
  while (p > gRun.script && (p[-1] == ' ' || p[-1] == '\t')) --p;
  return p - gRun.script >= 2 && p[-1] == '/' && p[-2] == '/';
}

// Error 31 on "else {" and "do {", which need "()", on words after "//", and on a blank
// between a name and "(". *slip: the hint names a likely slip, which a check warns of.
std::string NoParametersHint(const char* shown, bool* slip) {
  *slip = false;
  const CommandRecord* record = gRun.current;
  if (record == nullptr || !InScript(record->text)) return {};
  *slip = true;
  if (std::strcmp(shown, "else") == 0 || std::strcmp(shown, "do") == 0) {
    return std::string("'") + shown + "' needs \"()\" like every statement: write " + shown + "() {";
  }
  if (AfterEmptyComment(record->text)) {
    return "\"//\" is an empty comment, and the text after it is read as statements: a comment is "
           "\"/* text */\" or \"/ text /\"";
  }
  *slip = false;
  const char* p = record->text + record->nameLength;
  const char* end = gRun.script + gRun.scriptLength;
  while (p < end && (*p == ' ' || *p == '\t')) ++p;
  if (p < end && *p == '(' && record->nameLength > 0) return "no blank may stand between a name and its \"(\"";
  return {};
}

}  // namespace

void BeginErrorReports() { gReports = ErrorReports{}; }

void SetErrorHint(const std::string& hint) { gReports.pendingHint = hint; }

void SetErrorPlace(const char* at) { gReports.pendingPlace = at; }

std::string ScriptPositionText(uint32_t offset) {
  ScriptLocation at = LocateInText(gRun.script, gRun.scriptLength, offset);
  return std::string(ScriptShownName()) + ":" + std::to_string(at.line) + ":" + std::to_string(at.column);
}

void ReportErrorLocation(uint32_t code, const char* message, const char* shown, const char* text) {
  while (*message == ' ') ++message;  // " argument 1 not found"
  gReports.last.code = code;
  gReports.last.offset = ErrorOffset(text);
  // One line: a shown text that runs over several is cut at its first line end.
  gReports.last.text = std::string(message) + " - " + shown;
  size_t lineEnd = gReports.last.text.find_first_of("\r\n");
  if (lineEnd != std::string::npos) gReports.last.text = gReports.last.text.substr(0, lineEnd) + " ...";
  gReports.last.hint.swap(gReports.pendingHint);
  gReports.pendingHint.clear();
  gReports.last.slip = false;
  if (gReports.last.hint.empty() && code == ErrNoParameters) gReports.last.hint = NoParametersHint(shown, &gReports.last.slip);
  if (gRun.checkOnly || gRun.script == nullptr) return;

  std::string where = ScriptPositionText(gReports.last.offset);
  using platform::gErrorConsole;
  platform::TextFlush(platform::gConsole);  // the message line first
  platform::TextPrintf(gErrorConsole, "%s: error %u: %s\n", where.c_str(), code, gReports.last.text.c_str());
  if (!gReports.last.hint.empty()) platform::TextPrintf(gErrorConsole, "hint: %s\n", gReports.last.hint.c_str());
  platform::TextFlush(gErrorConsole);
  if (gRun.traceFlag) TraceLine("%s: error %u: %s\n", where.c_str(), code, gReports.last.text.c_str());
}

const LocatedError& LastLocatedError() { return gReports.last; }
