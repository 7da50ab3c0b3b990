// "mailsift --check-store [--repair]": takes the root's lock (shared for a check, exclusive
// for a repair, so neither runs beside a filter run), walks the store, prints the findings
// and a summary line. A check changes nothing: a journal an interrupted run left is one of
// its findings. A repair first completes or rolls back the moves that journal records, as
// the next run would, then mends the indexes and files, then sets the marks from the
// indexes as they then stand, then walks once more: what that last walk finds is what is
// left for the user, and it decides the exit code.
#include "store/store_check.h"

#include <cstdio>
#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/errors.h"
#include "platform/file_identity.h"
#include "platform/files.h"
#include "platform/file_lock.h"
#include "platform/path_confine.h"
#include "platform/path_resolve.h"
#include "platform/system_error.h"
#include "store/store_check_model.h"
#include "store/store_check_repair.h"
#include "store/store_recovery.h"
#include "store/store_session.h"

namespace {

using store_check::Finding;
using store_check::Mend;
using store_check::MendOutcome;
using store_check::Store;

// Names and fields come from the store's files: control bytes in them are shown as '?', so
// a damaged index cannot send a terminal escape sequences or break a report into lines.
void Print(std::string line) {
  for (char& c : line) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  }
  platform::TextPrintf(platform::gConsole, "%s\n", line.c_str());
}

void NoticeReading(const char* dir, long holder) {
  platform::TextFlush(platform::gConsole);
  std::string who = holder > 0 ? "another run (process " + std::to_string(holder) + ")" : std::string("another run");
  std::fprintf(stderr, "mailsift: %s is changing %s: the check reads the store as it is\n", who.c_str(), dir);
  std::fflush(stderr);
}

std::string Count(size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

std::string Totals(const Store& store, size_t records) {
  return Count(store.accounts.size(), "account", "accounts") + ", " +
         Count(store.folders.size(), "folder", "folders") + ", " +
         Count(store.messages, "message file", "message files") + ", " + Count(records, "record", "records");
}

struct Walked {
  Store store;
  std::vector<Finding> findings;
  size_t records = 0;
};

bool Walk(const char* root, Walked* out) {
  if (uint32_t code = store_check::WalkStore(root, &out->store)) {
    ReportSystemError(root, code);
    return false;
  }
  out->findings = store_check::FindDefects(out->store, &out->records);
  return true;
}

// Prints what was mended, and why a mend that was tried did not happen; gives the count.
size_t ReportMends(const std::vector<Finding>& findings, const std::vector<MendOutcome>& outcomes) {
  size_t mended = 0;
  for (size_t i = 0; i < findings.size(); ++i) {
    const MendOutcome& o = outcomes[i];
    if (o.done) {
      Print("repaired: " + findings[i].line);
      ++mended;
    } else if (o.code != platform::kOk) {
      Print("could not repair: " + findings[i].line + " - rc = " + std::to_string(o.code));
    } else if (o.why != nullptr) {
      Print("could not repair: " + findings[i].line + " - " + o.why);
    }
  }
  return mended;
}

// The moves a killed run left unfinished, completed or rolled back from its journal as
// the next run would (the caller holds the root's lock). Gives the number of problems
// mended: the journal, when every move it names was mended. A journal refused (another
// store's, a damaged one) is not acted on at all, and stays for the user, as does one
// that left a move unmended.
long RecoverInterruptedRun(const std::string& rootReal, bool* journalStays) {
  if (rootReal.empty() || !platform::StampOfExactPath(JournalPathOf(rootReal).c_str()).exists) return 0;
  RecoveryResult r = RecoverJournal(rootReal);
  if (r.refused) {
    Print("could not repair: store root: .mailsift.journal: refused (see above): none of its moves was acted on");
    return 0;
  }
  std::string line = "repaired: store root: .mailsift.journal: left by a run that was interrupted: " +
                     Count(r.mended, "interrupted move", "interrupted moves") + " mended, " +
                     Count(r.temporaries, "temporary file", "temporary files") + " removed";
  if (!r.Complete()) {
    line = "could not repair: store root: .mailsift.journal: " + Count(r.mended, "interrupted move", "interrupted moves") +
           " mended, " + Count(r.conflicts, "move", "moves") +
           " left as they were (see above); the journal stays";
    Print(line);
    *journalStays = true;
    return 0;
  }
  Print(line);
  return 1;
}

// Nothing but the journal is left: every message is in one folder with its record there.
bool OnlyTheJournalLeft(const Walked& w) {
  for (const Finding& f : w.findings) {
    if (f.account >= 0 || f.folder >= 0 || f.line.find(kJournalName) == std::string::npos) return false;
  }
  return !w.findings.empty();
}

int Repair(const char* root, const Walked& first, long recovered, bool journalStays) {
  if (first.findings.empty() && recovered == 0) {
    Print("store clean: " + Totals(first.store, first.records));
    return 0;
  }
  size_t mended = static_cast<size_t>(recovered);
  mended += ReportMends(first.findings, store_check::MendStore(first.store, first.findings, false));
  Walked second;
  if (!Walk(root, &second)) return 1;
  std::vector<Finding> marks;
  for (Finding& f : second.findings) {
    if (f.mend == Mend::SetMark) marks.push_back(std::move(f));
  }
  mended += ReportMends(marks, store_check::MendStore(second.store, marks, true));
  Walked last;
  if (!Walk(root, &last)) return 1;
  // Moves the recovery could not judge, in a store the repair has made whole: nothing of
  // them is left to mend, and the journal would stop every later run.
  std::string journal = JournalPathOf(platform::RealPathOf(root));
  if (journalStays && OnlyTheJournalLeft(last)) {
    platform::SyncChangedFiles();
    if (platform::DeleteFile(journal.c_str()) == platform::kOk) {
      Print("repaired: store root: .mailsift.journal: the moves it kept are settled, every message being in one "
            "folder with its record: removed");
      ++mended;
      if (!Walk(root, &last)) return 1;
    }
  }
  for (const Finding& f : last.findings) Print("left: " + f.line);
  Print("repaired " + Count(mended, "problem", "problems") + ", " + std::to_string(last.findings.size()) +
        " left: " + Totals(last.store, last.records));
  return last.findings.empty() ? 0 : 1;
}

}  // namespace

int CheckStore(const char* root, bool repair) {
  // The mending walks up from a folder stop at this root.
  OpenStoreSession(root);
  platform::DirectoryLockHold lock;
  std::string dir = platform::ResolvePath(root);
  std::string rootReal = platform::RealPathOf(root);
  // A repair waits for another run; a check reads beside it.
  uint32_t code = repair ? lock.Acquire(dir.c_str(), platform::LockMode::Exclusive, SayWaiting)
                         : lock.Acquire(dir.c_str(), platform::LockMode::Shared, NoticeReading, 0);
  if (code != platform::kOk && !(code == platform::kLockTimeout && !repair)) {
    ReportSystemError(root, code);
    return 1;
  }
  bool journalStays = false;
  long recovered = repair ? RecoverInterruptedRun(rootReal, &journalStays) : 0;
  Walked first;
  if (!Walk(root, &first)) return 1;
  if (repair) return Repair(root, first, recovered, journalStays);
  for (const Finding& f : first.findings) Print(f.line);
  size_t n = first.findings.size();
  Print((n == 0 ? std::string("store clean") : Count(n, "problem", "problems")) + ": " +
        Totals(first.store, first.records));
  return n == 0 ? 0 : 1;
}
