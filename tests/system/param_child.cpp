// A small program started by the command-line tests: it writes, as UTF-16 lines on its
// standard output, which system calls it takes ("W" or "A"), which optional entries
// it found (one "1" or "0" each) and GetParamW(0) to GetParamW(4).
#include <windows.h>

#include <string>

#include "system/entry_points.hpp"
#include "system/platform.hpp"
#include "system/shell_folders.hpp"

int main() {
  using namespace quill;
  const OptionalEntryPoints& table = OptionalEntries();
  std::wstring report = IsWindows2000OrLater() ? L"W\n" : L"A\n";
  for (const bool found : {table.GetFileSizeEx != nullptr, table.SetFilePointerEx != nullptr,
                           table.LsaOpenPolicy != nullptr, table.LsaAddAccountRights != nullptr,
                           table.NetUserAdd != nullptr, table.NetUserDel != nullptr,
                           table.NetLocalGroupAddMembers != nullptr, table.NetUserSetInfo != nullptr})
    report += found ? L'1' : L'0';
  report += L'\n';
  for (int index = 0; index <= 4; ++index) report += GetParamW(index) + L'\n';

  DWORD written = 0;
  const BOOL ok = WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), report.data(),
                            static_cast<DWORD>(report.size() * sizeof(wchar_t)), &written, nullptr);
  return ok ? 0 : 1;
}
