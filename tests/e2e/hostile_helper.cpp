// What the hostile-record table (hostile.py) needs done inside its Wine prefix. Prints
// "key=value" lines; exit status 0 when it did what it was asked.
//
//   hostile_helper link LINK TARGET        a shortcut to TARGET saved as LINK
//   hostile_helper run-in FOLDER COMMAND   runs COMMAND with FOLDER as its current folder and
//                                          says its exit code
//   hostile_helper window TITLE READY STOP a top-level window titled TITLE; READY is written
//                                          once it is shown; it stays until the file STOP
//                                          appears (then "closed=no") or it is asked to
//                                          close (then "closed=yes"), 120 s at most
//   hostile_helper registry FILE           HKEY_LOCAL_MACHINE and HKEY_CURRENT_USER written to
//                                          FILE in UTF-8: a "[KEY]" line for every key, then
//                                          a "NAME=TYPE:HEX" line for each of its values
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "system/fixtures/probe_support.hpp"
#include "system/handles.hpp"
#include "system/shell_registrations.hpp"

namespace {

void Say(const char* key, const std::wstring& value) {
  std::printf("%s=%s\n", key, quill::probe::Utf8(value).c_str());
  std::fflush(stdout);
}

bool Exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

int Link(const std::wstring& link, const std::wstring& target) {
  quill::CreateShellLink(target, L"", L"a program of the user's", L"", link);
  Say("link", link);
  return Exists(link) ? 0 : 1;
}

int RunIn(const std::wstring& folder, std::wstring command) {
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, folder.c_str(), &startup, &info)) {
    Say("start-error", std::to_wstring(GetLastError()));
    return 1;
  }
  const quill::KernelHandle process(info.hProcess), thread(info.hThread);
  if (WaitForSingleObject(process.get(), 300000) != WAIT_OBJECT_0) {
    TerminateProcess(process.get(), 99);
    Say("failed", L"the program did not end");
    return 1;
  }
  DWORD code = 0;
  GetExitCodeProcess(process.get(), &code);
  Say("exit", std::to_wstring(code));
  return 0;
}

std::string Hex(const BYTE* bytes, DWORD size) {
  std::string hex(size * 2, '0');
  for (DWORD i = 0; i < size; ++i) {
    hex[2 * i] = "0123456789abcdef"[bytes[i] >> 4];
    hex[2 * i + 1] = "0123456789abcdef"[bytes[i] & 15];
  }
  return hex;
}

// One key and everything below it, depth first. The 64-bit view: Wine keeps the 32-bit
// view's keys below Wow6432Node, which this walk reaches like any other key.
void DumpKey(HKEY key, const std::wstring& path, std::string& out) {
  out += "[" + quill::probe::Utf8(path) + "]\n";
  std::vector<wchar_t> name(16384);
  std::vector<BYTE> data(1 << 16);
  for (DWORD index = 0;; ++index) {
    DWORD name_size = static_cast<DWORD>(name.size()), data_size = static_cast<DWORD>(data.size()), type = 0;
    LONG result = RegEnumValueW(key, index, name.data(), &name_size, nullptr, &type, data.data(), &data_size);
    if (result == ERROR_MORE_DATA) {
      data.resize(data_size);
      name_size = static_cast<DWORD>(name.size());
      result = RegEnumValueW(key, index, name.data(), &name_size, nullptr, &type, data.data(), &data_size);
    }
    if (result != ERROR_SUCCESS) break;
    out += quill::probe::Utf8(std::wstring(name.data(), name_size)) + "=" + std::to_string(type) + ":" +
           Hex(data.data(), data_size) + "\n";
  }
  for (DWORD index = 0;; ++index) {
    DWORD name_size = static_cast<DWORD>(name.size());
    if (RegEnumKeyExW(key, index, name.data(), &name_size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    const std::wstring child(name.data(), name_size);
    HKEY opened = nullptr;
    if (RegOpenKeyExW(key, child.c_str(), 0, KEY_READ, &opened) != ERROR_SUCCESS) {
      out += "[" + quill::probe::Utf8(path + L"\\" + child) + "]\n=unreadable\n";
      continue;
    }
    DumpKey(opened, path + L"\\" + child, out);
    RegCloseKey(opened);
  }
}

int Registry(const std::wstring& file) {
  std::string out;
  DumpKey(HKEY_LOCAL_MACHINE, L"HKEY_LOCAL_MACHINE", out);
  DumpKey(HKEY_CURRENT_USER, L"HKEY_CURRENT_USER", out);
  const HANDLE handle = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return 1;
  DWORD written = 0;
  const bool ok = WriteFile(handle, out.data(), static_cast<DWORD>(out.size()), &written, nullptr) && written == out.size();
  CloseHandle(handle);
  return ok ? 0 : 1;
}

bool closed = false;

LRESULT CALLBACK WindowProcedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_CLOSE) closed = true;
  if (message == WM_DESTROY) PostQuitMessage(0);
  return DefWindowProcW(window, message, wparam, lparam);
}

int Window(const std::wstring& title, const std::wstring& ready, const std::wstring& stop) {
  WNDCLASSW window_class{};
  window_class.lpfnWndProc = WindowProcedure;
  window_class.hInstance = GetModuleHandleW(nullptr);
  window_class.lpszClassName = L"QuillHostileWindow";
  RegisterClassW(&window_class);
  const HWND window = CreateWindowExW(0, window_class.lpszClassName, title.c_str(), WS_OVERLAPPEDWINDOW, 0, 0, 200,
                                      100, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
  if (!window) return 1;
  ShowWindow(window, SW_SHOWNOACTIVATE);
  CloseHandle(CreateFileW(ready.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  const DWORD end = GetTickCount() + 120000;
  MSG message;
  while (!closed && !Exists(stop) && GetTickCount() < end) {
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 100, QS_ALLINPUT);
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
  }
  Say("closed", closed ? L"yes" : L"no");
  if (IsWindow(window)) DestroyWindow(window);
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const std::vector<std::wstring> args(argv + 1, argv + argc);
  if (args.size() == 3 && args[0] == L"link") return Link(args[1], args[2]);
  if (args.size() == 3 && args[0] == L"run-in") return RunIn(args[1], args[2]);
  if (args.size() == 4 && args[0] == L"window") return Window(args[1], args[2], args[3]);
  if (args.size() == 2 && args[0] == L"registry") return Registry(args[1]);
  std::fprintf(stderr,
               "usage: hostile_helper link LINK TARGET | run-in FOLDER COMMAND | window TITLE READY STOP | "
               "registry FILE\n");
  return 2;
}
