// The uninstall flow against Wine: what an installation writes is laid down under test
// names (files, program group, shortcuts, settings folder, App Paths and uninstall keys,
// a file type, a service, a running product window), start-up reads it back, and the flow
// removes it, with its boxes answered as a user would.
#include "uninstall/uninstall_flow.hpp"

#include <gtest/gtest.h>
#include <shellapi.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "product/record_store.hpp"
#include "support/box_answerer.hpp"
#include "system/handles.hpp"
#include "system/letters.hpp"
#include "system/path_text.hpp"
#include "system/paths.hpp"
#include "system/platform.hpp"
#include "system/registry.hpp"
#include "system/services.hpp"
#include "system/shell_folders.hpp"
#include "system/shell_registrations.hpp"
#include "engine/file_association.hpp"
#include "wizard/startup.hpp"

namespace quill {
namespace {

constexpr char kUninstallKey[] = "software\\microsoft\\windows\\currentversion\\uninstall\\";
constexpr char kRunKey[] = "software\\microsoft\\windows\\currentversion\\run\\";

bool KeyExists(HKEY root, const std::string& key) {
  RegistryKey opened;
  return RegOpenKeyExA(root, key.c_str(), 0, KEY_READ, opened.put()) == ERROR_SUCCESS;
}

bool Exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

bool ServiceExists(const std::string& name) {
  const ServiceHandle manager(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT));
  return static_cast<bool>(ServiceHandle(OpenServiceA(manager.get(), name.c_str(), SERVICE_QUERY_STATUS)));
}

void WriteFileText(const std::wstring& path, const char* text) {
  const FileHandle file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
  DWORD written = 0;
  WriteFile(file.get(), text, static_cast<DWORD>(strlen(text)), &written, nullptr);
}

void RemoveTree(const std::wstring& path) {
  std::wstring from = ExcludeBackslash(path);
  from.push_back(L'\0');
  SHFILEOPSTRUCTW operation{};
  operation.wFunc = FO_DELETE;
  operation.pFrom = from.c_str();
  operation.fFlags = FOF_NOCONFIRMATION | FOF_NOERRORUI | FOF_SILENT;
  SHFileOperationW(&operation);
}

std::string Narrow(const std::wstring& text) { return ToAnsi(text); }

// The wizard's side, recorded; its window is a hidden one of the test's own.
class TestView : public UninstallView {
 public:
  TestView()
      : window_(CreateWindowExW(0, L"STATIC", L"Quill uninstall test view", WS_POPUP, 0, 0, 10, 10, nullptr,
                                nullptr, nullptr, nullptr)) {}
  ~TestView() override { DestroyWindow(window_); }
  HWND window() const override { return window_; }
  void ShowInstallingPage(const std::wstring& title, const std::wstring& label) override {
    installing_title = title;
    installing_label = label;
  }
  void SetProgress(int position) override { progress.push_back(position); }
  void ShowUninstallFinishPage() override { ++finish_pages; }

  std::wstring installing_title, installing_label;
  std::vector<int> progress;
  int finish_pages = 0;

 private:
  HWND window_;
};

// The running product: a top-level window on a thread of its own. On WM_CLOSE it closes,
// or, when it hangs, its thread stops there and pumps nothing until the test lets it go.
class ProductWindow {
 public:
  ProductWindow(const std::wstring& title, bool hangs) : hangs_(hangs), release_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
    const KernelHandle ready(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    thread_ = std::thread([this, title, &ready] { Run(title, ready.get()); });
    WaitForSingleObject(ready.get(), 10000);
  }
  ~ProductWindow() {
    SetEvent(release_.get());
    if (IsWindow(window_)) PostMessageW(window_, WM_CLOSE, 0, 0);
    thread_.join();
  }
  bool close_seen() const { return close_seen_; }
  bool closed() const { return !IsWindow(window_); }

 private:
  static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    auto* self = reinterpret_cast<ProductWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (message == WM_CLOSE && self) {
      self->close_seen_ = true;
      if (self->hangs_) WaitForSingleObject(self->release_.get(), 60000);
      DestroyWindow(window);
      return 0;
    }
    if (message == WM_DESTROY) PostQuitMessage(0);
    return DefWindowProcW(window, message, wparam, lparam);
  }

