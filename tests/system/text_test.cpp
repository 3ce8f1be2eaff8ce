// Text functions: substrings, searches, replacement, case, trimming and the wildcard
// match, run once with the UTF-16 calls and once as Windows 98 with the 8-bit ones.
#include <windows.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <string>

#include "system/platform.hpp"
#include "system/text.hpp"

namespace quill {
namespace {

wchar_t DefaultChar() {
  CPINFO info{};
  EXPECT_TRUE(GetCPInfo(CP_ACP, &info));
  return static_cast<wchar_t>(info.DefaultChar[0]);
}

TEST(Text, CopyRule) {
  EXPECT_EQ(LeftW(L"abc", 5), L"abc");
  EXPECT_EQ(LeftW(L"abc", 2), L"ab");
  EXPECT_EQ(LeftW(L"abc", 0), L"");
  EXPECT_EQ(LeftW(L"abc", -1), L"");
  EXPECT_EQ(FromW(L"abc", 0), L"abc");
  EXPECT_EQ(FromW(L"abc", -7), L"abc");
  EXPECT_EQ(FromW(L"abc", 2), L"bc");
  EXPECT_EQ(FromW(L"abc", 3), L"c");
  EXPECT_EQ(FromW(L"abc", 4), L"");
  EXPECT_EQ(FromW(L"", 1), L"");
  EXPECT_EQ(SliceW(L"abcdef", 2, 4), L"bcd");
  EXPECT_EQ(SliceW(L"abcdef", 4, 4), L"d");
  EXPECT_EQ(SliceW(L"abcdef", 4, 3), L"");
  EXPECT_EQ(SliceW(L"abcdef", 5, 99), L"ef");
  EXPECT_EQ(SliceW(L"abcdef", 0, 2), L"abc");  // the start moves to 1, the count stays
  EXPECT_EQ(SliceW(L"abcdef", INT_MIN, INT_MAX), L"abcdef");
  EXPECT_EQ(LeftA("abc", 5), "abc");
  EXPECT_EQ(LeftA("abc", 1), "a");
  EXPECT_EQ(FromA("abc", 0), "abc");
  EXPECT_EQ(FromA("abc", 3), "c");
  EXPECT_EQ(FromA("abc", INT_MAX), "");
}

TEST(Text, Searches) {
  EXPECT_EQ(PosW(L"", L"abc"), 0);
  EXPECT_EQ(PosW(L"a", L""), 0);
  EXPECT_EQ(PosW(L"abcd", L"abc"), 0);
  EXPECT_EQ(PosW(L"bc", L"abcbc"), 2);
  EXPECT_EQ(PosW(L"abc", L"abc"), 1);
  EXPECT_EQ(PosW(L"B", L"abc"), 0);  // case counts
  EXPECT_EQ(LastPosW(L"bc", L"abcbc"), 4);
  EXPECT_EQ(LastPosW(L"aa", L"aaa"), 2);  // overlapping occurrences count
  EXPECT_EQ(LastPosW(L"x", L"abc"), 0);
  EXPECT_EQ(LastPosW(L"", L"abc"), 0);
  EXPECT_EQ(PosFromW(L"b", L"abcb", 3), 4);
  EXPECT_EQ(PosFromW(L"b", L"abcb", 2), 2);
  EXPECT_EQ(PosFromW(L"b", L"abcb", 5), 0);
  EXPECT_EQ(PosFromW(L"b", L"abcb", 0), 2);  // a start below 1 searches from 1
  EXPECT_EQ(PosFromA("b", "abcb", 5), 0);
  EXPECT_EQ(PosFromA("b", "abcb", 3), 4);
  EXPECT_EQ(PosFromA("", "abcb", 1), 0);
  EXPECT_EQ(PosFromA("cb", "abcb", -3), 3);
}

TEST(Text, PosFromWSeesTheTextThroughTheCodePage) {
  const std::wstring lacking = L"a\u4E2Db\u4E2D";
  const std::wstring fallback(1, DefaultChar());
  EXPECT_EQ(PosW(fallback, lacking), 0);
  EXPECT_EQ(PosFromW(fallback, lacking, 1), 2);
  EXPECT_EQ(PosFromW(fallback, lacking, 3), 4);
  EXPECT_EQ(PosFromW(L"\u4E2D", lacking, 1), 0);
  EXPECT_EQ(LastPosW(fallback, lacking), 4);
  EXPECT_EQ(PosFromW(L"\u00FC", L"M\u00FCnchen", 1), 2);  // the code page has this one
}

TEST(Text, ReplaceAll) {
  struct Case {
    const char* text;
    const char* old;
    const char* replacement;
    const char* result;
  };
  const Case cases[] = {
      {"a b  c", " ", "", "abc"},
      {"aaa", "a", "aa", "aaaaaa"},  // inserted text is not searched again
      {"Quill Player", " ", "", "QuillPlayer"},
      {"abc", "", "x", "abc"},
      {"abc", "d", "x", "abc"},
      {"abab", "ab", "b", "bb"},
      {"aXbXc", "X", "--", "a--b--c"},
      {"", "a", "b", ""},
      {"aaaa", "aa", "a", "aa"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " / " + c.old);
    EXPECT_EQ(ReplaceAllA(c.text, c.old, c.replacement), c.result);
  }
}

TEST(Text, UpperCase) {
  EXPECT_EQ(UpperW(L""), L"");
  EXPECT_EQ(UpperW(L"Quill Player (2 devices)"), L"QUILL PLAYER (2 DEVICES)");
  EXPECT_EQ(UpperW(L"m\u00FCnchen \u00E9t\u00E9"), L"M\u00DCNCHEN \u00C9T\u00C9");
  if (IsWindows2000OrLater()) {
    EXPECT_EQ(UpperW(L"\u03B1\u03B2 \u4E2D"), L"\u0391\u0392 \u4E2D");
  } else {
    // Below Windows 2000 the text passes through the code page first.
    const wchar_t d = DefaultChar();
    EXPECT_EQ(UpperW(L"\u03B1\u03B2 \u4E2D"), (std::wstring{d, d, L' ', d}));
  }
}

TEST(Text, TrimText) {
  struct Case {
    const wchar_t* text;
    const wchar_t* trimmed;
  };
  const Case cases[] = {
      {L"", L""},
      {L"  x  ", L"x"},
      {L" \rx", L"x"},      // the blank in the first pass, the return in the third
      {L"\r x", L" x"},     // the blank behind the return stays
      {L"x \r", L"x "},
      {L"x\r ", L"x"},
      {L"\t x\n", L"\t x\n"},  // tabs and line feeds stay
      {L"\r\r x y \r\r", L" x y "},
      {L"   ", L""},
      {L" \r \r ", L" "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::wstring(c.text)));
    EXPECT_EQ(TrimText(c.text), c.trimmed);
  }
}

TEST(Text, MatchPattern) {
  struct Case {
    const wchar_t* pattern;
    const wchar_t* text;
    bool match;
  };
  const Case cases[] = {
      {L"Player (*", L"PLAYER (2 devices)", true},
      {L"Player (*", L"My Player (1)", false},
      {L"Player (*", L"Player (", true},
      {L"Player (*", L"Player", false},
      {L"abc", L"ABC", true},
      {L"abc", L"abcd", false},
      {L"", L"", true},
      {L"*", L"", false},
      {L"*", L"anything", true},
      {L"a*c", L"abbbc", true},
      {L"a*c", L"abbbd", false},
      {L"a*c", L"ac", true},
      {L"*c", L"abc", true},
      {L"*b*", L"abc", true},
      {L"*x*", L"abc", false},
      {L"a*b*c", L"aXbYc", true},
      {L"a*b*c", L"aXcYb", false},
      {L"**a", L"ba", true},
      {L"*xyz", L"yz", false},
      // The search start grows by the segment's length only, so two segments may be
      // found at one place, and the tail is checked against the end of the text alone.
      {L"*x*x*", L"abcdx", true},
      {L"ab*b", L"ab", true},
      {L"a*bc*bc", L"abc", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::wstring(c.pattern) + L" ~ " + c.text));
    EXPECT_EQ(MatchPattern(c.pattern, c.text), c.match);
  }
  EXPECT_TRUE(MatchPattern(L"m\u00FCnchen*", L"M\u00DCNCHEN 2"));
}

TEST(Text, Int64ToText) {
  EXPECT_EQ(Int64ToText(0), "0");
  EXPECT_EQ(Int64ToText(-5), "-5");
  EXPECT_EQ(Int64ToText(4294967296LL), "4294967296");
  EXPECT_EQ(Int64ToText(INT64_MAX), "9223372036854775807");
  EXPECT_EQ(Int64ToText(INT64_MIN), "-9223372036854775808");
  EXPECT_EQ(Int64ToTextW(0), L"0");
  EXPECT_EQ(Int64ToTextW(INT64_MAX), L"9223372036854775807");
  EXPECT_EQ(Int64ToTextW(INT64_MIN), L"-9223372036854775808");
  EXPECT_EQ(Int64ToTextW(7, 3), L"007") << "zeros up to the width";
  EXPECT_EQ(Int64ToTextW(2026, 2), L"2026") << "a width below the digits cuts nothing";
}

}  // namespace
}  // namespace quill
