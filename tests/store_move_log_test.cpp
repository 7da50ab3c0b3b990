// The move log's lines: one per attempt, for moves, refusals and a failed step (through
// the fault seam), with the header values as found and the folders by their stored names.
#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <sstream>

#include "platform/errors.h"
#include "platform/fault_seam.h"
#include "platform/path_resolve.h"
#include "store/move_log.h"
#include "platform/paths.h"
#include "store/store_session.h"
#include "tests/test_support.h"

using namespace testing_support;

namespace {

const std::string kSep = "\xDE";

// The "1" leaves the message unmarked, so moving this record gives no folder a mark to carry.
std::string Record(const std::string& file) { return "1" + kSep + "x" + kSep + file + kSep + "\r\n"; }

// Writes one index record per name but no message files; the test creates those itself.
void Folder(const std::string& dir, const std::string& name, const std::vector<std::string>& files) {
  WriteFile(dir + "/FOLDER.INI", name + kSep + "0" + kSep + "\r\n");
  std::string bag;
  for (const std::string& f : files) bag += Record(f);
  WriteFile(dir + "/folder.bag", bag);
}

TEST(MoveLogLines, MovesRefusalsAndFailures) {
  ScratchDir dir;
  std::string root = dir / "store";
  WriteFile(root + "/w.act/ACCT.INI", std::string(512, '\0') + "Work" + std::string(8, '\0'));
  std::string inbox = root + "/w.act/i.fld";
  std::string lists = inbox + "/l.fld";
  std::string sorted = root + "/w.act/s.fld";
  Folder(inbox, "Inbox", {"m1.msg", "m2.msg", "m3.msg"});
  Folder(lists, "Lists", {});
  Folder(sorted, "Sorted", {});
  // The doubled space and the tab must come out as "Invoice 42", since a raw tab would split the
  // log's columns. The Subject after the blank line is body text.
  WriteFile(inbox + "/m1.msg", "From: Anna <anna@example.org>\r\nSubject:  Invoice\t42\r\n\r\nSubject: body\r\n");
  // Field names in other letter cases, a missing space after the colon, and a subject longer than
  // the log keeps.
  WriteFile(inbox + "/m2.msg", "subject: " + std::string(100, 's') + "\r\nFROM:bob@example.org\r\n\r\n");
  // A bare line feed ends the header too, so both logged values stay empty.
  WriteFile(inbox + "/m3.msg", "To: x\n\nFrom: body only\n");
  OpenStoreSession(root.c_str());
  platform::DisarmFaults();
  platform::ForgetDirectoryCache();
  ASSERT_EQ(OpenMoveLog((dir / "moves.log").c_str()), platform::kOk);
  MoveWork move = MoveCommandWork();

  EXPECT_EQ(move("m1.msg", inbox.c_str(), sorted.c_str()), 1);
  // The file has already left the inbox, so this refusal has no header values to log.
  EXPECT_EQ(move("m1.msg", inbox.c_str(), sorted.c_str()), 0);
  // Fails only the first link: the next call logs "failed 112", and the repeat succeeds without
  // rearming.
  platform::ArmFault(platform::FaultOp::Link, 1, platform::kDiskFull);
  EXPECT_EQ(move("m2.msg", inbox.c_str(), lists.c_str()), 0);
  EXPECT_EQ(move("m2.msg", inbox.c_str(), lists.c_str()), 1);
  // This directory was never created and has no stored name, so its path is logged as given.
  EXPECT_EQ(move("m3.msg", inbox.c_str(), (dir / "plain").c_str()), 0);
  // The trailing separator must not change the logged folder name.
  EXPECT_EQ(move("m3.msg", (inbox + "/").c_str(), inbox.c_str()), 0);
  CloseMoveLog();

  // 80 of the 100 characters written to m2.msg.
  std::string s100(80, 's');
  const std::vector<std::string> expected = {
      "moved\tm1.msg\tAnna <anna@example.org>\tInvoice 42\tWork\\Inbox\tWork\\Sorted",
      "refused file exists in destination\tm1.msg\t\t\tWork\\Inbox\tWork\\Sorted",
      "failed 112\tm2.msg\tbob@example.org\t" + s100 + "\tWork\\Inbox\tWork\\Inbox\\Lists",
      "moved\tm2.msg\tbob@example.org\t" + s100 + "\tWork\\Inbox\tWork\\Inbox\\Lists",
      "failed 110\tm3.msg\t\t\tWork\\Inbox\t" + dir / "plain",
      "refused file exists in destination\tm3.msg\t\t\tWork\\Inbox\tWork\\Inbox",
  };
  std::istringstream log(ReadFile(dir / "moves.log"));
  std::regex stamp(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d\t)");
  std::vector<std::string> got;
  for (std::string line; std::getline(log, line);) {
    std::smatch m;
    EXPECT_TRUE(std::regex_search(line, m, stamp) && m.position(0) == 0) << line;
    // The time varies between runs, so everything through the first tab is dropped before
    // comparing.
    got.push_back(line.substr(line.find('\t') + 1));
  }
  // Comparing whole vectors also proves the order and that six attempts gave six lines.
  EXPECT_EQ(got, expected);
}

}  // namespace
