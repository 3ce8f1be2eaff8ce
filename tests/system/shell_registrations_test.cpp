// AutoPlay entries read back from the registry, the real registration tool run on a probe
// library, and shortcuts read back through the shell link object (and by lnkinfo, in a
// separate native check on the files written by WritesShortcutsForLnkinfo).
#include "system/shell_registrations.hpp"

#include <gtest/gtest.h>
#include <shlobj.h>

#include <thread>

#include "system/fixtures/probe_support.hpp"
#include "system/handles.hpp"
#include "system/registry.hpp"

namespace quill {
namespace {

const std::string kHandlers = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\AutoplayHandlers\\Handlers\\";
const std::string kEvents = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\AutoplayHandlers\\EventHandlers\\";

bool KeyExists(HKEY root, const std::string& key) {
  RegistryKey opened;
  return RegOpenKeyExA(root, key.c_str(), 0, KEY_READ, opened.put()) == ERROR_SUCCESS;
}

std::optional<std::string> ReadValue(HKEY root, const std::string& key, const std::string& name) {
  RegistryKey opened;
  if (RegOpenKeyExA(root, key.c_str(), 0, KEY_READ, opened.put()) != ERROR_SUCCESS) return std::nullopt;
  char data[1024] = {};
  DWORD size = sizeof data - 1;
  DWORD type = 0;
  if (RegQueryValueExA(opened.get(), name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(data),
                       &size) != ERROR_SUCCESS || type != REG_SZ) {
    return std::nullopt;
  }
  return std::string(data);
}

struct AutoPlayCase {
  std::string title;
  std::string base;  // the title without blanks
};

TEST(AutoPlay, RegisterBothKindsThenUnregisterBoth) {
  const std::string program = "C:\\Program Files\\Quill Probe\\probe player.exe";
  for (const AutoPlayCase& c : {AutoPlayCase{"Quill Probe Player", "QuillProbePlayer"},
                                AutoPlayCase{"QuillProbeSolo", "QuillProbeSolo"}}) {
    SCOPED_TRACE(c.title);
    RegisterAutoPlayHandler(c.title, program, "Play music", "Quill Probe", "PlayMusicFilesOnArrival", false);
    RegisterAutoPlayHandler(c.title, program, "Sync device", "Quill Probe Media", "MTPMediaPlayerArrival", true);

    const std::string handler = kHandlers + c.base + "Handler";
    const std::string mtpHandler = kHandlers + c.base + "MTPHandler";
    const std::string classKey = c.base + ".AutoPlay";
    struct Expected {
      HKEY root;
      std::string key, name, data;
    };
    const Expected written[] = {
        {HKEY_CLASSES_ROOT, classKey + "\\shell\\launch\\command", "", "\"" + program + "\""},
        {HKEY_LOCAL_MACHINE, handler, "Action", "Play music"},
        {HKEY_LOCAL_MACHINE, handler, "DefaultIcon", program + ",0"},
        {HKEY_LOCAL_MACHINE, handler, "Provider", "Quill Probe"},
        {HKEY_LOCAL_MACHINE, handler, "InvokeProgID", c.base + ".AutoPlay"},
        {HKEY_LOCAL_MACHINE, handler, "InvokeVerb", "launch"},
        {HKEY_LOCAL_MACHINE, kEvents + "PlayMusicFilesOnArrival", c.base + "Handler", ""},
        {HKEY_LOCAL_MACHINE, mtpHandler, "Action", "Sync device"},
        {HKEY_LOCAL_MACHINE, mtpHandler, "DefaultIcon", program + ",0"},
        {HKEY_LOCAL_MACHINE, mtpHandler, "Provider", "Quill Probe Media"},
        {HKEY_LOCAL_MACHINE, mtpHandler, "ProgID", "Shell.HWEventHandlerShellExecute"},
        {HKEY_LOCAL_MACHINE, mtpHandler, "InitCmdLine", program},
        {HKEY_LOCAL_MACHINE, kEvents + "MTPMediaPlayerArrival", c.base + "MTPHandler", ""},
    };
    for (const Expected& e : written) {
      EXPECT_EQ(ReadValue(e.root, e.key, e.name), e.data) << e.key << " : " << e.name;
    }

    UnregisterAutoPlayHandler(c.title, "PlayMusicFilesOnArrival", false);
    UnregisterAutoPlayHandler(c.title, "MTPMediaPlayerArrival", true);
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, classKey));
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, handler));
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, mtpHandler));
    EXPECT_EQ(ReadValue(HKEY_LOCAL_MACHINE, kEvents + "PlayMusicFilesOnArrival", c.base + "Handler"), std::nullopt);
    EXPECT_EQ(ReadValue(HKEY_LOCAL_MACHINE, kEvents + "MTPMediaPlayerArrival", c.base + "MTPHandler"), std::nullopt);
    EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, kEvents + "PlayMusicFilesOnArrival"));
    EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, kEvents + "MTPMediaPlayerArrival"));
  }
}

