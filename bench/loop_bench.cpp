// In-process benchmarks of the interpreter's statement loop: the counting loop of
// bench/loop.msf and a loop that calls a user function, without process start-up.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "engine/arena.h"
#include "engine/run_loop.h"
#include "engine/run_state.h"

namespace {

// Puts text into the script region as the loader does (the text needs no line-end folding).
void Load(const std::string& text) {
  static bool ready = initmem() == 0;
  if (!ready) std::abort();
  RegionDescriptor& region = gArena.scriptRegion;
  uint32_t length = static_cast<uint32_t>(text.size());
  CommitRegion(region.base, length + 1, &region.committed);
  std::memcpy(region.base, text.data(), length);
  std::memset(region.base + length, 0, region.committed - length);
  region.first = 0;
  region.second = length;
  gRun.script = region.base;
  gRun.scriptLength = length;
}

void RunLoop(benchmark::State& state, const char* body) {
  char text[256];
  std::snprintf(text, sizeof text, body, static_cast<int>(state.range(0)));
  Load(text);
  for (auto _ : state) RunScript();
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_CountingLoop(benchmark::State& state) {
  RunLoop(state, "set(i, 0);\nwhile(i < %d) { inc(i); }\n");
}
BENCHMARK(BM_CountingLoop)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_FunctionCallLoop(benchmark::State& state) {
  RunLoop(state, "next(n) { return(n + 1); }\nset(i, 0);\nwhile(i < %d) { set(i, next(i)); }\n");
}
BENCHMARK(BM_FunctionCallLoop)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
