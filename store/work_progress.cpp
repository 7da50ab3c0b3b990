// The progress line: drawn only on a terminal, only after the first second, and at most
// every quarter of a second, so that short runs and runs under cron never show it.
#include "store/work_progress.h"

#include <cinttypes>
#include <cstdio>

#include "platform/clock.h"
#include "platform/status_line.h"

WorkCounts gWorkCounts = {};

namespace {

constexpr int64_t kRedrawEvery = 250'000'000;  // nanoseconds

struct ProgressLine {
  bool on;
  int64_t startedAt;
  int64_t dueAt;  // the next redraw
};
ProgressLine gLine = {};

}  // namespace

void StartProgressLine(int64_t firstAfter) {
  if (!platform::ErrorIsTerminal()) return;
  gLine.on = true;
  gLine.startedAt = platform::MonotonicNanoseconds();
  gLine.dueAt = gLine.startedAt + firstAfter;
}

void EndProgressLine() {
  gLine.on = false;
  platform::EraseStatusLine();
}

void NoteWork() {
  if (!gLine.on) return;
  int64_t now = platform::MonotonicNanoseconds();
  if (now < gLine.dueAt) return;
  gLine.dueAt = now + kRedrawEvery;
  char text[160];
  int64_t tenths = (now - gLine.startedAt) / 100'000'000;
  std::snprintf(text, sizeof text,
                "mailsift: %" PRIu64 " messages scanned, %" PRIu64 " moved, %" PRIu64
                " folders checked, %" PRId64 ".%" PRId64 " s",
                gWorkCounts.scanned, gWorkCounts.moved, gWorkCounts.folders, tenths / 10, tenths % 10);
  platform::ShowStatusLine(text);
}
