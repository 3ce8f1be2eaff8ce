// Runs the param_child program under a name of its own and collects its report.
#pragma once

#include <string>
#include <vector>

namespace quill::test {

struct ChildReport {
  bool started = false;
  std::wstring path;                // where the copy ran from
  std::vector<std::wstring> lines;  // "W"/"A", the entry flags, GetParamW(0..4)
};

// Copies system_param_child.exe (beside this test program) to a fresh folder as
// `exe_name` and starts it with CreateProcessW and the command line
// "<path of the copy>" followed by `arguments`. `app_defaults` are Wine's per-program
// settings for that name (HKCU\Software\Wine\AppDefaults\<exe_name>\<subkey>: name=value).
struct AppDefault {
  std::string subkey;  // empty for the program's own key
  std::string name;
  std::string value;
};
ChildReport RunParamChild(const std::wstring& exe_name, const std::wstring& arguments,
                          const std::vector<AppDefault>& app_defaults = {});

}  // namespace quill::test
