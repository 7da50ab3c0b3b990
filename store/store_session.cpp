// The store session: the root's lock, the journal, and the deferred index rewrites.
// The journal lives in the root as long as some move's work may be unfinished on disk:
// it is emptied whenever no index is pending and removed at the end of the run.
#include "store/store_session.h"

#include <cstdlib>
#include <cstring>

#include "platform/system_error.h"
#include "platform/ascii_case.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/errors.h"
#include "platform/file_identity.h"
#include "platform/file_lock.h"
#include "platform/files.h"
#include "platform/path_resolve.h"
#include "platform/signals.h"
#include "store/folder_index.h"
#include "store/message_move.h"
#include "store/store_recovery.h"

namespace {

constexpr int64_t kFlushAfter = 1000000000;  // a pending change waits at most a second
constexpr char kJournalName[] = ".mailsift.journal";

std::string gRootGiven;    // the root the session was opened on, as given
int gLock = -1;
std::string gRoot;         // absolute root, once locked
std::string gJournal;      // its journal
bool gJournalHolds = false;  // the journal file has lines
platform::AppendHandle gJournalFile;
bool gInMove = false;        // a move's steps are under way

// What the run keeps of the store's files, forgotten when another program may have
// changed them.
void ForgetStoreCaches() {
  ForgetIndexes();
  ForgetSettingsFiles();
}

void SayWaiting(const char* dir) {
  platform::TextFlush(platform::gConsole);
  std::fprintf(stderr, "mailsift: waiting for another run on %s\n", dir);
  std::fflush(stderr);
}

std::string AbsoluteRoot() {
  std::string root = platform::AbsolutePath(gRootGiven);
  return root.empty() ? std::string(".") : root;
}

void Notice(const RecoveryResult& r) {
  if (r.moves == 0 && r.temporaries == 0) return;
  platform::TextFlush(platform::gConsole);
  std::fprintf(stderr,
               "mailsift: recovered %s: %u interrupted move%s mended, %u temporary file%s removed%s\n",
               gRoot.c_str(), r.mended, r.mended == 1 ? "" : "s", r.temporaries,
               r.temporaries == 1 ? "" : "s", r.conflicts ? ", some left as they were (see above)" : "");
  std::fflush(stderr);
}

// Takes the lock once per run and mends what an earlier run left.
uint32_t TakeLock() {
  if (gLock >= 0) return platform::kOk;
  gRoot = AbsoluteRoot();
  uint32_t code = platform::LockDirectory(gRoot.c_str(), SayWaiting, &gLock);
  if (code != platform::kOk) return code;
  gJournal = JournalPathOf(gRoot);
  platform::SetStoreFinisher(FinishStore);
  platform::SetChildHooks(FlushPendingIndexes, ForgetStoreCaches);
  if (platform::StampOf(gJournal.c_str()).exists) {
    ForgetStoreCaches();  // what the run read before may be mended now
    Notice(RecoverJournal(gJournal, gRoot));
  }
  return platform::kOk;
}

bool AnyPending() {
  for (FolderIndex* index : CachedIndexes()) {
    if (index->Pending()) return true;
  }
  return false;
}

// Before source indexes are written without their moved records: the journal's lines and
// the records appended to the destinations are on disk (invariants 2 and 3 above).
bool SyncBeforeRewrites() {
  uint32_t code = platform::SyncWrittenFiles();
  if (code != platform::kOk) ReportSystemError("@bagswap", code);
  return code == platform::kOk;
}

// Before the journal lets its moves go: every change they made is on disk (invariant 4).
bool SyncBeforeJournalEnds() {
  uint32_t code = platform::SyncWrittenFiles();
  if (code == platform::kOk) code = platform::SyncChangedDirectories();
  return code == platform::kOk;
}

// Nothing is pending: no journaled move has work left on disk.
void EmptyJournal() {
  if (!gJournalHolds || AnyPending()) return;
  if (!SyncBeforeJournalEnds()) return;
  if (gJournalFile.Truncate(0) == platform::kOk) gJournalHolds = false;
}

void Flush(FolderIndex* index) {
  uint32_t code = FlushIndex(*index);
  // The journal keeps the moves: the next run writes the index as this one could not.
  if (code != platform::kOk) ReportSystemError("@bagswap", code);
}

}  // namespace

