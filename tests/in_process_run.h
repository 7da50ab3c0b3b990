// Running a script text in this process, as the fuzz target does, for the tests that look
// at the run state between runs.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "engine/arena.h"
#include "engine/run_loop.h"
#include "engine/run_state.h"
#include "platform/console.h"

// Runs text on the store at root, with a step budget (0: none), and returns what it printed.
// The text goes into the script region as the loader puts a script's file there, with the
// variable table after it.
inline std::string RunInProcess(const std::string& text, uint64_t stepBudget, const std::string& root = "") {
  if (gArena.scriptRegion.base == nullptr) {
    EXPECT_EQ(initmem(), 0u);
  }
  RegionDescriptor& region = gArena.scriptRegion;
  EXPECT_EQ(CommitRegion(region.base, static_cast<uint32_t>(text.size()) + 1, &region.committed), 0u);
  std::memcpy(region.base, text.data(), text.size());
  SettleScriptText(static_cast<uint32_t>(text.size()));
  gRun.stepBudget = stepBudget;
  std::strcpy(gRun.rootPath, root.c_str());
  ::testing::internal::CaptureStdout();
  RunScript();
  platform::TextFlush(platform::gConsole);
  return ::testing::internal::GetCapturedStdout();
}