TEST(AutoPlay, TitlesDifferingOnlyInBlanksShareOneRegistration) {
  RegisterAutoPlayHandler("Quill Probe Twin", "C:\\twin.exe", "Play", "Quill", "PlayMusicFilesOnArrival", false);
  EXPECT_EQ(ReadValue(HKEY_LOCAL_MACHINE, kHandlers + "QuillProbeTwinHandler", "Action"), "Play");
  UnregisterAutoPlayHandler("QuillProbe Twin", "PlayMusicFilesOnArrival", false);
  EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, kHandlers + "QuillProbeTwinHandler"));
  EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, "QuillProbeTwin.AutoPlay"));
}

TEST(AutoPlay, UnregisteringWhatWasNeverRegisteredIsQuiet) {
  const std::string event = "QuillProbeNeverArrival";
  for (bool mtp : {false, true}) {
    EXPECT_NO_THROW(UnregisterAutoPlayHandler("Quill Probe Never", event, mtp));
  }
  EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, kEvents + event));
  EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, kHandlers + "QuillProbeNeverHandler"));
}

TEST(AutoPlay, AWriteThatFailsRaisesAndStopsTheRest) {
  // A key name longer than the registry allows cannot be created.
  const std::string title(300, 'Q');
  const std::string event = "QuillProbeFailArrival";
  for (bool mtp : {false, true}) {
    SCOPED_TRACE(mtp);
    EXPECT_THROW(RegisterAutoPlayHandler(title, "C:\\x.exe", "Play", "Quill", event, mtp), RegistryError);
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, kEvents + event));
  }
}

// --- COM server registration -------------------------------------------------------

std::vector<std::wstring> SplitCommandLine(const std::wstring& commandLine) {
  int count = 0;
  wchar_t** arguments = CommandLineToArgvW(commandLine.c_str(), &count);
  std::vector<std::wstring> result(arguments, arguments + (arguments ? count : 0));
  LocalFree(arguments);
  return result;
}

std::wstring WindowsFolder() {
  wchar_t folder[MAX_PATH];
  const UINT length = GetWindowsDirectoryW(folder, MAX_PATH);
  return std::wstring(folder, length);
}

TEST(ComServer, CommandLineKeepsALibraryPathWithBlanksInOneArgument) {
  const std::wstring library = L"C:\\Program Files\\Quill Probe\\shell ext.dll";
  const std::wstring tool = WindowsFolder() + L"\\system32/REGSVR32.EXE";
  EXPECT_EQ(SplitCommandLine(ComServerCommandLine(library, false)),
            (std::vector<std::wstring>{tool, L"/s", library}));
  EXPECT_EQ(SplitCommandLine(ComServerCommandLine(library, true)),
            (std::vector<std::wstring>{tool, L"/s", L"/u", library}));
  EXPECT_TRUE(probe::Exists(tool));
}

TEST(ComServer, RunsTheRegistrationToolAndWaitsForIt) {
  const probe::ScratchFolder scratch;
  const std::wstring library = scratch.CopyProbe(L"probe_server.dll", L"probe server.dll");
  ASSERT_TRUE(probe::Exists(library));
  const std::wstring registered = library + L".registered";
  const std::wstring unregistered = library + L".unregistered";

  RegisterComServer(library);
  // The tool has ended when the call returns, so its evidence is already there.
  EXPECT_EQ(probe::ReadWholeFile(registered), "called\n");
  EXPECT_FALSE(probe::Exists(unregistered));

  UnregisterComServer(library);
  EXPECT_EQ(probe::ReadWholeFile(unregistered), "called\n");
  EXPECT_EQ(probe::ReadWholeFile(registered), "called\n");
}

