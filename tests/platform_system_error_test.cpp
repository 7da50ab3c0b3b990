// System-error reports: context, " - ", "rc = N ", the code's own line; a code without a
// text still shows its number.
#include <gtest/gtest.h>

#include <string>

#include "platform/system_error.h"
#include "platform/console.h"
#include "platform/errors.h"

namespace {

std::string Report(const char* context, uint32_t code) {
  ::testing::internal::CaptureStdout();
  ReportSystemError(context, code);
  platform::TextFlush(platform::gConsole);
  return ::testing::internal::GetCapturedStdout();
}

TEST(ReportSystemErrorTest, PrintsContextCodeAndText) {
  EXPECT_EQ(Report("@run script", 2),
            std::string("@run script - rc = 2 ") + platform::SystemErrorText(2) + "\n");
  EXPECT_EQ(Report("@lsfindnext", 9999), "@lsfindnext - rc = 9999 \n");
  ::testing::internal::CaptureStdout();
  PrintPair("Access Violation", "x(1);");
  platform::TextFlush(platform::gConsole);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Access Violation - x(1);\n");
}

}  // namespace
