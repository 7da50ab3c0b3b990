// The store session: the root's lock, the journal, the index cache and the deferred index
// rewrites, held as one object for the process. The journal lives in the root as long as
// some move's work may be unfinished on disk: it is emptied whenever no index is pending
// (and the memory is trusted), and removed at the end of the run.
#include "store/store_session.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/dir_make.h"
#include "platform/dry_run_overlay.h"
#include "platform/errors.h"
#include "platform/file_identity.h"
#include "platform/file_lock.h"
#include "platform/files.h"
#include "platform/folder_watch.h"
#include "platform/path_confine.h"
#include "platform/signals.h"
#include "platform/system_error.h"
#include "store/folder_index.h"
#include "store/folder_make.h"
#include "store/folder_marks.h"
#include "store/store_recovery.h"

namespace {

// When a pending source is written anew. A rewrite costs what the index holds, so it
// waits for enough work: the records taken out since the last one, or the time. A pending
// change waits a second, and a second more for every 4 MiB of the index past the first
// 4 MiB, so that the share of a run spent rewriting a large index stays small whatever its
// size; the records taken out reach a quarter of the index (and 1 MiB) sooner. The
// journal and the appended indexes are synced every second all the same.
constexpr int64_t kFlushAfter = 1000000000;
constexpr uint64_t kIndexBytesPerSecond = 4u << 20;
constexpr uint64_t kPendingShare = 4;
constexpr uint64_t kPendingAtLeast = 1u << 20;

bool RewriteDue(const FolderIndex& index, int64_t now) {
  if (!index.Pending()) return false;
  uint64_t size = index.text.size();
  uint64_t taken = index.pendingBytes;
  if (taken >= kPendingAtLeast && taken * kPendingShare >= size) return true;
  int64_t wait = kFlushAfter * static_cast<int64_t>(std::max<uint64_t>(1, size / kIndexBytesPerSecond));
  return now - index.pendingSince >= wait;
}

class StoreSession {
 public:
  void Open(const char* root);
  const char* Root() const { return rootGiven_.c_str(); }
  const std::string& RootReal() const { return rootReal_; }
  void SetWait(double seconds) { wait_ = seconds; }
  // A memory fault in the run keeps the memory distrusted past the next run's start.
  void EndRun() {
    runEnded_ = true;
    if (platform::MemoryFaultSeen()) distrusted_ = true;
  }
  uint32_t Lock();
  uint32_t Journal(const MoveIntent& intent);
  uint32_t RoomFor(const std::string& name, const std::string& fromReal, const std::string& toReal);
  uint32_t Mark();
  void StepsBegin() { inMove_ = true; }
  void StepsEnd() { inMove_ = false; }
  void Distrust() { distrusted_ = true; }
  void FlushDue();
  void FlushAll();
  void FlushAt(const char* path);
  void Finish();
  void BeforeChild();
  void AfterChild();
  bool Blocked() const { return blocked_; }

 private:
  bool Trusted() const { return !distrusted_ && !platform::MemoryFaultSeen(); }
  void Flush(FolderIndex* index);
  void EmptyJournal();
  bool AnyPending() const;
  uint32_t Recover();
  void Release();

