// The window search against real top-level windows made by the test.
#include "system/window_search.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "system/platform.hpp"

namespace quill {
namespace {

// Hidden top-level windows with given titles, destroyed with the object.
class Windows {
 public:
  explicit Windows(const std::vector<std::string>& titles) {
    for (const std::string& title : titles) {
      HWND window = CreateWindowExA(0, "Static", title.c_str(), WS_OVERLAPPEDWINDOW, 0, 0, 100, 50,
                                    nullptr, nullptr, GetModuleHandleA(nullptr), nullptr);
      if (window) windows_.push_back(window);
    }
  }
  explicit Windows(const std::vector<std::wstring>& titles) {
    for (const std::wstring& title : titles) {
      HWND window = CreateWindowExW(0, L"Static", title.c_str(), WS_OVERLAPPEDWINDOW, 0, 0, 100, 50,
                                    nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
      if (window) windows_.push_back(window);
    }
  }
  ~Windows() {
    for (HWND window : windows_) DestroyWindow(window);
  }
  size_t size() const { return windows_.size(); }
  HWND operator[](size_t i) const { return windows_[i]; }

 private:
  std::vector<HWND> windows_;
};

// A product title no other window carries.
std::string UniqueTitle() {
  return "Quill Probe " + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(GetTickCount());
}

std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  return text;
}
std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return text;
}

TEST(WindowSearch, EmptyPatternFindsNothing) {
  const Windows untitledAndTitled({"", UniqueTitle()});
  EXPECT_EQ(FindWindowByTitle(""), nullptr);
}

TEST(WindowSearch, MatchesWholeTitlesByPattern) {
  const std::string t = UniqueTitle();
  struct Case {
    const char* what;
    std::string title;
    std::string pattern;
    bool hit;
  };
  const Case cases[] = {
      {"product title then anything", t + " (Build 5)", t + " (*", true},
      {"product title later in the text", "About " + t + " (x)", t + " (*", false},
      {"title in capitals", Upper(t) + " (PLAYING)", t + " (*", true},
      {"pattern in lower case", t + " (Idle)", Lower(t) + " (*", true},
      {"no star: whole title", t, t, true},
      {"no star: title longer", t + " (x)", t, false},
      {"no star: different case", Upper(t), Lower(t), true},
      {"star inside", t + " - Library (2)", t + "*(2)", true},
      {"nothing after the blank", t + " ", t + " (*", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Windows windows({c.title});
    ASSERT_EQ(windows.size(), 1u);
    EXPECT_EQ(FindWindowByTitle(c.pattern), c.hit ? windows[0] : nullptr);
  }
}

BOOL CALLBACK CollectWindow(HWND window, LPARAM list) {
  reinterpret_cast<std::vector<HWND>*>(list)->push_back(window);
  return TRUE;
}

TEST(WindowSearch, FirstWindowInEnumerationOrderWins) {
  const std::string t = UniqueTitle();
  const Windows windows({t + " (first made)", t + " (second made)"});
  ASSERT_EQ(windows.size(), 2u);
  std::vector<HWND> order;
  EnumWindows(CollectWindow, reinterpret_cast<LPARAM>(&order));
  HWND expected = nullptr;
  for (HWND window : order) {
    if (window == windows[0] || window == windows[1]) {
      expected = window;
      break;
    }
  }
  ASSERT_NE(expected, nullptr);
  EXPECT_EQ(FindWindowByTitle(t + " (*"), expected);
}

TEST(WindowSearch, ReadsTitlesLongerThanTheFirstBuffer) {
  const std::string t = UniqueTitle();
  const std::string longTitle = t + " (" + std::string(400, 'x') + ")";
  const Windows windows({longTitle});
  ASSERT_EQ(windows.size(), 1u);
  EXPECT_EQ(FindWindowByTitle(longTitle), windows[0]);
  EXPECT_EQ(FindWindowByTitle(longTitle.substr(0, 255)), nullptr) << "a cut title is not the whole title";
  EXPECT_EQ(FindWindowByTitle("*" + std::string(400, 'x') + ")"), windows[0]);
}

TEST(WindowSearch, NoMatchGivesNull) {
  const std::string t = UniqueTitle();
  const Windows windows({t + "x (1)", "x" + t + " (1)"});
  EXPECT_EQ(FindWindowByTitle(t + " (*"), nullptr);
}

// The product's title is no pattern: "*" and "?" in it stand for themselves, and only a
// title that begins with it and " (" is the product's window.
TEST(WindowSearch, ProductWindowsMatchTheTitleLiterally) {
  const std::wstring t = std::wstring(L"Quill Probe ") + std::to_wstring(GetCurrentProcessId()) + L"-" +
                         std::to_wstring(GetTickCount());
  struct Case {
    const char* what;
    std::wstring product;
    std::wstring window;
    bool hit;
  };
  const Case cases[] = {
      {"the product's window", t, t + L" (2 documents)", true},
      {"letter case aside", t, L"QUILL" + t.substr(5) + L" (x)", true},
      {"nothing in the parentheses", t, t + L" (", true},
      {"a star in the title: another window", t + L" *", t + L" Editor (x)", false},
      {"a star in the title: its own window", t + L" *", t + L" * (x)", true},
      {"a question mark in the title", t + L"?", t + L"X (x)", false},
      {"a question mark in the title: its own window", t + L"?", t + L"? (x)", true},
      {"no blank before the parenthesis", t, t + L"(x)", false},
      {"the title later in the window's", t, L"About " + t + L" (x)", false},
      {"the title alone", t, t, false},
      {"a character outside the code page", t + L" \u03A9\u6F22", t + L" \u03A9\u6F22 (x)", true},
      {"a character outside the code page, spelt otherwise", t + L" \u03A9\u6F22", t + L" ?? (x)", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Below Windows 2000 titles are 8-bit text: such a title cannot be told from its "?" form.
    if (!IsWindows2000OrLater() && c.product.find(L'\u03A9') != std::wstring::npos) continue;
    const Windows windows(std::vector<std::wstring>{c.window});
    ASSERT_EQ(windows.size(), 1u);
    EXPECT_EQ(FindProductWindow(c.product), c.hit ? windows[0] : nullptr);
  }
  const Windows other(std::vector<std::wstring>{L"Other (x)"});
  EXPECT_EQ(FindProductWindow(L""), nullptr) << "an empty title names no window";
}

}  // namespace
}  // namespace quill
