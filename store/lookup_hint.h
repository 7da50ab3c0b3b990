// What to tell a user whose account and folder names were not found: the name that failed,
// the names there are in its place, and the root searched.
#pragma once
#include <string>

// For a spec ("Work\Inbox") that ResolveStorePath does not find from root.
std::string LookupFailureHint(const char* root, const char* spec);
