// "--check-store" and "--check-store --repair" through the real binary: a table of
// damaged stores, one defect each, with the line the check must print; the repair must
// leave a store that a second check finds clean (or, for what it may not mend, leave every
// byte as it was), and must never take away a message file.
// ctest: COST 40 LABELS long
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <cstring>
#include <thread>

#include "platform/fault_seam.h"
#include "platform/path_resolve.h"
#include "platform/paths.h"
#include "platform/signals.h"
#include "store/message_move.h"
#include "store/store_check_model.h"
#include "store/store_check_repair.h"
#include "tests/killed_child.h"
#include "tests/test_support.h"

namespace fs = std::filesystem;
using namespace testing_support;

namespace {

// The killed children's work depends on nothing but the store's root.
const bool kChildrenFromServer = killed_child::UseServer();

// Field separator of the index and settings lines. The last field is followed by one too, so a
// name cut off before its separator does not count as a name: the TornLastLine case loses it after
// "m4", and the check then names the record by the field before, the subject "four".
const std::string kSep = "\xDE";

// Builds one index line. The flag comes first, '0' for unread and '1' for read, and the date and
// sender are fixed, so the same three arguments give the same bytes. Replace and the exact
// comparison of an index rely on that.
std::string Record(char flag, const std::string& subject, const std::string& name) {
  return std::string(1, flag) + kSep + "2024/01/02 10:00" + kSep + "Ann" + kSep + subject + kSep + name + kSep + "\r\n";
}

// Builds a settings file whose first line carries the folder's mark as its fourth field. The
// tables use '2' where the folder itself holds an unread record, '3' where only a folder below it
// does, and '0' where neither is so. The WINPOS line is there as further content after the line
// that a mark repair has to change.
std::string Settings(const std::string& name, char mark) {
  return name + kSep + "1" + kSep + "0" + kSep + std::string(1, mark) + kSep + "\r\nWINPOS" + kSep + "1 2" + kSep + "\r\n";
}

// The subject is what makes two messages differ in their bytes, so tests that need a different
// message under a known name pass another subject.
std::string Message(const std::string& subject) {
  return "From: Ann <ann@example.org>\r\nSubject: " + subject + "\r\n\r\nHello.\r\n";
}

// The name goes over bytes at offset 512 of a block of 1024 NULs. Replacing exactly name.size()
// bytes keeps the length at 1024 and leaves NULs after the name to end it.
void WriteAccount(const std::string& dir, const std::string& name) {
  std::string ini(1024, '\0');
  ini.replace(512, name.size(), name);
  WriteFile(dir + "/ACCT.INI", ini);
}

// Work (a1.act): Inbox (f1.fld: m1 unread, m2, m3; it holds Lists, f3.fld: m5) and
// Archive (f2.fld: m4). Home (a2.act): Inbox (f1.fld: m6).
void MakeStore(const std::string& root) {
  // Nothing creates the directories beforehand, so this relies on WriteFile making the parents of
  // a path. The two accounts have no folder.ini of their own, and so no mark that could be wrong;
  // the MarkOfAccountWrong case adds one.
  WriteAccount(root + "/a1.act", "Work");
  WriteAccount(root + "/a2.act", "Home");
  std::string inbox = root + "/a1.act/f1.fld";
  // Inbox is marked '2' because m1 below has flag '0'. No other record in the store is unread, so
  // the remaining folders are marked '0'. A case that adds or drops a read record therefore leaves
  // the marks right and keeps to its one defect.
  WriteFile(inbox + "/FOLDER.INI", Settings("Inbox", '2'));
  WriteFile(inbox + "/folder.bag", Record('0', "one", "m1.msg") + Record('1', "two", "m2.msg") +
                                       Record('1', "three", "m3.msg"));
  // The subjects here are "m1" to "m3" while the records say "one" to "three". The undamaged store
  // still counts as clean, so the check does not compare a record's subject with its message.
  for (const char* m : {"m1", "m2", "m3"}) WriteFile(inbox + "/" + m + ".msg", Message(m));
  WriteFile(inbox + "/f3.fld/FOLDER.INI", Settings("Lists", '0'));
  WriteFile(inbox + "/f3.fld/folder.bag", Record('1', "five", "m5.msg"));
  WriteFile(inbox + "/f3.fld/m5.msg", Message("five"));
  std::string archive = root + "/a1.act/f2.fld";
  WriteFile(archive + "/FOLDER.INI", Settings("Archive", '0'));
  WriteFile(archive + "/folder.bag", Record('1', "four", "m4.msg"));
  WriteFile(archive + "/m4.msg", Message("four"));
  std::string home = root + "/a2.act/f1.fld";
  WriteFile(home + "/FOLDER.INI", Settings("Inbox", '0'));
  WriteFile(home + "/folder.bag", Record('1', "six", "m6.msg"));
  WriteFile(home + "/m6.msg", Message("six"));
}

// Rewrites the whole file with the text at its end. The new text becomes a line of its own only if
// the file already ends with a line end, as the indexes from MakeStore do.
void Append(const std::string& path, const std::string& text) { WriteFile(path, ReadFile(path) + text); }

// Changes the first occurrence only. The assertion keeps a case from passing over damage that was
// never done, but it returns from this helper alone: the calling test goes on with the failure
// recorded.
void Replace(const std::string& path, const std::string& from, const std::string& to) {
  std::string text = ReadFile(path);
  size_t at = text.find(from);
  ASSERT_NE(at, std::string::npos) << from << " not in " << path;
  WriteFile(path, text.replace(at, from.size(), to));
}

// Whatever is not named here counts as a message file, including .mailsift.journal, since that
// name has a dot and not a hyphen after "mailsift". A journal left behind therefore shows up in
// the maps that Messages and MessagesByName return.
bool IsStoreFile(const std::string& rel) {
  std::string name = fs::path(rel).filename().string();
  return name == "FOLDER.INI" || name == "folder.ini" || name == "folder.bag" || name == "ACCT.INI" ||
         name.rfind(".mailsift-", 0) == 0;
}

// Every message file, by path below the root, with its bytes.
std::map<std::string, std::string> Messages(const std::string& root) {
  // The path is the key, so one message linked into two folders gives two entries with equal
  // bytes.
  std::map<std::string, std::string> out;
  for (const auto& [rel, bytes] : ReadTree(root)) {
    if (!IsStoreFile(rel)) out[rel] = bytes;
  }
  return out;
}

// Splits at '\n' and drops it. A line end at the very end adds no empty last line, while an empty
// line in between is kept: "a\n\nb\n" gives "a", "" and "b". The last entry is thus the summary
// line of the program's output.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// Runs the binary on the root with the root's parent as working directory, so the root is found
// through the /r option and not through the current directory.
RunResult Check(const std::string& root, bool repair = false) {
  std::vector<std::string> args{"--check-store"};
  if (repair) args.push_back("--repair");
  args.push_back("/r" + root);
  return RunMailsift(args, fs::path(root).parent_path().string());
}

// Starts of the report lines: the folder's path by its shown names, then in brackets its
// directories below the root. Tests compare whole lines, so the colon and the space at the end
// belong to the text.
const char W1[] = "Work\\Inbox (a1.act/f1.fld): ";
const char W2[] = "Work\\Archive (a1.act/f2.fld): ";
const char W3[] = "Work\\Inbox\\Lists (a1.act/f1.fld/f3.fld): ";

// One row of the table. The flag covers the row as a whole: with false, the test wants each of the
// report lines left and the tree unchanged, so a row cannot mix problems that are mended with ones
// that are not.
struct DefectCase {
  const char* name;
  std::function<void(const std::string& root)> damage;
  std::vector<std::string> report;  // the lines before the summary
  bool mended;                      // --repair leaves a clean store
};

// Builds the table anew on each call. The rows' order matters to
// SeveralDefectsAreMendedInOneRepair, which applies the damage of the rows it picks in this order.
std::vector<DefectCase> Cases() {
  // The lambdas below capture these strings by value, since they are called long after this
  // function has returned and its locals are gone.
  const std::string inbox = "/a1.act/f1.fld";
  const std::string archive = "/a1.act/f2.fld";
  const std::string lists = "/a1.act/f1.fld/f3.fld";
  return {
      {"RecordWithoutFile", [=](const std::string& r) { fs::remove(r + inbox + "/m2.msg"); },
       {std::string(W1) + "folder.bag: line 2: record without a message file (m2.msg)"}, false},
      {"FileWithoutRecord", [=](const std::string& r) { WriteFile(r + archive + "/m9.msg", Message("nine")); },
       {std::string(W2) + "m9.msg: message file without a record"}, false},
      {"RecordAlsoInFolderWithoutFile",  // an older build cut short between its two index writes
       [=](const std::string& r) { Append(r + archive + "/folder.bag", Record('1', "two", "m2.msg")); },
       {std::string(W2) + "folder.bag: line 2: record of m2.msg also in Work\\Inbox (a1.act/f1.fld), which holds "
                          "the message file"},
       true},
      {"RecordAndFileInDifferentFolders",
       [=](const std::string& r) {
         // Takes out a read record, so m1 stays as the unread one and Inbox's mark '2' stays
         // right. The exact bytes are found because Record builds them the same way as in
         // MakeStore.
         Replace(r + inbox + "/folder.bag", Record('1', "two", "m2.msg"), "");
         Append(r + archive + "/folder.bag", Record('1', "two", "m2.msg"));
       },
       {std::string(W1) + "m2.msg: message file without a record (a record of it is in Work\\Archive (a1.act/f2.fld))",
        std::string(W2) + "folder.bag: line 2: record without a message file (a file of that name is in "
                          "Work\\Inbox (a1.act/f1.fld))"},
       true},  // the record follows its file
      {"MoveCutShortAfterTheLink",  // one file linked into both folders, its record in one
       [=](const std::string& r) { fs::create_hard_link(r + inbox + "/m3.msg", r + archive + "/m3.msg"); },
       {std::string(W2) + "m3.msg: message file also linked into Work\\Inbox (a1.act/f1.fld), which holds its "
                          "record (a move cut short)"},
       true},
      {"MoveCutShortWithRecordsInBoth",
       [=](const std::string& r) {
         // A hard link gives one file two names. That is what sets this row apart from the copies
         // further down: dropping one name loses no bytes while the other remains.
         fs::create_hard_link(r + inbox + "/m3.msg", r + archive + "/m3.msg");
         Append(r + archive + "/folder.bag", Record('1', "three", "m3.msg"));
       },
       {std::string(W2) + "m3.msg: message file and its record also in Work\\Inbox (a1.act/f1.fld): the same file, "
                          "linked into both (a move cut short)"},
       true},  // the first folder keeps the file and its record
      {"CopyInTwoFolders",
       [=](const std::string& r) { fs::copy_file(r + inbox + "/m3.msg", r + archive + "/m3.msg"); },
       {std::string(W2) + "m3.msg: message file without a record; an identical copy and its record are in "
                          "Work\\Inbox (a1.act/f1.fld)"},
       false},
      {"CopyWithRecordsInBoth",
       [=](const std::string& r) {
         // The copy is a file of its own, with the same bytes but no link to the first. The repair
         // must leave both files and both records, although the row above, with a link in place of
         // the copy, is mended.
         fs::copy_file(r + inbox + "/m3.msg", r + archive + "/m3.msg");
         Append(r + archive + "/folder.bag", Record('1', "three", "m3.msg"));
       },
       {std::string(W2) + "m3.msg: message file and its record also in Work\\Inbox (a1.act/f1.fld): an identical copy"},
       false},
      {"SameRecordTwice", [=](const std::string& r) { Append(r + inbox + "/folder.bag", Record('1', "two", "m2.msg")); },
       {std::string(W1) + "folder.bag: line 4: same record as line 2"}, true},
      {"SecondRecordWithOtherFields",
       [=](const std::string& r) { Append(r + inbox + "/folder.bag", Record('0', "two", "M2.MSG")); },
       {std::string(W1) + "folder.bag: line 4: second record of its message, other fields than line 2"}, false},
      {"UnterminatedLastLine",
       [=](const std::string& r) { Replace(r + archive + "/folder.bag", "m4.msg" + kSep + "\r\n", "m4.msg" + kSep); },
       {std::string(W2) + "folder.bag: line 1: last line has no line end"}, true},
      {"TornLastLine",  // cut inside the name field: the record no longer names its file
       [=](const std::string& r) { Replace(r + archive + "/folder.bag", "m4.msg" + kSep + "\r\n", "m4"); },
       {std::string(W2) + "folder.bag: line 1: last line has no line end",
        std::string(W2) + "folder.bag: line 1: record without a message file (four)",
        std::string(W2) + "m4.msg: message file without a record"},
       false},
      {"RecordNamingNoFileWithControlBytes",  // shown with '?' for each control byte
       [=](const std::string& r) { Append(r + lists + "/folder.bag", Record('1', "x", "\x1b]0;t\x07\r.msg")); },
       {std::string(W3) + "folder.bag: line 2: record without a message file (?]0;t??.msg)"}, false},
      {"TornLine", [=](const std::string& r) { Append(r + lists + "/folder.bag", "1" + kSep + "2024/01\r\n"); },
       {std::string(W3) + "folder.bag: line 2: torn record (no message name field)"}, false},
      {"LineWithNulBytes",
       [=](const std::string& r) { Append(r + lists + "/folder.bag", std::string("1\0\0", 3) + kSep + kSep + "\r\n"); },
       {std::string(W3) + "folder.bag: line 2: torn record (holds NUL bytes)"}, false},
      {"EmptyLine", [=](const std::string& r) { Append(r + lists + "/folder.bag", "\r\n"); },
       {std::string(W3) + "folder.bag: line 2: empty line"}, true},
      {"OwnMarkWrong", [=](const std::string& r) { WriteFile(r + lists + "/FOLDER.INI", Settings("Lists", '2')); },
       {std::string(W3) + "FOLDER.INI: mark '2' does not match the records ('0')"}, true},
      {"MarkOfFolderAboveWrong",  // only Lists holds an unread record: Inbox above it shows '3'
       [=](const std::string& r) {
         // With m1 read, Inbox has no unread record of its own any more, while its settings file
         // still says '2'.
         Replace(r + inbox + "/folder.bag", Record('0', "one", "m1.msg"), Record('1', "one", "m1.msg"));
         // The unread record in Lists makes '3' the right mark for Inbox above it. It names m5.msg
         // as before, so record and file still agree.
         WriteFile(r + lists + "/folder.bag", Record('0', "five", "m5.msg"));
         // Lists now holds an unread record itself, so it gets '2' here; otherwise its own mark
         // would be a second problem in the report.
         WriteFile(r + lists + "/FOLDER.INI", Settings("Lists", '2'));
       },
       {std::string(W1) + "FOLDER.INI: mark '2' does not match the records ('3')"}, true},
      {"MarkInLowerCaseSettingsFile",
       [=](const std::string& r) {
         // The upper-case file has to go first. On a file system that tells the two names apart,
         // the folder would otherwise have two settings files.
         fs::remove(r + archive + "/FOLDER.INI");
         WriteFile(r + archive + "/folder.ini", Settings("Archive", '2'));
       },
       {std::string(W2) + "folder.ini: mark '2' does not match the records ('0')"}, true},
      {"MarkOfAccountWrong",  // an account directory's own settings file, where moves write '3'
       [=](const std::string& r) { WriteFile(r + "/a1.act/folder.ini", Settings("Work", '0')); },
       {"Work (a1.act): folder.ini: mark '0' does not match the records ('3')"}, true},
      {"NoMarkField", [=](const std::string& r) { WriteFile(r + archive + "/FOLDER.INI", "Archive" + kSep + "\r\n"); },
       {std::string(W2) + "FOLDER.INI: settings line has no mark field"}, false},
      {"SettingsFileMissing", [=](const std::string& r) { fs::remove(r + archive + "/FOLDER.INI"); },
       {"Work\\ (a1.act/f2.fld): FOLDER.INI: settings file missing"}, false},
      {"TemporaryInFolder", [=](const std::string& r) { WriteFile(r + inbox + "/.mailsift-Ab3dE9", "partial"); },
       {std::string(W1) + ".mailsift-Ab3dE9: leftover temporary file"}, true},
      {"TemporaryInRoot", [=](const std::string& r) { WriteFile(r + "/.mailsift-x1y2z3", ""); },
       {"store root: .mailsift-x1y2z3: leftover temporary file"}, true},
      {"TemporaryLinkedToMessage",  // killed between linking a copy into place and removing it
       [=](const std::string& r) { fs::create_hard_link(r + archive + "/m4.msg", r + archive + "/.mailsift-QQ12ab"); },
       {std::string(W2) + ".mailsift-QQ12ab: leftover temporary file"}, true},
      {"OtherFileOfTheProgramsOwn", [=](const std::string& r) { WriteFile(r + "/.mailsift.journal", "x\n"); },
       {"store root: .mailsift.journal: file of mailsift's own, left by a run that was interrupted"}, false},
      {"DuplicateFolderName",
       [=](const std::string& r) {
         // The second folder has a '0' mark and an empty index, which fit each other, so the
         // shared name is its only problem.
         WriteFile(r + "/a1.act/f4.fld/FOLDER.INI", Settings("Archive", '0'));
         WriteFile(r + "/a1.act/f4.fld/folder.bag", "");
       },
       {"Work\\Archive (a1.act/f4.fld): FOLDER.INI: folder name also used by a1.act/f2.fld, which acct finds first"},
       false},
      {"DuplicateAccountName", [=](const std::string& r) { WriteAccount(r + "/a3.act", "Home"); },
       {"Home (a3.act): ACCT.INI: account name also used by a2.act, which acct finds first"}, false},
      {"AccountSettingsMissing", [=](const std::string& r) { fs::remove(r + "/a2.act/ACCT.INI"); },
       {" (a2.act): ACCT.INI: account settings file missing"}, false},
      {"FileNamesDifferingInCase", [=](const std::string& r) { WriteFile(r + inbox + "/M3.MSG", Message("other")); },
       {std::string(W1) + "m3.msg: name differs only in letter case from M3.MSG"}, false},
      // A directory reached by two paths is read once: its messages are not "in two folders".
      {"FolderLinkedToAnother", [=](const std::string& r) { fs::create_directory_symlink("f1.fld", r + "/a1.act/f9.fld"); },
       {"Work (a1.act): f9.fld: another path to a1.act/f1.fld (a symlink): checked there, left as it is"}, false},
      {"LinksToTheFolderAbove",  // a loop, twice: read once, never followed round
       [=](const std::string& r) {
         // A relative link target counts from the directory that holds the link, so ".." in f1.fld
         // leads to a1.act, the account that contains the link itself.
         fs::create_directory_symlink("..", r + inbox + "/l1.fld");
         fs::create_directory_symlink("..", r + inbox + "/l2.fld");
       },
       {std::string(W1) + "l1.fld: another path to a1.act (a symlink): checked there, left as it is",
        std::string(W1) + "l2.fld: another path to a1.act (a symlink): checked there, left as it is"},
       false},
      {"LinkToTheRoot", [=](const std::string& r) { fs::create_directory_symlink("../../..", r + lists + "/up.fld"); },
       {std::string(W3) + "up.fld: another path to the store root (a symlink or a mount): checked there, left as it is"},
       false},
      {"TwoLinksToOneFolderElsewhereInTheRoot",  // the first link is the folder's path, as for a run
       [=](const std::string& r) {
         // The directory stash does not end in .act, so it is no account, and x.fld is reached
         // through the two links alone. With f5.fld taken as the folder's path, f6.fld is the one
         // reported.
         WriteFile(r + "/stash/x.fld/FOLDER.INI", Settings("Stash", '0'));
         WriteFile(r + "/stash/x.fld/folder.bag", "");
         fs::create_directory_symlink("../stash/x.fld", r + "/a1.act/f5.fld");
         fs::create_directory_symlink("../stash/x.fld", r + "/a1.act/f6.fld");
       },
       {"Work (a1.act): f6.fld: another path to a1.act/f5.fld (a symlink or a mount): checked there, left as it is"},
       false},
      {"FolderLeadingOutOfTheRoot",  // refused by a run's moves: not read as the store's
       [=](const std::string& r) {
         // This lies beside the store in the scratch directory, outside the root, although the
         // path begins with the root.
         std::string out = r + "/../outside/o.fld";
         // Reading this folder would give more problems than the one line expected: mark '2' with
         // only a read record, and m2.msg linked into Inbox as well. The single report line shows
         // that the walk stopped at the link.
         WriteFile(out + "/FOLDER.INI", Settings("Out", '2'));
         WriteFile(out + "/folder.bag", Record('1', "two", "m2.msg"));
         fs::create_hard_link(r + inbox + "/m2.msg", out + "/m2.msg");
         fs::create_directory_symlink(out, r + "/a1.act/o.fld");
       },
       {"Work (a1.act): o.fld: leads outside the store's root (through a symlink): not checked, left as it is"},
       false},
  };
}

class StoreCheckDefect : public ::testing::TestWithParam<DefectCase> {};

// Takes each row through three runs: a check, a repair, and a second check. The first must report
// exactly the row's lines and write nothing. What the other two must show depends on whether the
// row is mended.
TEST_P(StoreCheckDefect, IsReportedAndRepairedOrLeftUntouched) {
  const DefectCase& c = GetParam();
  ScratchDir dir;
  std::string root = dir / "store";
  MakeStore(root);
  c.damage(root);
  // Taken after the damage, since the damaged tree is what a check, or a repair that may not mend,
  // has to leave as it was.
  std::map<std::string, std::string> damaged = ReadTree(root);
  std::map<std::string, std::string> messages = Messages(root);

  RunResult check = Check(root);
  EXPECT_EQ(check.exitCode, 1) << check.output;
  std::vector<std::string> lines = Lines(check.output);
  // Stops here on a wrong count, so that the loop below cannot index past the end; it also catches
  // problems reported beyond the row's own. The one added is the summary line.
  ASSERT_EQ(lines.size(), c.report.size() + 1) << check.output;
  for (size_t i = 0; i < c.report.size(); ++i) EXPECT_EQ(lines[i], c.report[i]);
  std::string summary = std::to_string(c.report.size()) + (c.report.size() == 1 ? " problem: " : " problems: ");
  // Only the start of the summary is compared, because the counts of folders, files and records
  // after it differ from row to row.
  EXPECT_EQ(lines.back().rfind(summary, 0), 0u) << lines.back();
  EXPECT_EQ(ReadTree(root), damaged) << "the check changed the store";

  RunResult repair = Check(root, true);
  // The exit code of a repair tells what is left and not what was found: 0 once all is mended, 1
  // while a problem remains.
  EXPECT_EQ(repair.exitCode, c.mended ? 0 : 1) << repair.output;
  RunResult again = Check(root);
  if (c.mended) {
    EXPECT_EQ(again.exitCode, 0) << "after the repair:\n" << repair.output << "second check:\n" << again.output;
    for (size_t i = 0; i < c.report.size(); ++i) {
      EXPECT_NE(repair.output.find("repaired: " + c.report[i] + "\n"), std::string::npos) << repair.output;
    }
  } else {
    // An unmended store must give the very same report again, and its files must match the damaged
    // snapshot byte for byte.
    EXPECT_EQ(again.output, check.output);
    EXPECT_EQ(ReadTree(root), damaged) << "a repair changed what it may not mend";
    for (size_t i = 0; i < c.report.size(); ++i) {
      EXPECT_NE(repair.output.find("left: " + c.report[i] + "\n"), std::string::npos) << repair.output;
    }
  }
  // No message is lost: every message file's bytes are still under its name in the store.
  std::map<std::string, std::string> after = Messages(root);
  // Looks for name and bytes together in whichever folder, because a repair may drop the second
  // name of a linked file. In MoveCutShortAfterTheLink, Archive's m3.msg goes and Inbox's m3.msg
  // satisfies the search. A file of that name with other bytes does not count.
  for (const auto& [rel, bytes] : messages) {
    std::string name = fs::path(rel).filename().string();
    bool kept = false;
    for (const auto& [relAfter, bytesAfter] : after) {
      kept = kept || (fs::path(relAfter).filename() == name && bytesAfter == bytes);
    }
    EXPECT_TRUE(kept) << rel << " was removed";
  }
}

// GoogleTest builds the test names from the rows' names, so these must be unique and consist of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Table, StoreCheckDefect, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<DefectCase>& info) { return std::string(info.param.name); });

TEST(StoreCheck, UndamagedStoreIsClean) {
  ScratchDir dir;
  MakeStore(dir / "store");
  RunResult r = Check(dir / "store");
  EXPECT_EQ(r.exitCode, 0);
  // The whole output is compared, so a clean store prints this one line and nothing else. The
  // counts are those of MakeStore: Inbox, Lists and Archive in Work and Inbox in Home make the 4
  // folders.
  EXPECT_EQ(r.output, "store clean: 2 accounts, 4 folders, 6 message files, 6 records\n");
}

// Two different messages that share a file name, each in its folder with its record.
TEST(StoreCheck, MessagesSharingANameInTwoFoldersAreNoDefect) {
  ScratchDir dir;
  std::string root = dir / "store";
  MakeStore(root);
  WriteFile(root + "/a1.act/f2.fld/m1.msg", Message("another one"));
  // The record says M1.MSG while the file is m1.msg: record and file names are matched without
  // regard to letter case. The different bytes keep the file from being a copy of Inbox's m1.msg.
  Append(root + "/a1.act/f2.fld/folder.bag", Record('1', "another one", "M1.MSG"));
  RunResult r = Check(root);
  EXPECT_EQ(r.exitCode, 0) << r.output;
}

// The example filter's moves leave a store the check finds clean: the check agrees with
// what a run writes (marks of nested folders included).
TEST(StoreCheck, StoreAfterARealRunIsClean) {
  ScratchDir dir;
  CopyTree(std::string(MAILSIFT_SOURCE_DIR) + "/examples/store", dir / "store");
  fs::copy_file(std::string(MAILSIFT_SOURCE_DIR) + "/examples/sort.msf", dir / "sort.msf");
  RunResult run = RunMailsift({"sort.msf", "/r" + dir / "store"}, dir.path());
  ASSERT_EQ(run.exitCode, 0) << run.output;
  // Without a move the store would be the untouched example, and a clean result would say nothing
  // about what a run writes.
  ASSERT_NE(run.output.find("moved"), std::string::npos) << run.output;
  RunResult r = Check(dir / "store");
  EXPECT_EQ(r.exitCode, 0) << r.output;
}

// Mends in one repair, among them a dropped record that was its folder's only unread
// one: the mark is set from the index as the repair leaves it.
TEST(StoreCheck, SeveralDefectsAreMendedInOneRepair) {
  ScratchDir dir;
  std::string root = dir / "store";
  MakeStore(root);
  // The outer loop goes over the table, so damage is done in table order whatever the order of the
  // names listed below. These rows touch different lines or files and can stand together in one
  // store.
  for (const DefectCase& c : Cases()) {
    for (const char* name : {"MoveCutShortAfterTheLink", "SameRecordTwice", "EmptyLine", "OwnMarkWrong",
                             "TemporaryInFolder", "TemporaryInRoot", "TemporaryLinkedToMessage"}) {
      if (std::string(c.name) == name) c.damage(root);
    }
  }
  std::string archive = root + "/a1.act/f2.fld";
  // The message m1.msg lies in Inbox, so this record has to be dropped. Until then it is the one
  // unread record in Archive.
  Append(archive + "/folder.bag", Record('0', "one", "m1.msg"));
  // Mark '2' fits the index as it stands now, with the unread m1 record in it. Once that record is
  // dropped only the read m4 remains and the mark must become '0', so a repair that took the marks
  // from the index before mending would miss it.
  WriteFile(archive + "/FOLDER.INI", Settings("Archive", '2'));
  RunResult repair = Check(root, true);
  EXPECT_EQ(repair.exitCode, 0) << repair.output;
  EXPECT_NE(repair.output.find("repaired: " + std::string(W2) + "FOLDER.INI: mark '2' does not match the records ('0')\n"),
            std::string::npos) << repair.output;
  // Nine problems: one from each of the seven rows, the stray record of m1 and Archive's mark. The
  // counts are those of the undamaged store again, so the second name of m3.msg and the doubled
  // record are gone from them.
  EXPECT_EQ(Lines(repair.output).back(), "repaired 9 problems, 0 left: 2 accounts, 4 folders, 6 message files, 6 records");
  EXPECT_EQ(ReadFile(archive + "/folder.bag"), Record('1', "four", "m4.msg"));
  EXPECT_EQ(Check(root).exitCode, 0);
}

TEST(StoreCheck, RepairKeepsPermissionBitsOfReplacedFiles) {
  ScratchDir dir;
  std::string root = dir / "store";
  MakeStore(root);
  std::string bag = root + "/a1.act/f1.fld/folder.bag";
  // An empty line is a defect that the repair mends by changing this index, which is what puts its
  // permission bits to the test.
  Append(bag, "\r\n");
  ASSERT_EQ(chmod(bag.c_str(), 0640), 0);
  RunResult repair = Check(root, true);
  EXPECT_EQ(repair.exitCode, 0) << repair.output;
  struct stat st;
  ASSERT_EQ(stat(bag.c_str(), &st), 0);
  // The mask drops the file type bits from st_mode and keeps the permission bits together with
  // setuid, setgid and sticky.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

// The index is written anew: its permission bits, and (as root) its owner and group, stay.
TEST(StoreCheck, RepairKeepsOwnerAndGroupOfReplacedIndex) {
  ScratchDir dir;
  std::string root = dir / "store";
  MakeStore(root);
  std::string bag = root + "/a1.act/f1.fld/folder.bag";
  Append(bag, "\r\n");
  ASSERT_EQ(chmod(bag.c_str(), 0604), 0);
  // Giving a file to another user takes root's rights, so without them the test covers the
  // permission bits alone.
  bool asRoot = geteuid() == 0;
  if (asRoot) {
    ASSERT_EQ(chown(bag.c_str(), 1234, 1234), 0);
  }
  struct stat before;
  ASSERT_EQ(stat(bag.c_str(), &before), 0);
  RunResult repair = Check(root, true);
  EXPECT_EQ(repair.exitCode, 0) << repair.output;
  struct stat st;
  ASSERT_EQ(stat(bag.c_str(), &st), 0);
  // A different inode shows that a new file took the old one's place. Such a file starts with the
  // owner and mode of the process that makes it, so the checks below hold only if the repair
  // carried the old values over.
  EXPECT_NE(st.st_ino, before.st_ino) << "the index was not written anew";
  EXPECT_EQ(st.st_mode & 07777, 0604u);
  if (asRoot) {
    EXPECT_EQ(st.st_uid, 1234u);
    EXPECT_EQ(st.st_gid, 1234u);
  }
}

// Folders nested past the walk's depth are reported, not read.
TEST(StoreCheck, FoldersNestedTooDeepAreNotRead) {
  ScratchDir dir;
  std::string root = dir / "store";
  MakeStore(root);
  std::string at = root + "/a1.act/f1.fld/f3.fld";
  // f1.fld is at depth 1 and f3.fld at depth 2, so the chain goes on at 3 and ends one past the
  // limit. With the limit of 64 it adds 63 folders, the last of them at depth 65.
  for (int depth = 3; depth <= store_check::kMaxFolderDepth + 1; ++depth) {
    at += "/n.fld";
    WriteFile(at + "/FOLDER.INI", Settings("N", '0'));
    WriteFile(at + "/folder.bag", "");
  }
  RunResult r = Check(root);
  EXPECT_EQ(r.exitCode, 1) << r.output;
  std::vector<std::string> lines = Lines(r.output);
  ASSERT_EQ(lines.size(), 2u) << r.output;
  // The problem is reported on the deepest folder that was read, and names the directory inside it
  // that was not entered.
  EXPECT_NE(lines[0].find("/n.fld): n.fld: folders nested more than 64 deep: not checked"), std::string::npos) << lines[0];
  // Of the 63 added folders the last is not read, which leaves 64 - 2 = 62. With the 4 of
  // MakeStore the summary says 66 folders.
  EXPECT_EQ(lines[1], "1 problem: 2 accounts, " + std::to_string(4 + store_check::kMaxFolderDepth - 2) +
                          " folders, 6 message files, 6 records");
}

// The repair's own checks, on findings no walk makes now: a second name that is the same
// name through two paths to one folder is never removed, nor is its record.
TEST(StoreCheck, RepairNeverUnlinksANameThroughASecondPath) {
  ScratchDir dir;
  std::string root = dir / "store";
  MakeStore(root);
  fs::create_directory_symlink("f1.fld", root + "/a1.act/f9.fld");
  store_check::Store store;
  ASSERT_EQ(store_check::WalkStore(root, &store), 0u);
  auto before = ReadTree(root);
  std::string inbox = root + "/a1.act/f1.fld";
  std::vector<store_check::Finding> findings(2);
  for (store_check::Finding& f : findings) {
    f.folder = 0;
    // Path and keeper are two spellings of one directory entry, as f9.fld is a link to f1.fld.
    // Comparing the files would find them the same, just as with a real second link, but removing
    // the one would remove the message's only name.
    f.path = root + "/a1.act/f9.fld/m1.msg";
    f.keeper = inbox + "/m1.msg";
  }
  findings[0].mend = store_check::Mend::UnlinkName;
  findings[1].mend = store_check::Mend::UnlinkTwin;
  // The record of m1 is the first line of Inbox's index, and its length includes the separator and
  // the line end.
  findings[1].lineLength = Record('0', "one", "m1.msg").size();
  std::vector<store_check::MendOutcome> outcomes = store_check::MendStore(store, findings, false);
  for (const store_check::MendOutcome& o : outcomes) {
    EXPECT_FALSE(o.done);
    // Must stop the test on null, since the next line builds a string from the pointer.
    ASSERT_NE(o.why, nullptr);
    EXPECT_NE(std::string(o.why).find("one directory"), std::string::npos) << o.why;
  }
  EXPECT_EQ(ReadTree(root), before);
}

// A SIGTERM held when the walk begins ends the process at the walk's first directory.
TEST(StoreCheck, TerminationEndsTheWalk) {
  ScratchDir dir;
  MakeStore(dir / "store");
  // The walk runs in a child because it is expected to end its process. The store is made before
  // the fork, so the child has nothing to do but take the signal and walk.
  pid_t pid = fork();
  if (pid == 0) {
    platform::InstallTerminationHandlers(nullptr);
    raise(SIGTERM);  // held: the child runs ordinary code
    store_check::Store store;
    store_check::WalkStore(dir / "store", &store);
    // Reached only if the walk returns, which the parent then sees as a normal exit and a failure.
    // _exit skips the exit handlers and the flushing of stdio buffers inherited from the parent,
    // and no destructor runs that could remove the scratch directory.
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // The parent wants death by SIGTERM itself; a process that merely stopped with some exit code
  // would not pass.
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
}

// Two moves out of the Inbox and the run's end.
void TwoMoves(const std::string& root) {
  // m2 is read and m1 is unread, so the second move also changes the marks that the two folders'
  // records call for: Inbox is left with m3 alone, and Archive gains an unread message.
  std::string inbox = root + "/a1.act/f1.fld", archive = root + "/a1.act/f2.fld";
  MoveMessage("m2.msg", inbox.c_str(), archive.c_str());
  MoveMessage("m1.msg", inbox.c_str(), archive.c_str());
  platform::FinishStoreChanges();
}

// Every message file by its name, wherever it lies.
std::map<std::string, std::string> MessagesByName(const std::string& root) {
  std::map<std::string, std::string> out;
  for (const auto& [rel, bytes] : Messages(root)) {
    std::string name = fs::path(rel).filename().string();
    // A name found in two folders means that a move was left half done, with its file still linked
    // into both. The failure is recorded and the later path takes the entry.
    EXPECT_EQ(out.count(name), 0u) << name << " twice";
    out[name] = bytes;
  }
  return out;
}

// A run killed at each file operation in turn: where it left its journal, the check
// reports the interrupted run and changes nothing, the repair mends the moves from the
// journal, and a second check finds the store clean, with every message file kept.
TEST(StoreCheck, RepairMendsWhatAKilledRunLeft) {
  ScratchDir dir;
  std::string golden = dir / "golden", root = dir / "store";
  MakeStore(golden);
  const std::map<std::string, std::string> messages = MessagesByName(golden);
  int journals = 0;
  for (unsigned nth = 1;; ++nth) {
    ASSERT_LT(nth, 300u);
    // Each round starts from the same undamaged store, so the kill point is the one thing that
    // changes between rounds.
    RestoreTree(golden, root);
    // False means that the moves finished before reaching the nth operation, so there are no more
    // kill points to try. The limit above keeps the loop from running on if that never happens.
    if (!RunKilledAt(nth, TwoMoves, root)) break;
    std::string at = "killed before operation " + std::to_string(nth);
    // A kill may come when there is no journal, and then there is nothing of it to report. The
    // repair and the second check below have to succeed in either case.
    if (fs::exists(root + "/.mailsift.journal")) {
      ++journals;
      std::map<std::string, std::string> killed = ReadTree(root);
      RunResult check = Check(root);
      EXPECT_EQ(check.exitCode, 1) << at << "\n" << check.output;
      EXPECT_NE(check.output.find("store root: .mailsift.journal: file of mailsift's own, left by a run that was "
                                  "interrupted\n"),
                std::string::npos) << at << "\n" << check.output;
      EXPECT_EQ(ReadTree(root), killed) << at << ": the check changed the store";
    }
    RunResult repair = Check(root, true);
    EXPECT_EQ(repair.exitCode, 0) << at << "\n" << repair.output;
    RunResult again = Check(root);
    EXPECT_EQ(again.exitCode, 0) << at << "\n" << again.output;
    // Compared by name, since a message may rightly end in Inbox or in Archive. A journal still
    // there would count as a file too and break the equality, so this also shows that the repair
    // cleared it away.
    EXPECT_EQ(MessagesByName(root), messages) << at;
    // Ends at the first kill point that fails, so that its messages are not buried under those of
    // later rounds.
    if (HasFailure()) return;
  }
  // Guards against a loop that passes without having met a journal at more than a few kill points.
  EXPECT_GT(journals, 3);
}

// A store copied with the journal of a run killed in another store: the journal names
// that store's folders, so the repair of the copy leaves both it and that store alone.
TEST(StoreCheck, RepairLeavesAJournalOfAnotherStore) {
  ScratchDir dir;
  std::string killed = dir / "killed", copy = dir / "copy";
  // The size matters as well: a journal that was created but not yet written names no folders. On
  // the first call the store does not exist, and the && keeps ReadFile from being reached.
  auto journaled = [&] { return fs::exists(killed + "/.mailsift.journal") && !ReadFile(killed + "/.mailsift.journal").empty(); };
  for (unsigned nth = 1; !journaled(); ++nth) {
    ASSERT_LT(nth, 100u);
    // Builds the store afresh, so that what the previous kill left does not mix with the next one.
    fs::remove_all(killed);
    MakeStore(killed);
    ASSERT_TRUE(RunKilledAt(nth, TwoMoves, killed)) << "no kill left a journal";
  }
  CopyTree(killed, copy);
  // The snapshot is of the first store and not of the copy, since that is where the journal's
  // paths lead and where a repair acting on them would do its changes.
  std::map<std::string, std::string> before = ReadTree(killed);
  RunResult repair = Check(copy, true);
  EXPECT_EQ(repair.exitCode, 1) << repair.output;
  EXPECT_NE(repair.output.find("left: store root: .mailsift.journal: "), std::string::npos) << repair.output;
  EXPECT_TRUE(fs::exists(copy + "/.mailsift.journal"));
  EXPECT_EQ(ReadTree(killed), before) << "the repair changed another store";
}

TEST(StoreCheck, BadRootIsAnErrorNotACleanStore) {
  ScratchDir dir;
  // A root that is not there is a root that cannot be used, as for a run: exit 2.
  RunResult missing = Check(dir / "nowhere");
  EXPECT_EQ(missing.exitCode, 2);
  EXPECT_EQ(missing.output, "mailsift: the root '" + dir / "nowhere" + "' does not exist\n");
  // The scratch directory exists but holds no *.act directory. This is reported as a problem with
  // exit 1, so a mistyped root does not pass for a clean store.
  RunResult empty = Check(dir.path());
  EXPECT_EQ(empty.exitCode, 1);
  EXPECT_EQ(Lines(empty.output)[0], "store root: *.act: no account directories here");
}

TEST(StoreCheck, CommandLine) {
  ScratchDir dir;
  MakeStore(dir / "store");
  WriteFile(dir / "s.msf", "printf(\"ran\\n\");\n");
  RunResult byRoot = RunMailsift({"--check-store", "--root=" + dir / "store"}, dir.path());
  EXPECT_EQ(byRoot.exitCode, 0) << byRoot.output;
  RunResult here = RunMailsift({"--check-store"}, dir / "store");  // the current directory
  EXPECT_EQ(here.exitCode, 0) << here.output;
  RunResult alone = RunMailsift({"--repair", "s.msf"}, dir.path());
  // Wrong use of the options gives 87, apart from 1 for problems in a store and 2 for a root that
  // cannot be used. The exact output also shows that the script, which would print "ran", was not
  // run.
  EXPECT_EQ(alone.exitCode, 87);
  EXPECT_EQ(alone.output, "mailsift: option '--repair' goes with --check-store\n");
  RunResult withScript = RunMailsift({"--check-store", "s.msf", "/r" + dir / "store"}, dir.path());
  EXPECT_EQ(withScript.exitCode, 87);
  EXPECT_EQ(withScript.output, "mailsift: option '--check-store' runs no script; 's.msf' was given\n");
}

// A repair waits for the run that holds the root's lock, and says so.
TEST(StoreCheck, RepairWaitsForTheRootLock) {
  ScratchDir dir;
  std::string root = dir / "store";
  MakeStore(root);
  // Serves as the signal for the test: a repair removes this file, so while it is there the repair
  // has not begun to mend.
  WriteFile(root + "/.mailsift-abcdef", "");
  // The lock belongs to the open directory and lasts until its last descriptor is closed.
  // O_CLOEXEC keeps the program started below from holding a copy, with which it would go on
  // waiting for a lock that it holds open itself.
  int fd = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(flock(fd, LOCK_EX), 0);
  RunResult repair{};
  // Check returns only when the program has ended, which cannot happen while this test holds the
  // lock, so it needs a thread of its own.
  std::thread t([&] { repair = Check(root, true); });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // An expectation and not an assertion: returning from here would destroy a thread that was not
  // joined, and that ends the whole test program.
  EXPECT_TRUE(fs::exists(root + "/.mailsift-abcdef")) << "the repair did not wait";
  // Closing the one descriptor releases the lock and lets the repair go on. It has to come before
  // the join, or both sides would wait for each other.
  close(fd);
  // The thread writes the result through a reference, so it may be read only after the join.
  t.join();
  EXPECT_EQ(repair.exitCode, 0) << repair.output;
  // The waiting line at the very start of the output shows that the repair did meet the lock,
  // which the file still being there after the pause could not prove for a program slow to start.
  EXPECT_EQ(repair.output.rfind("mailsift: waiting for another run on ", 0), 0u) << repair.output;
  EXPECT_FALSE(fs::exists(root + "/.mailsift-abcdef"));
}

}  // namespace
