// The kept header sections: many tests of one unchanged message open it once, a changed
// message is read again, header() and parse() give what reading the file gives, and a
// header section past the kept bytes' limit is still searched whole by them.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "platform/fault_seam.h"
#include "store/header_fields.h"
#include "store/header_search.h"
#include "store/message_header.h"
#include "tests/test_support.h"

namespace fs = std::filesystem;
using namespace testing_support;

namespace {

bool Keep(std::string_view value, void* context) {
  *static_cast<std::string*>(context) = std::string(value);
  return true;
}

std::string First(const std::string& path, const char* field) {
  std::string value;
  VisitHeaderFields(path.c_str(), field, Keep, &value);
  return value;
}

class MessageHeaders : public ::testing::Test {
 protected:
  // A message written a minute ago (a file changed just now is never kept).
  void Write(const std::string& content, int minutesAgo = 1) {
    WriteFile(file, content);
    fs::last_write_time(file, fs::file_time_type::clock::now() - std::chrono::minutes(minutesAgo));
  }
  void TearDown() override {
    platform::DisarmFaults();
    ForgetMessageHeaders();
  }
  ScratchDir scratch;
  std::string file = scratch / "m.msg";
};

TEST_F(MessageHeaders, ManyTestsOfOneMessageOpenItOnce) {
  Write("From: a@x.org\r\nSubject: one\r\n two\r\n\r\nSubject: in the body\r\n");
  platform::DisarmFaults();
  for (int i = 0; i < 5; ++i) {
    const MessageHeader* h = ReadMessageHeader(file.c_str());
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(h->fields.size(), 2u);
    EXPECT_EQ(FieldValue(*h, h->fields[1]), "one two");
    EXPECT_TRUE(FieldNamed(*h, h->fields[1], "subject"));
    EXPECT_EQ(First(file, "Subject"), "one two");
    EXPECT_EQ(FindFieldText(file.c_str(), "Subject:", "in the body"), 1);  // the body counts for parse
    EXPECT_EQ(FindFieldText(file.c_str(), "Subject:", "nowhere"), 0);
  }
  EXPECT_EQ(platform::FaultCalls(platform::FaultOp::Open), 1u);

  // Another message of the same size, written later: read again once the kept header is
  // looked at again (at once after a change the run makes; here, made behind its back).
  Write("From: b@x.org\r\nSubject: One\r\n Two\r\n\r\nSubject: In the body\r\n", 0);
  fs::last_write_time(file, fs::file_time_type::clock::now() - std::chrono::seconds(30));
  RecheckMessageHeaders();
  EXPECT_EQ(First(file, "Subject"), "One Two");
  EXPECT_EQ(FindFieldText(file.c_str(), "Subject:", "in the body"), 0);
  fs::remove(file);
  RecheckMessageHeaders();
  EXPECT_EQ(ReadMessageHeader(file.c_str()), nullptr);
}

TEST_F(MessageHeaders, ParseGoesOnPastTheKeptBytes) {
  std::string body(200000, 'b');
  Write("Subject: s\r\n\r\n" + body + "\r\nX-Late: found\r\n");
  const MessageHeader* h = ReadMessageHeader(file.c_str());
  ASSERT_NE(h, nullptr);
  EXPECT_LT(h->bytes.size(), fs::file_size(file));
  EXPECT_EQ(h->headerEnd, 14u);
  EXPECT_EQ(FindFieldText(file.c_str(), "X-Late:", "found"), 1);
  EXPECT_EQ(FindFieldText(file.c_str(), "X-Late:", "lost"), 0);
  EXPECT_EQ(First(file, "X-Late"), "");
}

TEST_F(MessageHeaders, AHeaderPastTheLimitIsKeptInPart) {
  std::string big = "X-Big: " + std::string(kHeaderSectionLimit, 'x') + "\r\n";
  Write("From: a@x.org\r\n" + big + "Subject: after the limit\r\n\r\nbody\r\n");
  const MessageHeader* h = ReadMessageHeader(file.c_str());
  ASSERT_NE(h, nullptr);
  EXPECT_FALSE(h->wholeHeader);
  EXPECT_EQ(h->bytes.size(), kHeaderSectionLimit);
  EXPECT_EQ(h->fields.size(), 2u);  // From and the first bytes of X-Big
  EXPECT_EQ(First(file, "Subject"), "after the limit");
  EXPECT_EQ(FindFieldText(file.c_str(), "Subject:", "after"), 1);
}

TEST_F(MessageHeaders, AMessageChangedJustBeforeItsReadingIsReadAgainWhenLookedAtAgain) {
  // Its times cannot tell a same-size change within their step: the next look reads it again.
  for (int minutesAgo : {1, 0}) {
    ForgetMessageHeaders();
    Write("Subject: s\r\n\r\nbody\r\n", minutesAgo);
    platform::DisarmFaults();
    ASSERT_NE(ReadMessageHeader(file.c_str()), nullptr);
    RecheckMessageHeaders();
    ASSERT_NE(ReadMessageHeader(file.c_str()), nullptr);
    EXPECT_EQ(platform::FaultCalls(platform::FaultOp::Open), minutesAgo == 0 ? 2u : 1u) << minutesAgo;
  }
}

TEST_F(MessageHeaders, AFailedReadIsNotKept) {
  Write(std::string(70000, 'x') + "\nSubject: late\n");
  platform::ArmFault(platform::FaultOp::Read, 2, 29);
  const MessageHeader* h = ReadMessageHeader(file.c_str());
  ASSERT_NE(h, nullptr);
  EXPECT_TRUE(h->readFailed);
  platform::DisarmFaults();
  h = ReadMessageHeader(file.c_str());
  ASSERT_NE(h, nullptr);
  EXPECT_FALSE(h->readFailed);
  EXPECT_EQ(platform::FaultCalls(platform::FaultOp::Open), 1u);
}

}  // namespace

TEST_F(MessageHeaders, ARewriteThatKeepsSizeAndTimeIsReadAgain) {
  // Rewritten behind the run's back after the reading, its modification time set back (as
  // a copy keeping times does): only its status change and its bytes tell.
  Write("From: a@x.org\r\nSubject: first\r\n\r\nbody\r\n");
  const MessageHeader* h = ReadMessageHeader(file.c_str());
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(FieldValue(*h, h->fields[1]), "first");
  Write("From: a@x.org\r\nSubject: other\r\n\r\nbody\r\n");
  RecheckMessageHeaders();
  h = ReadMessageHeader(file.c_str());
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(FieldValue(*h, h->fields[1]), "other");
  EXPECT_EQ(First(file, "Subject"), "other");
}
