// The hint for a failed account or folder lookup: the account path walked again, name by name, as
// ResolveStorePath walks it, to the first name not found, and the listing of that place.
#include "store/lookup_hint.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/paths.h"
#include "store/account_lookup.h"
#include "store/store_listing.h"

namespace {

constexpr size_t kListed = 12;  // names shown before "and N more"

// A name in quotes, its control bytes as \xNN: a stored name is anyone's bytes, and the
// hint goes to a terminal.
std::string Shown(std::string name) {
  while (!name.empty() && (name.back() == '\n' || name.back() == '\r')) name.pop_back();
  std::string shown = "'";
  for (char c : name) {
    auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte != 0x7f) {
      shown += c;
      continue;
    }
    char escaped[5];
    std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
    shown += escaped;
  }
  return shown + "'";
}

std::string NameList(const std::vector<std::string>& names) {
  std::string list;
  for (size_t i = 0; i < names.size() && i < kListed; ++i) {
    if (i != 0) list += ", ";
    list += Shown(names[i]);
  }
  if (names.size() > kListed) list += " and " + std::to_string(names.size() - kListed) + " more";
  return list;
}

}  // namespace

std::string LookupFailureHint(const char* root, const char* spec) {
  char path[kPathCapacity];
  if (std::strlen(root) >= sizeof path) return {};
  std::strcpy(path, root);
  std::string account;
  std::string walked;  // the folder names found so far
  bool first = true;
  do {
    if (*spec == '\\') ++spec;
    size_t length = std::strcspn(spec, "\\");
    std::string component(spec, length);
    spec += length;
    if (first) {
      if (FindAccount(path, sizeof path, component.c_str())) {
        account = component;
        first = false;
        continue;
      }
      std::vector<std::string> names;
      ListAccountNames(root, &names);
      if (names.empty()) return "no account is named " + Shown(component) + ": there is no account under the root " + root;
      return "no account is named " + Shown(component) + " under the root " + root + "; the accounts: " + NameList(names);
    }
    if (FindFolder(path, sizeof path, component.c_str())) {
      walked += (walked.empty() ? "" : "\\") + component;
      continue;
    }
    std::vector<std::string> folders;
    ListFolderPaths(path, &folders);
    std::string where = walked.empty() ? "account " + Shown(account) : "folder " + Shown(account + "\\" + walked);
    std::string text = where + " has no folder " + Shown(component) + " (root " + root + ")";
    if (folders.empty()) return text + "; it holds no folders";
    return text + "; its folders: " + NameList(folders);
  } while (*spec == '\\');
  return {};
}