  void Run(const std::wstring& title, HANDLE ready) {
    WNDCLASSW window_class{};
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.lpfnWndProc = Procedure;
    window_class.lpszClassName = L"QuillUninstallTestProduct";
    RegisterClassW(&window_class);  // fails harmlessly when a previous test registered it
    window_ = CreateWindowExW(0, window_class.lpszClassName, title.c_str(), WS_OVERLAPPEDWINDOW, 0, 0, 100, 100,
                              nullptr, nullptr, window_class.hInstance, nullptr);
    SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    SetEvent(ready);
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) DispatchMessageW(&message);
  }

  bool hangs_;
  KernelHandle release_;
  std::atomic<bool> close_seen_{false};
  HWND window_ = nullptr;
  std::thread thread_;
};

// Everything an installation of a product named for this test run leaves behind.
class Installation : public ::testing::Test {
 protected:
  void SetUp() override {
    static int serial = 0;
    const std::string n = std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++serial);
    exe = "quill-uninstall-test-" + n + ".exe";
    title = "Quill Uninstall Test " + n;
    wide_title = FromAnsi(title);
    key = std::string(kAppPathsKey) + exe;
    uninstall_key = kUninstallKey + title;
    run_key = kRunKey + exe;
    extension = ".qut" + n;
    type_name = kDocumentTypeKey;  // the one type the installer writes
    service = "QuillUninstallTest" + n;
    maker = L"Quill Test Maker " + FromAnsi(n);
    user_key = "software\\" + ToAnsi(maker) + "\\Product";

