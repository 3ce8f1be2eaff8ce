// What depends on the product's title: closing the running product and the resident
// monitor before the files are replaced, and the shell extension with its AutoPlay
// handlers of a "Tracklist Maker" product.
#include <gtest/gtest.h>

#include <algorithm>

#include "engine/install_steps.hpp"
#include "engine/steps_support.hpp"
#include "system/shell_registrations.hpp"

namespace quill {
namespace {

using steps::ReadValue;
using steps::TestProduct;
using steps::Unique;

// A top-level window of the given class and title on this thread; its WM_CLOSE is handled
// by the default procedure, which destroys it.
class TestWindow {
 public:
  TestWindow(const wchar_t* class_name, const std::wstring& title) {
    WNDCLASSW window_class{};
    window_class.lpfnWndProc = DefWindowProcW;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.lpszClassName = class_name;
    RegisterClassW(&window_class);
    window_ = CreateWindowExW(0, class_name, title.c_str(), WS_OVERLAPPED, 0, 0, 50, 50, nullptr, nullptr,
                              GetModuleHandleW(nullptr), nullptr);
  }
  ~TestWindow() {
    if (IsWindow(window_)) DestroyWindow(window_);
  }
  HWND get() const { return window_; }
  // Runs what was posted to this thread's windows; true when the window is gone.
  bool ClosedAfterPumping() const {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    return !IsWindow(window_);
  }

 private:
  HWND window_ = nullptr;
};

TEST(InstallStepWindows, TheRunningProductAndItsMonitorAreAskedToClose) {
  struct Case {
    std::string title;  // the product's display name; its window is "<title> (x)"
    bool monitor_closed;
    std::vector<DWORD> pauses;
  };
  const Case cases[] = {
      {Unique("Dock Quill "), true, {3000, 1000}},
      {Unique("Quill Dock "), false, {3000}},
      {Unique("dock Quill "), false, {3000}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    // A blank after the display name is trimmed before the title is looked for (one in
    // front would keep it from beginning with "Dock").
    TestProduct product(c.title + " ", Unique("QuillWindows") + ".exe", 1000, 2000);
    const TestWindow running(L"QuillTestProduct", FromAnsi(c.title) + L" (2 documents)");
    const TestWindow other(L"QuillTestProduct", L"Editor - " + FromAnsi(c.title) + L" (x)");
    const TestWindow monitor(L"Tdockwatch", L"Dockwatch");
    ASSERT_TRUE(running.get() && other.get() && monitor.get());
    RunPreparationSteps(product.NewContext());
    EXPECT_EQ(product.pauses, c.pauses);
    EXPECT_TRUE(running.ClosedAfterPumping());
    EXPECT_FALSE(other.ClosedAfterPumping()) << "the title must begin with the product's";
    EXPECT_EQ(monitor.ClosedAfterPumping(), c.monitor_closed);
  }
  // Nothing running: nothing closed, no pause.
  TestProduct product(Unique("Dock Idle "), Unique("QuillWindows") + ".exe", 1000, 2000);
  RunPreparationSteps(product.NewContext());
  EXPECT_TRUE(product.pauses.empty());
}

// The title is taken literally: a "*" in it matches no other program's window.
TEST(InstallStepWindows, AWildcardInTheTitleClosesOnlyTheProductsWindow) {
  const std::string title = Unique("Quill ") + " *";
  TestProduct product(title, Unique("QuillWindows") + ".exe", 1000, 2000);
  const TestWindow running(L"QuillTestProduct", FromAnsi(title) + L" (1)");
  const TestWindow other(L"QuillTestProduct", FromAnsi(title.substr(0, title.size() - 1)) + L"Notes (1)");
  ASSERT_TRUE(running.get() && other.get());
  RunPreparationSteps(product.NewContext());
  EXPECT_FALSE(other.ClosedAfterPumping()) << "another program's window";
  EXPECT_TRUE(running.ClosedAfterPumping());
}

// Only the family's products, whose titles hold "Tracklist Maker", register them; the
// removal unregisters them for the same titles.
TEST(InstallStepWindows, ATracklistProductRegistersItsShellExtensionAndAutoPlayHandlers) {
  const std::string handlers = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\AutoplayHandlers\\Handlers\\";
  struct Case {
    const char* stem;
    bool tracklist;
  };
  for (const Case& c : {Case{"Quill Tracklist Maker ", true}, Case{"Quill Tracklist ", false},
                        Case{"Quill tracklist maker ", false}}) {
    const bool tracklist = c.tracklist;
    SCOPED_TRACE(c.stem);
    const std::string name = Unique(c.stem);
    TestProduct product(name, Unique("QuillTracks") + ".exe", 1000, 2000);
    for (int csidl : {CSIDL_STARTMENU, CSIDL_PROGRAMS, CSIDL_DESKTOPDIRECTORY})
      product.RemoveAtEnd(steps::ShellFolder(csidl) + L"\\" + FromAnsi(name) + L".lnk");
    const std::optional<std::string> library = probe::ReadWholeFile(probe::BinFolder() + L"probe_server.dll");
    ASSERT_TRUE(library.has_value());
    product.Install(L"tmshell.dll", *library);
    RunInstallSteps(product.NewContext());

    std::string base = name;
    base.erase(std::remove(base.begin(), base.end(), ' '), base.end());
    const std::string program = ToAnsi(product.destination()) + product.exe_name();
    const bool registered = probe::Exists(product.destination() + L"tmshell.dll.registered");
    EXPECT_EQ(registered, tracklist);
    if (!tracklist) {
      EXPECT_FALSE(steps::KeyExists(HKEY_LOCAL_MACHINE, handlers + base + "Handler"));
      EXPECT_FALSE(steps::KeyExists(HKEY_LOCAL_MACHINE, handlers + base + "MTPHandler"));
      continue;
    }
    EXPECT_EQ(ReadValue(HKEY_CLASSES_ROOT, base + ".AutoPlay\\shell\\launch\\command", ""), "\"" + program + "\"");
    for (const std::string kind : {"Handler", "MTPHandler"}) {
      EXPECT_EQ(ReadValue(HKEY_LOCAL_MACHINE, handlers + base + kind, "Action"),
                "Transfer Music and Create Tracklists");
      EXPECT_EQ(ReadValue(HKEY_LOCAL_MACHINE, handlers + base + kind, "Provider"), "Tracklist Maker");
      EXPECT_EQ(ReadValue(HKEY_LOCAL_MACHINE, handlers + base + kind, "DefaultIcon"), program + ",0");
    }
    EXPECT_EQ(ReadValue(HKEY_LOCAL_MACHINE, handlers + base + "MTPHandler", "InitCmdLine"), program);
    const std::string events = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\AutoplayHandlers\\EventHandlers\\";
    EXPECT_EQ(ReadValue(HKEY_LOCAL_MACHINE, events + "PlayMusicFilesOnArrival", base + "Handler"), "");
    EXPECT_EQ(ReadValue(HKEY_LOCAL_MACHINE, events + "MTPMediaPlayerArrival", base + "MTPHandler"), "");
    UnregisterAutoPlayHandler(name, "PlayMusicFilesOnArrival", false);
    UnregisterAutoPlayHandler(name, "MTPMediaPlayerArrival", true);
  }
}

}  // namespace
}  // namespace quill
