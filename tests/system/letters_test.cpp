// The letter encoding of wide paths and the bounded copy into a record's buffer.
#include <gtest/gtest.h>

#include <string>

#include "system/letters.hpp"

namespace quill {
namespace {

TEST(Letters, EncodeAndDecodeKnownTexts) {
  struct Case {
    std::wstring text;
    std::string encoded;
  };
  const Case cases[] = {
      {L"", ""},
      {L"abc", "AAGBAAGCAAGD"},
      {L"C:\\", "AAEDAADKAAFM"},
      {std::wstring(1, L'\0'), "AAAA"},
      {L"\uFFFF", "PPPP"},
      {L"\u1234\uABCD", "BCDEKLMN"},
      {L"\u4E2D\u00FC", "EOCNAAPM"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.encoded);
    EXPECT_EQ(EncodeLetters(c.text), c.encoded);
    EXPECT_EQ(DecodeLetters(c.encoded), c.text);
  }
}

TEST(Letters, EveryUnitSurvivesTheRoundTrip) {
  std::wstring all;
  for (unsigned unit = 0; unit <= 0xFFFF; ++unit) all.push_back(static_cast<wchar_t>(unit));
  const std::string encoded = EncodeLetters(all);
  ASSERT_EQ(encoded.size(), all.size() * 4);
  EXPECT_EQ(encoded.find_first_not_of("ABCDEFGHIJKLMNOP"), std::string::npos);
  EXPECT_EQ(DecodeLetters(encoded), all);
}

TEST(Letters, DecodeOfOtherTexts) {
  EXPECT_EQ(DecodeLetters("AAGBA"), L"");  // not a multiple of four
  EXPECT_EQ(DecodeLetters("AAG"), L"");
  // Letters outside "A".."P" are not refused: their bits overlap and are cut to 16.
  EXPECT_EQ(DecodeLetters("aaaa"), std::wstring(1, static_cast<wchar_t>(0x2220)));
  EXPECT_EQ(DecodeLetters("@AAA"), std::wstring(1, static_cast<wchar_t>(0xF000)));
}

}  // namespace
}  // namespace quill