    wchar_t temp[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, temp);
    root = IncludeBackslash(temp) + L"quill uninstall " + FromAnsi(n);
    install_folder = root + L"\\Product";
    group = IncludeBackslash(GetProgramsFolder()) + maker + L"\\Product";
    settings = IncludeBackslash(GetAppDataFolder()) + L"Quill Uninstall Test Settings " + FromAnsi(n);
    const std::wstring link_name = CleanFileName(wide_title) + L".lnk";
    desktop_link = IncludeBackslash(GetDesktopFolder()) + link_name;
    links = {desktop_link, IncludeBackslash(GetStartMenuFolder()) + link_name,
             IncludeBackslash(GetProgramsFolder()) + link_name, IncludeBackslash(group) + link_name};
  }

  // Lays the installation down; `path` is what the "Path" value records.
  void Install(const std::wstring& path) {
    ASSERT_TRUE(CreateFolderTree(install_folder + L"\\data"));
    WriteFileText(install_folder + L"\\" + FromAnsi(exe), "program");
    WriteFileText(install_folder + L"\\data\\table.bin", "data");
    ASSERT_TRUE(CreateFolderTree(group));
    ASSERT_TRUE(CreateFolderTree(settings));
    WriteFileText(settings + L"\\settings.ini", "[quill]");
    const std::wstring program = install_folder + L"\\" + FromAnsi(exe);
    for (const std::wstring& link : links) {
      CreateShellLink(program, L"", wide_title, install_folder, link);
      ASSERT_TRUE(Exists(link)) << Narrow(link);
    }
    WriteMachineString(key, "", ToAnsi(program));
    WriteMachineString(key, "Path", EncodeLetters(path));
    WriteMachineString(key, "Displayname", title);
    WriteMachineString(key, "Startpath", EncodeLetters(L"\\" + maker + L"\\Product"));
    WriteMachineString(key, "Desktop", EncodeLetters(desktop_link));
    WriteMachineString(key, "AppData", ToAnsi(settings.substr(settings.rfind(L'\\') + 1)));
    WriteMachineString(key, "service0", "service.exe");
    WriteMachineString(key, "servicenames0", service);
    WriteMachineString(key, "fileassociations", extension);
    WriteClassesString(extension, "", type_name);
    WriteClassesString(type_name + "\\shell\\open\\command", "", "\"" + ToAnsi(program) + "\" \"%1\"");
    WriteMachineString(uninstall_key, "DisplayName", title);
    WriteMachineString(uninstall_key, "UninstallString", "C:\\windows\\quillui.exe -ui " + exe);
    WriteUserString(run_key, "", "");
    WriteUserString(user_key, "Volume", "7");
    if (!ServiceExists(service)) {
      ASSERT_TRUE(CreateAutoStartService(service, install_folder + L"\\service.exe", "LocalSystem", L""));
    }
  }

  void TearDown() override {
    RemoveTree(root);
    RemoveTree(IncludeBackslash(GetProgramsFolder()) + maker);
    RemoveTree(settings);
    for (const std::wstring& link : links) DeleteFileW(link.c_str());
    DeleteKeyTree(HKEY_LOCAL_MACHINE, key);
    DeleteKeyTree(HKEY_LOCAL_MACHINE, uninstall_key);
    DeleteKeyTree(HKEY_CURRENT_USER, run_key);
    DeleteKeyTree(HKEY_CURRENT_USER, "software\\" + ToAnsi(maker));
    DeleteKeyTree(HKEY_CLASSES_ROOT, type_name);
    DeleteKeyTree(HKEY_CLASSES_ROOT, extension);
    if (ServiceExists(service)) DeleteServiceByName(service);
  }

  UninstallOptions Options() {
    UninstallOptions options;
    options.pause = [this](DWORD milliseconds) { pauses.push_back(milliseconds); };
    return options;
  }

  struct Run {
    UninstallResult result = UninstallResult::kStopped;
    std::vector<std::wstring> questions;  // settings questions, answered with `answer`
    std::vector<std::wstring> errors;     // error boxes, answered with OK
  };
  // Start-up reads the installation back, then the flow runs with its boxes answered.
  Run RunWithAnswers(UninstallView& view, const UninstallOptions& options, int answer) {
    Run run;
    const WizardState state = RunStartup(L"", L"-ui", FromAnsi(exe));
    EXPECT_FALSE(state.StartupFailed) << Narrow(state.message);
    if (state.StartupFailed) return run;
    test::BoxAnswerer confirm(L"Confirm", answer);
    test::BoxAnswerer error(L"Error", IDOK);
    run.result = RunUninstallFlow(state.Installed, view, options);
    run.questions = confirm.texts();
    run.errors = error.texts();
    return run;
  }

  // What the flow leaves whatever the settings answer.
  void ExpectProductRemoved(const TestView& view) {
    EXPECT_FALSE(Exists(install_folder));
    EXPECT_FALSE(Exists(group));
    for (const std::wstring& link : links) EXPECT_FALSE(Exists(link)) << Narrow(link);
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, key));
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, uninstall_key));
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, run_key));
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, extension));
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, type_name));
    EXPECT_FALSE(ServiceExists(service));
    EXPECT_EQ(view.installing_title, L"Performing Uninstall");
    EXPECT_EQ(view.installing_label, L"Uninstalling " + wide_title + L"...");
    EXPECT_EQ(view.finish_pages, 1);
    ASSERT_FALSE(view.progress.empty());
    EXPECT_EQ(view.progress.back(), 100);
    EXPECT_EQ(pauses, (std::vector<DWORD>{1000, 100}));
  }

  std::string exe, title, key, uninstall_key, run_key, extension, type_name, service, user_key;
  std::wstring wide_title, maker, root, install_folder, group, settings, desktop_link;
  std::vector<std::wstring> links;
  std::vector<DWORD> pauses;
};

TEST_F(Installation, RemovesEverythingAndTheSettingsOnYes) {
  Install(install_folder + L"\\");
  ProductWindow product(wide_title + L" (song list)", false);
  TestView view;
  const Run run = RunWithAnswers(view, Options(), IDYES);
  EXPECT_EQ(run.result, UninstallResult::kFinished);
  EXPECT_EQ(run.questions, std::vector<std::wstring>{kDeleteSettingsQuestion});
  EXPECT_TRUE(run.errors.empty());
  EXPECT_TRUE(product.close_seen());
  EXPECT_TRUE(product.closed());
  ExpectProductRemoved(view);
  EXPECT_FALSE(Exists(settings));
  EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, user_key));
  EXPECT_TRUE(Exists(root));  // only the installed folder itself goes
}

TEST_F(Installation, KeepsTheSettingsOnNo) {
  Install(install_folder);
  TestView view;
  const Run run = RunWithAnswers(view, Options(), IDNO);
  EXPECT_EQ(run.result, UninstallResult::kFinished);
  EXPECT_EQ(run.questions, std::vector<std::wstring>{kDeleteSettingsQuestion});
  EXPECT_TRUE(run.errors.empty());
  ExpectProductRemoved(view);
  EXPECT_TRUE(Exists(settings + L"\\settings.ini"));
  EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, user_key));
}

