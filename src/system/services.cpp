#include "system/services.hpp"

#include <windows.h>

#include <vector>

#include "system/handles.hpp"
#include "system/platform.hpp"

namespace quill {
namespace {

ServiceHandle OpenManager(DWORD access) {
  return ServiceHandle(OpenSCManagerA(nullptr, nullptr, access));
}

ServiceHandle OpenNamedService(const ServiceHandle& manager, const std::string& name, DWORD access) {
  return ServiceHandle(OpenServiceA(manager.get(), name.c_str(), access));
}

}  // namespace

bool IsServiceRunning(const std::string& name) {
  const ServiceHandle manager = OpenManager(SC_MANAGER_CONNECT);
  if (!manager) return false;
  const ServiceHandle service = OpenNamedService(manager, name, SERVICE_QUERY_STATUS);
  if (!service) return false;
  SERVICE_STATUS status{};
  return QueryServiceStatus(service.get(), &status) && status.dwCurrentState == SERVICE_RUNNING;
}

bool StartServiceByName(const std::string& name) {
  const ServiceHandle manager = OpenManager(SC_MANAGER_ALL_ACCESS);
  if (!manager) return false;
  const ServiceHandle service = OpenNamedService(manager, name, SERVICE_START);
  if (!service) return false;
  return StartServiceA(service.get(), 0, nullptr) != FALSE;
}

bool StopService(const std::string& name) {
  const ServiceHandle manager = OpenManager(SC_MANAGER_ALL_ACCESS);
  if (!manager) return false;
  const ServiceHandle service = OpenNamedService(manager, name, SERVICE_STOP);
  if (!service) return false;
  SERVICE_STATUS status{};
  return ControlService(service.get(), SERVICE_CONTROL_STOP, &status) != FALSE;
}

std::optional<std::wstring> ServiceImagePathOf(const std::string& name) {
  const ServiceHandle manager = OpenManager(SC_MANAGER_CONNECT);
  if (!manager) return std::wstring();
  const ServiceHandle service(OpenServiceW(manager.get(), FromAnsi(name).c_str(), SERVICE_QUERY_CONFIG));
  if (!service) {
    if (GetLastError() == ERROR_SERVICE_DOES_NOT_EXIST) return std::nullopt;
    return std::wstring();
  }
  DWORD needed = 0;
  QueryServiceConfigW(service.get(), nullptr, 0, &needed);
  if (needed == 0) return std::wstring();
  std::vector<unsigned char> buffer(needed);
  auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data());
  if (!QueryServiceConfigW(service.get(), config, needed, &needed) || !config->lpBinaryPathName) return std::wstring();
  return std::wstring(config->lpBinaryPathName);
}

std::wstring ServiceImagePath(const std::wstring& program) {
  if (program.size() >= 2 && program.front() == L'"' && program.back() == L'"') return program;
  return L"\"" + program + L"\"";
}

bool CreateAutoStartService(const std::string& name, const std::wstring& program,
                            const std::string& account, const std::wstring& password) {
  const ServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
  if (!manager) return false;
  const std::wstring nameW = FromAnsi(name);
  const std::wstring accountW = FromAnsi(account);
  const std::wstring imagePath = ServiceImagePath(program);
  const ServiceHandle service(CreateServiceW(
      manager.get(), nameW.c_str(), nameW.c_str(), SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
      SERVICE_AUTO_START, SERVICE_ERROR_NORMAL, imagePath.c_str(), nullptr, nullptr, nullptr,
      accountW.c_str(), password.c_str()));
  return static_cast<bool>(service);
}

bool DeleteServiceByName(const std::string& name) {
  const ServiceHandle manager = OpenManager(SC_MANAGER_ALL_ACCESS);
  if (!manager) return false;
  const ServiceHandle service = OpenNamedService(manager, name, SERVICE_ALL_ACCESS);
  if (!service) return false;
  return DeleteService(service.get()) != FALSE;
}

std::optional<ServiceSetup> ServiceSetupOf(const std::string& name) {
  const ServiceHandle manager = OpenManager(SC_MANAGER_CONNECT);
  if (!manager) return std::nullopt;
  const ServiceHandle service(
      OpenServiceW(manager.get(), FromAnsi(name).c_str(), SERVICE_QUERY_CONFIG | SERVICE_QUERY_STATUS));
  if (!service) return std::nullopt;
  DWORD needed = 0;
  QueryServiceConfigW(service.get(), nullptr, 0, &needed);
  if (needed == 0) return std::nullopt;
  std::vector<unsigned char> buffer(needed);
  auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data());
  if (!QueryServiceConfigW(service.get(), config, needed, &needed)) return std::nullopt;
  ServiceSetup setup;
  setup.program = config->lpBinaryPathName ? config->lpBinaryPathName : L"";
  setup.start_type = config->dwStartType;
  setup.account = config->lpServiceStartName ? config->lpServiceStartName : L"";
  SERVICE_STATUS status{};
  setup.running = QueryServiceStatus(service.get(), &status) && status.dwCurrentState != SERVICE_STOPPED;
  return setup;
}

namespace {

bool ChangeService(const std::string& name, const std::wstring& program, DWORD start_type,
                   const std::wstring& account, const wchar_t* password) {
  const ServiceHandle manager = OpenManager(SC_MANAGER_CONNECT);
  if (!manager) return false;
  const ServiceHandle service(OpenServiceW(manager.get(), FromAnsi(name).c_str(), SERVICE_CHANGE_CONFIG));
  if (!service) return false;
  return ChangeServiceConfigW(service.get(), SERVICE_NO_CHANGE, start_type, SERVICE_NO_CHANGE, program.c_str(),
                              nullptr, nullptr, nullptr, account.empty() ? nullptr : account.c_str(), password,
                              nullptr) != FALSE;
}

}  // namespace

bool RestoreServiceSetup(const std::string& name, const ServiceSetup& setup) {
  return ChangeService(name, setup.program, setup.start_type, setup.account, nullptr);
}

bool ChangeToAutoStartService(const std::string& name, const std::wstring& program, const std::string& account,
                              const std::wstring& password) {
  return ChangeService(name, ServiceImagePath(program), SERVICE_AUTO_START, FromAnsi(account), password.c_str());
}

bool StopServiceAndWait(const std::string& name, uint32_t milliseconds) {
  const ServiceHandle manager = OpenManager(SC_MANAGER_CONNECT);
  if (!manager) return false;
  const ServiceHandle service = OpenNamedService(manager, name, SERVICE_STOP | SERVICE_QUERY_STATUS);
  if (!service) return false;
  SERVICE_STATUS status{};
  ControlService(service.get(), SERVICE_CONTROL_STOP, &status);
  for (uint32_t waited = 0;; waited += 100) {
    if (!QueryServiceStatus(service.get(), &status)) return false;
    if (status.dwCurrentState == SERVICE_STOPPED) return true;
    if (waited >= milliseconds) return false;
    Sleep(100);
  }
}

}  // namespace quill
