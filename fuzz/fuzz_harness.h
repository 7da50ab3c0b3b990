// The in-process harness shared by the fuzz targets and the corpus replay test.
// A target is a named function that takes one input; each fuzz/*_fuzz.cpp hands its
// libFuzzer input to one target, and the replay test runs every file of
// fuzz/corpus/<name>/ and fuzz/crashes/<name>/ through the target <name>.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace fuzzing {

// What one input did that a sanitizer cannot see: an empty text when all went well,
// otherwise a description (for example a memory fault caught by the run's own handler).
using TargetFunction = std::string (*)(const uint8_t* data, size_t size);

// Registers a target at static initialisation; returns true so it can initialise a flag.
bool RegisterTarget(const char* name, TargetFunction function);
// nullptr when no target has that name.
TargetFunction FindTarget(const std::string& name);

// The "script" target: runs data as a whole script in this process. The first call sets
// the process up once (arena, sandbox, console and trace log sent to a discarding sink).
std::string RunScriptInput(const uint8_t* data, size_t size);

// RunScriptInput with everything the run wrote (its output and its trace lines, in the
// order written) appended to *written. For the tests that compare runs.
std::string RunScriptInputWriting(const uint8_t* data, size_t size, std::string* written);

// The store targets' scratch directory for the target name, made under $TMPDIR
// ("mailsift-<name>-fuzz.XXXXXX") at the first call and removed with everything in it at
// exit; the same one on every call.
const std::string& ScratchDirectory(const char* name);
// Makes the file at path (and the directories it needs) hold bytes.
void PutFile(const std::string& path, const std::string& bytes);

// Steps (statements and passes of bodies) one script may take before it ends with error 40.
constexpr uint64_t kScriptStepBudget = 50000;
// The most each memory region of a harnessed run may hold.
constexpr uint32_t kFuzzRegionSize = 64u << 20;

}  // namespace fuzzing

#define MAILSIFT_FUZZ_TARGET(name, function) \
  static const bool mailsift_fuzz_target_##name = ::fuzzing::RegisterTarget(#name, function)