  std::string rootGiven_;
  std::string rootReal_;
  double wait_ = platform::kWaitForever;
  int lock_ = -1;
  bool lockless_ = false;  // a dry run reading beside another run's lock
  JournalWriter journal_;
  bool inMove_ = false;
  bool distrusted_ = false;
  bool blocked_ = false;
  int64_t lastSync_ = 0;  // monotonic nanoseconds of the last sync before rewrites
  bool runEnded_ = false;  // the run that used the session is over
};

StoreSession gSession;

// "another run (process N)", or without the number when the system does not tell it.
std::string OtherRun(long holder) {
  return holder > 0 ? "another run (process " + std::to_string(holder) + ")" : std::string("another run");
}

void SayHeld(const char* dir, long holder) {
  platform::TextFlush(platform::gConsole);
  std::fprintf(stderr, "mailsift: %s holds %s: the dry run reads the store as it is\n", OtherRun(holder).c_str(), dir);
  std::fflush(stderr);
}

std::string Count(unsigned n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

void Notice(const std::string& root, const RecoveryResult& r) {
  platform::TextFlush(platform::gConsole);
  bool dry = platform::DryRunActive();
  if (r.refused) {
    std::fprintf(stderr,
                 "mailsift: %s: the journal %s was refused and left as it is; nothing was changed "
                 "(mailsift --check-store shows the store's state)\n",
                 root.c_str(), kJournalName);
  } else if (r.interrupted) {
    std::fprintf(stderr, "mailsift: %s: recovery interrupted; the journal stays for the next run\n", root.c_str());
  } else if (r.mended > 0 || r.temporaries > 0) {
    std::string what;
    if (r.mended > 0) what = Count(r.mended, "interrupted move", "interrupted moves") + (dry ? "" : " mended");
    if (r.temporaries > 0) {
      if (!what.empty()) what += dry ? " and remove " : ", ";
      what += Count(r.temporaries, "temporary file", "temporary files") + (dry ? "" : " removed");
    }
    if (dry) {
      std::fprintf(stderr, "mailsift: dry run: recovering %s would mend %s\n", root.c_str(), what.c_str());
    } else {
      std::fprintf(stderr, "mailsift: recovered %s: %s\n", root.c_str(), what.c_str());
    }
  }
  if (!r.refused && !r.interrupted && !r.Complete()) {
    std::fprintf(stderr,
                 "mailsift: %s: %s left unmended (see above); the journal %s stays "
                 "(mailsift --check-store shows the store's state)\n",
                 root.c_str(), Count(r.conflicts, "move", "moves").c_str(), kJournalName);
  }
  std::fflush(stderr);
}

void SessionFinisher() { gSession.Finish(); }
void SessionBeforeChild() { gSession.BeforeChild(); }
void SessionAfterChild() { gSession.AfterChild(); }

void StoreSession::Open(const char* root) {
  if (runEnded_ || ((lock_ >= 0 || lockless_) && rootGiven_ != root)) Finish();
  runEnded_ = false;
  rootGiven_ = root;
  rootReal_ = platform::RealPathOf(root);
  platform::SetWatchedTop(rootGiven_);  // the directories between it and the folders
  blocked_ = false;
  ForgetSettingsFiles();  // the root answers too
}

uint32_t StoreSession::Recover() {
  ForgetIndexes();  // what the run read before may be mended now
  journal_.Close();
  platform::BeginCriticalSection();
  RecoveryResult r = RecoverJournal(rootReal_);
  blocked_ = !r.Complete();
  Notice(rootReal_, r);
  platform::EndCriticalSection();  // a held termination signal acts here, the journal kept
  return blocked_ ? platform::kInvalidData : platform::kOk;
}

uint32_t StoreSession::Lock() {
  if (blocked_) return platform::kInvalidData;
  if (lock_ >= 0 || lockless_) return platform::kOk;
  if (rootReal_.empty()) rootReal_ = platform::RealPathOf(rootGiven_.c_str());
  if (rootReal_.empty()) return platform::kPathNotFound;
  bool dry = platform::DryRunActive();
  uint32_t code = platform::LockDirectory(rootReal_.c_str(), dry ? SayHeld : SayWaiting, &lock_,
                                          platform::LockMode::Exclusive, dry ? 0 : wait_);
  if (code == platform::kLockTimeout && dry) {
    lockless_ = true;  // nothing is changed on disk: the store is read as it is
    code = platform::kOk;
  }
  if (code == platform::kLockTimeout) {
    // "--wait" ran out: the run gives up as a whole (what it changed before is finished).
    ReportSystemError("@lock", code);
    platform::FinishStoreChanges();
    platform::TextFlush(platform::gConsole);
    std::exit(static_cast<int>(platform::kLockTimeout));
  }
  if (code != platform::kOk) return code;
  platform::SetStoreFinisher(SessionFinisher);
  platform::SetChildHooks(SessionBeforeChild, SessionAfterChild);
  std::string path = JournalPathOf(rootReal_);
  platform::FileStamp j = platform::StampOfExactPath(path.c_str());
  bool ours = j.exists && journal_.Inode() != 0 && j.inode == journal_.Inode() && j.size == journal_.Size();
  if (ours) return platform::kOk;  // the run's own, as it left it before a command
  journal_.Close();
  journal_.Start(rootReal_);
  if (lockless_) return platform::kOk;  // another run's journal is live: not ours to mend
  if (j.exists || platform::IsSymlink(path.c_str())) {
    if (j.exists && j.regular && j.size == 0) {
      // Nothing in it (an emptied journal, or a killed run's that was making a folder).
      RecoveryResult r;
      bool stopped = false;
      r.temporaries = RemoveStaleFolderBuilds(rootReal_, &stopped);
      Notice(rootReal_, r);
      if (!stopped) platform::DeleteFile(path.c_str());  // else it asks the next run to look again
      return platform::kOk;
    }
    return Recover();
  }
  return platform::kOk;
}

uint32_t StoreSession::Journal(const MoveIntent& intent) { return journal_.Append(intent); }

// A message the journal's lines name already (moved in and now out again, or a new file
// under a name a line gave up): the pending indexes are written and the journal emptied
// first, so that one journal never names one message twice.
uint32_t StoreSession::RoomFor(const std::string& name, const std::string& fromReal, const std::string& toReal) {
  auto relative = [&](const std::string& real) {
    std::string_view r(real);
    return r.substr(std::min(r.size(), rootReal_ == "/" ? size_t{1} : rootReal_.size() + 1));
  };
  if (!journal_.Holds()) return platform::kOk;
  std::string_view from = relative(fromReal), to = relative(toReal);
  if (!journal_.Names(name, from, to)) return platform::kOk;
  FlushAll();
  return journal_.Names(name, from, to) ? platform::kWriteFault : platform::kOk;
}

uint32_t StoreSession::Mark() {
  uint32_t code = journal_.Prepare();
  return code == platform::kOk ? platform::SyncDirectory(rootReal_) : code;
}

bool StoreSession::AnyPending() const {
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
void StoreSession::EmptyJournal() {
  if (!journal_.Holds() || AnyPending() || !Trusted()) return;
  if (!SyncBeforeJournalEnds()) return;
  journal_.Empty();
}

// The folder's path leads to another directory than the one the index was read from (or
// to none): the records taken out stay in that directory's index, which is not written
// through the path, and the index is let go. The moves themselves are whole (each message
// file and its records are in the destination), so the journal need not keep them; the
// next reading of that folder finds the moved messages' records without their files.
void GiveUpReplacedFolder(FolderIndex* index) {
  uint64_t records = index->pendingCount + static_cast<uint64_t>(std::count(index->unapplied.begin(), index->unapplied.end(), '\n'));
  platform::TextFlush(platform::gConsole);
  std::fprintf(stderr,
               "mailsift: %s: folder replaced during the run: %llu %s of messages moved out of it "
               "stay in the index of the directory that was there (mailsift --check-store shows "
               "the store's state)\n",
               index->folder.c_str(), static_cast<unsigned long long>(records), records == 1 ? "record" : "records");
  std::fflush(stderr);
  ForgetIndex(index);
}

void StoreSession::Flush(FolderIndex* index) {
  uint32_t code = FlushIndex(*index);
  if (code == platform::kOk) return;
  if (code == kFolderReplaced) {
    GiveUpReplacedFolder(index);
    return;
  }
  // The journal keeps the moves: the end of the run (or the next run) writes the index
  // from the disk and the journal, as this write could not.
  ReportSystemError("@bagswap", code);
  distrusted_ = true;
}

void StoreSession::FlushDue() {
  int64_t oldest = OldestPendingChange();
  if (oldest == 0 || !Trusted()) return;
  int64_t now = platform::MonotonicNanoseconds();
  std::vector<FolderIndex*> due;
  for (FolderIndex* index : CachedIndexes()) {
    if (RewriteDue(*index, now)) due.push_back(index);
  }
  // With no index due, the journal's lines and the appended records reach the disk once
  // the oldest change waiting is a second old, and then at most once a second.
  if (due.empty() && (now - oldest < kFlushAfter || now - lastSync_ < kFlushAfter)) return;
  if (!SyncBeforeRewrites()) return;
  lastSync_ = now;
  for (FolderIndex* index : due) {
    platform::BeginCriticalSection();
    Flush(index);
    platform::EndCriticalSection();
  }
  if (!due.empty()) EmptyJournal();
}

void StoreSession::FlushAll() {
  if (!Trusted()) return;
  platform::BeginCriticalSection();
  if (PendingIndexCount() > 0 && !SyncBeforeRewrites()) {
    platform::EndCriticalSection();
    return;
  }
  for (FolderIndex* index : CachedIndexes()) {
    if (index->Pending() && Trusted()) Flush(index);
  }
  EmptyJournal();
  platform::EndCriticalSection();
}

void StoreSession::FlushAt(const char* path) {
  // Only a file named as an index can be one (the message files are not).
  const char* last = path;
  for (const char* c = path; *c; ++c) {
    if (*c == '/' || *c == '\\') last = c + 1;
  }
  static const char kIndex[] = "folder.bag";
  for (size_t i = 0; i < sizeof kIndex; ++i) {
    char c = last[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kIndex[i]) return;
  }
  if (PendingIndexCount() == 0 || !Trusted()) return;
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

void StoreSession::Release() {
  ForgetIndexes();
  ForgetSettingsFiles();
  platform::UnlockDirectory(&lock_);
  lockless_ = false;
}

void StoreSession::Finish() {
  if (lock_ < 0 && !lockless_) {
    ForgetIndexes();
    ForgetSettingsFiles();
    return;
  }
  platform::BeginCriticalSection();
  if (lockless_) {
    Release();
    platform::EndCriticalSection();
    return;
  }
  if (!blocked_) {
    if (Trusted() && !inMove_) {
      // Records leave the sources only once the destinations hold them on disk.
      if (PendingIndexCount() > 0 && !SyncBeforeRewrites()) distrusted_ = true;
      for (FolderIndex* index : CachedIndexes()) {
        if (index->Pending() && Trusted()) Flush(index);
      }
    }
    std::string path = JournalPathOf(rootReal_);
    if (!Trusted() || inMove_) {
      // Memory may not hold what the disk does: the moves are mended from the journal.
      inMove_ = false;
      if (journal_.Holds()) {
        Recover();
      } else {
        journal_.Close();
      }
    } else if (journal_.Inode() != 0) {
      journal_.Close();
      if (platform::StampOfExactPath(path.c_str()).exists && SyncBeforeJournalEnds()) {
        // Where the root refuses the removal, an empty journal asks nothing of the next run.
        uint32_t code = platform::DeleteFile(path.c_str());
        if (code != platform::kOk) {
          ReportSystemError("@journal", code);
          platform::TruncateFile(path.c_str(), 0);
        }
      }
    }
  }
  journal_.Close();
  distrusted_ = false;
  inMove_ = false;
  blocked_ = false;  // the next change reads the journal again
  Release();
  platform::EndCriticalSection();
}

// A command run by "system" may run this program on the same root: the run's changes are
// finished and the lock let go, and the next change takes it again.
void StoreSession::BeforeChild() {
  if (lock_ < 0) return;
  if (blocked_) {
    // The journal stays as it is; the command may mend it, and the next change reads it again.
    blocked_ = false;
    Release();
    return;
  }
  FlushAll();
  if (!AnyPending() && Trusted()) {
    Finish();
    return;
  }
  // A pending write failed: the journal stays for whoever runs next (the command's own
  // run included); the memory is not used again.
  ForgetIndexes();
  ForgetSettingsFiles();
  platform::UnlockDirectory(&lock_);
}

void StoreSession::AfterChild() {
  // The command may have changed any store file: every copy is read again when next used.
  ForgetIndexes();
  ForgetSettingsFiles();
}

}  // namespace

void SayWaiting(const char* dir, long holder) {
  platform::TextFlush(platform::gConsole);
  if (holder > 0) {
    std::fprintf(stderr, "mailsift: waiting for another run on %s (process %ld)\n", dir, holder);
  } else {
    std::fprintf(stderr, "mailsift: waiting for another run on %s\n", dir);
  }
  std::fflush(stderr);
}

void OpenStoreSession(const char* root) { gSession.Open(root); }
void EndRunOnStore() { gSession.EndRun(); }
const char* StoreRoot() { return gSession.Root(); }
const std::string& StoreRootReal() { return gSession.RootReal(); }
void SetStoreLockWait(double seconds) { gSession.SetWait(seconds); }
uint32_t BeginStoreChange() { return gSession.Lock(); }
uint32_t JournalMove(const MoveIntent& intent) { return gSession.Journal(intent); }
uint32_t MakeJournalRoomFor(const std::string& name, const std::string& fromReal, const std::string& toReal) {
  return gSession.RoomFor(name, fromReal, toReal);
}
uint32_t MarkStoreChange() { return gSession.Mark(); }
void MoveStepsBegin() { gSession.StepsBegin(); }
void MoveStepsEnd() { gSession.StepsEnd(); }
void DistrustMemory() { gSession.Distrust(); }
void FlushDueIndexes() { gSession.FlushDue(); }
void FlushPendingIndexes() { gSession.FlushAll(); }
void FlushIndexAt(const char* path) { gSession.FlushAt(path); }
void FinishStore() { gSession.Finish(); }

int RecoverBeforeRun(const char* root) {
  OpenStoreSession(root);
  std::string real = platform::RealPathOf(root);
  if (real.empty()) return 0;
  std::string path = JournalPathOf(real);
  if (!platform::StampOfExactPath(path.c_str()).exists && !platform::IsSymlink(path.c_str())) return 0;
  uint32_t code = gSession.Lock();
  if (code == platform::kInvalidData || code == platform::kLockTimeout) {
    if (code == platform::kLockTimeout) ReportSystemError("@lock", code);
    return static_cast<int>(code);
  }
  if (code != platform::kOk) ReportSystemError("@recover", code);
  return 0;
}

int RecoverOnly(const char* root) {
  OpenStoreSession(root);
  uint32_t code = gSession.Lock();
  if (code != platform::kOk) {
    if (code != platform::kInvalidData) ReportSystemError("@recover", code);
    FinishStore();
    return static_cast<int>(code);
  }
  FinishStore();
  return 0;
}
