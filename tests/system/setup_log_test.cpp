// The setup log's lines: the local time, the line on one line, CR LF, in UTF-8.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "support/test_files.hpp"
#include "system/setup_log.hpp"

namespace quill {
namespace {

TEST(SetupLog, WritesStampedLinesInUtf8) {
  test::TempDir folder;
  const std::wstring path = (folder / "setup.log").wstring();
  {
    SetupLog log;
    EXPECT_FALSE(log.Writer()) << "nothing is logged before the file is open";
    ASSERT_TRUE(log.Open(path));
    log.Write(L"first\r\nline");
    LogLine(log.Writer(), L"Stra\u00dfe");
  }

  const test::Bytes bytes = test::ReadBytes(path);
  const std::string text(bytes.begin(), bytes.end());
  const std::string stamp = R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3}  )";
  EXPECT_TRUE(std::regex_match(text, std::regex(stamp + "first  line\r\n" + stamp + "Stra\xC3\x9F" "e\r\n"))) << text;
}

TEST(SetupLog, AppendsToAnExistingFile) {
  test::TempDir folder;
  const std::wstring path = (folder / "setup.log").wstring();
  for (const wchar_t* line : {L"one", L"two"}) {
    SetupLog log;
    ASSERT_TRUE(log.Open(path));
    log.Write(line);
  }
  const test::Bytes bytes = test::ReadBytes(path);
  const std::string text(bytes.begin(), bytes.end());
  EXPECT_NE(text.find("one\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("two\r\n"), std::string::npos) << text;
}

}  // namespace
}  // namespace quill
