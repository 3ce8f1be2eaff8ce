#include "support/setup_walker.hpp"

#include <commctrl.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "system/gdi.hpp"

namespace quill::test {

namespace {

// The page that holds the control with this title.
HWND PageOf(const SetupRun& run, const wchar_t* title) {
  const HWND label = run.Control(title, L"Static");
  return label ? GetParent(label) : nullptr;
}

BOOL CALLBACK AddShownWindow(HWND window, LPARAM context) {
  if (!IsWindowVisible(window)) return TRUE;
  RECT box{};
  GetWindowRect(window, &box);
  auto& area = *reinterpret_cast<RECT*>(context);
  UnionRect(&area, &area, &box);
  return TRUE;
}

}  // namespace

SetupRun::SetupRun(const std::wstring& command_line) {
  std::wstring command = command_line;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info)) {
    start_error_ = GetLastError();
    return;
  }
  process_.reset(info.hProcess);
  CloseHandle(info.hThread);
  process_id_ = info.dwProcessId;
  thread_ = info.dwThreadId;
}

SetupRun::~SetupRun() {
  if (process_ && WaitForSingleObject(process_.get(), 0) == WAIT_TIMEOUT) {
    TerminateProcess(process_.get(), 99);
    WaitForSingleObject(process_.get(), 10000);
  }
}

HWND SetupRun::WaitForWizard(std::chrono::milliseconds limit) {
  if (!process_) return nullptr;
  HWND found = nullptr;
  WaitFor(
      [&] {
        found = VisibleWindowOf(process_id_, L"Tqsform");
        return found != nullptr || WaitForBox(L"Error", std::chrono::milliseconds(0)) != nullptr || Ended();
      },
      limit);
  wizard_ = found;
  return wizard_;
}

HWND SetupRun::Control(const std::wstring& text, const wchar_t* window_class) const {
  return wizard_ ? FindControl(wizard_, text, window_class) : nullptr;
}

HWND SetupRun::WaitForShown(const std::wstring& text, std::chrono::milliseconds limit) const {
  HWND control = nullptr;
  WaitFor(
      [&] {
        control = Control(text);
        return (control && Shown(control)) || Ended();
      },
      limit);
  return control && Shown(control) ? control : nullptr;
}

bool SetupRun::PageShown(const std::wstring& title) const {
  const HWND label = Control(title, L"Static");
  return label && Shown(label);
}

HWND SetupRun::InstallPath() const {
  const HWND page = PageOf(*this, kDestinationTitle);
  return page ? FindWindowExW(page, nullptr, L"Edit", nullptr) : nullptr;
}

HWND SetupRun::Launch() const {
  const HWND page = PageOf(*this, kFinishTitle);
  return page ? FindWindowExW(page, nullptr, L"Button", nullptr) : nullptr;
}

int SetupRun::Progress() const {
  const HWND page = PageOf(*this, kInstallingTitle);
  const HWND bar = page ? FindWindowExW(page, nullptr, PROGRESS_CLASSW, nullptr) : nullptr;
  return bar ? static_cast<int>(SendMessageW(bar, PBM_GETPOS, 0, 0)) : -1;
}

HWND SetupRun::WaitForBox(const std::wstring& caption, std::chrono::milliseconds limit) const {
  return thread_ ? test::WaitForBox(thread_, caption, limit) : nullptr;
}

bool SetupRun::Ended() const { return !process_ || WaitForSingleObject(process_.get(), 0) == WAIT_OBJECT_0; }

DWORD SetupRun::WaitForExit(std::chrono::milliseconds limit) {
  DWORD code = STILL_ACTIVE;
  if (process_ && WaitForSingleObject(process_.get(), static_cast<DWORD>(limit.count())) == WAIT_OBJECT_0)
    GetExitCodeProcess(process_.get(), &code);
  return code;
}

bool SaveWindowPicture(HWND window, const std::wstring& path) {
  RECT area{};
  if (!GetWindowRect(window, &area)) return false;
  // The boxes of the window's thread lie over it, or beside it when they are larger.
  EnumThreadWindows(GetWindowThreadProcessId(window, nullptr), AddShownWindow, reinterpret_cast<LPARAM>(&area));
  const int width = area.right - area.left, height = area.bottom - area.top;
  if (width <= 0 || height <= 0) return false;

  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = height;  // bottom-up, as a BMP file stores its rows
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 24;
  info.bmiHeader.biCompression = BI_RGB;
  const DWORD stride = (static_cast<DWORD>(width) * 3 + 3) & ~3u;
  info.bmiHeader.biSizeImage = stride * static_cast<DWORD>(height);

  WindowDc screen(nullptr);
  void* bits = nullptr;
  GdiBitmap picture(CreateDIBSection(screen.get(), &info, DIB_RGB_COLORS, &bits, nullptr, 0));
  MemoryDc memory(CreateCompatibleDC(screen.get()));
  if (!picture || !memory) return false;
  {
    SelectedObject selected(memory.get(), picture.get());
    if (!BitBlt(memory.get(), 0, 0, width, height, screen.get(), area.left, area.top, SRCCOPY)) return false;
  }
  GdiFlush();

  BITMAPFILEHEADER file{};
  file.bfType = 0x4D42;  // "BM"
  file.bfOffBits = sizeof file + sizeof info.bmiHeader;
  file.bfSize = file.bfOffBits + info.bmiHeader.biSizeImage;
  std::ofstream out(std::filesystem::path(path), std::ios::binary);
  out.write(reinterpret_cast<const char*>(&file), sizeof file);
  out.write(reinterpret_cast<const char*>(&info.bmiHeader), sizeof info.bmiHeader);
  out.write(static_cast<const char*>(bits), static_cast<std::streamsize>(info.bmiHeader.biSizeImage));
  return static_cast<bool>(out);
}

}  // namespace quill::test
