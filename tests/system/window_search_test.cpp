// The window search against real top-level windows made by the test.
#include "system/window_search.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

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

}  // namespace
}  // namespace quill
