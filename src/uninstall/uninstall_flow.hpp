// The uninstallation, run on the window thread inside the welcome page's Next click: close
// the product, remove its services, registrations, folders, shortcuts and registry keys,
// then show the uninstall finish page.
#pragma once

#include <windows.h>

#include <functional>
#include <string>

#include "system/setup_log.hpp"
#include "product/app_paths.hpp"

namespace quill {

// What the flow needs of the wizard window. Every call comes on the window thread.
class UninstallView {
 public:
  virtual ~UninstallView() = default;
  // Owner of the flow's boxes and of the shell's folder deletion.
  virtual HWND window() const = 0;
  // Shows `installingpage` with these texts in `installingtitle` and `installinglabel`.
  virtual void ShowInstallingPage(const std::wstring& title, const std::wstring& label) = 0;
  // Sets `installprogress` (0 to 100).
  virtual void SetProgress(int position) = 0;
  // Shows `uninstallfinishpage`, re-runs the layout, disables `back`, hides `next`, shows
  // `finish` and disables `cancel`.
  virtual void ShowUninstallFinishPage() = 0;
  // The flow's boxes: by default an error box and a Yes/No question owned by window().
  virtual void ReportError(const std::wstring& message);
  // True when the settings folder is to be deleted.
  virtual bool AskDeleteSettings(const std::wstring& question);
};

struct UninstallOptions {
  // The fixed pauses (1000 ms after the monitor and the services, 100 ms at the end).
  std::function<void(DWORD)> pause = [](DWORD milliseconds) { Sleep(milliseconds); };
  // How long the product's window may take to handle WM_CLOSE before the flow goes on.
  DWORD close_wait_ms = 5000;
  // One line per step with its outcome; nothing when empty.
  LogFunction log;
};

enum class UninstallResult {
  kFinished,  // the uninstall finish page is showing
  kStopped,   // the installed folder was kept or could not be deleted; the user was told
              // in an error box and the progress page is still showing
};

inline constexpr wchar_t kUninstallTitle[] = L"Performing Uninstall";
inline constexpr wchar_t kDeleteSettingsQuestion[] =
    L"Do you want to permanently delete all the settings for this program?";

// Runs the whole uninstallation of the product whose App Paths values start-up read. After
// kStopped nothing more is removed; the wizard's Cancel then ends the program.
UninstallResult RunUninstallFlow(const AppPathsValues& installed, UninstallView& view,
                                 const UninstallOptions& options = {});

}  // namespace quill
