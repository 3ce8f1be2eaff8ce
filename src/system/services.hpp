// Windows services on the local machine. Each call opens the service control manager and
// the one service, makes one request and closes both handles before returning. Failure is
// only ever false; nothing waits for a service to reach a new state.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace quill {

// True when the service exists and reports the running state (not start-pending).
bool IsServiceRunning(const std::string& name);
// True when the start request was accepted.
bool StartServiceByName(const std::string& name);
// True when the stop request was accepted; a service already stopped refuses it.
bool StopService(const std::string& name);
// An automatically started service of its own process, display name = service name,
// running as the given account ("LocalSystem" takes an empty password). False when a
// service of that name still exists.
bool CreateAutoStartService(const std::string& name, const std::wstring& program,
                            const std::string& account, const std::wstring& password);
// The stored image path of the service, or nothing when no service has that name. A
// service that exists but whose configuration cannot be read gives an empty path.
std::optional<std::wstring> ServiceImagePathOf(const std::string& name);
// True when the service was marked for deletion; it disappears once it has stopped.
bool DeleteServiceByName(const std::string& name);

// What an installation changes of an existing service, and gives back when it is undone.
struct ServiceSetup {
  std::wstring program;  // the image path as stored
  uint32_t start_type = 0;
  std::wstring account;
  bool running = false;
};
std::optional<ServiceSetup> ServiceSetupOf(const std::string& name);
// Gives the service the program, start type and account of `setup` (its password stays).
bool RestoreServiceSetup(const std::string& name, const ServiceSetup& setup);
// Makes an existing service the automatically started one that CreateAutoStartService makes.
bool ChangeToAutoStartService(const std::string& name, const std::wstring& program, const std::string& account,
                              const std::wstring& password);
// Asks the service to stop and waits until it has, at most `milliseconds`; true once stopped.
bool StopServiceAndWait(const std::string& name, uint32_t milliseconds);

// The image path stored for a service program: quoted, so that a path with blanks
// cannot be taken for a shorter program path followed by arguments.
std::wstring ServiceImagePath(const std::wstring& program);

}  // namespace quill
