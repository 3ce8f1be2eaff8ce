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

}  // namespace quill
