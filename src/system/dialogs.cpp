#include "system/dialogs.hpp"

namespace quill {

bool AskConfirm(HWND owner, const std::wstring& question) {
  return MessageBoxW(owner, question.c_str(), L"Confirm", MB_YESNO | MB_ICONQUESTION) == IDYES;
}

bool AskWarning(HWND owner, const std::wstring& question) {
  return MessageBoxW(owner, question.c_str(), L"Warning", MB_YESNO | MB_ICONWARNING) == IDYES;
}

void ShowError(HWND owner, const std::wstring& message) {
  MessageBoxW(owner, message.c_str(), L"Error", MB_OK | MB_ICONERROR);
}

void ShowInformation(HWND owner, const std::wstring& message) {
  MessageBoxW(owner, message.c_str(), L"Information", MB_OK | MB_ICONINFORMATION);
}

}  // namespace quill
