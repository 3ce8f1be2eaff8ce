#include "support/window_driver.hpp"

#include "system/gdi.hpp"

#include <cwctype>
#include <vector>

namespace quill::test {

namespace {

struct Search {
  const std::wstring* text;
  const wchar_t* window_class;
  HWND found = nullptr;
};

BOOL CALLBACK MatchChild(HWND child, LPARAM context) {
  auto& search = *reinterpret_cast<Search*>(context);
  if (search.window_class) {
    wchar_t name[64] = {};
    GetClassNameW(child, name, 64);
    if (lstrcmpiW(name, search.window_class) != 0) return TRUE;
  }
  if (TextOf(child) != *search.text) return TRUE;
  search.found = child;
  return FALSE;
}

}  // namespace

HWND FindControl(HWND root, const std::wstring& text, const wchar_t* window_class) {
  Search search{&text, window_class};
  EnumChildWindows(root, MatchChild, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

HWND VisibleWindowOf(DWORD process, const wchar_t* window_class, const wchar_t* caption) {
  for (HWND window = nullptr; (window = FindWindowExW(nullptr, window, window_class, caption));) {
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    if (owner == process && IsWindowVisible(window)) return window;
  }
  return nullptr;
}

std::wstring TextOf(HWND window) {
  DWORD_PTR length = 0;
  SendMessageTimeoutW(window, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, 5000, &length);
  std::vector<wchar_t> text(length + 1, L'\0');
  DWORD_PTR copied = 0;
  SendMessageTimeoutW(window, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()), SMTO_ABORTIFHUNG,
                      5000, &copied);
  return std::wstring(text.data(), copied);
}

bool Shown(HWND window) { return IsWindowVisible(window) != FALSE; }
bool Enabled(HWND window) { return IsWindowEnabled(window) != FALSE; }
bool Checked(HWND button) { return SendMessageW(button, BM_GETCHECK, 0, 0) == BST_CHECKED; }

RECT PlaceOf(HWND control) {
  RECT box{};
  GetWindowRect(control, &box);
  MapWindowPoints(nullptr, GetParent(control), reinterpret_cast<POINT*>(&box), 2);
  return box;
}

int WrappedTextHeight(HWND label) {
  RECT area{};
  GetClientRect(label, &area);
  area.bottom = 0;
  WindowDc dc(label);
  SelectedObject font(dc.get(), reinterpret_cast<HFONT>(SendMessageW(label, WM_GETFONT, 0, 0)));
  const std::wstring text = TextOf(label);
  DrawTextW(dc.get(), text.c_str(), static_cast<int>(text.size()), &area, DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX);
  return area.bottom;
}

bool Click(HWND button) {
  if (!button || !Shown(button) || !Enabled(button)) return false;
  SendMessageW(button, BM_CLICK, 0, 0);
  return true;
}

bool ClickLater(HWND button) {
  if (!button || !Shown(button) || !Enabled(button)) return false;
  PostMessageW(button, BM_CLICK, 0, 0);
  return true;
}

HWND FocusOf(DWORD thread) {
  GUITHREADINFO info{};
  info.cbSize = sizeof info;
  return GetGUIThreadInfo(thread, &info) ? info.hwndFocus : nullptr;
}

void PressKey(DWORD thread, UINT key, bool alt) {
  HWND target = FocusOf(thread);
  if (alt) {
    // What Alt with a letter becomes after translation: the mnemonic's character.
    PostMessageW(target, WM_SYSCHAR, static_cast<WPARAM>(towlower(static_cast<wint_t>(key))),
                 static_cast<LPARAM>(1) << 29);
    return;
  }
  PostMessageW(target, WM_KEYDOWN, key, 1);
  PostMessageW(target, WM_KEYUP, key, static_cast<LPARAM>(0xC0000001));
}

struct BoxSearch {
  DWORD thread;
  const std::wstring* caption;
  HWND found = nullptr;
};

BOOL CALLBACK MatchBox(HWND window, LPARAM context) {
  auto& search = *reinterpret_cast<BoxSearch*>(context);
  wchar_t name[16] = {};
  GetClassNameW(window, name, 16);
  if (lstrcmpW(name, L"#32770") != 0 || !IsWindowVisible(window)) return TRUE;
  if (GetWindowThreadProcessId(window, nullptr) != search.thread || TextOf(window) != *search.caption) return TRUE;
  search.found = window;
  return FALSE;
}

HWND WaitForBox(DWORD thread, const std::wstring& caption, std::chrono::milliseconds limit) {
  BoxSearch search{thread, &caption};
  WaitFor(
      [&] {
        EnumThreadWindows(thread, MatchBox, reinterpret_cast<LPARAM>(&search));
        return search.found != nullptr;
      },
      limit);
  return search.found;
}

std::wstring BoxText(HWND box) { return TextOf(GetDlgItem(box, 0xFFFF)); }

void AnswerBox(HWND box, int button) { PostMessageW(GetDlgItem(box, button), BM_CLICK, 0, 0); }

}  // namespace quill::test
