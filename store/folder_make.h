// Making a new, empty folder in an account or another folder, from a folder of the same
// account as template; and removing the half-built folders a killed run left behind.
#pragma once
#include <string>

enum class MakeFolderResult {
  kMade,          // *made is the new folder's directory path
  kBadName,       // empty, too long, or holding a separator, a backslash, 0xDE or a control character
  kNotStoreDir,   // the parent is no account or folder directory under the store's root
  kExists,        // a folder of that name is in the parent already
  kNoTemplate,    // the account holds no folder whose settings file can serve
  kTooLong,       // the new folder's paths would pass 259 characters
  kFailed,        // a file operation failed; *code says which
};

// Makes the folder name inside parent (a directory path as "acct" gives it): a new "*.fld"
// directory with a "FOLDER.INI" made from the template and an empty "folder.bag". Holds the
// root's lock while it works. In a dry run the folder and its files are made in the dry
// run's simulated store only, where the rest of the run finds them.
MakeFolderResult MakeFolder(const char* parent, const char* name, std::string* made, uint32_t* code);

// A one-line reason for a refusal (no line end).
const char* MakeFolderRefusal(MakeFolderResult result);

// Whether dir is a folder a killed MakeFolder left: a directory (not a symlink to one) with
// a temporary name that holds only the files MakeFolder writes.
bool IsFolderBuildLeft(const std::string& dir);
// Removes such a directory (nothing else); kOk or the code.
uint32_t RemoveFolderBuild(const std::string& dir);
// Removes every such directory in the accounts and folders under root (not through a
// symlink, each directory once, to a bounded depth); the number removed. A termination
// signal held by a critical section ends the walk early: *stopped (when given) says so.
unsigned RemoveStaleFolderBuilds(const std::string& root, bool* stopped = nullptr);