std::string JournalPathOf(const std::string& root) {
  return root.empty() || root.back() == '/' ? root + kJournalName : root + "/" + kJournalName;
}

void OpenStoreSession(const char* root) {
  if (gLock >= 0 && gRootGiven != root) FinishStore();
  gRootGiven = root;
  ForgetSettingsFiles();  // the root answers too
}

const char* StoreRoot() { return gRootGiven.c_str(); }

uint32_t BeginStoreChange() { return TakeLock(); }

uint32_t JournalMove(const MoveIntent& intent) {
  uint32_t code = platform::kOk;
  if (!gJournalFile.IsOpen()) code = gJournalFile.Open(gJournal.c_str(), true);
  if (code == platform::kOk) code = gJournalFile.Append(JournalLine(intent), nullptr);
  if (code == platform::kOk) gJournalHolds = true;
  return code;
}

void FlushDueIndexes() {
  int64_t oldest = OldestPendingChange();
  if (oldest == 0) return;
  int64_t now = platform::MonotonicNanoseconds();
  if (now - oldest < kFlushAfter) return;
  if (!SyncBeforeRewrites()) return;
  bool flushed = false;
  for (FolderIndex* index : CachedIndexes()) {
    if (index->Pending() && now - index->pendingSince >= kFlushAfter) {
      platform::BeginCriticalSection();
      Flush(index);
      platform::EndCriticalSection();
      flushed = true;
    }
  }
  if (flushed) EmptyJournal();
}

void FlushPendingIndexes() {
  platform::BeginCriticalSection();
  if (PendingIndexCount() > 0 && !SyncBeforeRewrites()) {
    platform::EndCriticalSection();
    return;
  }
  for (FolderIndex* index : CachedIndexes()) {
    if (index->Pending()) Flush(index);
  }
  EmptyJournal();
  platform::EndCriticalSection();
}

void FlushIndexAt(const char* path) {
  // Only a file named as an index can be one (the message files are not).
  const char* last = path;
  for (const char* c = path; *c; ++c) {
    if (*c == '/' || *c == '\\') last = c + 1;
  }
  static const char kIndex[] = "folder.bag";
  for (size_t i = 0; i < sizeof kIndex; ++i) {
    if (platform::FoldCase(last[i]) != kIndex[i]) return;
  }
  if (PendingIndexCount() == 0) return;
  platform::FileStamp target = platform::StampOf(path);
  if (!target.exists) return;
  for (FolderIndex* index : CachedIndexes()) {
    if (index->Pending() && platform::SameObject(index->stamp, target)) {
      platform::BeginCriticalSection();
      if (SyncBeforeRewrites()) Flush(index);
      EmptyJournal();
      platform::EndCriticalSection();
    }
  }
}

void MoveStepsBegin() { gInMove = true; }
void MoveStepsEnd() { gInMove = false; }

void FinishStore() {
  if (gLock < 0) {
    ForgetStoreCaches();
    return;
  }
  platform::BeginCriticalSection();
  bool synced = PendingIndexCount() == 0 || SyncBeforeRewrites();
  for (FolderIndex* index : CachedIndexes()) {
    if (synced && index->Pending()) Flush(index);
  }
  if (gInMove) {  // the run ended inside a move: it is mended as after a kill
    gInMove = false;
    ForgetStoreCaches();
    Notice(RecoverJournal(gJournal, gRoot));
    gJournalHolds = false;
  }
  gJournalFile.Close();
  if (!AnyPending() && platform::StampOf(gJournal.c_str()).exists && SyncBeforeJournalEnds()) {
    uint32_t code = platform::DeleteFile(gJournal.c_str());
    if (code != platform::kOk) ReportSystemError("@journal", code);
    gJournalHolds = false;
  }
  ForgetStoreCaches();
  platform::UnlockDirectory(&gLock);
  platform::EndCriticalSection();
}

void RecoverBeforeRun(const char* root) {
  OpenStoreSession(root);
  std::string journal = JournalPathOf(AbsoluteRoot());
  if (!platform::StampOf(journal.c_str()).exists) return;
  uint32_t code = TakeLock();
  if (code != platform::kOk) ReportSystemError("@recover", code);
}

int RecoverOnly(const char* root) {
  OpenStoreSession(root);
  uint32_t code = TakeLock();
  if (code != platform::kOk) {
    ReportSystemError("@recover", code);
    return static_cast<int>(code);
  }
  FinishStore();
  return 0;
}
