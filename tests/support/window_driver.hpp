// Drives a real window as a user would: finds its controls by their text, clicks buttons
// that can be clicked, reads texts and places, types keys into the focused control, and
// answers message boxes by finding the dialog and pressing one of its buttons.
#pragma once

#include <windows.h>

#include <chrono>
#include <string>

namespace quill::test {

// The first descendant of `root` (any depth) whose text is exactly `text`, optionally of
// window class `window_class`; null when there is none.
HWND FindControl(HWND root, const std::wstring& text, const wchar_t* window_class = nullptr);

std::wstring TextOf(HWND window);  // WM_GETTEXT
bool Shown(HWND window);           // visible, and every parent too
bool Enabled(HWND window);
bool Checked(HWND button);

// The height that a word-wrapped label's text needs at the label's width, in its font.
int WrappedTextHeight(HWND label);

// A control's rectangle within its parent's client area.
RECT PlaceOf(HWND control);

// Clicks a button the user could click (shown and enabled) and returns once its handler
// has run; false, and nothing sent, when it cannot be clicked.
bool Click(HWND button);
// The same without waiting for the handler, for clicks that open a modal box.
bool ClickLater(HWND button);

// Posts a key press to the control that has the focus in `thread`'s windows, as typing
// does; `alt` sends it as a system key (mnemonics).
void PressKey(DWORD thread, UINT key, bool alt = false);
HWND FocusOf(DWORD thread);

// A visible top-level window of `process` with this class, and this caption when one is given.
HWND VisibleWindowOf(DWORD process, const wchar_t* window_class, const wchar_t* caption = nullptr);

// A visible message box with this caption shown by `thread`, waited for up to `limit`.
HWND WaitForBox(DWORD thread, const std::wstring& caption,
                std::chrono::milliseconds limit = std::chrono::seconds(20));
std::wstring BoxText(HWND box);
// Presses IDOK, IDYES, IDNO ... of the box.
void AnswerBox(HWND box, int button);

// Polls until `condition` holds or `limit` has passed.
template <typename Condition>
bool WaitFor(Condition condition, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    Sleep(20);
  }
  return true;
}

}  // namespace quill::test
