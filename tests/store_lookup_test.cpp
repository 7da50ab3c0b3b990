// Account and folder lookup by stored names: which directory a spec finds, in which
// order candidates are tried, and what odd or broken settings files give. Lookups never
// change the store.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "platform/path_resolve.h"
#include "store/account_lookup.h"
#include "platform/paths.h"
#include "tests/test_support.h"

using namespace testing_support;
namespace fs = std::filesystem;

namespace {

const std::string S(1, '\xDE');

std::string AcctIni(const std::string& name) { return std::string(512, '\x01') + name + std::string(3, '\0') + "tail"; }

class StoreLookup : public ::testing::Test {
 protected:
  void SetUp() override {
    root = scratch.path() + "/root";
    // Byte order of the account directories: UP.ACT, Work.act, a.act, aa.act, b.act, c.act, short.act.
    WriteFile(root + "/b.act/ACCT.INI", AcctIni("Work"));
    WriteFile(root + "/c.act/ACCT.INI", AcctIni("Work"));  // the same name, found later
    WriteFile(root + "/a.act/ACCT.INI", AcctIni("Other"));
    WriteFile(root + "/Work.act/ACCT.INI", AcctIni("Else"));  // its directory name is never compared
    WriteFile(root + "/UP.ACT/ACCT.INI", AcctIni("Upper"));
    WriteFile(root + "/short.act/ACCT.INI", std::string(100, 'x'));  // empty stored name
    WriteFile(root + "/aa.act", "a plain file is never an account");
    WriteFile(root + "/.hid.act/ACCT.INI", AcctIni("Hidden"));
    WriteFile(root + "/b.act/f0.fld/other.txt", "no settings file: empty name");
    WriteFile(root + "/b.act/f1.fld/FOLDER.INI", "Inbox" + S + "x" + S + "0" + S + "\r\n");
    WriteFile(root + "/b.act/f1.fld/g.FLD/folder.ini", "Sub" + S + "\r\n");
    WriteFile(root + "/b.act/f2.fld/FOLDER.INI", "A/B" + S);
    WriteFile(root + "/b.act/f3.fld/FOLDER.INI", "NoSeparator");
    WriteFile(root + "/c.act/f1.fld/FOLDER.INI", "Later" + S);
    platform::ForgetDirectoryCache();
  }

  struct Found {
    int result;
    std::string path;
  };
  Found Resolve(const std::string& spec, const std::string& start) {
    char path[1024] = {};
    std::strcpy(path, start.c_str());
    int result = ResolveStorePath(path, sizeof path, spec.c_str());
    return Found{result, path};
  }

  ScratchDir scratch;
  std::string root;
};

TEST_F(StoreLookup, SpecsFindDirectoriesByStoredName) {
  struct Case {
    std::string spec;
    int result;
    std::string path;  // relative to root; "" is root itself
  } cases[] = {
      {"Work\\Inbox", 1, "/b.act/f1.fld"},
      {"\\Work\\Inbox", 1, "/b.act/f1.fld"},
      {"Work", 1, "/b.act"},  // b.act before c.act; Work.act stores another name
      {"Work\\Inbox\\Sub", 1, "/b.act/f1.fld/g.FLD"},
      {"Work\\A/B", 1, "/b.act/f2.fld"},  // "/" inside a stored name
      {"Work\\NoSeparator", 1, "/b.act/f3.fld"},
      {"Work\\", 1, "/b.act/f0.fld"},  // empty last component: the folder without settings
      {"Work\\\\Inbox", 0, "/b.act/f0.fld"},
      {"Work\\Later", 0, "/b.act"},  // only the first matching account is searched
      {"work", 0, ""},
      {"Else", 1, "/Work.act"},
      {"Upper", 1, "/UP.ACT"},
      {"", 1, "/short.act"},  // aa.act is a plain file, .hid.act hidden
      {"Hidden", 0, ""},
      {"Work\\inbox", 0, "/b.act"},
      {"Work\\" + std::string(255, 'n'), 0, "/b.act"},
  };
  auto before = ReadTree(root);
  for (const Case& c : cases) {
    Found f = Resolve(c.spec, root);
    EXPECT_EQ(f.result, c.result) << c.spec;
    EXPECT_EQ(f.path, root + c.path) << c.spec;
  }
  EXPECT_EQ(ReadTree(root), before);
}

TEST_F(StoreLookup, StoredNamesFromOddSettingsFiles) {
  struct Case {
    std::string acctIni;
    std::string name;
  } accounts[] = {
      {std::string(511, 'x'), ""},
      {std::string(512, 'x'), ""},
      {std::string(512, 'x') + "Work\nNext", "Work\n"},  // one line, its line feed kept
      {std::string(512, 'x') + std::string(400, 'n'), std::string(254, 'n')},
      {std::string(512, 'x') + std::string("\0Work", 5), ""},
  };
  for (const Case& c : accounts) {
    WriteFile(root + "/t.act/ACCT.INI", c.acctIni);
    EXPECT_EQ(ReadAccountName((root + "/t.act").c_str()), c.name);
  }
  Case folders[] = {
      {"Inbox" + S + S + "rest", "Inbox"},
      {"whole file", "whole file"},
      {std::string(300, 'f'), std::string(254, 'f')},
      {S + "x", ""},
      {std::string("in\0box", 6) + S, "in"},
      {"", ""},
  };
  for (const Case& c : folders) {
    WriteFile(root + "/t.fld/FOLDER.INI", c.acctIni);
    EXPECT_EQ(ReadFolderName((root + "/t.fld").c_str()), c.name);
  }
  EXPECT_STREQ(ReadFolderName((root + "/missing.fld").c_str()), "");
  EXPECT_STREQ(ReadAccountName((root + "/missing.act").c_str()), "");
}

TEST_F(StoreLookup, CandidatesOverThePathLimitAreSkipped) {
  // The start directory leaves room for "/x.act" but not for the long directory name.
  std::string deep = scratch.path() + "/" + std::string(240 - scratch.path().size(), 'd');
  WriteFile(deep + "/" + std::string(30, 'a') + ".act/ACCT.INI", AcctIni("Long"));
  WriteFile(deep + "/z.act/ACCT.INI", AcctIni("Long"));
  WriteFile(deep + "/z.act/" + std::string(30, 'f') + ".fld/FOLDER.INI", "F" + S);
  platform::ForgetDirectoryCache();
  Found f = Resolve("Long", deep);
  EXPECT_EQ(f.result, 1);
  EXPECT_EQ(f.path, deep + "/z.act");
  f = Resolve("Long\\F", deep);
  EXPECT_EQ(f.result, 0);
  EXPECT_EQ(f.path, deep + "/z.act");

  // A start path so long that even the search pattern does not fit.
  std::string tooDeep(300, 'q');
  f = Resolve("Work", "/" + tooDeep);
  EXPECT_EQ(f.result, 0);
  EXPECT_EQ(f.path, "/" + tooDeep);
}

}  // namespace
