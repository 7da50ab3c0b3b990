// The move journal, ".mailsift.journal" in the store's root: the intent of every move
// whose work may be unfinished on disk, written before the move's first step, so that the
// next run can finish or undo a move a kill or a power cut interrupted. This module owns
// its line format, its writer and its reader, and the reader treats the file as input
// anyone may have written: it uses only lines that are whole, name a plain message file
// and two folders of this very store (paths relative to the root, resolved through every
// component without leaving it), and it refuses a journal written for another root.
//
// Format: text lines, fields separated by one space; in a field, the bytes up to and
// including the space, '%' and DEL are written as "%XX". Each line ends in a checksum of
// the bytes before it (FNV-1a, 8 hex digits) and a line feed.
//   mailsift-journal 1 <root device> <root inode> <root path> <sum>
//   M <message name> <source folder> <destination folder> <size before> <size after> <records> <sum>
// The folders are relative to the root ('/' between components); the sizes are those of
// the destination's index before and after the move's records join it, and <records>
// the bytes appended (so that a recovery cuts back only bytes it can show are its own).
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files.h"

constexpr char kJournalName[] = ".mailsift.journal";

// What the journal records of one move.
struct MoveIntent {
  std::string name;  // the message file's name as on disk
  std::string from;  // the folders, relative to the root
  std::string to;
  uint64_t toSizeBefore = 0;  // the destination index's size before the records join it ...
  uint64_t toSizeAfter = 0;   // ... and after (equal when nothing is appended)
  std::string appended;       // the bytes from toSizeBefore to toSizeAfter
  unsigned line = 0;          // where the reader found it
};

// One line the reader did not use, and why.
struct JournalNote {
  unsigned line;
  std::string why;
};

// The journal as the reader found it.
struct JournalContents {
  bool exists = false;
  uint32_t readCode = 0;               // a failure to read it (then nothing else is known)
  std::vector<MoveIntent> moves;       // every accepted move, in order
  std::vector<JournalNote> refused;    // whole lines that fail the checks: nothing may be done
  std::vector<JournalNote> torn;       // lines that are not whole, before the last one
  bool tornTail = false;               // the last line is cut short (a move that never began)
  bool Usable() const { return exists && readCode == 0 && refused.empty(); }
};

// The journal's path in the root directory rootReal.
std::string JournalPathOf(const std::string& rootReal);

// The folder path relative to rootReal (a RealPathOf result) that the journal records for
// folder, or "" when folder does not lie inside the root.
std::string JournalFolderOf(const std::string& rootReal, const char* folder);
// Why a folder path found in a journal cannot be used, or nullptr: it must be relative,
// without empty, ".", ".." or backslash components, and lead (every symlink followed) to a
// directory inside the root that is neither the root nor an account directory.
const char* JournalFolderRefusal(const std::string& rootReal, const std::string& relative);

// Reads and checks the journal of the root rootReal.
JournalContents ReadJournal(const std::string& rootReal);
// Prints what the reader did not use, one line each on standard error, numbered.
void ReportJournalNotes(const JournalContents& contents);

// The encoded lines (exposed for the tests and the fuzz target).
std::string JournalHeaderLine(const std::string& rootReal);
std::string JournalMoveLine(const MoveIntent& move);
// Checks one journal's text as ReadJournal checks the file.
JournalContents ParseJournalText(const std::string& text, const std::string& rootReal);

// The run's writer: opens the journal on the first move, writes the root line first,
// and cuts back a line a failed append left torn before it writes the next.
class JournalWriter {
 public:
  // The root the lines are for; the writer is closed.
  void Start(const std::string& rootReal);
  uint32_t Append(const MoveIntent& move);
  // Opens the file (made empty when missing) before a change that writes no line to it, so
  // that a kill leaves a journal that sends the next run to the recovery.
  uint32_t Prepare();
  // Nothing journaled has work left on disk: the file is emptied.
  uint32_t Empty();
  bool Holds() const { return whole_ > 0; }
  // True when a line written since the file was last emptied names the message name in
  // folder from or to (relative to the root, as the lines give them): a move of it then
  // waits for those lines to be let go, so that no two lines name one message.
  bool Names(std::string_view name, std::string_view from, std::string_view to) const;
  uint64_t Size() const { return whole_; }
  // The file stays as it is; the writer forgets it (after another program may have changed it).
  void Close();
  // The inode of the open journal file (0: not open).
  uint64_t Inode() const { return file_.Inode(); }

 private:
  static uint64_t KeyOf(std::string_view folder, std::string_view name);

  std::string root_;
  std::string path_;
  platform::AppendHandle file_;
  uint64_t whole_ = 0;  // the bytes of whole lines the file holds
  bool torn_ = false;   // a failed append may have left a part of a line after them
  // The keys of every message the lines name, in each of its folders: open addressing,
  // 0 for a free slot (a key is never 0), a power of two slots.
  std::vector<uint64_t> open_;
  size_t openCount_ = 0;
  void AddKey(uint64_t key);
  bool HasKey(uint64_t key) const;
  void ForgetKeys();
};
