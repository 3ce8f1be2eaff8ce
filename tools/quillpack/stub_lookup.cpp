#include "quillpack/stub_lookup.hpp"

#include <string>

#ifdef _WIN32
#include <windows.h>
#endif

namespace quill {

namespace fs = std::filesystem;

fs::path RunningProgramFolder() {
  fs::path self;
#ifdef _WIN32
  std::wstring buffer(32768, L'\0');
  const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
  if (length > 0 && length < buffer.size()) self = fs::path(buffer.substr(0, length));
#else
  std::error_code error;
  self = fs::read_symlink("/proc/self/exe", error);
#endif
  return self.parent_path();
}

std::vector<fs::path> StubCandidates(const fs::path& program_folder, Architecture architecture) {
  const std::string name = "setup-" + std::string(ArchitectureName(architecture)) + ".exe";
  const char* tree = architecture == Architecture::kX64 ? "windows64" : "windows";
  return {(program_folder / ".." / "share" / "quillset" / name).lexically_normal(),
          (program_folder / ".." / ".." / tree / "bin" / "setup.exe").lexically_normal()};
}

StubLookup FindStub(const fs::path& program_folder, Architecture architecture) {
  StubLookup lookup;
  lookup.tried = StubCandidates(program_folder, architecture);
  for (const fs::path& candidate : lookup.tried) {
    std::error_code error;
    if (fs::is_regular_file(candidate, error)) {
      lookup.found = candidate;
      break;
    }
  }
  return lookup;
}

}  // namespace quill
