// The service operations against the service control manager, with a real service
// program (probe_service.exe) copied to a folder whose name holds blanks.
#include "system/services.hpp"

#include <gtest/gtest.h>

#include "system/fixtures/probe_support.hpp"
#include "system/handles.hpp"

namespace quill {
namespace {

// The service's state as the manager reports it; 0 when the service cannot be opened.
DWORD StateOf(const std::string& name) {
  const ServiceHandle manager(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT));
  const ServiceHandle service(OpenServiceA(manager.get(), name.c_str(), SERVICE_QUERY_STATUS));
  SERVICE_STATUS status{};
  if (!service || !QueryServiceStatus(service.get(), &status)) return 0;
  return status.dwCurrentState;
}

bool Exists(const std::string& name) {
  const ServiceHandle manager(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT));
  return static_cast<bool>(ServiceHandle(OpenServiceA(manager.get(), name.c_str(), SERVICE_QUERY_STATUS)));
}

class Services : public ::testing::Test {
 protected:
  void SetUp() override {
    program_ = scratch_.CopyProbe(L"probe_service.exe", L"probe service.exe");
    ASSERT_TRUE(probe::Exists(program_));
  }
  // Leaves no service behind, whatever the test did.
  void TearDown() override {
    for (const std::string& name : names_) {
      if (!Exists(name)) continue;
      StopService(name);
      probe::WaitUntil([&] { return StateOf(name) == SERVICE_STOPPED; }, std::chrono::seconds(20));
      DeleteServiceByName(name);
      probe::WaitUntil([&] { return !Exists(name); }, std::chrono::seconds(20));
    }
  }
  std::string Name(const std::string& stem) {
    names_.push_back("QuillProbe" + stem + std::to_string(GetCurrentProcessId()));
    return names_.back();
  }

  probe::ScratchFolder scratch_{L"quill probe service"};
  std::wstring program_;
  std::vector<std::string> names_;
};

TEST_F(Services, AMissingServiceRefusesEverything) {
  const std::string name = Name("Missing");
  EXPECT_FALSE(IsServiceRunning(name));
  EXPECT_FALSE(StartServiceByName(name));
  EXPECT_FALSE(StopService(name));
  EXPECT_FALSE(DeleteServiceByName(name));
}

TEST_F(Services, CreatesAnAutoStartServiceOfItsOwnProcess) {
  const std::string name = Name("Config");
  ASSERT_TRUE(CreateAutoStartService(name, program_, "LocalSystem", L""));
  EXPECT_FALSE(CreateAutoStartService(name, program_, "LocalSystem", L""));

  const ServiceHandle manager(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT));
  const ServiceHandle service(OpenServiceA(manager.get(), name.c_str(), SERVICE_QUERY_CONFIG));
  ASSERT_TRUE(service);
  std::vector<BYTE> buffer(8192);
  DWORD needed = 0;
  ASSERT_TRUE(QueryServiceConfigW(service.get(), reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data()),
                                  static_cast<DWORD>(buffer.size()), &needed));
  const auto& config = *reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data());
  EXPECT_EQ(config.dwServiceType, static_cast<DWORD>(SERVICE_WIN32_OWN_PROCESS));
  EXPECT_EQ(config.dwStartType, static_cast<DWORD>(SERVICE_AUTO_START));
  EXPECT_EQ(config.dwErrorControl, static_cast<DWORD>(SERVICE_ERROR_NORMAL));
  EXPECT_EQ(std::wstring(config.lpBinaryPathName), L"\"" + program_ + L"\"");
  EXPECT_EQ(std::wstring(config.lpDisplayName), std::wstring(name.begin(), name.end()));
  EXPECT_EQ(std::wstring(config.lpServiceStartName), L"LocalSystem");
  EXPECT_EQ(std::wstring(config.lpDependencies), L"");
  EXPECT_EQ(std::wstring(config.lpLoadOrderGroup), L"");
}

TEST_F(Services, StartStopAndDelete) {
  const std::string name = Name("Cycle");
  ASSERT_TRUE(CreateAutoStartService(name, program_, "LocalSystem", L""));
  EXPECT_FALSE(IsServiceRunning(name));
  EXPECT_FALSE(StopService(name)) << "a stopped service refuses the stop request";

  ASSERT_TRUE(StartServiceByName(name));
  EXPECT_TRUE(probe::WaitUntil([&] { return IsServiceRunning(name); }));

  EXPECT_TRUE(StopService(name));
  EXPECT_TRUE(probe::WaitUntil([&] { return StateOf(name) == SERVICE_STOPPED; }));
  EXPECT_FALSE(IsServiceRunning(name));

  EXPECT_TRUE(DeleteServiceByName(name));
  EXPECT_TRUE(probe::WaitUntil([&] { return !Exists(name); }));
}

TEST_F(Services, AStartPendingServiceIsNotRunning) {
  const std::string name = Name("Slow");
  ASSERT_TRUE(CreateAutoStartService(name, program_, "LocalSystem", L""));
  ASSERT_TRUE(StartServiceByName(name));
  ASSERT_TRUE(probe::WaitUntil([&] { return StateOf(name) == SERVICE_START_PENDING; }));
  EXPECT_FALSE(IsServiceRunning(name));

  const std::wstring goName = L"Global\\" + std::wstring(name.begin(), name.end()) + L"Go";
  const KernelHandle go(CreateEventW(nullptr, TRUE, FALSE, goName.c_str()));
  ASSERT_TRUE(go);
  SetEvent(go.get());
  EXPECT_TRUE(probe::WaitUntil([&] { return IsServiceRunning(name); }));
}

TEST_F(Services, ARunningServiceMarkedForDeletionGoesOnceStopped) {
  const std::string name = Name("Doomed");
  ASSERT_TRUE(CreateAutoStartService(name, program_, "LocalSystem", L""));
  ASSERT_TRUE(StartServiceByName(name));
  ASSERT_TRUE(probe::WaitUntil([&] { return IsServiceRunning(name); }));

  EXPECT_TRUE(DeleteServiceByName(name));
  EXPECT_TRUE(StopService(name));
  EXPECT_TRUE(probe::WaitUntil([&] { return !Exists(name); }));
}

}  // namespace
}  // namespace quill
