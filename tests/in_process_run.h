// Running a script text in this process, as the fuzz target does, for the tests that look
// at the run state between runs.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "engine/run_loop.h"
#include "engine/run_state.h"
#include "platform/console.h"

// Runs text on the store at root, with a step budget (0: none), and returns what it printed.
inline std::string RunInProcess(const std::string& text, uint64_t stepBudget, const std::string& root = "") {
  std::string buffer = text + std::string(16, '\0');
  gRun.script = buffer.data();
  gRun.scriptLength = static_cast<uint32_t>(text.size());
  gRun.stepBudget = stepBudget;
  std::strcpy(gRun.rootPath, root.c_str());
  ::testing::internal::CaptureStdout();
  RunScript();
  platform::TextFlush(platform::gConsole);
  std::string out = ::testing::internal::GetCapturedStdout();
  gRun.script = nullptr;
  gRun.scriptLength = 0;
  ResetRunState();
  return out;
}
