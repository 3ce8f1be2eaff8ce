#include "system/processes.hpp"

#include <shellapi.h>

#include "system/platform.hpp"

namespace quill {

void OpenLink(HWND owner, const std::string& target) {
  ShellExecuteA(owner, "open", target.c_str(), nullptr, nullptr, SW_SHOW);
}

void RunProgram(const std::wstring& program, const std::wstring& parameters) {
  // Quoted so that a path with blanks stays one file argument.
  const std::wstring file = L"\"" + program + L"\"";
  if (IsWindows2000OrLater()) {
    ShellExecuteW(nullptr, nullptr, file.c_str(), parameters.c_str(), nullptr, SW_SHOW);
  } else {
    const std::string fileA = ToAnsi(file);
    const std::string parametersA = ToAnsi(parameters);
    ShellExecuteA(nullptr, nullptr, fileA.c_str(), parametersA.c_str(), nullptr, SW_SHOW);
  }
}

}  // namespace quill
