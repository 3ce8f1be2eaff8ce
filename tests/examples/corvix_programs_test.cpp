// The Corvix example programs, run for real: the service program under the service control
// manager (its own process, start, interrogate, heartbeat, stop, delete), and the main
// programs' windows, found by the title pattern the installer uses to close a running
// product and closed with WM_CLOSE as it closes them.
#include <windows.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "system/fixtures/probe_support.hpp"
#include "system/handles.hpp"
#include "system/window_search.hpp"

namespace quill {
namespace {

using probe::WaitUntil;

// Copies each char into a wchar_t as its own value, which suits the ASCII text it is given here,
// such as the service name built from "CorvixTest" and the process id.
std::wstring Wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

// A child process started from the bin folder; ended if the test leaves it running.
class Child {
 public:
  // The program path is quoted because the bin folder may contain spaces. If CreateProcessW fails,
  // process_ stays empty, so operator bool reports false and the tests stop at their
  // ASSERT_TRUE(child).
  Child(const std::wstring& program, const std::wstring& arguments) {
    std::wstring command = L"\"" + probe::BinFolder() + program + L"\"";
    if (!arguments.empty()) command += L" " + arguments;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info)) {
      process_.reset(info.hProcess);
      // Only the process handle is needed for waiting and terminating, so the primary thread's
      // handle is closed at once.
      CloseHandle(info.hThread);
      id_ = info.dwProcessId;
    }
  }
  // A zero-time wait returns WAIT_TIMEOUT only while the process is still running. A test that
  // stops early on a failed assertion therefore still ends its child, with exit code 99.
  ~Child() {
    if (process_ && WaitForSingleObject(process_.get(), 0) == WAIT_TIMEOUT) TerminateProcess(process_.get(), 99);
  }
  explicit operator bool() const { return static_cast<bool>(process_); }
  DWORD id() const { return id_; }
  // The exit code once it has ended within the time; STILL_ACTIVE otherwise.
  DWORD WaitForExit(DWORD milliseconds = 15000) const {
    // STILL_ACTIVE is also what comes back when the wait times out or cannot be made at all, for
    // example when no process was started.
    DWORD code = STILL_ACTIVE;
    if (WaitForSingleObject(process_.get(), milliseconds) == WAIT_OBJECT_0) GetExitCodeProcess(process_.get(), &code);
    return code;
  }

 private:
  KernelHandle process_;
  DWORD id_ = 0;
};

// The message is sent with a 5-second timeout and SMTO_ABORTIFHUNG, so a hung child cannot block
// the test. On timeout the zeroed buffer gives an empty string, and text longer than 4095
// characters is cut short.
std::wstring TextOf(HWND window) {
  wchar_t text[4096] = {};
  DWORD_PTR length = 0;
  SendMessageTimeoutW(window, WM_GETTEXT, std::size(text), reinterpret_cast<LPARAM>(text), SMTO_ABORTIFHUNG, 5000,
                      &length);
  return text;
}

// Gives the folder's current path, or an empty string if the lookup fails, since the buffer starts
// zeroed.
std::wstring FolderOf(int csidl) {
  wchar_t path[MAX_PATH] = {};
  SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, path);
  return path;
}

