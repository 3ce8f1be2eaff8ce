// The main program of the Corvix products: one window titled "<display name> (<Mode>)" that
// shows how it was started. Its arguments come from the program-group shortcuts (one
// option such as "-settings") and from the file association (a document path). Each start
// records the mode and document in settings.ini in the product's settings folder. The
// window closes on WM_CLOSE, which is how the installer ends a running copy.
//
// Built twice: CorvixBackup.exe (the main product) and, with CORVIX_SYNC, CorvixSync.exe
// (the sister product).
#include <windows.h>
#include <shellapi.h>
#include <shlobj.h>

#include <string>
#include <vector>

#include "product_names.hpp"
#include "system/handles.hpp"

namespace {

#ifdef CORVIX_SYNC
constexpr corvix::ProductNames kProduct = corvix::kSync;
#else
constexpr corvix::ProductNames kProduct = corvix::kBackup;
#endif

constexpr int kTextId = 100;

struct Option {
  const wchar_t* argument;
  const wchar_t* mode;
};
// The options the shortcuts pass; the mode is the word in the window title.
constexpr Option kOptions[] = {
    {L"-backup", L"Backup"}, {L"-restore", L"Restore"},   {L"-verify", L"Verify"},
    {L"-schedule", L"Schedule"}, {L"-log", L"Log"},       {L"-settings", L"Settings"},
};

struct StartRequest {
  std::wstring mode = L"Ready";
  std::wstring document;
  std::vector<std::wstring> unknown;
};

StartRequest ParseArguments() {
  StartRequest request;
  int count = 0;
  LPWSTR* args = CommandLineToArgvW(GetCommandLineW(), &count);
  if (!args) return request;
  bool have_option = false;
  for (int i = 1; i < count; ++i) {
    const std::wstring arg = args[i];
    if (arg.empty()) continue;
    if (arg[0] != L'-') {
      request.document = arg;
      if (!have_option) request.mode = L"Open";
      continue;
    }
    bool known = false;
    for (const Option& option : kOptions) {
      if (lstrcmpiW(arg.c_str(), option.argument) == 0) {
        request.mode = option.mode;
        have_option = known = true;
        break;
      }
    }
    if (!known) request.unknown.push_back(arg);
  }
  LocalFree(args);
  return request;
}

std::wstring ErrorText(DWORD error) {
  wchar_t* text = nullptr;
  FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                 nullptr, error, 0, reinterpret_cast<LPWSTR>(&text), 0, nullptr);
  std::wstring result = text ? text : L"error " + std::to_wstring(error);
  if (text) LocalFree(text);
  while (!result.empty() && (result.back() == L'\n' || result.back() == L'\r' || result.back() == L' '))
    result.pop_back();
  return result;
}

// The document's size and its first line (up to 200 bytes, in the ANSI code page).
std::wstring DescribeDocument(const std::wstring& path) {
  const quill::FileHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                          nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return L"cannot be read: " + ErrorText(GetLastError());
  LARGE_INTEGER size{};
  GetFileSizeEx(file.get(), &size);
  char head[200];
  DWORD got = 0;
  ReadFile(file.get(), head, sizeof head, &got, nullptr);
  DWORD line = 0;
  while (line < got && head[line] != '\r' && head[line] != '\n') ++line;
  std::wstring first(line, L'\0');
  if (line > 0) MultiByteToWideChar(CP_ACP, 0, head, static_cast<int>(line), first.data(), static_cast<int>(line));
  return std::to_wstring(size.QuadPart) + L" bytes\r\n    first line: " + first;
}

// The settings folder below the user's application data, created when missing; empty
// when it cannot be made.
std::wstring SettingsFolder() {
  wchar_t appdata[MAX_PATH];
  if (FAILED(SHGetFolderPathW(nullptr, CSIDL_APPDATA | CSIDL_FLAG_CREATE, nullptr, SHGFP_TYPE_CURRENT, appdata)))
    return {};
  const std::wstring folder = std::wstring(appdata) + L"\\" + kProduct.settings_folder;
  if (!CreateDirectoryW(folder.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) return {};
  return folder;
}

std::wstring RecordStart(const StartRequest& request) {
  const std::wstring folder = SettingsFolder();
  if (folder.empty()) return L"(no settings folder: " + ErrorText(GetLastError()) + L")";
  const std::wstring ini = folder + L"\\settings.ini";
  SYSTEMTIME now;
  GetLocalTime(&now);
  wchar_t stamp[32];
  wsprintfW(stamp, L"%04u-%02u-%02u %02u:%02u:%02u", now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute,
            now.wSecond);
  const bool written = WritePrivateProfileStringW(L"LastStart", L"Mode", request.mode.c_str(), ini.c_str()) &&
                       WritePrivateProfileStringW(L"LastStart", L"Document", request.document.c_str(), ini.c_str()) &&
                       WritePrivateProfileStringW(L"LastStart", L"Time", stamp, ini.c_str());
  return written ? ini : ini + L" (not written: " + ErrorText(GetLastError()) + L")";
}

std::wstring Report(const StartRequest& request, const std::wstring& settings) {
  wchar_t self[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring text = std::wstring(kProduct.display_name) + L"\r\n\r\n";
  text += L"Mode: " + request.mode + L"\r\n";
  text += L"Document: " + (request.document.empty() ? L"(none)" : request.document + L"\r\n    " +
                                                                     DescribeDocument(request.document));
  text += L"\r\n";
  for (const std::wstring& option : request.unknown) text += L"Unknown option: " + option + L"\r\n";
  text += L"Settings: " + settings + L"\r\n";
  text += L"Program: " + std::wstring(self, length) + L"\r\n";
  return text;
}

LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_SIZE:
      MoveWindow(GetDlgItem(window, kTextId), 8, 8, LOWORD(lparam) - 16, HIWORD(lparam) - 16, TRUE);
      return 0;
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int show) {
  const StartRequest request = ParseArguments();
  const std::wstring report = Report(request, RecordStart(request));

  WNDCLASSW window_class{};
  window_class.lpfnWndProc = WindowProc;
  window_class.hInstance = instance;
  window_class.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
  window_class.hIcon = LoadIconW(nullptr, reinterpret_cast<LPCWSTR>(IDI_APPLICATION));
  window_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  window_class.lpszClassName = kProduct.window_class;
  if (!RegisterClassW(&window_class)) return 1;

  const std::wstring title = std::wstring(kProduct.display_name) + L" (" + request.mode + L")";
  HWND window = CreateWindowExW(0, kProduct.window_class, title.c_str(), WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
                                CW_USEDEFAULT, 560, 320, nullptr, nullptr, instance, nullptr);
  if (!window) return 1;
  HWND text = CreateWindowExW(WS_EX_CLIENTEDGE, L"Edit", report.c_str(),
                              WS_CHILD | WS_VISIBLE | WS_VSCROLL | ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL, 0,
                              0, 0, 0, window, reinterpret_cast<HMENU>(static_cast<INT_PTR>(kTextId)), instance,
                              nullptr);
  SendMessageW(text, WM_SETFONT, reinterpret_cast<WPARAM>(GetStockObject(DEFAULT_GUI_FONT)), FALSE);
  RECT client;
  GetClientRect(window, &client);
  SendMessageW(window, WM_SIZE, 0, MAKELPARAM(client.right, client.bottom));
  ShowWindow(window, show);
  UpdateWindow(window);

  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  return static_cast<int>(message.wParam);
}
