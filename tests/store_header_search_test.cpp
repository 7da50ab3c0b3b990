// The header field search: field names ignore case, texts do not, every line is examined
// whole whatever its length and wherever the file's reads split it.
#include <gtest/gtest.h>

#include <string>

#include "platform/console.h"
#include "platform/errors.h"
#include "platform/fault_seam.h"
#include "store/header_search.h"
#include "tests/test_support.h"

using namespace testing_support;

namespace {

class HeaderSearch : public ::testing::Test {
 protected:
  int Find(const std::string& content, const std::string& field, const std::string& text) {
    WriteFile(file, content);
    return FindFieldText(file.c_str(), field.c_str(), text.c_str());
  }
  ScratchDir scratch;
  std::string file = scratch / "m.msg";
};

TEST_F(HeaderSearch, FieldNameIgnoresCaseTextKeepsIt) {
  struct Case {
    std::string lines, field, text;
    int result;
  } cases[] = {
      {"SUBJECT: Urgent reply\r\n", "Subject:", "Urgent", 1},
      {"SUBJECT: Urgent reply\r\n", "Subject:", "urgent", 0},
      {"Subject: object\r\n", "Subject:", "ject", 1},
      {"Subject: hi\r\n", "Subject:", "ject", 0},
      {"X-Note: Subject: hi\r\n", "Subject:", "hi", 0},
      {"Received: a\r\nReceived: b\r\n", "Received:", "b", 1},
      {"Subject: a rather long line that ends in ok", "Subject:", "ok", 1},
      {"From: x\r\n\r\nSubject: in the body\r\n", "subject:", "body", 1},
      {"Subject: x\r\n", "Subject:", "", 1},
      {"From: x\r\n", "Subject:", "", 0},
      {"abc\r\n", "", "bc", 1},
      {"abc\r\n", "", "", 1},
      {"", "", "", 0},
      {"Subj\r\nect: x\r\n", "Subject:", "x", 0},  // a line shorter than the name
      {"Subject:\r\nx\r\n", "Subject:", "x", 0},   // the text is on the next line
      {"Subject: a\r\n", "Subject:", "a\r\n", 1},  // the line end is part of the line
      {"From: a\r\nTo: b\r\n\r\n\nBody\r\nSubject: hit\r\n", "Subject:", "hit", 1},  // lines passed over
      {"Sender: hit\r\nsubject hit\r\nS\r\nsubject: hit", "Subject:", "hit", 1},  // near misses first
      {"Sender: hit\r\nS\r\n\r\n", "Subject:", "hit", 0},
      {"Note: hit\r\nSubject: miss\r\nX: hit\r\nsubject: a hit\r\n", "Subject:", "hit", 1},
      {"Note: hit\r\nSubject: miss\r\nhit\r\n", "Subject:", "hit", 0},
      {"Subject: a\r\nb\r\n", "Subject:", "a\r\nb", 0},  // never across lines
      {"Subject:Subject: x\r\n", "Subject:", "Subject:", 1},
      {"Subject:\r\n", "Subject:", "\r\n", 1},
      {std::string("Subject: \0\xDE bin\0ary", 19) + "\n", "Subject:", std::string("ary", 3), 1},
  };
  for (const Case& c : cases) EXPECT_EQ(Find(c.lines, c.field, c.text), c.result) << c.lines << "|" << c.text;
}

TEST_F(HeaderSearch, LongLinesAndReadBoundaries) {
  std::string big(1 << 20, 'b');
  EXPECT_EQ(Find("Subject: " + big + "needle\r\n", "Subject:", "needle"), 1);
  EXPECT_EQ(Find("Subject: " + big + "\r\nneedle\r\n", "Subject:", "needle"), 0);
  EXPECT_EQ(Find("To: " + big + "needle\r\nSubject: x\r\n", "Subject:", "needle"), 0);
  // A field name, and a text, straddling every offset around one read boundary.
  for (size_t at = 65536 - 12; at <= 65536 + 2; ++at) {
    std::string pad(at, 'p');
    EXPECT_EQ(Find(pad + "\nSubject: the needle\n", "subject:", "needle"), 1) << at;
    EXPECT_EQ(Find("Subject:" + std::string(at - 8, 'p') + "needle\n", "Subject:", "needle"), 1) << at;
    EXPECT_EQ(Find("Subject:" + std::string(at - 8, 'p') + "needl\ne\n", "Subject:", "needle"), 0) << at;
  }
}

TEST_F(HeaderSearch, MissingFileAndReadFailure) {
  ::testing::internal::CaptureStdout();
  int result = FindFieldText((scratch / "none.msg").c_str(), "Subject:", "x");
  platform::TextFlush(platform::gConsole);
  fflush(stdout);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), scratch / "none.msg" + " - not found\n\n");

  // A read error ends the search with what was found so far.
  WriteFile(file, std::string(70000, 'x') + "\nSubject: late\n");
  platform::ArmFault(platform::FaultOp::Read, 2, platform::kWriteFault);
  EXPECT_EQ(FindFieldText(file.c_str(), "Subject:", "late"), 0);
  platform::DisarmFaults();
  EXPECT_EQ(FindFieldText(file.c_str(), "Subject:", "late"), 1);
}

}  // namespace
