// The move log and the dry run's action lines. Each attempt is described before the move
// (the message's From and Subject header values, the two folders by their stored names,
// account first), then MoveMessage runs; its result, or the first report it made, says how
// the attempt ended. A log line holds, separated
// by tabs: local time, outcome ("moved", "refused <reason>", "failed <code>"; in a dry run
// each prefixed by "dry-run "), message file, From, Subject, source, destination.
#include "store/move_log.h"

#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/system_error.h"
#include "platform/append_file.h"
#include "platform/ascii_case.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/dir_search.h"
#include "platform/dry_run_overlay.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "store/account_lookup.h"
#include "store/message_move.h"
#include "store/message_name.h"
#include "platform/paths.h"
#include "platform/path_confine.h"

namespace {

constexpr size_t kValueLimit = 80;            // header values are cut here
constexpr size_t kHeaderReadLimit = 64 * 1024;  // the header block looked at
constexpr int kMaxFolderDepth = 64;

// The "--log" file, open from OpenMoveLog to CloseMoveLog.
struct MoveLogFile {
  platform::AppendFile file;
  bool failed = false;  // a failed write is reported once
};
MoveLogFile gLog;

// The run's: begun and ended with each run (ForgetRunMoves).
struct RunMoves {
  const char* placeFile = nullptr;  // the "mvmsg" about to run
  uint32_t placeLine = 0;
  // Folder path -> "Account\Folder\Subfolder"; the stored names do not change during a run.
  std::unordered_map<std::string, std::string> storeNames;
};
RunMoves gRunMoves;

// One field of a line: control bytes (tabs and line ends included) become spaces, so a
// line stays one line of tab-separated fields.
std::string Field(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  std::string out(text);
  for (char& c : out) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
  }
  return out;
}

bool NameMatches(std::string_view dir, const char* pattern) {
  size_t slash = dir.find_last_of("/\\");
  std::string last(slash == std::string_view::npos ? dir : dir.substr(slash + 1));
  return platform::WildcardMatch(pattern, last.c_str());
}

// The folder by its stored names, from the account down; the path as given when it does
// not lie in an account directory.
std::string StoreNameOf(const char* folder) {
  auto known = gRunMoves.storeNames.find(folder);
  if (known != gRunMoves.storeNames.end()) return known->second;
  char dir[kPathCapacity] = {};
  std::strncpy(dir, folder, kPathCapacity - 1);
  size_t n = std::strlen(dir);
  while (n > 1 && IsSeparator(dir[n - 1])) dir[--n] = '\0';
  std::vector<std::string> names;
  bool inAccount = false;
  for (int depth = 0; depth < kMaxFolderDepth && dir[0] != '\0'; ++depth) {
    if (NameMatches(dir, "*.fld")) {
      names.push_back(Field(ReadFolderName(dir)));
    } else {
      inAccount = NameMatches(dir, "*.act");
      if (inAccount) names.push_back(Field(ReadAccountName(dir)));
      break;
    }
    CutLastComponent(dir);
  }
  std::string joined;
  if (inAccount) {
    for (auto it = names.rbegin(); it != names.rend(); ++it) {
      if (!joined.empty()) joined += '\\';
      joined += *it;
    }
  } else {
    joined = Field(folder);
  }
  gRunMoves.storeNames.emplace(folder, joined);
  return joined;
}

struct Headers {
  std::string from;
  std::string subject;
};

// The value of a header line that begins with field (letter case ignored), or false.
bool HeaderValue(std::string_view line, std::string_view field, std::string* value) {
  if (line.size() < field.size()) return false;
  for (size_t i = 0; i < field.size(); ++i) {
    if (platform::FoldCase(line[i]) != platform::FoldCase(field[i])) return false;
  }
  std::string_view rest = line.substr(field.size());
  while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
  *value = Field(rest.substr(0, kValueLimit));
  return true;
}