// A folder that is already gone counts as removed; a product window that does not answer
// WM_CLOSE holds the flow only for the time limit.
TEST_F(Installation, GoesOnPastAMissingFolderAndAHungWindow) {
  Install(root + L"\\not installed here");
  RemoveTree(settings);  // no settings folder: no question
  ProductWindow product(wide_title + L" (hung)", true);
  TestView view;
  UninstallOptions options = Options();
  options.close_wait_ms = 1500;
  const auto start = std::chrono::steady_clock::now();
  const Run run = RunWithAnswers(view, options, IDNO);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(run.result, UninstallResult::kFinished);
  EXPECT_TRUE(run.questions.empty());
  EXPECT_TRUE(run.errors.empty());
  EXPECT_TRUE(product.close_seen());
  EXPECT_FALSE(product.closed());
  EXPECT_LT(took, std::chrono::seconds(30)) << "the flow waited for the hung window";
  EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, key));
  EXPECT_FALSE(Exists(group));
  EXPECT_EQ(view.finish_pages, 1);
}

// A file held open without delete sharing: the folder cannot go, the user is told in an
// error box, and nothing after the folder is removed.
TEST_F(Installation, StopsWithAnErrorWhenAFileIsLocked) {
  Install(install_folder);
  const std::wstring locked = install_folder + L"\\data\\table.bin";
  const FileHandle handle(CreateFileW(locked.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
  ASSERT_TRUE(handle);
  TestView view;
  const Run run = RunWithAnswers(view, Options(), IDNO);
  EXPECT_EQ(run.result, UninstallResult::kStopped);
  ASSERT_EQ(run.errors.size(), 1u);
  EXPECT_NE(run.errors[0].find(L"could not be deleted"), std::wstring::npos) << Narrow(run.errors[0]);
  EXPECT_NE(run.errors[0].find(L"\"" + install_folder + L"\""), std::wstring::npos) << Narrow(run.errors[0]);
  EXPECT_TRUE(run.questions.empty());
  EXPECT_TRUE(Exists(locked));
  EXPECT_TRUE(Exists(group));
  EXPECT_TRUE(Exists(desktop_link));
  EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, key));
  EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, uninstall_key));
  EXPECT_EQ(view.finish_pages, 0);
}

// A recorded folder that is not the product's own is kept, the user is told which and why,
// and the flow stops there.
TEST_F(Installation, KeepsAFolderThatIsNotTheProducts) {
  const std::wstring windows = GetWindowsFolder();
  const struct {
    std::wstring path;
    std::wstring reason;
  } cases[] = {
      {windows.substr(0, 3), L"it is the top folder of a drive"},
      {windows + L"\\.", L"it is the Windows folder"},
      {IncludeBackslash(GetProgramsFolder()) + L"..", L"it is the Start menu folder"},
      {IncludeBackslash(GetProgramsFolder()) + L"..\\..", L"it holds the Programs folder of the Start menu"},
      {L"Product", L"it is not a complete path of a folder"},
  };
  for (const auto& c : cases) {
    Install(c.path);
    TestView view;
    const Run run = RunWithAnswers(view, Options(), IDNO);
    EXPECT_EQ(run.result, UninstallResult::kStopped) << Narrow(c.path);
    ASSERT_EQ(run.errors.size(), 1u) << Narrow(c.path);
    EXPECT_NE(run.errors[0].find(L"was kept, because " + c.reason), std::wstring::npos) << Narrow(run.errors[0]);
    EXPECT_TRUE(run.questions.empty());
    EXPECT_TRUE(Exists(install_folder));
    EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, key));
    EXPECT_TRUE(Exists(group));
    EXPECT_EQ(view.finish_pages, 0);
  }
}