TEST(ComServer, APathThatWouldBreakOutOfItsQuotesIsNotPassed) {
  const probe::ScratchFolder scratch;
  const std::wstring library = scratch.CopyProbe(L"probe_server.dll", L"probe server.dll");
  // Unquoted, this would hand the tool "/u" and a second path.
  RegisterComServer(library + L"\" /u \"" + library);
  EXPECT_FALSE(probe::Exists(library + L".registered"));
  EXPECT_FALSE(probe::Exists(library + L".unregistered"));
}

TEST(ComServer, AMissingLibraryIsNotReported) {
  const probe::ScratchFolder scratch;
  EXPECT_NO_THROW(RegisterComServer(scratch.path() + L"absent library.dll"));
  EXPECT_NO_THROW(UnregisterComServer(scratch.path() + L"absent library.dll"));
}

// --- Shortcuts -----------------------------------------------------------------------

struct LinkFields {
  std::wstring target, arguments, description, workingFolder;
  bool operator==(const LinkFields&) const = default;
};

void PrintTo(const LinkFields& f, std::ostream* out) {
  *out << "{" << probe::Utf8(f.target) << " | " << probe::Utf8(f.arguments) << " | "
       << probe::Utf8(f.description) << " | " << probe::Utf8(f.workingFolder) << "}";
}

// Reads a shortcut file back through the shell link object.
std::optional<LinkFields> ReadLink(const std::wstring& linkFile) {
  ComPtr<IShellLinkW> link;
  if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                              link.put_void()))) {
    return std::nullopt;
  }
  ComPtr<IPersistFile> file;
  if (FAILED(link->QueryInterface(IID_IPersistFile, file.put_void())) ||
      FAILED(file->Load(linkFile.c_str(), STGM_READ))) {
    return std::nullopt;
  }
  wchar_t text[4][1024] = {};
  link->GetPath(text[0], 1024, nullptr, SLGP_RAWPATH);
  link->GetArguments(text[1], 1024);
  link->GetDescription(text[2], 1024);
  link->GetWorkingDirectory(text[3], 1024);
  return LinkFields{text[0], text[1], text[2], text[3]};
}

class ShellLink : public ::testing::Test {
 protected:
  void SetUp() override { CoInitialize(nullptr); }
  void TearDown() override { CoUninitialize(); }
};

TEST_F(ShellLink, CreatesAndOverwritesAShortcut) {
  const probe::ScratchFolder scratch;
  const std::wstring linkFile = scratch.path() + L"Quill Probe.lnk";
  const std::wstring bin = probe::BinFolder();
  const LinkFields first{bin + L"probe_helper.exe", L"--first \"two words\"", L"Quill probe shortcut",
                         bin.substr(0, bin.size() - 1)};
  const LinkFields second{bin + L"probe_service.exe", L"", L"Second description",
                          scratch.path().substr(0, scratch.path().size() - 1)};

  CreateShellLink(first.target, first.arguments, first.description, first.workingFolder, linkFile);
  EXPECT_EQ(ReadLink(linkFile), first);

  CreateShellLink(second.target, second.arguments, second.description, second.workingFolder, linkFile);
  EXPECT_EQ(ReadLink(linkFile), second);
}

TEST_F(ShellLink, AMissingFolderLeavesNoShortcutAndNoError) {
  const probe::ScratchFolder scratch;
  const std::wstring linkFile = scratch.path() + L"absent folder\\Quill Probe.lnk";
  EXPECT_NO_THROW(CreateShellLink(probe::BinFolder() + L"probe_helper.exe", L"", L"", L"", linkFile));
  EXPECT_FALSE(probe::Exists(linkFile));
}

// A class factory that refuses every object, registered for the shell link class in this
// apartment so that CoCreateInstance fails the way it does when the object is missing.
class RefusingFactory : public IClassFactory {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void** out) override {
    if (id == IID_IUnknown || id == IID_IClassFactory) {
      *out = this;
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown*, REFIID, void** out) override {
    *out = nullptr;
    return CLASS_E_CLASSNOTAVAILABLE;
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }
};

