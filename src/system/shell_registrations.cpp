#include "system/shell_registrations.hpp"

#include <objbase.h>
#include <objidl.h>
#include <shlobj.h>

#include <cstdint>
#include <type_traits>

#include "system/handles.hpp"
#include "system/paths.hpp"
#include "system/platform.hpp"
#include "system/registry.hpp"
#include "system/shell_folders.hpp"
#include "system/text.hpp"

namespace quill {
namespace {

constexpr char kHandlersKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\AutoplayHandlers\\Handlers\\";
constexpr char kEventsKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\AutoplayHandlers\\EventHandlers\\";

std::string HandlerBase(const std::string& title) { return ReplaceAllA(title, " ", ""); }

std::string HandlerName(const std::string& base, bool mtp) {
  return base + (mtp ? "MTPHandler" : "Handler");
}

// Formatted by hand: snprintf would link MinGW's whole printf engine into the setup program
// for this one message.
std::string DescribeHresult(HRESULT code) {
  std::string text = "Cannot create the shell link object (0x";
  const auto value = static_cast<uint32_t>(code);
  for (int shift = 28; shift >= 0; shift -= 4) text.push_back("0123456789ABCDEF"[(value >> shift) & 0xF]);
  text.push_back(')');
  return text;
}

void RunRegistrationTool(const std::wstring& library, bool unregister) {
  // A quote inside the path would end the argument early and let the rest of the path
  // pass further switches to the tool.
  if (library.find(L'"') != std::wstring::npos) return;
  std::wstring commandLine = ComServerCommandLine(library, unregister);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, NORMAL_PRIORITY_CLASS,
                      nullptr, nullptr, &startup, &process)) {
    return;
  }
  const KernelHandle processHandle(process.hProcess);
  const KernelHandle threadHandle(process.hThread);
  WaitForSingleObject(processHandle.get(), INFINITE);
}

// COM for the span of one call; only a successful initialisation is undone, so that a
// caller's own apartment is left as it was.
class ComScope {
 public:
  ComScope() : initialised_(SUCCEEDED(CoInitialize(nullptr))) {}
  ComScope(const ComScope&) = delete;
  ComScope& operator=(const ComScope&) = delete;
  ~ComScope() {
    if (initialised_) CoUninitialize();
  }

 private:
  bool initialised_;
};

template <typename Link>
void FillLink(Link& link, const std::wstring& target, const std::wstring& arguments,
              const std::wstring& description, const std::wstring& workingFolder) {
  if constexpr (std::is_same_v<Link, IShellLinkW>) {
    link.SetPath(target.c_str());
    link.SetArguments(arguments.c_str());
    link.SetDescription(description.c_str());
    link.SetWorkingDirectory(workingFolder.c_str());
  } else {
    link.SetPath(ToAnsi(target).c_str());
    link.SetArguments(ToAnsi(arguments).c_str());
    link.SetDescription(ToAnsi(description).c_str());
    link.SetWorkingDirectory(ToAnsi(workingFolder).c_str());
  }
}

}  // namespace

ShellLinkError::ShellLinkError(HRESULT code) : Failure(DescribeHresult(code)), code_(code) {}

void RegisterAutoPlayHandler(const std::string& title, const std::string& program,
                             const std::string& action, const std::string& provider,
                             const std::string& eventName, bool mtp) {
  const std::string base = HandlerBase(title);
  const std::string handler = HandlerName(base, mtp);
  const std::string handlerKey = kHandlersKey + handler;
  if (mtp) {
    WriteMachineString(handlerKey, "Action", action);
    WriteMachineString(handlerKey, "DefaultIcon", program + ",0");
    WriteMachineString(handlerKey, "Provider", provider);
    WriteMachineString(handlerKey, "ProgID", "Shell.HWEventHandlerShellExecute");
    WriteMachineString(handlerKey, "InitCmdLine", program);
  } else {
    WriteClassesString(base + ".AutoPlay\\shell\\launch\\command", "", "\"" + program + "\"");
    WriteMachineString(handlerKey, "Action", action);
    WriteMachineString(handlerKey, "DefaultIcon", program + ",0");
    WriteMachineString(handlerKey, "Provider", provider);
    WriteMachineString(handlerKey, "InvokeProgID", base + ".AutoPlay");
    WriteMachineString(handlerKey, "InvokeVerb", "launch");
  }
  WriteMachineString(kEventsKey + eventName, handler.c_str(), "");
}

void UnregisterAutoPlayHandler(const std::string& title, const std::string& eventName, bool mtp) {
  const std::string base = HandlerBase(title);
  const std::string handler = HandlerName(base, mtp);
  if (!mtp) DeleteKeyTree(HKEY_CLASSES_ROOT, base + ".AutoPlay");
  DeleteKeyTree(HKEY_LOCAL_MACHINE, kHandlersKey + handler);
  DeleteMachineValue(kEventsKey + eventName, handler.c_str());
}

std::wstring ComServerCommandLine(const std::wstring& library, bool unregister) {
  return L"\"" + IncludeBackslash(GetWindowsFolder()) + L"system32/REGSVR32.EXE\" " +
         (unregister ? L"/s /u" : L"/s") + L" \"" + library + L"\"";
}

void RegisterComServer(const std::wstring& library) { RunRegistrationTool(library, false); }

void UnregisterComServer(const std::wstring& library) { RunRegistrationTool(library, true); }

void CreateShellLink(const std::wstring& target, const std::wstring& arguments,
                     const std::wstring& description, const std::wstring& workingFolder,
                     const std::wstring& linkFile) {
  const ComScope com;
  ComPtr<IUnknown> object;
  const HRESULT created = CoCreateInstance(CLSID_ShellLink, nullptr,
                                           CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER,
                                           IID_IUnknown, object.put_void());
  if (FAILED(created)) throw ShellLinkError(created);

  if (IsWindows2000OrLater()) {
    ComPtr<IShellLinkW> link;
    if (SUCCEEDED(object->QueryInterface(IID_IShellLinkW, link.put_void()))) {
      FillLink(*link.get(), target, arguments, description, workingFolder);
    }
  } else {
    ComPtr<IShellLinkA> link;
    if (SUCCEEDED(object->QueryInterface(IID_IShellLinkA, link.put_void()))) {
      FillLink(*link.get(), target, arguments, description, workingFolder);
    }
  }
  ComPtr<IPersistFile> file;
  if (SUCCEEDED(object->QueryInterface(IID_IPersistFile, file.put_void()))) {
    file->Save(linkFile.c_str(), TRUE);
  }
}

}  // namespace quill
