#include "uninstall/uninstall_flow.hpp"

#include <optional>
#include <string>

#include "engine/file_association.hpp"
#include "engine/service_account.hpp"
#include "system/dialogs.hpp"
#include "system/entry_points.hpp"
#include "system/paths.hpp"
#include "system/platform.hpp"
#include "system/registry.hpp"
#include "system/services.hpp"
#include "system/shell_folders.hpp"
#include "system/shell_registrations.hpp"
#include "system/text.hpp"
#include "system/window_search.hpp"
#include "product/product_family.hpp"
#include "product/product_rules.hpp"
#include "product/record_store.hpp"
#include "product/folder_guard.hpp"
#include "uninstall/record_removal.hpp"
#include "uninstall/tree_removal.hpp"

namespace quill {
namespace {


// Everything the steps read, gathered once.
struct Product {
  std::string exe;           // X: the App Paths key's name
  std::string title;         // T as stored
  std::wstring wide_title;
  std::string key;           // K
  std::wstring base_folder;
  std::wstring start_menu_folder;
  std::string app_data_folder;
  AppPathsValues values;  // the App Paths values as start-up read them
  // The record of what the installation made; without one (an installation made before
  // records were kept) the steps judge from the registry values, as they always have.
  std::optional<InstallRecord> record;
};

Product ProductOf(const AppPathsValues& installed) {
  Product product;
  product.exe = installed.exe;
  product.title = installed.display_name;
  product.wide_title = FromAnsi(product.title);
  product.key = AppPathsKeyOf(product.exe);
  product.base_folder = installed.folder;
  product.start_menu_folder = installed.start_path;
  product.app_data_folder = installed.app_data;
  product.values = installed;
  return product;
}

// Takes the installation's record into `product`; false, with why, when the product was
// installed with a record that is now damaged or missing.
bool LoadRecord(Product& product, std::wstring& problem) {
  if (!IsUsableKeyName(product.exe)) return true;
  StoredRecord stored = ReadInstallRecord(product.exe);
  if (stored.state == RecordState::kDamaged) {
    problem = stored.problem;
    return false;
  }
  if (stored.state == RecordState::kMissing) {
    if (!product.values.recorded) return true;
    problem = L"it is missing";
    return false;
  }
  product.record = std::move(stored.record);
  if (const std::wstring folder = RecordedFolder(*product.record); !folder.empty()) product.base_folder = folder;
  return true;
}

std::wstring RecordRefusedMessage(const std::wstring& problem) {
  return L"The uninstall has stopped: the record of what the installation created cannot be used, because " +
         problem + L". Nothing was removed.";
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
  const HWND window = FindProductWindow(TrimText(product.wide_title));
  if (!window) return;
  DWORD_PTR answer = 0;
  SendMessageTimeoutA(window, WM_CLOSE, 0, 0, SMTO_NORMAL | SMTO_ABORTIFHUNG, wait_ms, &answer);
}

void CloseResidentMonitor(const Product& product, const UninstallOptions& options) {
  if (product.title.rfind("Dock", 0) != 0) return;
  const HWND monitor = FindWindowA(kMonitorClass, kMonitorTitle);
  if (!monitor) return;
  PostMessageA(monitor, WM_CLOSE, 0, 0);
  options.pause(1000);
}

// Only a service whose program lies inside the installed folder is the product's; a
// recorded name that another program's service bears stays, and so does its account.
std::vector<std::string> ServiceNamesOf(const Product& product) {
  if (product.record) return RecordedNames(*product.record, RecordItemKind::kService);
  std::vector<std::string> names;
  for (const InstalledService& service : product.values.services) names.push_back(service.name);
  return names;
}

// The account goes with its service; with a record, only when the installation made it.
bool OwnsAccount(const Product& product) {
  if (!product.record) return true;
  const std::vector<std::string> accounts = RecordedNames(*product.record, RecordItemKind::kAccount);
  return std::find(accounts.begin(), accounts.end(), kServiceAccountName) != accounts.end();
}

std::wstring RemoveServices(const Product& product, const std::wstring& folder) {
  if (!IsWindows2000OrLater()) return L"not used";
  std::wstring outcome;
  for (const std::string& name : ServiceNamesOf(product)) {
    const ServiceOwner owner = OwnerOfService(name, folder);
    outcome += (outcome.empty() ? L"" : L"; ") + FromAnsi(name);
    if (owner != ServiceOwner::kProduct) {
      outcome += owner == ServiceOwner::kMissing ? L" not there" : L" kept: its program is not in the installed folder";
      continue;
    }
    if (IsServiceRunning(name)) StopService(name);
    outcome += DeleteServiceByName(name) ? L" deleted" : L" not deleted";
    if (name == kAccountService && OwnsAccount(product) && OptionalEntries().NetUserDel)
      OptionalEntries().NetUserDel(nullptr, FromAnsi(kServiceAccountName).c_str());
  }
  return outcome.empty() ? L"none" : outcome;
}

void RemoveFamilyRegistrations(const Product& product) {
  if (!UsesFamilyRegistrations(product.title)) return;
  UnregisterComServer(IncludeBackslash(product.base_folder) + kShellExtension);
  UnregisterAutoPlayHandler(product.title, "PlayMusicFilesOnArrival", false);
  UnregisterAutoPlayHandler(product.title, "MTPMediaPlayerArrival", true);
}

std::wstring Quoted(const std::wstring& text) { return L"\"" + text + L"\""; }

std::wstring KeptMessage(const std::wstring& path, const std::wstring& reason) {
  return L"The uninstall has stopped: the folder " + Quoted(path) + L" was kept, because " + reason +
         L". Only the program's own folder is deleted.";
}

std::wstring FailedMessage(const std::wstring& path, const TreeRemoval& removal) {
  return L"The uninstall has stopped: the folder " + Quoted(path) + L" could not be deleted: " +
         Quoted(removal.failed) + L" could not be removed (" + SystemErrorText(removal.error) +
         L"). A file in it may be in use, access may have been denied, or the drive may not be "
         L"ready. Close the program and run the uninstall again.";
}

// The installed folder, as the guard names it; empty when it is to be kept, and the user
// has then been told why.
std::wstring CheckInstalledFolder(const Product& product, UninstallView& view) {
  const RemovalCheck check = CheckFolderRemoval(ExcludeBackslash(product.base_folder));
  if (check.verdict == RemovalVerdict::kAllowed) {
    const DWORD attributes = FileAttrs(check.path);
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return check.path;
    view.ReportError(KeptMessage(check.path, L"it is a file, not a folder"));
    return {};
  }
  view.ReportError(KeptMessage(check.path, RefusalReason(check)));
  return {};
}

// The folder whole when the installation made it and it is still that folder; otherwise only
// what the record names in it.
bool RemoveInstalledFolder(const Product& product, const std::wstring& folder, UninstallView& view) {
  const bool whole = !product.record || OwnsWholeFolder(*product.record, folder, SystemDiskQueries());
  const TreeRemoval removal = whole ? DeleteFolderTree(folder) : RemoveRecordedFiles(*product.record, folder);
  if (!removal.ok) view.ReportError(FailedMessage(folder, removal));
  return removal.ok;
}

// The program group and the settings: a folder that must lie inside `place`; anything
// else stays.
std::optional<std::wstring> FolderInside(const std::wstring& folder, const std::wstring& place) {
  const RemovalCheck check = CheckFolderRemoval(folder, place);
  if (check.verdict != RemovalVerdict::kAllowed) return std::nullopt;
  return check.path;
}

void RemoveProgramGroup(const Product& product) {
  const std::wstring programs = GetProgramsFolder();
  if (product.record) return RemoveRecordedGroups(*product.record, programs);
  if (product.start_menu_folder.empty()) return;
  const std::wstring group = IncludeBackslash(programs) + ExcludeBackslash(product.start_menu_folder);
  if (const std::optional<std::wstring> path = FolderInside(group, programs)) DeleteFolderTree(*path);
  RemoveFolder(IncludeBackslash(programs) + kMakerGroup);  // only when no other product's group is left
}

// True when the user chose to delete the settings.
bool RemoveSettings(const Product& product, UninstallView& view) {
  if (!IsOwnSettingsName(FromAnsi(product.app_data_folder))) return false;
  const std::wstring app_data = GetAppDataFolder();
  const std::wstring settings = IncludeBackslash(app_data) + FromAnsi(product.app_data_folder);
  if (!FolderIsPresent(settings)) return false;
  const std::optional<std::wstring> path = FolderInside(settings, app_data);
  if (!path || !view.AskDeleteSettings(kDeleteSettingsQuestion)) return false;
  return DeleteFolderTree(*path).ok;
}

void RemoveShortcuts(const Product& product) {
  if (product.record) return RemoveRecordedShortcuts(*product.record, L"");
  const std::wstring& desktop = product.values.desktop_link;
  if (!desktop.empty()) {
    if (const std::optional<std::wstring> link = ShortcutDirectlyInside(desktop, GetDesktopFolder()))
      DeleteFileAt(*link);
  }
  const std::wstring link_name = CleanFileName(product.wide_title) + kShortcutExtension;
  DeleteFileAt(IncludeBackslash(GetStartMenuFolder()) + link_name);
  DeleteFileAt(IncludeBackslash(GetProgramsFolder()) + link_name);
}

// The document type and its extension go only while the extension still names the type
// the installer writes; another program may have taken the extension over since.
std::wstring RemoveFileAssociation(const Product& product) {
  if (product.record) return UndoRecordedRegistry(*product.record, true, product.exe);
  const std::string& extension = product.values.file_extension;
  if (extension.empty()) return L"none";
  if (!IsDocumentExtension(extension)) return L"kept " + FromAnsi(extension) + L": not a document extension";
  const std::string type = ReadClassesString(extension, "", "");
  if (type != kDocumentTypeKey)
    return L"kept " + FromAnsi(extension) + L": it now names " + (type.empty() ? L"no type" : FromAnsi(type));
  DeleteKeyTree(HKEY_CLASSES_ROOT, kDocumentTypeKey);
  DeleteKeyTree(HKEY_CLASSES_ROOT, extension);
  return FromAnsi(extension) + L" and " + FromAnsi(kDocumentTypeKey) + L" deleted";
}

// The product's per-user key, "software" + the program group ("\Maker\Product"): the
// user's own settings, so it goes only with the settings folder, and never a key that
// the system or other programs share.
std::wstring RemoveUserKey(const std::wstring& start_path) {
  const std::wstring key = PerUserKeyOf(start_path);
  if (key.empty()) return L"kept: the program group names no key of the product's own";
  DeleteKeyTree(HKEY_CURRENT_USER, ToAnsi(key));
  return L"HKEY_CURRENT_USER\\" + key + L" deleted";
}

std::wstring RemoveRegistryKeys(const Product& product, bool settings_removed) {
  const std::wstring& start_path = product.values.start_path;
  if (product.record) {
    std::wstring outcome = UndoRecordedRegistry(*product.record, false, product.exe);
    if (settings_removed) outcome += L"; per-user key " + RemoveUserKey(start_path);
    DeleteInstallRecord(product.exe);
    return outcome + L"; installation record deleted";
  }
  std::wstring outcome;
  if (IsUsableKeyName(product.title)) {
    DeleteKeyTree(HKEY_LOCAL_MACHINE, kUninstallKey + product.title);
    outcome = L"uninstall entry deleted";
  } else {
    outcome = L"uninstall entry kept: the title is no key name";
  }
  if (IsUsableKeyName(product.exe)) {
    DeleteKeyTree(HKEY_LOCAL_MACHINE, product.key);
    DeleteKeyTree(HKEY_CURRENT_USER, kRunKey + product.exe);
    outcome += L"; program values deleted";
  }
  if (settings_removed) outcome += L"; per-user key " + RemoveUserKey(start_path);
  return outcome;
}

// The flow works in a folder of its own: nothing relative can then reach into another
// program's folder, the one the uninstaller was started in least of all.
class OwnWorkingFolder {
 public:
  OwnWorkingFolder() {
    if (!IsWindows2000OrLater()) return;
    wchar_t previous[MAX_PATH + 1] = {};
    wchar_t temporary[MAX_PATH + 1] = {};
    const DWORD length = GetCurrentDirectoryW(MAX_PATH + 1, previous);
    if (length == 0 || length > MAX_PATH || !GetTempPathW(MAX_PATH + 1, temporary)) return;
    folder_ = IncludeBackslash(temporary) + L"quillui-" + Int64ToTextW(GetCurrentProcessId());
    if ((CreateDirectoryW(folder_.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS) &&
        SetCurrentDirectoryW(folder_.c_str()))
      previous_ = previous;
  }
  ~OwnWorkingFolder() {
    if (previous_.empty()) return;
    SetCurrentDirectoryW(previous_.c_str());
    RemoveDirectoryW(folder_.c_str());
  }
  OwnWorkingFolder(const OwnWorkingFolder&) = delete;
  OwnWorkingFolder& operator=(const OwnWorkingFolder&) = delete;

 private:
  std::wstring folder_;
  std::wstring previous_;
};

}  // namespace

void UninstallView::ReportError(const std::wstring& message) { ShowError(window(), message); }

bool UninstallView::AskDeleteSettings(const std::wstring& question) { return AskConfirm(window(), question); }

UninstallResult RunUninstallFlow(const AppPathsValues& installed, UninstallView& view,
                                 const UninstallOptions& options) {
  const OwnWorkingFolder working_folder;
  Product product = ProductOf(installed);

  const std::string& shown_name = product.values.display_name;
  view.ShowInstallingPage(kUninstallTitle, L"Uninstalling " + FromAnsi(shown_name) + L"...");
  view.SetProgress(0);
  ProcessPendingMessages();

  const auto log = [&options](const std::wstring& line) { LogLine(options.log, L"Step " + line); };
  if (std::wstring problem; !LoadRecord(product, problem)) {
    view.ReportError(RecordRefusedMessage(problem));
    log(L"failed read the installation record: " + problem);
    return UninstallResult::kStopped;
  }
  log(product.record ? L"installation record: " + Int64ToTextW(static_cast<int64_t>(product.record->items.size())) +
                           L" items" + (product.record->sealed ? L"" : L", not sealed")
                     : L"installation record: none, an installation made before records were kept");
  // The installed folder decides what else is the product's (its services, its shell
  // extension), so a folder the guard refuses stops the flow before anything is touched.
  const std::wstring folder = CheckInstalledFolder(product, view);
  if (folder.empty()) {
    log(L"failed delete the installed folder: " + product.base_folder);
    return UninstallResult::kStopped;
  }
  CloseProductWindow(product, options.close_wait_ms);
  CloseResidentMonitor(product, options);
  log(L"close the product: done");
  view.SetProgress(10);
  log(L"remove services: " + RemoveServices(product, folder));
  options.pause(1000);
  view.SetProgress(30);
  RemoveFamilyRegistrations(product);
  view.SetProgress(40);

  if (!RemoveInstalledFolder(product, folder, view)) {
    log(L"failed delete the installed folder: " + folder);
    return UninstallResult::kStopped;
  }
  log(L"delete the installed folder: " + folder);
  view.SetProgress(70);

  RemoveProgramGroup(product);
  log(L"remove the program group: done");
  const bool settings_removed = RemoveSettings(product, view);
  log(std::wstring(L"settings folder: ") + (settings_removed ? L"deleted" : L"kept"));
  view.SetProgress(80);
  RemoveShortcuts(product);
  log(L"remove shortcuts: done");
  log(L"remove the file association: " + RemoveFileAssociation(product));
  log(L"remove registry keys: " + RemoveRegistryKeys(product, settings_removed));
  view.SetProgress(100);
  options.pause(100);

  view.ShowUninstallFinishPage();
  return UninstallResult::kFinished;
}

}  // namespace quill
