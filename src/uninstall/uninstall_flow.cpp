#include "uninstall/uninstall_flow.hpp"

#include <shellapi.h>

#include <optional>
#include <string>

#include "engine/service_account.hpp"
#include "system/dialogs.hpp"
#include "system/entry_points.hpp"
#include "system/letters.hpp"
#include "system/paths.hpp"
#include "system/platform.hpp"
#include "system/registry.hpp"
#include "system/services.hpp"
#include "system/shell_folders.hpp"
#include "system/shell_registrations.hpp"
#include "system/text.hpp"
#include "system/window_search.hpp"
#include "uninstall/removal_guard.hpp"

namespace quill {
namespace {

constexpr char kUninstallKey[] = "software\\microsoft\\windows\\currentversion\\uninstall\\";
constexpr char kRunKey[] = "software\\microsoft\\windows\\currentversion\\run\\";
constexpr char kServiceWithAccount[] = "CorvixService";
constexpr char kProductFamily[] = "Tracklist Maker";
constexpr wchar_t kShellExtension[] = L"tmshell.dll";
constexpr wchar_t kMakerGroup[] = L"Lumenary";
constexpr wchar_t kShortcutExtension[] = L".lnk";
constexpr int kServiceSlots = 5;

// Everything the steps read, gathered once.
struct Product {
  std::string exe;           // X: the App Paths key's name
  std::string title;         // T as stored
  std::wstring wide_title;
  std::string key;           // K
  std::wstring base_folder;
  std::wstring start_menu_folder;
  std::string app_data_folder;
};

Product ProductOf(const WizardState& state) {
  Product product;
  product.exe = state.SetupRecord.ExeName.get();
  product.title = state.SetupRecord.DisplayName.get();
  product.wide_title = FromAnsi(product.title);
  product.key = std::string(kAppPathsKey) + product.exe;
  product.base_folder = state.BaseFolder;
  product.start_menu_folder = ToWide(state.SetupRecord.StartMenuFolder.get());
  product.app_data_folder = state.SetupRecord.AppDataFolder.get();
  return product;
}

// The one pass over waiting messages that lets the progress page paint.
void ProcessPendingMessages() {
  MSG message;
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    if (message.message == WM_QUIT) {
      PostQuitMessage(static_cast<int>(message.wParam));
      return;
    }
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}

// Waits for the product's window to handle WM_CLOSE, but not for a window that does not
// answer: a hung product must not hold the uninstaller.
void CloseProductWindow(const Product& product, DWORD wait_ms) {
  const HWND window = FindWindowByTitle(ToAnsi(TrimText(product.wide_title)) + " (*");
  if (!window) return;
  DWORD_PTR answer = 0;
  SendMessageTimeoutA(window, WM_CLOSE, 0, 0, SMTO_NORMAL | SMTO_ABORTIFHUNG, wait_ms, &answer);
}

void CloseResidentMonitor(const Product& product, const UninstallOptions& options) {
  if (product.title.rfind("Dock", 0) != 0) return;
  const HWND monitor = FindWindowA("Tdockwatch", "Dockwatch");
  if (!monitor) return;
  PostMessageA(monitor, WM_CLOSE, 0, 0);
  options.pause(1000);
}

void RemoveServices(const Product& product) {
  if (!IsWindows2000OrLater()) return;
  for (int i = 0; i < kServiceSlots; ++i) {
    const std::string slot = std::to_string(i);
    if (ReadMachineString(product.key, "service" + slot, "").empty()) break;
    const std::string name = ReadMachineString(product.key, "servicenames" + slot, "");
    if (IsServiceRunning(name)) StopService(name);
    DeleteServiceByName(name);
    if (name == kServiceWithAccount && OptionalEntries().NetUserDel)
      OptionalEntries().NetUserDel(nullptr, FromAnsi(kServiceAccountName).c_str());
  }
}

void RemoveFamilyRegistrations(const Product& product) {
  if (product.title.find(kProductFamily) == std::string::npos) return;
  UnregisterComServer(IncludeBackslash(product.base_folder) + kShellExtension);
  UnregisterAutoPlayHandler(product.title, "PlayMusicFilesOnArrival", false);
  UnregisterAutoPlayHandler(product.title, "MTPMediaPlayerArrival", true);
}

enum class PathState { kMissing, kFolder, kFile, kUnknown };

PathState StateOf(const std::wstring& path) {
  const DWORD attributes = IsWindows2000OrLater() ? GetFileAttributesW(path.c_str())
                                                  : GetFileAttributesA(ToAnsi(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? PathState::kMissing
                                                                          : PathState::kUnknown;
  }
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? PathState::kFolder : PathState::kFile;
}

// One shell operation over the whole tree: no progress, no questions, no recycle bin.
// The shell's own error boxes are off: a failure is reported once, by the flow.
int DeleteFolderTree(HWND owner, const std::wstring& path) {
  constexpr FILEOP_FLAGS kFlags = FOF_SILENT | FOF_NOCONFIRMATION | FOF_NOERRORUI;
  if (IsWindows2000OrLater()) {
    std::wstring from = path;
    from.push_back(L'\0');  // the list ends with an empty entry
    SHFILEOPSTRUCTW operation{};
    operation.hwnd = owner;
    operation.wFunc = FO_DELETE;
    operation.pFrom = from.c_str();
    operation.fFlags = kFlags;
    return SHFileOperationW(&operation);
  }
  std::string from = ToAnsi(path);
  from.push_back('\0');
  SHFILEOPSTRUCTA operation{};
  operation.hwnd = owner;
  operation.wFunc = FO_DELETE;
  operation.pFrom = from.c_str();
  operation.fFlags = kFlags;
  return SHFileOperationA(&operation);
}

std::wstring Quoted(const std::wstring& text) { return L"\"" + text + L"\""; }

std::wstring KeptMessage(const std::wstring& path, const std::wstring& reason) {
  return L"The uninstall has stopped: the folder " + Quoted(path) + L" was kept, because " + reason +
         L". Only the program's own folder is deleted.";
}

std::wstring FailedMessage(const std::wstring& path, int code) {
  return L"The uninstall has stopped: the folder " + Quoted(path) + L" could not be deleted (error " +
         Int64ToTextW(code) +
         L"). A file in it may be in use, access may have been denied, or the drive may not be "
         L"ready. Close the program and run the uninstall again.";
}

// The installed folder. False when the folder was kept; the user has then been told why.
bool RemoveInstalledFolder(const Product& product, UninstallView& view) {
  const RemovalCheck check = CheckFolderRemoval(ExcludeBackslash(product.base_folder));
  if (check.verdict != RemovalVerdict::kAllowed) {
    view.ReportError(KeptMessage(check.path, RefusalReason(check)));
    return false;
  }
  switch (StateOf(check.path)) {
    case PathState::kMissing:
      return true;
    case PathState::kFile:
      view.ReportError(KeptMessage(check.path, L"it is a file, not a folder"));
      return false;
    case PathState::kFolder:
    case PathState::kUnknown:
      break;
  }
  const int result = DeleteFolderTree(view.window(), check.path);
  // A result that comes with the folder gone (it vanished meanwhile) is no failure.
  if (result == 0 || StateOf(check.path) == PathState::kMissing) return true;
  view.ReportError(FailedMessage(check.path, result));
  return false;
}

// The program group and the settings: a folder that must lie inside `place`; anything
// else stays.
std::optional<std::wstring> FolderInside(const std::wstring& folder, const std::wstring& place) {
  const RemovalCheck check = CheckFolderRemoval(folder, place);
  if (check.verdict != RemovalVerdict::kAllowed) return std::nullopt;
  return check.path;
}

void RemoveProgramGroup(const Product& product, HWND owner) {
  if (product.start_menu_folder.empty()) return;
  const std::wstring programs = GetProgramsFolder();
  const std::wstring group = IncludeBackslash(programs) + ExcludeBackslash(product.start_menu_folder);
  if (const std::optional<std::wstring> path = FolderInside(group, programs))
    DeleteFolderTree(owner, *path);
  RemoveFolder(IncludeBackslash(programs) + kMakerGroup);  // only when no other product's group is left
}

// True when the user chose to delete the settings.
bool RemoveSettings(const Product& product, UninstallView& view) {
  if (product.app_data_folder.empty()) return false;
  const std::wstring app_data = GetAppDataFolder();
  const std::wstring settings = IncludeBackslash(app_data) + FromAnsi(product.app_data_folder);
  if (!FolderIsPresent(settings)) return false;
  const std::optional<std::wstring> path = FolderInside(settings, app_data);
  if (!path || !view.AskDeleteSettings(kDeleteSettingsQuestion)) return false;
  DeleteFolderTree(view.window(), *path);
  return true;
}

void RemoveShortcuts(const Product& product) {
  const std::string desktop = ReadMachineString(product.key, "desktop", "");
  if (!desktop.empty()) {
    if (const std::optional<std::wstring> link = ShortcutDirectlyInside(DecodeLetters(desktop), GetDesktopFolder()))
      DeleteFileAt(*link);
  }
  const std::wstring link_name = CleanFileName(product.wide_title) + kShortcutExtension;
  DeleteFileAt(IncludeBackslash(GetStartMenuFolder()) + link_name);
  DeleteFileAt(IncludeBackslash(GetProgramsFolder()) + link_name);
}

// A key name that names one key: tree deletions below a root take nothing else.
bool IsPlainKeyName(const std::string& name) {
  return !name.empty() && name.find('\\') == std::string::npos;
}

void RemoveFileAssociation(const Product& product) {
  const std::string extension = ReadMachineString(product.key, "fileassociations", "");
  if (!IsPlainKeyName(extension)) return;
  const std::string type = ReadClassesString(extension, "", "");
  if (IsPlainKeyName(type)) DeleteKeyTree(HKEY_CLASSES_ROOT, type);
  DeleteKeyTree(HKEY_CLASSES_ROOT, extension);
}

// The product's per-user key, "software" + the program group ("\Maker\Product"): the
// user's own settings, so it goes only with the settings folder, and never the maker's
// key alone.
void RemoveUserKey(const std::string& start_path) {
  const std::wstring group = ExcludeBackslash(DecodeLetters(start_path));
  if (group.size() < 2 || group[0] != L'\\' || group.find(L"\\\\") != std::wstring::npos) return;
  if (UpperW(group.substr(1)) == UpperW(kMakerGroup)) return;
  DeleteKeyTree(HKEY_CURRENT_USER, "software" + ToAnsi(group));
}

}  // namespace

void UninstallView::ReportError(const std::wstring& message) { ShowError(window(), message); }

bool UninstallView::AskDeleteSettings(const std::wstring& question) { return AskConfirm(window(), question); }

UninstallResult RunUninstallFlow(const WizardState& state, UninstallView& view, const UninstallOptions& options) {
  const Product product = ProductOf(state);
  const HWND owner = view.window();

  const std::string shown_name = ReadMachineString(product.key, "displayname", "");
  view.ShowInstallingPage(kUninstallTitle, L"Uninstalling " + FromAnsi(shown_name) + L"...");
  view.SetProgress(0);
  ProcessPendingMessages();

  const auto log = [&options](const std::wstring& line) { LogLine(options.log, L"Step " + line); };
  CloseProductWindow(product, options.close_wait_ms);
  CloseResidentMonitor(product, options);
  log(L"close the product: done");
  view.SetProgress(10);
  RemoveServices(product);
  options.pause(1000);
  log(L"remove services: done");
  view.SetProgress(30);
  RemoveFamilyRegistrations(product);
  view.SetProgress(40);

  if (!RemoveInstalledFolder(product, view)) {
    log(L"failed delete the installed folder: " + product.base_folder);
    return UninstallResult::kStopped;
  }
  log(L"delete the installed folder: " + product.base_folder);
  view.SetProgress(70);

  RemoveProgramGroup(product, owner);
  log(L"remove the program group: done");
  const bool settings_removed = RemoveSettings(product, view);
  log(std::wstring(L"settings folder: ") + (settings_removed ? L"deleted" : L"kept"));
  view.SetProgress(80);
  RemoveShortcuts(product);
  log(L"remove shortcuts: done");
  RemoveFileAssociation(product);
  log(L"remove the file association: done");
  const std::string start_path = ReadMachineString(product.key, "Startpath", "");
  DeleteKeyTree(HKEY_LOCAL_MACHINE, kUninstallKey + product.title);
  if (IsAppKeyName(FromAnsi(product.exe))) {
    DeleteKeyTree(HKEY_LOCAL_MACHINE, product.key);
    DeleteKeyTree(HKEY_CURRENT_USER, kRunKey + product.exe);
  }
  if (settings_removed) RemoveUserKey(start_path);
  log(L"remove registry keys: done");
  view.SetProgress(100);
  options.pause(100);

  view.ShowUninstallFinishPage();
  return UninstallResult::kFinished;
}

}  // namespace quill
