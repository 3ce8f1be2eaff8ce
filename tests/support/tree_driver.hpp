// Driving the folder tree and the chooser as a user would, for their tests: a plain window
// to host or own what is tested, the tree view read back, keys sent to the focused control, boxes found and
// answered from a second thread.
#pragma once

#include <windows.h>
#include <commctrl.h>

#include <string>
#include <vector>

#include "system/fixtures/probe_support.hpp"
#include "system/handles.hpp"

namespace quill::test {

// A plain top-level window, visible, at a fixed place: the parent or owner under test.
class HostWindow {
 public:
  explicit HostWindow(RECT bounds = {100, 100, 700, 600}) {
    window_.reset(CreateWindowExW(0, L"Static", L"quill test host", WS_OVERLAPPEDWINDOW | WS_VISIBLE,
                                  bounds.left, bounds.top, bounds.right - bounds.left,
                                  bounds.bottom - bounds.top, nullptr, nullptr, GetModuleHandleW(nullptr),
                                  nullptr));
  }
  HWND get() const { return window_.get(); }

 private:
  WindowHandle window_;
};

inline std::wstring WindowText(HWND window) {
  wchar_t text[512] = {};
  GetWindowTextW(window, text, 512);
  return text;
}

// A window's place and size in its parent's client area (the screen for a top-level one).
inline RECT PlaceInParent(HWND window) {
  RECT rect = {};
  GetWindowRect(window, &rect);
  MapWindowPoints(HWND_DESKTOP, GetParent(window), reinterpret_cast<POINT*>(&rect), 2);
  return rect;
}

inline std::wstring ItemText(HWND tree, HTREEITEM item) {
  wchar_t text[MAX_PATH] = {};
  TVITEMW query = {};
  query.mask = TVIF_HANDLE | TVIF_TEXT;
  query.hItem = item;
  query.pszText = text;
  query.cchTextMax = MAX_PATH;
  if (!item || !SendMessageW(tree, TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&query))) return {};
  return text;
}

inline std::vector<std::wstring> ChildTexts(HWND tree, HTREEITEM parent) {
  std::vector<std::wstring> texts;
  for (HTREEITEM child = TreeView_GetChild(tree, parent); child; child = TreeView_GetNextSibling(tree, child))
    texts.push_back(ItemText(tree, child));
  return texts;
}

inline HTREEITEM ChildByText(HWND tree, HTREEITEM parent, const std::wstring& text) {
  for (HTREEITEM child = TreeView_GetChild(tree, parent); child; child = TreeView_GetNextSibling(tree, child))
    if (ItemText(tree, child) == text) return child;
  return nullptr;
}

// A key pressed and released on a control, handled before this returns (the control's
// thread may be another one).
inline void PressKey(HWND control, UINT key) {
  SendMessageW(control, WM_KEYDOWN, key, 1);
  SendMessageW(control, WM_KEYUP, key, 0xC0000001);
}

// A key that the dialog's own message loop must see (Enter, Escape, Tab): posted, so it
// is handled after this returns.
inline void PostKey(HWND control, UINT key) {
  PostMessageW(control, WM_KEYDOWN, key, 1);
  PostMessageW(control, WM_KEYUP, key, 0xC0000001);
}

// A click on a button, handled by the button's thread after this returns.
inline void Click(HWND button) { PostMessageW(button, BM_CLICK, 0, 0); }

// The control with the keyboard focus on the window's thread.
inline HWND FocusOf(HWND window) {
  GUITHREADINFO info = {};
  info.cbSize = sizeof info;
  if (!GetGUIThreadInfo(GetWindowThreadProcessId(window, nullptr), &info)) return nullptr;
  return info.hwndFocus;
}

// A visible top-level window of this process with the class and caption.
inline HWND FindShownWindow(const wchar_t* class_name, const std::wstring& caption) {
  for (HWND window = nullptr; (window = FindWindowExW(nullptr, window, class_name, caption.c_str()));) {
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    if (process == GetCurrentProcessId() && IsWindowVisible(window)) return window;
  }
  return nullptr;
}

inline HWND WaitForShownWindow(const wchar_t* class_name, const std::wstring& caption) {
  HWND window = nullptr;
  probe::WaitUntil([&] { return (window = FindShownWindow(class_name, caption)) != nullptr; });
  return window;
}

// What a message box showed, read before it was answered.
struct BoxSeen {
  bool found = false;
  std::wstring text;
  HWND owner = nullptr;
};

// Waits for a message box with the caption, reads it and presses the button.
inline BoxSeen AnswerBox(const std::wstring& caption, int button) {
  BoxSeen seen;
  const HWND box = WaitForShownWindow(L"#32770", caption);
  if (!box) return seen;
  seen.found = true;
  seen.owner = GetWindow(box, GW_OWNER);
  seen.text = WindowText(GetDlgItem(box, 0xFFFF));  // the message's static control
  Click(GetDlgItem(box, button));
  probe::WaitUntil([&] { return !IsWindow(box); });
  return seen;
}

}  // namespace quill::test