TEST(CorvixWindow, TitleShowsTheModeAndWmCloseEndsIt) {
  probe::ScratchFolder scratch(L"quill corvix documents");
  const std::wstring document = scratch.path() + L"Weekly Documents.vxa";
  const std::string content = "Corvix backup archive: Weekly\r\nletter.txt\r\n";
  {
    const FileHandle file(CreateFileW(document.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(file);
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(file.get(), content.data(), static_cast<DWORD>(content.size()), &written, nullptr));
  }
  struct Case {
    const wchar_t* program;
    std::wstring arguments;
    const char* pattern;  // the installer's: trimmed display name + " (*"
    std::wstring title;
    std::vector<std::wstring> shown;
  };
  // Per the "-VERIFY" case, the program is expected to match mode options regardless of case and
  // to list an option it does not know. The last case checks only the start of Sync's text.
  const Case cases[] = {
      {L"CorvixBackup.exe", L"", "Corvix Backup (*", L"Corvix Backup (Ready)", {L"Mode: Ready", L"Document: (none)"}},
      {L"CorvixBackup.exe", L"-settings", "Corvix Backup (*", L"Corvix Backup (Settings)", {L"Mode: Settings"}},
      {L"CorvixBackup.exe", L"-VERIFY -nosuch", "Corvix Backup (*", L"Corvix Backup (Verify)",
       {L"Mode: Verify", L"Unknown option: -nosuch"}},
      // As the file association starts it: the document path in quotes.
      {L"CorvixBackup.exe", L"\"" + document + L"\"", "Corvix Backup (*", L"Corvix Backup (Open)",
       {L"Mode: Open", L"Document: " + document, std::to_wstring(content.size()) + L" bytes", L"first line: Corvix backup archive: Weekly"}},
      {L"CorvixSync.exe", L"-settings", "Corvix Sync (*", L"Corvix Sync (Settings)", {L"Corvix Sync\r\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(probe::Utf8(std::wstring(c.program) + L" " + c.arguments));
    // The Child is destroyed at the end of each iteration, so a case whose WM_CLOSE did not end
    // the process does not leave it running into the next case.
    const Child child(c.program, c.arguments);
    ASSERT_TRUE(child);
    HWND window = nullptr;
    // Requiring the window's owning process to be this child keeps the test from picking up a
    // window left by another instance that matches the same title pattern.
    ASSERT_TRUE(WaitUntil([&] {
      window = FindWindowByTitle(c.pattern);
      DWORD owner = 0;
      if (window) GetWindowThreadProcessId(window, &owner);
      return window && owner == child.id();
    }));
    // The title comes with the window; its text box is filled a moment later.
    std::wstring shown;
    // The result of this wait is not checked. If the first "Edit" child never shows any text,
    // shown stays empty and the part checks below fail instead.
    WaitUntil([&] { return !(shown = TextOf(FindWindowExW(window, nullptr, L"Edit", nullptr))).empty(); });
    wchar_t title[256] = {};
    GetWindowTextW(window, title, std::size(title));
    EXPECT_EQ(std::wstring(title), c.title);
    for (const std::wstring& part : c.shown) EXPECT_NE(shown.find(part), std::wstring::npos) << probe::Utf8(part);

    // PostMessageW does not wait. The exit is then awaited for up to WaitForExit's default of 15
    // seconds, and a clean close must give exit code 0.
    ASSERT_TRUE(PostMessageW(window, WM_CLOSE, 0, 0));
    EXPECT_EQ(child.WaitForExit(), 0u);
  }
}

// The settings file is read as soon as the window is found, so the program must have written
// [LastStart] Mode before its window appears. A missing file or key reads as "".
TEST(CorvixWindow, RecordsEachStartInItsSettingsFolder) {
  const std::wstring ini = FolderOf(CSIDL_APPDATA) + L"\\Corvix Backup\\settings.ini";
  const Child child(L"CorvixBackup.exe", L"-schedule");
  ASSERT_TRUE(child);
  HWND window = nullptr;
  ASSERT_TRUE(WaitUntil([&] { return (window = FindWindowByTitle("Corvix Backup (Schedule)")) != nullptr; }));
  wchar_t mode[64] = {};
  GetPrivateProfileStringW(L"LastStart", L"Mode", L"", mode, std::size(mode), ini.c_str());
  EXPECT_EQ(std::wstring(mode), L"Schedule");
  PostMessageW(window, WM_CLOSE, 0, 0);
  EXPECT_EQ(child.WaitForExit(), 0u);
}

// If the query fails, the zeroed structure comes back with a state of 0. That is not
// SERVICE_STOPPED, so TearDown still sends a stop.
SERVICE_STATUS_PROCESS StatusOf(SC_HANDLE service) {
  SERVICE_STATUS_PROCESS status{};
  DWORD needed = 0;
  QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status), sizeof status, &needed);
  return status;
}

// A service made for the test from a copy of CorvixService.exe; stopped and deleted
// whatever the test did.
class CorvixServiceTest : public ::testing::Test {
 protected:
  // The service image is a copy in the test's own scratch folder, quoted because that folder's
  // name contains spaces. The service name is used as its display name too.
  void SetUp() override {
    program_ = scratch_.CopyProbe(L"CorvixService.exe", L"CorvixService.exe");
    ASSERT_TRUE(probe::Exists(program_));
    manager_.reset(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
    ASSERT_TRUE(manager_);
    const std::wstring image = L"\"" + program_ + L"\"";
    service_.reset(CreateServiceW(manager_.get(), Wide(name_).c_str(), Wide(name_).c_str(), SERVICE_ALL_ACCESS,
                                  SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL,
                                  image.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr));
    ASSERT_TRUE(service_) << GetLastError();
  }
  // Returns at once when there is no service, either because SetUp failed or because a test
  // deleted it and reset the handle. Otherwise a running service is stopped and awaited before
  // deletion, whatever state the test left it in.
  void TearDown() override {
    if (!service_) return;
    SERVICE_STATUS status{};
    if (StatusOf(service_.get()).dwCurrentState != SERVICE_STOPPED) {
      ControlService(service_.get(), SERVICE_CONTROL_STOP, &status);
      WaitUntil([&] { return StatusOf(service_.get()).dwCurrentState == SERVICE_STOPPED; });
    }
    DeleteService(service_.get());
  }

  // The process id in the name keeps test processes that run at the same time from sharing a
  // service. The heartbeat file the test expects is named after the service, in the common
  // application data folder.
  const std::string name_ = "CorvixTest" + std::to_string(GetCurrentProcessId());
  const std::wstring heartbeat_ = FolderOf(CSIDL_COMMON_APPDATA) + L"\\Corvix Backup\\" + Wide(name_) + L".heartbeat";
  probe::ScratchFolder scratch_{L"quill corvix service"};
  std::wstring program_;
  ServiceHandle manager_;
  ServiceHandle service_;
};

TEST_F(CorvixServiceTest, RunsBeatsAndStopsCleanly) {
  ASSERT_TRUE(StartServiceW(service_.get(), 0, nullptr)) << GetLastError();
  ASSERT_TRUE(WaitUntil([&] { return StatusOf(service_.get()).dwCurrentState == SERVICE_RUNNING; }));
  const SERVICE_STATUS_PROCESS running = StatusOf(service_.get());
  EXPECT_EQ(running.dwServiceType, static_cast<DWORD>(SERVICE_WIN32_OWN_PROCESS));
  EXPECT_TRUE(running.dwControlsAccepted & SERVICE_ACCEPT_STOP);
  EXPECT_NE(running.dwProcessId, 0u);

  SERVICE_STATUS answer{};
  ASSERT_TRUE(ControlService(service_.get(), SERVICE_CONTROL_INTERROGATE, &answer)) << GetLastError();
  EXPECT_EQ(answer.dwCurrentState, static_cast<DWORD>(SERVICE_RUNNING));
  // The running service did not list pause among its accepted controls, so the control manager
  // must refuse the request.
  EXPECT_FALSE(ControlService(service_.get(), SERVICE_CONTROL_PAUSE, &answer)) << "pause is not offered";

  // A beat at once and one every five seconds: the second shows the job goes on.
  std::vector<std::string> lines;
  // The first beat writes beats=1 and the next one, five seconds later, writes beats=2. The
  // expected lines keep the "\r" of CRLF line ends.
  ASSERT_TRUE(WaitUntil([&] {
    const auto text = probe::ReadWholeFile(heartbeat_);
    if (text) lines = probe::Lines(*text);
    return lines.size() >= 2 && lines[1] == "beats=2\r";
  }));
  // The file is expected to have exactly four lines. The third is not checked.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "service=" + name_ + "\r");
  EXPECT_EQ(lines[3], "pid=" + std::to_string(running.dwProcessId) + "\r");

  ASSERT_TRUE(ControlService(service_.get(), SERVICE_CONTROL_STOP, &answer)) << GetLastError();
  ASSERT_TRUE(WaitUntil([&] { return StatusOf(service_.get()).dwCurrentState == SERVICE_STOPPED; }));
  EXPECT_EQ(StatusOf(service_.get()).dwWin32ExitCode, static_cast<DWORD>(NO_ERROR));
  EXPECT_FALSE(probe::Exists(heartbeat_)) << "the heartbeat file goes with the service";
  // OpenProcess can fail if the process has already gone, which also shows it ended, so the wait
  // is checked only when a handle was opened.
  const KernelHandle process(OpenProcess(SYNCHRONIZE, FALSE, running.dwProcessId));
  if (process) {
    EXPECT_EQ(WaitForSingleObject(process.get(), 10000), WAIT_OBJECT_0) << "the process ends";
  }

  // The handle is reset right after deletion so TearDown has nothing left to do. The manager can
  // keep the entry until the last handle closes, so the test waits until OpenServiceW fails.
  ASSERT_TRUE(DeleteService(service_.get()));
  service_.reset();
  EXPECT_TRUE(WaitUntil([&] {
    return !ServiceHandle(OpenServiceW(manager_.get(), Wide(name_).c_str(), SERVICE_QUERY_STATUS));
  }));
}

// When started directly instead of by the service control manager, the program is expected to end
// by itself with exit code 1.
TEST(CorvixService, OutsideTheServiceManagerItSaysSoAndEnds) {
  const Child child(L"CorvixService.exe", L"");
  ASSERT_TRUE(child);
  EXPECT_EQ(child.WaitForExit(), 1u);
}

}  // namespace
}  // namespace quill
