// The command table's lookup: every name finds its own entry with its checks; prefixes,
// longer names and other letter cases find nothing.
#include <gtest/gtest.h>

#include <cstring>

#include "commands/dispatcher.h"
#include "commands/handlers.h"

namespace {

const CommandEntry* Find(const char* name) { return LookupCommand(name, static_cast<uint32_t>(strlen(name))); }

TEST(CommandTable, EveryNameFindsItsEntry) {
  const char* names[] = {"if",       "do",     "until", "while", "else",  "elseif", "loop",  "break", "return",
                         "nul",      "substr", "chpos", "strf",  "opath", "ipath",  "parse", "find",  "get_time",
                         "strlen",   "alarm",  "set",   "s",     "inc",   "dec",    "trace", "array", "printf",
                         "acct",     "mvmsg",  "cmp",   "version", "system", "ls",   "exit"};
  for (const char* name : names) {
    const CommandEntry* e = Find(name);
    ASSERT_NE(e, nullptr) << name;
    EXPECT_STREQ(e->name, name);
  }
}

TEST(CommandTable, NamesMatchExactly) {
  for (const char* name : {"IF", "If", "i", "iff", "elsei", "elseifx", "se", "sets", "S", "version2", "", "_if",
                           "printf_", "get_tim", "lss"})
    EXPECT_EQ(Find(name), nullptr) << name;
}

TEST(CommandTable, ChecksAndHandlers) {
  EXPECT_EQ(Find("s")->handler, Find("set")->handler);
  EXPECT_EQ(Find("set")->handler, &CmdSet);
  EXPECT_EQ(Find("nul")->count, CountCheck::None);
  EXPECT_EQ(Find("nul")->use, UseCheck::Any);
  for (const char* name : {"alarm", "version", "exit"}) EXPECT_TRUE(Find(name)->countFirst) << name;
  EXPECT_FALSE(Find("printf")->countFirst);
  EXPECT_EQ(Find("return")->count, CountCheck::AtMostOne);
  EXPECT_EQ(Find("inc")->count, CountCheck::OneOrTwo);
  EXPECT_EQ(Find("strf")->count, CountCheck::AtLeast);
  EXPECT_EQ(Find("strf")->countValue, 2);
  EXPECT_EQ(Find("version")->use, UseCheck::Argument);
}

}  // namespace

namespace {

// The extension commands are no names of the table itself: a script's own function of
// such a name is found first, and only then the extension.
TEST(CommandTable, ExtensionCommandsHaveTheirOwnTable) {
  for (const char* name : {"header", "headertext", "folders", "accounts", "records", "unread"}) {
    EXPECT_EQ(Find(name), nullptr) << name;
    const CommandEntry* e = LookupExtensionCommand(name, static_cast<uint32_t>(strlen(name)));
    ASSERT_NE(e, nullptr) << name;
    EXPECT_STREQ(e->name, name);
  }
  for (const char* name : {"Header", "head", "headertexts", "folder", ""})
    EXPECT_EQ(LookupExtensionCommand(name, static_cast<uint32_t>(strlen(name))), nullptr) << name;
  EXPECT_EQ(LookupExtensionCommand("header", 6)->use, UseCheck::Any);
  EXPECT_EQ(LookupExtensionCommand("headertext", 10)->use, UseCheck::Argument);
}

}  // namespace
