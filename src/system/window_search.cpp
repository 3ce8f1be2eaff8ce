#include "system/window_search.hpp"

#include "system/platform.hpp"
#include "system/text.hpp"

namespace quill {
namespace {

struct WindowSearch {
  HWND found = nullptr;
  std::string pattern;
};

// Only A to Z: the rest is left to the comparison, which ignores case by the system's rules.
std::string LowerAsciiLetters(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

BOOL CALLBACK VisitWindow(HWND window, LPARAM context) {
  auto& search = *reinterpret_cast<WindowSearch*>(context);
  char title[256];
  const int length = GetWindowTextA(window, title, sizeof title);
  if (length <= 0) return TRUE;
  const std::wstring titleW = FromAnsi(LowerAsciiLetters(std::string(title, length)));
  const std::wstring patternW = FromAnsi(LowerAsciiLetters(search.pattern));
  if (!MatchPattern(patternW, titleW)) return TRUE;
  search.found = window;
  return FALSE;
}

}  // namespace

HWND FindWindowByTitle(const std::string& pattern) {
  if (pattern.empty()) return nullptr;
  WindowSearch search{nullptr, pattern};
  EnumWindows(VisitWindow, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

}  // namespace quill
