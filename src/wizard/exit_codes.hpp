// The setup program's exit codes, the same with and without a window. Scripts read them,
// so a value never changes meaning.
#pragma once

namespace quill {

inline constexpr int kExitFinished = 0;          // installed, or removed
inline constexpr int kExitInstallFailed = 1;     // the installation failed
inline constexpr int kExitCancelled = 2;         // the user cancelled in the wizard
inline constexpr int kExitStartupFailed = 3;     // start-up failed, or the command line cannot be run
inline constexpr int kExitUninstallStopped = 4;  // the uninstall stopped at the installed folder

}  // namespace quill
