// The store check's view of a store: what the walk read (accounts, folders, their settings
// and index texts, their message files, leftover temporary files), the findings drawn from
// it, and the mends a repair may make. Shared by the walk, the findings and the repair.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace store_check {

// One store file read whole: its name as it is on disk ("" when the directory has none),
// its bytes, and the read's result code.
struct StoreFile {
  std::string name;
  std::string text;
  uint32_t code = 0;
  bool present() const { return !name.empty(); }
};

struct Folder {
  std::string dir;          // path as the system takes it
  std::string rel;          // path below the root, "/"-separated
  std::string names;        // stored names from the account down: Work\Inbox\Lists
  int account = -1;
  int parent = -1;          // the folder it lies in; -1 directly under the account
  std::vector<int> children;
  std::string storedName;   // what "acct" compares (from FOLDER.INI)
  StoreFile nameFile;       // FOLDER.INI (the name is read from it)
  StoreFile markFile;       // folder.ini (the mark is written into it); mostly the same file
  StoreFile bag;            // folder.bag
  std::vector<std::string> messages;  // message file names as on disk, byte order
};

struct Account {
  std::string dir;
  std::string rel;
  std::string storedName;   // from ACCT.INI, line end removed
  bool hasSettings = false; // an ACCT.INI (any case) is there
  StoreFile markFile;       // a folder.ini in the account directory, when it has one
  std::vector<int> folders; // the folders directly under it
};

// A file of the program's own (".mailsift..."): a leftover temporary file, or another.
struct Temporary {
  std::string dir;    // directory holding it
  std::string rel;    // its place below the root, for the report
  std::string name;
  int account = -1;   // where it lies: -1 the root
  int folder = -1;
  bool directory = false;  // a folder a killed run was making: only what it writes inside
};

// A directory the walk did not go into: a second path to one it reads by another (a
// symlink or a mount), one that leads out of the root, or one nested too deep. Reported,
// never mended.
struct Unwalked {
  int account = -1;   // where its name lies: -1 the root
  int folder = -1;
  std::string name;
  std::string why;
};

struct Store {
  std::string root;
  std::vector<Account> accounts;
  std::vector<Folder> folders;
  std::vector<Temporary> temporaries;
  std::vector<std::string> unreadable;  // directories that could not be listed, as report lines
  std::vector<Unwalked> unwalked;
  size_t records = 0;
  size_t messages = 0;
};

// How deep folders nest before the walk stops (far past what a path of the run can reach).
constexpr int kMaxFolderDepth = 64;

// Reads the whole store below root, each directory once, never out of the root (see
// store_check_walk.cpp). Non-zero only when the root itself cannot be listed.
uint32_t WalkStore(const std::string& root, Store* store);

// What a repair does about one finding.
enum class Mend {
  None,           // left for the user
  DropLine,       // remove one line of a folder's index
  EndLastLine,    // give the index's unterminated last line the file's line end
  UnlinkName,     // remove a folder's name for a message file that another folder holds
  RemoveFile,     // remove a leftover temporary file
  RemoveBuild,    // remove a leftover temporary folder directory and its files
  SetMark,        // write the expected mark into a settings file
  UnlinkTwin,     // remove a folder's name for a message file linked into one other folder
                  // too, and its record (the same bytes as the other folder's): a move cut
                  // short with its journal line lost; the first folder in walk order keeps it
  MoveLine,       // move one line of a folder's index into target's, whose folder holds
                  // the only file of the name (a move cut short before its record followed)
  ByMoveLine,     // the file's side of a MoveLine finding (same path): mended with it
};

struct Finding {
  std::string line;     // the report line, without its line end
  Mend mend = Mend::None;
  int folder = -1;      // the folder concerned (-1: an account's or the root's file)
  int account = -1;
  size_t lineStart = 0; // DropLine: where the line starts in the index text
  size_t lineLength = 0;
  std::string path;     // UnlinkName, RemoveFile, MoveLine, ByMoveLine: the file; SetMark: the settings file
  std::string keeper;   // UnlinkName: the path of the same file in the folder that keeps it
  std::string text;     // SetMark: the settings text as it was read
  size_t markAt = 0;    // SetMark: the byte to change ...
  char mark = 0;        // ... and its new value
  int target = -1;      // MoveLine: the folder whose index takes the line
};

// Every finding about the store, in walk order within each kind; *records receives the
// number of index records read.
std::vector<Finding> FindDefects(const Store& store, size_t* records);

// Where a finding's folder or account is, for the report: "Work\Inbox (a1.act/f1.fld)".
std::string PlaceOf(const Store& store, int account, int folder);

}  // namespace store_check
