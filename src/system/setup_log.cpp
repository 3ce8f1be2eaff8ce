#include "system/setup_log.hpp"

#include <windows.h>

#include <mutex>

#include "system/text.hpp"

namespace quill {
namespace {

std::string Utf8(const std::wstring& text) {
  if (text.empty()) return {};
  const int length = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                         nullptr, nullptr);
  std::string bytes(static_cast<size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), bytes.data(), length, nullptr,
                      nullptr);
  return bytes;
}

std::wstring OneLine(std::wstring text) {
  for (wchar_t& letter : text)
    if (letter == L'\r' || letter == L'\n') letter = L' ';
  return text;
}

// "2026-12-13 19:30:05.042  "
std::wstring TimeStamp() {
  SYSTEMTIME now{};
  GetLocalTime(&now);
  const struct {
    WORD value;
    uint8_t width;
    wchar_t after;
  } fields[] = {{now.wYear, 4, L'-'},   {now.wMonth, 2, L'-'},  {now.wDay, 2, L' '},          {now.wHour, 2, L':'},
                {now.wMinute, 2, L':'}, {now.wSecond, 2, L'.'}, {now.wMilliseconds, 3, L' '}};
  std::wstring stamp;
  for (const auto& field : fields) {
    stamp += Int64ToTextW(field.value, field.width);
    stamp += field.after;
  }
  return stamp + L' ';
}

}  // namespace

bool SetupLog::Open(const std::wstring& path) {
  const std::lock_guard<CriticalSection> hold(lock_);
  file_.reset(CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                          OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  return static_cast<bool>(file_);
}

void SetupLog::Write(const std::wstring& line) {
  const std::lock_guard<CriticalSection> hold(lock_);
  if (!file_) return;
  const std::string bytes = Utf8(TimeStamp() + OneLine(line) + L"\r\n");
  DWORD written = 0;
  WriteFile(file_.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

LogFunction SetupLog::Writer() {
  if (!IsOpen()) return {};
  return [this](const std::wstring& line) { Write(line); };
}

}  // namespace quill
