#include "engine/install_steps.hpp"

#include <algorithm>
#include <vector>

#include "engine/file_association.hpp"
#include "engine/install_texts.hpp"
#include "engine/service_account.hpp"
#include "engine/service_password.hpp"
#include "system/letters.hpp"
#include "system/paths.hpp"
#include "system/platform.hpp"
#include "system/registry.hpp"
#include "system/services.hpp"
#include "system/shell_folders.hpp"
#include "system/shell_registrations.hpp"
#include "system/text.hpp"
#include "system/window_search.hpp"

namespace quill {
namespace {

constexpr char kAppPathsKey[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\";
constexpr char kUninstallKey[] = "software\\microsoft\\windows\\currentversion\\uninstall\\";
constexpr uint32_t kCopyPiece = 65536;
constexpr char kAccountService[] = "CorvixService";
constexpr char kAccountProductPrefix[] = "Corvix";

void Pause(const InstallStepContext& context, DWORD milliseconds) {
  if (context.pause)
    context.pause(milliseconds);
  else
    Sleep(milliseconds);
}

void PassGate(const InstallStepContext& context) {
  if (context.pass_gate) context.pass_gate();
}

void ShowProgress(const InstallStepContext& context, int progress) {
  if (context.show_progress) context.show_progress(progress);
}

bool BeginsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

// The texts the steps share, worked out once from the record and the destination.
struct StepNames {
  explicit StepNames(const InstallStepContext& context)
      : folder(IncludeBackslash(context.destination)),
        folder_without_backslash(ExcludeBackslash(context.destination)),
        trimmed(TrimText(FromAnsi(context.record.DisplayName.get()))),
        cleaned(CleanFileName(FromAnsi(context.record.DisplayName.get()))),
        windows(GetWindowsFolder()),
        uninstaller(IncludeBackslash(windows) + L"quillui.exe"),
        app_paths(kAppPathsKey + context.record.ExeName.get()),
        main_program(folder + FromAnsi(context.record.ExeName.get())) {}

  std::wstring folder;                    // D\ .
  std::wstring folder_without_backslash;  // E
  std::wstring trimmed;                   // T
  std::wstring cleaned;                   // C
  std::wstring windows;                   // W
  std::wstring uninstaller;               // U
  std::string app_paths;                  // K
  std::wstring main_program;              // M
};

void CloseRunningProduct(const InstallStepContext& context) {
  const std::string pattern = ToAnsi(TrimText(FromAnsi(context.record.DisplayName.get()))) + " (*";
  if (const HWND window = FindWindowByTitle(pattern)) {
    PostMessageA(window, WM_CLOSE, 0, 0);
    Pause(context, 3000);
  }
}

void CloseResidentMonitor(const InstallStepContext& context) {
  if (!BeginsWith(context.record.DisplayName.get(), "Dock")) return;
  if (const HWND window = FindWindowA("Tdockwatch", "Dockwatch")) {
    PostMessageA(window, WM_CLOSE, 0, 0);
    Pause(context, 1000);
  }
}

// The used service slots: from slot 0 up to the first empty one.
size_t UsedServiceSlots(const SetupRecord& record) {
  size_t count = 0;
  while (count < kMaxServices && !record.ServiceFiles[count].empty()) ++count;
  return count;
}

void RemoveEarlierServices(const InstallStepContext& context) {
  if (!IsWindows2000OrLater()) return;
  const std::string key = kAppPathsKey + context.record.ExeName.get();
  if (ReadMachineString(key, "Displayname", "").empty()) return;
  for (size_t i = 0; i < UsedServiceSlots(context.record); ++i) {
    const std::string name = context.record.ServiceNames[i].get();
    if (IsServiceRunning(name)) StopService(name);
    if (DeleteServiceByName(name)) Pause(context, 10000);
  }
}

void CopyUninstaller(InstallStepContext& context, const StepNames& names) {
  LargeFile uninstallerfile;
  if (context.packagefile.SeekTo(0) && uninstallerfile.CreateForWrite(ToU16(names.uninstaller))) {
    std::vector<unsigned char> buffer(kCopyPiece);
    int64_t remaining = context.record.PackageStart.get();
    while (remaining > 0) {
      uint32_t count = static_cast<uint32_t>(std::min<int64_t>(remaining, kCopyPiece));
      context.packagefile.ReadNext(buffer.data(), count);
      if (count == 0) break;
      // A file that cannot take the bytes is left as it is; the copy stops there.
      if (!uninstallerfile.WriteAll(buffer.data(), count)) break;
      remaining -= count;
    }
  }
  uninstallerfile.Close();
  context.packagefile.Close();
  context.packageopen = false;
  ShowProgress(context, 95);
}

void WriteAppPaths(const InstallStepContext& context, const StepNames& names) {
  const std::string& key = names.app_paths;
  WriteMachineString(key, "", ToAnsi(names.folder) + context.exefile);
  WriteMachineString(key, "Path", EncodeLetters(context.destination));
  WriteMachineString(key, "Displayname", context.title);
  WriteMachineString(key, "Startpath", EncodeLetters(ToWide(context.record.StartMenuFolder.get())));
  WriteMachineString(key, "Desktop",
                     EncodeLetters(IncludeBackslash(GetDesktopFolder()) + CleanFileName(FromAnsi(context.title)) +
                                   L".lnk"));
  WriteMachineString(key, "AppData", context.record.AppDataFolder.get());
}

void RegisterShellExtension(const InstallStepContext& context, const StepNames& names) {
  if (context.title.find("Tracklist") == std::string::npos) return;
  RegisterComServer(names.folder + L"tmshell.dll");
  const std::string program = ToAnsi(names.folder) + context.exefile;
  const char action[] = "Transfer Music and Create Tracklists";
  const char provider[] = "Tracklist Maker";
  RegisterAutoPlayHandler(context.title, program, action, provider, "PlayMusicFilesOnArrival", false);
  RegisterAutoPlayHandler(context.title, program, action, provider, "MTPMediaPlayerArrival", true);
}

// The one service that runs under the product's own account; all others run as LocalSystem.
bool UsesServiceAccount(const SetupRecord& record, const std::string& service) {
  return service == kAccountService && IsLaterThanWindowsXP() &&
         BeginsWith(record.ExeName.get(), kAccountProductPrefix);
}

bool CreateAccountService(const std::string& service, const std::wstring& path) {
  const SecretText password = ServiceAccountPassword();
  // Without a password of its own the account is not made, and nor is its service.
  if (password.empty()) return false;
  CreateServiceAccount(kServiceAccountName, password.get());
  const WideSecret wide(FromAnsi(password.get()));
  return CreateAutoStartService(service, path, std::string(".\\") + kServiceAccountName, wide.get());
}

void InstallServices(const InstallStepContext& context, const StepNames& names) {
  if (!IsWindows2000OrLater()) return;
  const SetupRecord& record = context.record;
  for (size_t i = 0; i < UsedServiceSlots(record); ++i) {
    const std::string name = record.ServiceNames[i].get();
    const std::wstring path = names.folder + FromAnsi(record.ServiceFiles[i].get());
    const bool created = UsesServiceAccount(record, name)
                             ? CreateAccountService(name, path)
                             : CreateAutoStartService(name, path, "LocalSystem", L"");
    if (created) StartServiceByName(name);
    const std::string slot = Int64ToText(static_cast<int64_t>(i));
    WriteMachineString(names.app_paths, "service" + slot, record.ServiceFiles[i].get());
    WriteMachineString(names.app_paths, "servicenames" + slot, name);
  }
}

void WriteUninstallEntry(const InstallStepContext& context, const StepNames& names) {
  const std::string display_name = context.record.DisplayName.get();
  const std::string key = kUninstallKey + display_name;
  WriteMachineString(key, "DisplayName", display_name);
  WriteMachineString(key, "UninstallString",
                     UninstallCommand(ToAnsi(names.uninstaller), context.record.ExeName.get()));
}

void CreateProgramGroupShortcuts(InstallStepContext& context, const StepNames& names) {
  const SetupRecord& record = context.record;
  context.programgroup = IncludeBackslash(ExcludeBackslash(GetProgramsFolder()) +
                                          ToWide(record.StartMenuFolder.get()));
  if (!CreateFolderTree(context.programgroup)) return;
  const std::wstring& group = context.programgroup;
  const std::wstring link_name = names.cleaned + L".lnk";
  const std::wstring& working = names.folder_without_backslash;
  CreateShellLink(names.main_program, L"", names.trimmed, working, group + link_name);
  CreateShellLink(names.main_program, L"", names.trimmed, working,
                  IncludeBackslash(GetStartMenuFolder()) + link_name);
  CreateShellLink(names.main_program, L"", names.trimmed, working,
                  IncludeBackslash(GetProgramsFolder()) + link_name);
  for (size_t i = 0; i < kMaxShortcuts && !record.ShortcutTargets[i].empty(); ++i) {
    const ShortcutTarget target = SplitShortcutTarget(FromAnsi(record.ShortcutTargets[i].get()));
    const std::wstring caption = FromAnsi(record.ShortcutCaptions[i].get());
    CreateShellLink(names.folder + target.program, target.arguments, TrimText(caption), working,
                    group + CleanFileName(caption) + L".lnk");
  }
  const std::wstring uninstall_caption = L"Uninstall " + names.trimmed;
  CreateShellLink(names.uninstaller, FromAnsi(UninstallArguments(record.ExeName.get())), uninstall_caption,
                  names.windows, group + CleanFileName(uninstall_caption) + L".lnk");
}

void CreateDesktopShortcut(const StepNames& names) {
  CreateShellLink(names.main_program, L"", names.trimmed, names.folder_without_backslash,
                  IncludeBackslash(GetDesktopFolder()) + names.cleaned + L".lnk");
}

}  // namespace

void RunPreparationSteps(InstallStepContext& context) {
  CloseRunningProduct(context);
  PassGate(context);
  CloseResidentMonitor(context);
  PassGate(context);
  RemoveEarlierServices(context);
}

void RunInstallSteps(InstallStepContext& context) {
  const StepNames names(context);
  Pause(context, 100);
  ShowProgress(context, 90);
  PassGate(context);
  CopyUninstaller(context, names);
  PassGate(context);
  WriteAppPaths(context, names);
  PassGate(context);
  RegisterFileAssociation(context.record, context.destination);
  PassGate(context);
  RegisterShellExtension(context, names);
  PassGate(context);
  InstallServices(context, names);
  PassGate(context);
  WriteUninstallEntry(context, names);
  PassGate(context);
  CreateProgramGroupShortcuts(context, names);
  PassGate(context);
  CreateDesktopShortcut(names);
  PassGate(context);
  Pause(context, 200);
  ShowProgress(context, 100);
  Pause(context, 40);
}

}  // namespace quill
