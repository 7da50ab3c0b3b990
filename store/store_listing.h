// What the store holds: its accounts and folders, in the order the directory search
// gives them (the order in which account and folder lookup tries them).
#pragma once
#include <string>
#include <vector>

// The stored names of the account directories under root.
void ListAccountNames(const char* root, std::vector<std::string>* names);

// Every folder below dir (an account or a folder directory), depth-first: each folder
// comes before the folders inside it. Each is given as its stored names from below dir,
// joined by backslashes ("Inbox", "Inbox\Lists"). A directory whose path would pass
// 259 characters is left out with everything below it, as lookup cannot reach it either.
void ListFolderPaths(const char* dir, std::vector<std::string>* paths);
