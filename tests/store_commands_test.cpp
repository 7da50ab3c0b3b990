// "ls" between changes of its directory, through the real binary: an "ls" that goes on
// from the entry of the previous call must see files that were added or removed since,
// whether by the script's own moves or by another program.
#include <gtest/gtest.h>

#include <string>

#include "tests/test_support.h"

using namespace testing_support;

namespace {

const std::string kSep = "\xDE";

std::string Record(const std::string& file) {
  return "1" + kSep + "2023/03/14" + kSep + "Anna" + kSep + file + kSep + "\r\n";
}

TEST(StoreCommands, LsSeesChangesMadeByOtherPrograms) {
  ScratchDir dir;
  for (const char* f : {"a.msg", "b.msg", "c.msg", "d.msg"}) WriteFile(dir / ("box/" + std::string(f)), "x\r\n");
  WriteFile(dir / "run.msf",
            "printf(\"%s\\n\", ls(\"box/*.msg\", 2));\n"
            "system(\"rm box/a.msg\");\n"
            "printf(\"%s\\n\", ls(\"box/*.msg\", 3));\n"   // b c d
            "system(\"echo x > box/0.msg\");\n"
            "printf(\"%s\\n\", ls(\"box/*.msg\", 3));\n"   // 0 b c d
            "printf(\"[%s]\\n\", ls(\"box/*.txt\", 1));\n"
            "printf(\"%s\\n\", ls(\"box/*.msg\", 1));\n"
            "printf(\"%s\\n\", ls(\"box/*.msg\", 4));\n"
            "printf(\"[%s]\\n\", ls(\"box/*.msg\", 5));\n"
            "printf(\"%s\\n\", ls(\"box/*.msg\", 4));\n");
  RunResult r = RunMailsift({"run.msf"}, dir.path());
  EXPECT_EQ(r.output, "b.msg\nd.msg\nc.msg\n[]\n0.msg\nd.msg\n[]\nd.msg\n");
}

TEST(StoreCommands, LsSeesTheScriptsOwnMoves) {
  ScratchDir dir;
  std::string acct(512, '\0');
  WriteFile(dir / "store/w.act/ACCT.INI", acct + "Work" + std::string(8, '\0'));
  std::string bag;
  for (const char* f : {"m1.msg", "m2.msg", "m3.msg"}) {
    WriteFile(dir / ("store/w.act/i.fld/" + std::string(f)), "Subject: hi\r\n\r\n");
    bag += Record(f);
  }
  WriteFile(dir / "store/w.act/i.fld/folder.bag", bag);
  WriteFile(dir / "store/w.act/i.fld/FOLDER.INI", "Inbox" + kSep + "0" + kSep + "\r\n");
  WriteFile(dir / "store/w.act/s.fld/folder.bag", "");
  WriteFile(dir / "store/w.act/s.fld/FOLDER.INI", "Sorted" + kSep + "0" + kSep + "\r\n");
  WriteFile(dir / "run.msf",
            "set(box, ipath(\".\", acct(\"Work\\\\Inbox\")));\n"
            "set(to, strf(\"%s\", acct(\"Work\\\\Sorted\")));\n"
            "printf(\"%s\\n\", ls(opath(box, \"*.msg\"), 1));\n"
            "printf(\"%s\\n\", ls(opath(box, \"*.msg\"), 2));\n"
            "mvmsg(\"m2.msg\", box, to);\n"
            "printf(\"%s\\n\", ls(opath(box, \"*.msg\"), 2));\n"
            "mvmsg(\"m1.msg\", box, to);\n"
            "printf(\"%s\\n\", ls(opath(box, \"*.msg\"), 1));\n"
            "printf(\"[%s]\\n\", ls(opath(box, \"*.msg\"), 2));\n"
            "printf(\"%s\\n\", ls(opath(to, \"*.msg\"), 2));\n");
  RunResult r = RunMailsift({"run.msf", "/r" + dir / "store"}, dir.path());
  EXPECT_EQ(r.output, "m1.msg\nm2.msg\nm3.msg\nm3.msg\n[]\nm2.msg\n");
  EXPECT_EQ(ReadFile(dir / "store/w.act/s.fld/folder.bag"), Record("m2.msg") + Record("m1.msg"));
}

}  // namespace
