// The two message boxes, answered as a user would: a second thread finds the box by its
// dialog class and caption, reads what it shows and presses one of its buttons.
#include "system/dialogs.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "system/fixtures/probe_support.hpp"

namespace quill {
namespace {

struct BoxSeen {
  bool found = false;
  std::wstring text;
  bool yes = false, no = false, ok = false, cancel = false;
  HICON icon = nullptr;
  HWND owner = nullptr;
};

HWND FindOwnBox(const std::wstring& caption) {
  for (HWND box = nullptr; (box = FindWindowExW(nullptr, box, L"#32770", caption.c_str()));) {
    DWORD process = 0;
    GetWindowThreadProcessId(box, &process);
    if (process == GetCurrentProcessId()) return box;
  }
  return nullptr;
}

bool HasVisibleButton(HWND box, int id) {
  HWND button = GetDlgItem(box, id);
  return button && IsWindowVisible(button);
}

BOOL CALLBACK ReadChild(HWND child, LPARAM context) {
  auto& seen = *reinterpret_cast<BoxSeen*>(context);
  wchar_t className[32] = {};
  GetClassNameW(child, className, 32);
  if (lstrcmpiW(className, L"Static") != 0 || !IsWindowVisible(child)) return TRUE;
  if ((GetWindowLongW(child, GWL_STYLE) & SS_TYPEMASK) == SS_ICON) {
    seen.icon = reinterpret_cast<HICON>(SendMessageW(child, STM_GETICON, 0, 0));
  } else {
    wchar_t text[512] = {};
    GetWindowTextW(child, text, 512);
    if (text[0]) seen.text = text;
  }
  return TRUE;
}

// Waits for the box, records it and presses the button with the given identifier.
class BoxAnswerer {
 public:
  BoxAnswerer(std::wstring caption, int button)
      : thread_([this, caption, button] { Answer(caption, button); }) {}
  ~BoxAnswerer() {
    if (thread_.joinable()) thread_.join();
  }
  const BoxSeen& Seen() {
    thread_.join();
    return seen_;
  }

 private:
  void Answer(const std::wstring& caption, int button) {
    HWND box = nullptr;
    if (!probe::WaitUntil([&] { return (box = FindOwnBox(caption)) != nullptr; })) return;
    // A box is shown once it has been set up; until then it may still hold controls that
    // its set-up removes.
    if (!probe::WaitUntil([&] { return IsWindowVisible(box) != FALSE; })) {
      PostMessageW(box, WM_COMMAND, button, 0);  // release the caller; the test fails on found
      return;
    }
    seen_.found = true;
    seen_.yes = HasVisibleButton(box, IDYES);
    seen_.no = HasVisibleButton(box, IDNO);
    seen_.ok = HasVisibleButton(box, IDOK);
    seen_.cancel = HasVisibleButton(box, IDCANCEL);
    seen_.owner = GetWindow(box, GW_OWNER);
    EnumChildWindows(box, ReadChild, reinterpret_cast<LPARAM>(&seen_));
    PostMessageW(GetDlgItem(box, button), BM_CLICK, 0, 0);
  }

  BoxSeen seen_;
  std::thread thread_;
};

// A plain top-level window to own a box.
class OwnerWindow {
 public:
  OwnerWindow() {
    window_ = CreateWindowExW(0, L"Static", L"quill box owner", WS_OVERLAPPEDWINDOW, 0, 0, 200, 100,
                              nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
  }
  ~OwnerWindow() { DestroyWindow(window_); }
  HWND get() const { return window_; }

 private:
  HWND window_;
};

TEST(Dialogs, AskConfirmIsTrueOnlyForYes) {
  struct Case {
    int button;
    bool expected;
  };
  for (const Case& c : {Case{IDYES, true}, Case{IDNO, false}}) {
    SCOPED_TRACE(c.button);
    const std::wstring question = L"Do you want to permanently delete all the settings for this program?";
    BoxAnswerer answerer(L"Confirm", c.button);
    const bool answer = AskConfirm(nullptr, question);
    const BoxSeen& seen = answerer.Seen();
    ASSERT_TRUE(seen.found);
    EXPECT_EQ(answer, c.expected);
    EXPECT_EQ(seen.text, question);
    EXPECT_TRUE(seen.yes);
    EXPECT_TRUE(seen.no);
    EXPECT_FALSE(seen.ok);
    EXPECT_FALSE(seen.cancel);
    EXPECT_EQ(seen.icon, LoadIconA(nullptr, IDI_QUESTION));
    EXPECT_EQ(seen.owner, nullptr);
  }
}

TEST(Dialogs, ShowErrorHasOkAndTheErrorIcon) {
  const std::wstring message = L"Problem accessing setup data. (The package is damaged)";
  BoxAnswerer answerer(L"Error", IDOK);
  ShowError(nullptr, message);
  const BoxSeen& seen = answerer.Seen();
  ASSERT_TRUE(seen.found);
  EXPECT_EQ(seen.text, message);
  EXPECT_TRUE(seen.ok);
  EXPECT_FALSE(seen.yes);
  EXPECT_FALSE(seen.no);
  EXPECT_EQ(seen.icon, LoadIconA(nullptr, IDI_ERROR));
}

TEST(Dialogs, BoxesBelongToTheirOwner) {
  const OwnerWindow owner;
  ASSERT_NE(owner.get(), nullptr);
  {
    BoxAnswerer answerer(L"Confirm", IDYES);
    EXPECT_TRUE(AskConfirm(owner.get(), L"Owned question"));
    EXPECT_EQ(answerer.Seen().owner, owner.get());
  }
  {
    BoxAnswerer answerer(L"Error", IDOK);
    ShowError(owner.get(), L"Owned error");
    EXPECT_EQ(answerer.Seen().owner, owner.get());
  }
}

}  // namespace
}  // namespace quill
