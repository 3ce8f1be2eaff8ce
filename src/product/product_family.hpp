// The names that the installations of this product family share: the registry keys they
// write below, their windows, their service and its account, the shell extension. The
// install steps write under these names and the removal looks for the same ones.
#pragma once

namespace quill {

// Below HKEY_LOCAL_MACHINE.
inline constexpr char kAppPathsKey[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\";
inline constexpr char kUninstallKey[] = "software\\microsoft\\windows\\currentversion\\uninstall\\";
// Below HKEY_CURRENT_USER.
inline constexpr char kRunKey[] = "software\\microsoft\\windows\\currentversion\\run\\";

// The uninstaller's file name in the Windows folder.
inline constexpr wchar_t kUninstallerName[] = L"quillui.exe";

// The resident monitor of the "Dock" products.
inline constexpr char kMonitorClass[] = "Tdockwatch";
inline constexpr char kMonitorTitle[] = "Dockwatch";

// The one service that runs under an account of the product's own, for products whose
// program name begins with the account's name.
inline constexpr char kAccountService[] = "CorvixService";
inline constexpr char kServiceAccountName[] = "Corvix";

// The family whose products register a shell extension and AutoPlay handlers.
inline constexpr char kProductFamily[] = "Tracklist Maker";
inline constexpr wchar_t kShellExtension[] = L"tmshell.dll";

// The maker's folder in the Programs folder that holds its products' program groups.
inline constexpr wchar_t kMakerGroup[] = L"Lumenary";

inline constexpr wchar_t kShortcutExtension[] = L".lnk";

// The family's one document type: an installation points its extension at this type and
// writes the verbs and the icon under it, and only under it.
inline constexpr char kDocumentTypeKey[] = "Corvix.VXA";

}  // namespace quill
