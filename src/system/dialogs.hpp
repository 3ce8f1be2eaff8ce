// The modal message boxes of the layer; they belong on the window thread.
#pragma once

#include <windows.h>

#include <string>

namespace quill {

// "Confirm" box with Yes and No and the question icon; true only for Yes.
bool AskConfirm(HWND owner, const std::wstring& question);

// "Warning" box with Yes and No and the warning icon; true only for Yes.
bool AskWarning(HWND owner, const std::wstring& question);

// "Error" box with OK and the error icon; returns once the user has closed it.
void ShowError(HWND owner, const std::wstring& message);
// A message with an OK button and the information icon.
void ShowInformation(HWND owner, const std::wstring& message);

}  // namespace quill
