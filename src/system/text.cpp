#include "system/text.hpp"

#include <windows.h>

#include "system/platform.hpp"

namespace quill {
namespace {

// The one copy rule: a start below 1 is 1, a start past the end or a count of 0 or less
// gives empty text, a count past the end stops there.
template <typename Char>
std::basic_string<Char> Copy(std::basic_string_view<Char> text, int64_t start, int64_t count) {
  if (start < 1) start = 1;
  const auto length = static_cast<int64_t>(text.size());
  if (start > length || count <= 0) return {};
  if (count > length - start + 1) count = length - start + 1;
  return std::basic_string<Char>(text.substr(static_cast<size_t>(start - 1), static_cast<size_t>(count)));
}

template <typename Char>
int FirstPosition(std::basic_string_view<Char> sub, std::basic_string_view<Char> text) {
  if (sub.empty() || sub.size() > text.size()) return 0;
  const size_t found = text.find(sub);
  return found == std::basic_string_view<Char>::npos ? 0 : static_cast<int>(found) + 1;
}

}  // namespace

std::string LeftA(std::string_view text, int count) { return Copy(text, 1, count); }

std::string FromA(std::string_view text, int position) {
  return Copy(text, position, static_cast<int64_t>(text.size()));
}

int PosFromA(std::string_view sub, std::string_view text, int start) {
  if (start < 1) start = 1;  // so that the result is a position in the whole text
  const int found = FirstPosition<char>(sub, FromA(text, start));
  return found == 0 ? 0 : start + found - 1;
}

std::string ReplaceAllA(std::string text, std::string_view old, std::string_view replacement) {
  if (old.empty()) return text;
  int at = PosFromA(old, text, 1);
  while (at > 0) {
    text = LeftA(text, at - 1) + std::string(replacement) + FromA(text, at + static_cast<int>(old.size()));
    // Searching on after the inserted text keeps it from being replaced again.
    at = PosFromA(old, text, at + static_cast<int>(replacement.size()));
  }
  return text;
}

std::wstring LeftW(std::wstring_view text, int count) { return Copy(text, 1, count); }

std::wstring FromW(std::wstring_view text, int position) {
  return Copy(text, position, static_cast<int64_t>(text.size()));
}

std::wstring SliceW(std::wstring_view text, int first, int last) {
  return Copy(text, first, static_cast<int64_t>(last) - first + 1);
}

int PosW(std::wstring_view sub, std::wstring_view text) { return FirstPosition<wchar_t>(sub, text); }

int PosFromW(std::wstring_view sub, std::wstring_view text, int start) {
  if (start < 1) start = 1;
  // The search sees the text as the code page does: a character it lacks is its default.
  const std::wstring seen = FromAnsi(ToAnsi(FromW(text, start)));
  const int found = PosW(sub, seen);
  return found == 0 ? 0 : start + found - 1;
}

int LastPosW(std::wstring_view sub, std::wstring_view text) {
  int next = 1;
  for (int found; (found = PosFromW(sub, text, next)) >= 1;) next = found + 1;
  return next - 1;
}

std::wstring UpperW(std::wstring_view text) {
  if (text.empty()) return {};
  if (IsWindows2000OrLater()) {
    std::wstring upper(text);
    CharUpperBuffW(upper.data(), static_cast<DWORD>(upper.size()));
    return upper;
  }
  std::string upper = ToAnsi(text);
  if (!upper.empty()) CharUpperBuffA(upper.data(), static_cast<DWORD>(upper.size()));
  return FromAnsi(upper);
}

std::wstring TrimText(std::wstring_view text) {
  const auto trim = [&text](wchar_t c) {
    while (!text.empty() && text.front() == c) text.remove_prefix(1);
  };
  const auto trim_end = [&text](wchar_t c) {
    while (!text.empty() && text.back() == c) text.remove_suffix(1);
  };
  // The order matters: a blank behind a carriage return survives.
  trim(L' ');
  trim_end(L' ');
  trim(L'\r');
  trim_end(L'\r');
  return std::wstring(text);
}

bool MatchPattern(std::wstring_view pattern, std::wstring_view text) {
  const std::wstring p = UpperW(pattern);
  const std::wstring t = UpperW(text);
  if (p.find(L'*') == std::wstring::npos) return p == t;
  if (p.empty() || t.empty()) return false;

  const int p_length = static_cast<int>(p.size());
  const int t_length = static_cast<int>(t.size());
  int i = 1;  // position in the pattern
  int j = 1;  // where the next segment is searched in the text
  if (p[0] != L'*') {
    const int star = PosW(L"*", p);
    if (!t.starts_with(LeftW(p, star - 1))) return false;
    i = star + 1;
    j = star;
  }
  while (i <= p_length) {
    if (p[i - 1] == L'*') {
      ++i;
      continue;
    }
    const int star = PosFromW(L"*", p, i);
    if (star == 0) return FromW(t, t_length - p_length + i) == FromW(p, i);  // the tail ends the text
    const std::wstring segment = SliceW(p, i, star - 1);
    if (PosFromW(segment, t, j) == 0) return false;
    const int length = static_cast<int>(segment.size());
    i += length + 1;
    j += length;  // by the segment's length only, not past where it was found
  }
  return true;
}

std::string Int64ToText(int64_t value) { return std::to_string(value); }

std::wstring Int64ToTextW(int64_t value, size_t width) {
  uint64_t rest = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  wchar_t digits[20];
  size_t count = 0;
  do {
    digits[count++] = static_cast<wchar_t>(L'0' + rest % 10);
    rest /= 10;
  } while (rest != 0);
  std::wstring text(value < 0 ? 1 : 0, L'-');
  text.append(width > count ? width - count : 0, L'0');
  while (count > 0) text.push_back(digits[--count]);
  return text;
}

std::wstring ShownText(std::wstring_view value, size_t most) {
  std::wstring shown = L"\"";
  for (const wchar_t c : value.substr(0, most)) {
    if (c >= 0x20) {
      shown.push_back(c);
      continue;
    }
    shown += L"\\x";
    shown.push_back(L"0123456789ABCDEF"[c >> 4]);
    shown.push_back(L"0123456789ABCDEF"[c & 15]);
  }
  return shown + (value.size() > most ? L"...\"" : L"\"");
}

}  // namespace quill
