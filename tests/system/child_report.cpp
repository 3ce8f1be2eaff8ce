#include "child_report.hpp"

#include <windows.h>

#include "system/handles.hpp"
#include "system/registry.hpp"

namespace quill::test {
namespace {

std::wstring ThisProgramFolder() {
  wchar_t path[MAX_PATH] = {};
  std::wstring folder(path, GetModuleFileNameW(nullptr, path, MAX_PATH));
  return folder.substr(0, folder.rfind(L'\\') + 1);
}

std::wstring FreshFolder() {
  wchar_t temp[MAX_PATH] = {};
  GetTempPathW(MAX_PATH, temp);
  const std::wstring folder = std::wstring(temp) + L"quill-child-" + std::to_wstring(GetCurrentProcessId()) +
                              L"-" + std::to_wstring(GetTickCount());
  CreateDirectoryW(folder.c_str(), nullptr);
  return folder + L"\\";
}

std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

std::vector<std::wstring> SplitLines(const std::wstring& text) {
  std::vector<std::wstring> lines;
  size_t start = 0;
  for (size_t end; (end = text.find(L'\n', start)) != std::wstring::npos; start = end + 1)
    lines.push_back(text.substr(start, end - start));
  return lines;
}

}  // namespace

ChildReport RunParamChild(const std::wstring& exe_name, const std::wstring& arguments,
                          const std::vector<AppDefault>& app_defaults) {
  ChildReport report;
  const std::wstring folder = FreshFolder();
  report.path = folder + exe_name;
  if (!CopyFileW((ThisProgramFolder() + L"system_param_child.exe").c_str(), report.path.c_str(), FALSE))
    return report;
  for (const AppDefault& setting : app_defaults) {
    std::string key = "Software\\Wine\\AppDefaults\\" + Narrow(exe_name);
    if (!setting.subkey.empty()) key += "\\" + setting.subkey;
    WriteUserString(key, setting.name.c_str(), setting.value);
  }

  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  KernelHandle read_end, write_end;
  if (!CreatePipe(read_end.put(), write_end.put(), &inherit, 0)) return report;
  SetHandleInformation(read_end.get(), HANDLE_FLAG_INHERIT, 0);

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = write_end.get();
  startup.hStdError = write_end.get();
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  std::wstring command_line = L"\"" + report.path + L"\" " + arguments;
  PROCESS_INFORMATION process{};
  report.started = CreateProcessW(report.path.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                                  CREATE_NO_WINDOW, nullptr, nullptr, &startup, &process) != FALSE;
  write_end.reset();  // the child holds the only write end now, so reading ends with it
  if (report.started) {
    KernelHandle process_handle(process.hProcess), thread_handle(process.hThread);
    std::string bytes;
    char buffer[1024];
    DWORD read = 0;
    while (ReadFile(read_end.get(), buffer, sizeof buffer, &read, nullptr) && read > 0) bytes.append(buffer, read);
    WaitForSingleObject(process_handle.get(), 60000);
    std::wstring output(bytes.size() / sizeof(wchar_t), L'\0');
    bytes.copy(reinterpret_cast<char*>(output.data()), output.size() * sizeof(wchar_t));
    report.lines = SplitLines(output);
  }
  DeleteFileW(report.path.c_str());
  RemoveDirectoryW(folder.c_str());
  return report;
}

}  // namespace quill::test
