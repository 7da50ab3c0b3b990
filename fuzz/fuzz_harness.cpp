// The fuzz harness: the target registry and the "script" target, which runs an input as a
// whole script in this process the way LoadScript does, inside the platform's sandbox.
#include "fuzz/fuzz_harness.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <vector>

#include "engine/arena.h"
#include "engine/run_loop.h"
#include "engine/run_state.h"
#include "engine/trace_log.h"
#include "platform/console.h"
#include "platform/fault_seam.h"
#include "platform/files.h"

namespace fuzzing {

namespace {

std::map<std::string, TargetFunction>& Targets() {
  static std::map<std::string, TargetFunction> targets;
  return targets;
}

// Output of the runs is discarded, but watched for the line of a memory fault that the
// run's own handler caught: under a sanitizer that would be a crash, here it is a finding.
constexpr char kFaultLine[] = "Access Violation - ";
constexpr size_t kFaultLineLength = sizeof kFaultLine - 1;

struct Watch {
  int matched;  // bytes of kFaultLine matched since the line began; -1: not this line
  bool faultSeen;
  size_t written;  // bytes of output of this input so far
  std::string* copy;  // RunScriptInputWriting's text, or nullptr
};

// Output of one input beyond which its run is ended like a runaway loop: the step budget
// counts scanning steps, and a short loop printing wide fields spends its time formatting.
constexpr size_t kOutputBudget = 4u << 20;
Watch gWatch;

ssize_t WatchWrite(void*, const char* data, size_t size) {
  gWatch.written += size;
  if (gWatch.copy != nullptr) gWatch.copy->append(data, size);
  if (gWatch.written > kOutputBudget && gRun.stepBudget > 2) gRun.stepBudget = 2;
  for (size_t i = 0; i < size; ++i) {
    char c = data[i];
    if (c == '\n') {
      gWatch.matched = 0;
    } else if (gWatch.matched >= 0 && static_cast<size_t>(gWatch.matched) < kFaultLineLength) {
      if (c == kFaultLine[gWatch.matched]) {
        if (static_cast<size_t>(++gWatch.matched) == kFaultLineLength) gWatch.faultSeen = true;
      } else {
        gWatch.matched = -1;
      }
    }
  }
  return static_cast<ssize_t>(size);
}

FILE* OpenWatch() {
  cookie_io_functions_t io{};
  io.write = WatchWrite;
  return fopencookie(nullptr, "w", io);
}

// True when the platform refuses to change files while the sandbox is on. Probed once on
// a file of our own; until it holds, inputs that could move messages are skipped.
bool ProbeSandbox() {
  char path[] = "/tmp/mailsift-sandbox-probe.XXXXXX";
  int fd = mkstemp(path);
  if (fd < 0) return false;
  close(fd);
  bool refused = platform::DeleteFile(path) != 0 && access(path, F_OK) == 0;
  unlink(path);
  return refused;
}

// The root of every run: "acct" finds no store there.
constexpr char kNowhereRoot[] = "/nonexistent/mailsift-fuzz/root";

bool gReady = false;
bool gSandboxHolds = false;
FILE* gSink = nullptr;

void SetUpOnce() {
  if (gReady) return;
  gReady = true;
  // A runaway script that declares arrays of millions of entries pass after pass would
  // spend seconds on each step of its budget: its tables are held to kFuzzRegionSize.
  if (initmem(kFuzzRegionSize) != 0) {
    std::fprintf(stderr, "fuzz harness: the memory arena cannot be reserved\n");
    std::abort();
  }
  platform::SetSandbox(true);
  gSandboxHolds = ProbeSandbox();
  if (!gSandboxHolds) {
    std::fprintf(stderr, "fuzz harness: the platform does not refuse file changes in the "
                         "sandbox; inputs naming mvmsg are skipped\n");
  }
  gSink = OpenWatch();
  platform::gConsole.file = gSink;
  platform::gConsole.pendingCr = false;
  platform::gErrorConsole.file = gSink;  // the located lines of script errors
  SetTraceSink(gSink);
  // A path that leads nowhere: "script.log" is never made.
  std::strcpy(gRun.scriptPath, "/nonexistent/mailsift-fuzz/script.msf");
}

bool Contains(const uint8_t* data, size_t size, const char* word) {
  size_t n = std::strlen(word);
  for (size_t i = 0; i + n <= size; ++i) {
    if (std::memcmp(data + i, word, n) == 0) return true;
  }
  return false;
}

// Copies the input into the script region as LoadScript reads a file: CR LF becomes LF,
// and the text is followed by zero bytes. False when the region cannot hold it.
bool LoadInput(const uint8_t* data, size_t size) {
  RegionDescriptor& region = gArena.scriptRegion;
  if (size >= gArena.regionSize) return false;
  if (CommitRegion(region.base, static_cast<uint32_t>(size) + 1, &region.committed) != 0) return false;
  uint32_t length = 0;
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == '\r' && i + 1 < size && data[i + 1] == '\n') continue;
    region.base[length++] = static_cast<char>(data[i]);
  }
  SettleScriptText(length);
  return true;
}

// The scratch directories made so far, by target name: never freed, so the exit handler
// that removes them can still read them.
std::map<std::string, std::string>& ScratchDirectories() {
  static auto* const dirs = [] {
    auto* made = new std::map<std::string, std::string>;
    std::atexit([] {
      for (const auto& [target, dir] : ScratchDirectories()) {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
      }
    });
    return made;
  }();
  return *dirs;
}

}  // namespace

bool RegisterTarget(const char* name, TargetFunction function) {
  Targets()[name] = function;
  return true;
}

TargetFunction FindTarget(const std::string& name) {
  auto found = Targets().find(name);
  return found == Targets().end() ? nullptr : found->second;
}

const std::string& ScratchDirectory(const char* name) {
  auto& dirs = ScratchDirectories();
  auto found = dirs.find(name);
  if (found != dirs.end()) return found->second;
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/mailsift-" + name + "-fuzz.XXXXXX";
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  if (!mkdtemp(buf.data())) std::abort();
  return dirs[name] = buf.data();
}

void PutFile(const std::string& path, const std::string& bytes) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

std::string RunScriptInput(const uint8_t* data, size_t size) { return RunScriptInputWriting(data, size, nullptr); }

std::string RunScriptInputWriting(const uint8_t* data, size_t size, std::string* written) {
  SetUpOnce();
  if (!gSandboxHolds && Contains(data, size, "mvmsg")) return {};
  if (!LoadInput(data, size)) return {};
  gWatch = Watch{0, false, 0, written};
  gRun.stepBudget = kScriptStepBudget;
  std::strcpy(gRun.rootPath, kNowhereRoot);  // each run is given its root
  RunScript();
  platform::TextFlush(platform::gConsole);
  std::fflush(gSink);
  gWatch.copy = nullptr;
  if (gWatch.faultSeen) return "the run ended with a memory fault (\"Access Violation\")";
  return {};
}

MAILSIFT_FUZZ_TARGET(script, RunScriptInput);

}  // namespace fuzzing