// From and Subject as found in the message's header block (up to its first empty line).
Headers ReadHeaders(const char* path) {
  Headers h;
  platform::FileInfo info;
  if (path[0] == '\0' || platform::StatPath(path, &info) != platform::kOk || !info.isRegular) return h;
  platform::InputFile file;
  if (file.Open(path) != platform::kOk) return h;
  std::string text;
  char buf[8192];
  while (text.size() < kHeaderReadLimit && text.find("\n\r\n") == std::string::npos &&
         text.find("\n\n") == std::string::npos) {
    uint32_t code = platform::kOk;
    size_t got = file.Read(buf, sizeof buf, &code);
    if (got == 0) break;
    text.append(buf, got);
  }
  bool haveFrom = false;
  bool haveSubject = false;
  for (size_t pos = 0; pos < text.size();) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string_view line(text.data() + pos, end - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) break;
    if (!haveFrom) haveFrom = HeaderValue(line, "From:", &h.from);
    if (!haveSubject) haveSubject = HeaderValue(line, "Subject:", &h.subject);
    pos = end + 1;
  }
  return h;
}

struct Attempt {
  std::string file;
  Headers headers;
  std::string source;
  std::string destination;
};

Attempt Describe(const char* name, const char* from, const char* to) {
  Attempt a;
  a.file = Field(name);
  // Only a plain file name is read: anything else is refused by the move itself.
  if (name[0] != '\0' && std::strpbrk(name, "/\\") == nullptr && std::strcmp(name, ".") != 0 &&
      std::strcmp(name, "..") != 0 && from[0] != '\0') {
    char path[kPathCapacity];
    ComposePath(from, name, path);
    a.headers = ReadHeaders(path);
  }
  a.source = StoreNameOf(from);
  a.destination = StoreNameOf(to);
  return a;
}

// The first report a move made says why it did not move the message: a notice is a
// refusal, a failed step a failure with its code.
std::string OutcomeText(const MoveOutcome& outcome) {
  if (outcome.moved) return "moved";
  if (outcome.reports.empty()) return "refused";
  const MoveReport& first = outcome.reports.front();
  if (first.kind == MoveReport::Kind::Notice) return "refused " + Field(first.text);
  return "failed " + std::to_string(first.code);
}

void WriteLogLine(const Attempt& a, const MoveOutcome& outcome) {
  char stamp[platform::kTimestampSize];
  platform::LocalTimestamp(stamp);
  std::string line = stamp;
  line += '\t';
  if (platform::DryRunActive()) line += "dry-run ";
  line += OutcomeText(outcome);
  for (const std::string* f : {&a.file, &a.headers.from, &a.headers.subject, &a.source, &a.destination}) {
    line += '\t';
    line += *f;
  }
  line += '\n';
  uint32_t code = gLog.file.Append(line);
  if (code != platform::kOk && !gLog.failed) {
    gLog.failed = true;
    ReportSystemError("@movelog", code);
  }
}

int MoveMessageRecorded(const char* name, const char* from, const char* to) {
  Attempt attempt = Describe(name, from, to);
  MoveOutcome outcome = MoveMessageSteps(name, from, to);
  PrintMoveReports(outcome);
  int result = outcome.moved ? 1 : 0;
  if (gLog.file.IsOpen()) WriteLogLine(attempt, outcome);
  if (result && platform::DryRunActive()) {
    if (gRunMoves.placeFile != nullptr) {
      platform::TextPrintf(platform::gErrorConsole, "%s:%u: ", gRunMoves.placeFile, gRunMoves.placeLine);
    }
    platform::TextPrintf(platform::gErrorConsole, "would move %s \"%s\" from %s to %s\n",
                         attempt.file.c_str(), attempt.headers.subject.c_str(),
                         attempt.source.c_str(), attempt.destination.c_str());
    platform::TextFlush(platform::gErrorConsole);
  }
  return result;
}

}  // namespace

uint32_t OpenMoveLog(const char* path) {
  gLog.failed = false;
  return gLog.file.Open(path);
}

void CloseMoveLog() { gLog.file.Close(); }

bool MoveLogWriteFailed() { return gLog.failed; }

void SetMovePlace(const char* file, uint32_t line) {
  gRunMoves.placeFile = file;
  gRunMoves.placeLine = line;
}

void ForgetRunMoves() { gRunMoves = RunMoves{}; }

MoveWork MoveCommandWork() {
  return (gLog.file.IsOpen() || platform::DryRunActive()) ? MoveMessageRecorded : MoveMessage;
}