TEST_F(ShellLink, AnObjectThatCannotBeCreatedRaisesShellLinkError) {
  RefusingFactory factory;
  DWORD cookie = 0;
  ASSERT_EQ(CoRegisterClassObject(CLSID_ShellLink, &factory, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER,
                                  REGCLS_MULTIPLEUSE, &cookie),
            S_OK);
  const probe::ScratchFolder scratch;
  const std::wstring linkFile = scratch.path() + L"refused.lnk";
  try {
    CreateShellLink(L"C:\\x.exe", L"", L"", L"", linkFile);
    ADD_FAILURE() << "no ShellLinkError";
  } catch (const ShellLinkError& error) {
    EXPECT_EQ(error.code(), CLASS_E_CLASSNOTAVAILABLE);
  }
  CoRevokeClassObject(cookie);
  EXPECT_FALSE(probe::Exists(linkFile));
  // The apartment of the caller is still usable after the raised error.
  CreateShellLink(L"C:\\x.exe", L"", L"", L"", linkFile);
  EXPECT_TRUE(probe::Exists(linkFile));
}

TEST(ShellLinkApartment, LeavesAMultithreadedCallerInitialised) {
  HRESULT afterwards = E_FAIL;
  bool written = false;
  std::thread caller([&] {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    const probe::ScratchFolder scratch;
    const std::wstring linkFile = scratch.path() + L"from the thread pool.lnk";
    CreateShellLink(probe::BinFolder() + L"probe_helper.exe", L"", L"", L"", linkFile);
    written = probe::Exists(linkFile);
    ComPtr<IUnknown> object;
    afterwards = CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                                  object.put_void());
    object.reset();
    CoUninitialize();
  });
  caller.join();
  EXPECT_TRUE(written);
  EXPECT_EQ(afterwards, S_OK) << "the caller's COM was shut down under it";
}

// Writes shortcuts, each with a file of the expected fields beside it ("<name>.expect",
// one "field=value" line each). With QUILL_KEEP_LINKS=1 (the run that the native lnkinfo
// check depends on) they go to <build>\links\ and stay; otherwise to a scratch folder.
TEST_F(ShellLink, WritesShortcutsForLnkinfo) {
  const std::wstring bin = probe::BinFolder();
  const probe::ScratchFolder scratch;
  wchar_t keep[8] = {};
  GetEnvironmentVariableW(L"QUILL_KEEP_LINKS", keep, 8);
  const std::wstring links = std::wstring(keep) == L"1" ? bin + L"..\\links\\" : scratch.path();
  CreateDirectoryW(links.c_str(), nullptr);
  const std::wstring workingFolder = bin.substr(0, bin.size() - 1);
  struct Link {
    std::wstring name;
    LinkFields fields;
  };
  const Link written[] = {
      {L"with arguments", {bin + L"probe_helper.exe", L"--mode \"two words\" -ui", L"Quill probe shortcut", workingFolder}},
      {L"without arguments", {bin + L"probe_service.exe", L"", L"Uninstall Quill Probe", workingFolder}},
  };
  for (const Link& link : written) {
    const std::wstring linkFile = links + link.name + L".lnk";
    DeleteFileW(linkFile.c_str());
    CreateShellLink(L"C:\\placeholder.exe", L"first arguments", L"first", L"C:\\", linkFile);
    CreateShellLink(link.fields.target, link.fields.arguments, link.fields.description,
                    link.fields.workingFolder, linkFile);
    ASSERT_EQ(ReadLink(linkFile), link.fields);
    const std::string expect = "target=" + probe::Utf8(link.fields.target) + "\n" +
                               "arguments=" + probe::Utf8(link.fields.arguments) + "\n" +
                               "description=" + probe::Utf8(link.fields.description) + "\n" +
                               "working=" + probe::Utf8(link.fields.workingFolder) + "\n";
    const FileHandle file(CreateFileW((links + link.name + L".expect").c_str(), GENERIC_WRITE, 0,
                                      nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(file);
    DWORD done = 0;
    ASSERT_TRUE(WriteFile(file.get(), expect.data(), static_cast<DWORD>(expect.size()), &done, nullptr));
  }
}

}  // namespace
}  // namespace quill