// A product installed with a record is removed only through it: a record gone or damaged
// stops the removal before anything is touched.
TEST_F(Installation, StopsWhenTheInstallationRecordIsMissingOrDamaged) {
  for (const bool damaged : {false, true}) {
    SCOPED_TRACE(damaged ? "damaged" : "missing");
    Install(install_folder);
    WriteMachineString(key, "Installrecord", "1");
    if (damaged) {
      RecordJournal journal;
      ASSERT_TRUE(journal.Open(exe));
      RecordItem folder;
      folder.kind = RecordItemKind::kDestination;
      folder.path = ToU16(install_folder);
      ASSERT_TRUE(journal.Append(folder));
      ASSERT_TRUE(journal.Seal());
      HKEY stored = nullptr;
      ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, (kRecordsKey + exe).c_str(), 0, KEY_SET_VALUE, &stored), 0);
      const BYTE changed[] = {1, 2, 3, 4, 5};
      RegSetValueExA(stored, "00000000", 0, REG_BINARY, changed, sizeof changed);
      RegCloseKey(stored);
    }
    TestView view;
    const Run run = RunWithAnswers(view, Options(), IDYES);
    EXPECT_EQ(run.result, UninstallResult::kStopped);
    ASSERT_EQ(run.errors.size(), 1u);
    EXPECT_NE(run.errors[0].find(damaged ? L"does not match its check" : L"it is missing"), std::wstring::npos)
        << Narrow(run.errors[0]);
    EXPECT_NE(run.errors[0].find(L"Nothing was removed."), std::wstring::npos);
    EXPECT_TRUE(run.questions.empty());
    EXPECT_TRUE(Exists(install_folder + L"\\data\\table.bin"));
    EXPECT_TRUE(Exists(settings));
    for (const std::wstring& link : links) EXPECT_TRUE(Exists(link)) << Narrow(link);
    EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, uninstall_key));
    EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, extension));
    EXPECT_TRUE(ServiceExists(service));
    EXPECT_EQ(view.finish_pages, 0);
    DeleteInstallRecord(exe);
  }
}

// A desktop value that names anything but a shortcut directly on the desktop deletes nothing.
TEST_F(Installation, DeletesOnlyADesktopShortcut) {
  Install(install_folder);
  const std::wstring bystander = root + L"\\bystander.lnk";
  WriteFileText(bystander, "not the product's");
  WriteMachineString(key, "Desktop", EncodeLetters(bystander));
  TestView view;
  const Run run = RunWithAnswers(view, Options(), IDNO);
  EXPECT_EQ(run.result, UninstallResult::kFinished);
  EXPECT_TRUE(run.errors.empty());
  EXPECT_TRUE(Exists(bystander));
  EXPECT_TRUE(Exists(desktop_link));  // the value no longer names it
  EXPECT_FALSE(Exists(install_folder));
}

// Values of the App Paths key that another program, a cleaner or damage changed: the flow
// removes the product, and what the values now name outside it stays.
TEST_F(Installation, DamagedValuesRemoveNothingElse) {
  const std::string bystander_type = "QuillBystander.Document" + exe;
  const std::string bystander_extension = extension + "x";
  const std::string bystander_entry = kUninstallKey + std::string("Quill Bystander ") + exe;
  const std::string shared_user_key = "software\\Microsoft\\Quill Bystander " + exe;
  // A key of their own below each shared key that a damaged value could name; Wine's
  // registry does not have all of them.
  const std::string marker = "QuillBystander " + exe;
  const std::string shared_keys[] = {"CLSID", "*", "Directory", ".exe"};
  const auto lay_bystanders = [&] {
    for (const std::string& shared : shared_keys) WriteClassesString(shared + "\\" + marker, "", "kept");
    WriteClassesString(bystander_extension, "", bystander_type);
    WriteClassesString(bystander_type + "\\shell\\open\\command", "", "other.exe \"%1\"");
    WriteMachineString(bystander_entry, "DisplayName", "Quill Bystander");
    WriteUserString(shared_user_key, "Kept", "1");
  };
  const struct {
    const char* what;
    const char* value;
    std::string text;
  } cases[] = {
      {"every COM registration", "fileassociations", "CLSID"},
      {"the type of all files", "fileassociations", "*"},
      {"a folder type", "fileassociations", "Directory"},
      {"another program's file type", "fileassociations", bystander_extension},
      {"a program extension", "fileassociations", ".exe"},
      {"the Uninstall key itself", "Displayname", "\\"},
      {"the Uninstall key itself", "Displayname", "/"},
      {"a key beside the entry", "Displayname", "..\\x"},
      {"a shared per-user key", "Startpath", EncodeLetters(L"\\Microsoft")},
      {"a shared per-user key", "Startpath", EncodeLetters(L"\\Microsoft\\Quill Bystander " + FromAnsi(exe))},
      {"a shared per-user key", "Startpath", EncodeLetters(L"\\Classes\\x")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.what) + ": " + c.value + " = " + c.text);
    Install(install_folder);
    lay_bystanders();
    WriteMachineString(key, c.value, c.text);
    TestView view;
    const Run run = RunWithAnswers(view, Options(), IDYES);
    EXPECT_EQ(run.result, UninstallResult::kFinished);
    EXPECT_FALSE(Exists(install_folder));
    for (const std::string& shared : shared_keys)
      EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, shared + "\\" + marker)) << shared;
    EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, bystander_type + "\\shell\\open\\command"));
    EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, bystander_extension));
    EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, bystander_entry));
    EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, shared_user_key));
    // A sound value still takes the product's own key with it.
    if (std::string(c.value) != "Displayname") {
      EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, uninstall_key));
    }
    if (std::string(c.value) != "fileassociations") {
      EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, extension));
    }
    if (std::string(c.value) != "Startpath") {
      EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, user_key));
    }
  }
  for (const std::string& shared : shared_keys) DeleteKeyTree(HKEY_CLASSES_ROOT, shared + "\\" + marker);
  DeleteKeyTree(HKEY_CLASSES_ROOT, bystander_type);
  DeleteKeyTree(HKEY_CLASSES_ROOT, bystander_extension);
  DeleteKeyTree(HKEY_LOCAL_MACHINE, bystander_entry);
  DeleteKeyTree(HKEY_CURRENT_USER, shared_user_key);
}

