// The Corvix services: a Windows service of its own process. While running it rewrites a
// heartbeat file every five seconds, "<service name>.heartbeat" in the common
// application-data folder under "Corvix Backup", holding the service name, the number of
// beats, the time (UTC) and its process id. It deletes the file (and the folder, when that
// is then empty) as it stops, so a stopped service leaves nothing behind.
//
// Built twice, as CorvixService.exe and CorvixAgent.exe; the service name it runs under is
// whatever the service control manager started it as.
#include <windows.h>
#include <shlobj.h>

#include <cstdio>
#include <mutex>
#include <string>

#include "product_names.hpp"
#include "system/handles.hpp"

namespace {

constexpr DWORD kBeatInterval = 5000;  // ms

// The status reported to the service control manager. The control handler runs on the
// dispatcher's thread and the service body on its own, so both report through here.
class ServiceStatus {
 public:
  bool Register(const std::wstring& name, LPHANDLER_FUNCTION_EX handler) {
    handle_ = RegisterServiceCtrlHandlerExW(name.c_str(), handler, nullptr);
    return handle_ != nullptr;
  }
  void Report(DWORD state, DWORD wait_hint = 0, DWORD exit_code = NO_ERROR) {
    const std::lock_guard<std::mutex> hold(lock_);
    status_.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    status_.dwCurrentState = state;
    status_.dwControlsAccepted = state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN : 0;
    status_.dwWin32ExitCode = exit_code;
    status_.dwWaitHint = wait_hint;
    const bool pending = state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING;
    status_.dwCheckPoint = pending ? status_.dwCheckPoint + 1 : 0;
    SetServiceStatus(handle_, &status_);
  }
  // The answer to SERVICE_CONTROL_INTERROGATE: the current status once more.
  void Repeat() {
    const std::lock_guard<std::mutex> hold(lock_);
    SetServiceStatus(handle_, &status_);
  }
  DWORD State() {
    const std::lock_guard<std::mutex> hold(lock_);
    return status_.dwCurrentState;
  }

 private:
  std::mutex lock_;
  SERVICE_STATUS_HANDLE handle_ = nullptr;
  SERVICE_STATUS status_{};
};

ServiceStatus service_status;
quill::KernelHandle stop_event;

std::string Utf8(const std::wstring& text) {
  if (text.empty()) return {};
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                       nullptr, nullptr);
  std::string result(size, '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(), size, nullptr,
                      nullptr);
  return result;
}

class Heartbeat {
 public:
  explicit Heartbeat(const std::wstring& service_name) : name_(service_name) {
    wchar_t common[MAX_PATH];
    if (SUCCEEDED(SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA, nullptr, SHGFP_TYPE_CURRENT, common))) {
      folder_ = std::wstring(common) + L"\\" + corvix::kHeartbeatFolder;
      file_ = folder_ + L"\\" + name_ + L".heartbeat";
    }
  }

  // Writes the file under a temporary name and renames it, so a reader never sees half of
  // it. A beat that cannot be written is tried again at the next one.
  void Beat() {
    if (file_.empty()) return;
    ++beats_;
    CreateDirectoryW(folder_.c_str(), nullptr);
    SYSTEMTIME now;
    GetSystemTime(&now);
    char time[32];
    std::snprintf(time, sizeof time, "%04u-%02u-%02uT%02u:%02u:%02uZ", now.wYear, now.wMonth, now.wDay, now.wHour,
                  now.wMinute, now.wSecond);
    const std::string text = "service=" + Utf8(name_) + "\r\nbeats=" + std::to_string(beats_) + "\r\ntime=" +
                             time + "\r\npid=" + std::to_string(GetCurrentProcessId()) + "\r\n";
    const std::wstring part = file_ + L".part";
    {
      const quill::FileHandle out(CreateFileW(part.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                              FILE_ATTRIBUTE_NORMAL, nullptr));
      DWORD written = 0;
      if (!out || !WriteFile(out.get(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr) ||
          written != text.size())
        return;
    }
    MoveFileExW(part.c_str(), file_.c_str(), MOVEFILE_REPLACE_EXISTING);
  }

  void Remove() {
    if (file_.empty()) return;
    DeleteFileW(file_.c_str());
    DeleteFileW((file_ + L".part").c_str());
    RemoveDirectoryW(folder_.c_str());  // only succeeds when no other service's file is left
  }

 private:
  std::wstring name_;
  std::wstring folder_;
  std::wstring file_;
  unsigned long long beats_ = 0;
};

DWORD WINAPI Control(DWORD control, DWORD, LPVOID, LPVOID) {
  switch (control) {
    case SERVICE_CONTROL_STOP:
    case SERVICE_CONTROL_SHUTDOWN:
      if (service_status.State() != SERVICE_RUNNING) return NO_ERROR;
      service_status.Report(SERVICE_STOP_PENDING, 5000);
      SetEvent(stop_event.get());
      return NO_ERROR;
    case SERVICE_CONTROL_INTERROGATE:
      service_status.Repeat();
      return NO_ERROR;
    default:
      return ERROR_CALL_NOT_IMPLEMENTED;
  }
}

void WINAPI ServiceMain(DWORD argc, LPWSTR* argv) {
  const std::wstring name = argc > 0 && argv[0] ? argv[0] : L"";
  if (!service_status.Register(name, Control)) return;
  service_status.Report(SERVICE_START_PENDING, 3000);
  stop_event.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!stop_event) {
    service_status.Report(SERVICE_STOPPED, 0, GetLastError());
    return;
  }
  Heartbeat heartbeat(name);
  service_status.Report(SERVICE_RUNNING);
  do {
    heartbeat.Beat();
  } while (WaitForSingleObject(stop_event.get(), kBeatInterval) == WAIT_TIMEOUT);
  heartbeat.Remove();
  service_status.Report(SERVICE_STOPPED);
}

}  // namespace

int wmain() {
  wchar_t any_name[] = L"";  // own-process service: the dispatcher ignores the name
  const SERVICE_TABLE_ENTRYW table[] = {{any_name, ServiceMain}, {nullptr, nullptr}};
  if (StartServiceCtrlDispatcherW(table)) return 0;
  if (GetLastError() == ERROR_FAILED_SERVICE_CONTROLLER_CONNECT) {
    std::fputs("This program runs as a Windows service; the Corvix Backup setup installs and starts it.\n",
               stderr);
  } else {
    std::fprintf(stderr, "The service dispatcher failed: error %lu\n", GetLastError());
  }
  return 1;
}
