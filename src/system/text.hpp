// Text functions on 8-bit and UTF-16 text. Positions are 1-based, 0 = not found.
// Out-of-range starts and counts follow one copy rule: a start below 1 is 1, a start past
// the end or a count of 0 or less gives empty text, a count past the end stops there.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quill {

std::string LeftA(std::string_view text, int count);
std::string FromA(std::string_view text, int position);
int PosFromA(std::string_view sub, std::string_view text, int start);
std::string ReplaceAllA(std::string text, std::string_view old, std::string_view replacement);

std::wstring LeftW(std::wstring_view text, int count);
std::wstring FromW(std::wstring_view text, int position);
std::wstring SliceW(std::wstring_view text, int first, int last);
int PosW(std::wstring_view sub, std::wstring_view text);
// Searches a copy of the text passed through the system code page.
int PosFromW(std::wstring_view sub, std::wstring_view text, int start);
int LastPosW(std::wstring_view sub, std::wstring_view text);
// Upper case by the system's rules (CharUpperBuffW, or CharUpperBuffA below Windows 2000).
std::wstring UpperW(std::wstring_view text);
// Leading, then trailing blanks; then leading, then trailing carriage returns.
std::wstring TrimText(std::wstring_view text);
// "*" stands for any run of characters; the comparison ignores case.
bool MatchPattern(std::wstring_view pattern, std::wstring_view text);
std::string Int64ToText(int64_t value);
// Decimal digits, with leading zeros up to `width`; without the C library's printf engine,
// which std::to_wstring and swprintf would link into the setup program.
std::wstring Int64ToTextW(int64_t value, size_t width = 1);

// A value from outside as a message shows it: quoted, control characters as \xNN, and cut
// after `most` characters.
std::wstring ShownText(std::wstring_view value, size_t most);

}  // namespace quill