// An extension that another program took over since keeps its new owner's type, and the
// installer's type stays with it.
TEST_F(Installation, KeepsAnExtensionTakenOver) {
  Install(install_folder);
  WriteClassesString(extension, "", "QuillOther.Document");
  TestView view;
  EXPECT_EQ(RunWithAnswers(view, Options(), IDNO).result, UninstallResult::kFinished);
  EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, extension));
  EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, type_name));
}

// A service of the recorded name whose program lies outside the installed folder is
// another program's: it is neither stopped nor deleted.
TEST_F(Installation, KeepsAServiceThatIsNotTheProducts) {
  Install(install_folder);
  DeleteServiceByName(service);
  Sleep(200);
  ASSERT_TRUE(CreateAutoStartService(service, root + L"\\other\\service.exe", "LocalSystem", L""));
  TestView view;
  EXPECT_EQ(RunWithAnswers(view, Options(), IDNO).result, UninstallResult::kFinished);
  EXPECT_TRUE(ServiceExists(service));
  EXPECT_FALSE(Exists(install_folder));
}

// A tree deeper than the old path limit, with read-only files, goes whole; and the flow
// works in a folder of its own, so the folder it was started in keeps every file.
TEST_F(Installation, DeletesADeepTreeAndNothingInTheCurrentFolder) {
  Install(install_folder);
  std::wstring deep = install_folder;
  while (deep.size() < 300) deep += L"\\a deep folder of the product";
  ASSERT_TRUE(CreateFolderTree(deep));
  const std::wstring deep_file = L"\\\\?\\" + deep + L"\\read-only.txt";
  WriteFileText(deep_file, "deep");
  ASSERT_TRUE(SetFileAttributesW(deep_file.c_str(), FILE_ATTRIBUTE_READONLY));
  const std::wstring canaries = root + L"\\canaries";
  ASSERT_TRUE(CreateFolderTree(canaries));
  for (const wchar_t* name : {L"\\one.txt", L"\\two.txt"}) WriteFileText(canaries + name, "canary");
  wchar_t previous[MAX_PATH + 1] = {};
  GetCurrentDirectoryW(MAX_PATH + 1, previous);
  ASSERT_TRUE(SetCurrentDirectoryW(canaries.c_str()));
  TestView view;
  const Run run = RunWithAnswers(view, Options(), IDYES);
  wchar_t during_end[MAX_PATH + 1] = {};
  GetCurrentDirectoryW(MAX_PATH + 1, during_end);
  SetCurrentDirectoryW(previous);
  EXPECT_EQ(run.result, UninstallResult::kFinished);
  EXPECT_TRUE(run.errors.empty()) << (run.errors.empty() ? "" : Narrow(run.errors[0]));
  EXPECT_FALSE(Exists(install_folder));
  EXPECT_TRUE(Exists(canaries + L"\\one.txt"));
  EXPECT_TRUE(Exists(canaries + L"\\two.txt"));
  EXPECT_TRUE(SamePath(during_end, canaries)) << "the flow gives the current folder back";
}

}  // namespace
}  // namespace quill
