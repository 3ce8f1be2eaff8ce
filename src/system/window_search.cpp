#include "system/window_search.hpp"

#include "system/platform.hpp"
#include "system/text.hpp"

namespace quill {
namespace {

constexpr size_t kLongestTitle = 65536;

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

// The whole title: a title that (nearly) fills the buffer may have been cut, perhaps
// before a double-byte character, so it is read again into a larger one. (GetWindowTextLength would send a message to other programs'
// windows, where a hung program could hold the search up.)
std::string WindowTitle(HWND window) {
  std::string title(256, '\0');
  for (;;) {
    const int length = GetWindowTextA(window, title.data(), static_cast<int>(title.size()));
    if (length <= 0) return {};
    if (static_cast<size_t>(length) + 2 < title.size() || title.size() >= kLongestTitle) {
      title.resize(length);
      return title;
    }
    title.assign(title.size() * 2, '\0');
  }
}

BOOL CALLBACK VisitWindow(HWND window, LPARAM context) {
  auto& search = *reinterpret_cast<WindowSearch*>(context);
  const std::string title = WindowTitle(window);
  if (title.empty()) return TRUE;
  const std::wstring titleW = FromAnsi(LowerAsciiLetters(title));
  const std::wstring patternW = FromAnsi(LowerAsciiLetters(search.pattern));
  if (!MatchPattern(patternW, titleW)) return TRUE;
  search.found = window;
  return FALSE;
}

struct ProductWindowSearch {
  HWND found = nullptr;
  std::wstring start;  // the title and " (", in upper case
};

// The title in UTF-16: read as such where the system has the call, so that a character
// outside the code page cannot turn into a "?" that another title also has.
std::wstring WindowTitleW(HWND window) {
  if (!IsWindows2000OrLater()) return FromAnsi(WindowTitle(window));
  std::wstring title(256, L'\0');
  for (;;) {
    const int length = GetWindowTextW(window, title.data(), static_cast<int>(title.size()));
    if (length <= 0) return {};
    if (static_cast<size_t>(length) + 2 < title.size() || title.size() >= kLongestTitle) {
      title.resize(length);
      return title;
    }
    title.assign(title.size() * 2, L'\0');
  }
}

BOOL CALLBACK VisitProductWindow(HWND window, LPARAM context) {
  auto& search = *reinterpret_cast<ProductWindowSearch*>(context);
  const std::wstring title = WindowTitleW(window);
  const std::wstring_view start = std::wstring_view(title).substr(0, search.start.size());
  if (start.size() < search.start.size() || UpperW(start) != search.start) return TRUE;
  search.found = window;
  return FALSE;
}

}  // namespace

HWND FindProductWindow(std::wstring_view title) {
  if (title.empty()) return nullptr;
  ProductWindowSearch search{nullptr, UpperW(std::wstring(title) + L" (")};
  EnumWindows(VisitProductWindow, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

HWND FindWindowByTitle(const std::string& pattern) {
  if (pattern.empty()) return nullptr;
  WindowSearch search{nullptr, pattern};
  EnumWindows(VisitWindow, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

}  // namespace quill
