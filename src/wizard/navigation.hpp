// Which page the wizard shows and what its four buttons allow there, as plain rules over
// the wizard's state, so they can be checked without a window.
#pragma once

#include <string_view>

namespace quill {

enum class WizardPage { welcome, license, destination, installing, finish, uninstallfinish };

struct ButtonStates {
  bool back_enabled = false;
  bool next_enabled = true;
  bool next_visible = true;
  bool finish_visible = false;
  bool cancel_enabled = true;
};

// The buttons on `page`; `agree_checked` matters on the licence page only.
ButtonStates ButtonsFor(WizardPage page, bool uninstall_mode, bool agree_checked);

// Next from the welcome page in install mode.
WizardPage PageAfterWelcome(bool has_license);
// Back from `page`; the same page when Back does nothing there.
WizardPage PageBefore(WizardPage page, bool has_license);

// True for a drive path ("C:\...") or a network path ("\\server\share..."): the only
// destinations an installation may be given.
bool IsAbsoluteFolderPath(std::wstring_view path);

}  // namespace quill
