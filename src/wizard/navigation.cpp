#include "wizard/navigation.hpp"

namespace quill {

ButtonStates ButtonsFor(WizardPage page, bool uninstall_mode, bool agree_checked) {
  ButtonStates buttons;
  switch (page) {
    case WizardPage::welcome:
      break;
    case WizardPage::license:
      buttons.back_enabled = true;
      buttons.next_enabled = agree_checked;
      break;
    case WizardPage::destination:
      buttons.back_enabled = true;
      break;
    case WizardPage::installing:
      // In uninstall mode Next stays enabled there; a click does nothing.
      buttons.next_enabled = uninstall_mode;
      break;
    case WizardPage::finish:
    case WizardPage::uninstallfinish:
      buttons.next_enabled = false;
      buttons.next_visible = false;
      buttons.finish_visible = true;
      buttons.cancel_enabled = false;
      break;
  }
  return buttons;
}

WizardPage PageAfterWelcome(bool has_license) {
  return has_license ? WizardPage::license : WizardPage::destination;
}

WizardPage PageBefore(WizardPage page, bool has_license) {
  switch (page) {
    case WizardPage::license:
      return WizardPage::welcome;
    case WizardPage::destination:
      return has_license ? WizardPage::license : WizardPage::welcome;
    default:
      return page;
  }
}

namespace {
bool IsLetter(wchar_t c) { return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z'); }
bool IsSeparator(wchar_t c) { return c == L'\\'; }
}  // namespace

bool IsAbsoluteFolderPath(std::wstring_view path) {
  if (path.size() >= 3 && IsLetter(path[0]) && path[1] == L':' && IsSeparator(path[2])) return true;
  if (path.size() < 5 || !IsSeparator(path[0]) || !IsSeparator(path[1])) return false;
  // \\server\share: a server name, a separator, then a share name.
  const std::wstring_view rest = path.substr(2);
  const size_t separator = rest.find(L'\\');
  if (separator == 0 || separator == std::wstring_view::npos) return false;
  const std::wstring_view share = rest.substr(separator + 1);
  return !share.empty() && !IsSeparator(share[0]);
}

}  // namespace quill
