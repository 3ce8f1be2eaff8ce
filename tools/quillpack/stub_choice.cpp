#include "quillpack/stub_choice.hpp"

#include "quillpack/input_file.hpp"
#include "quillpack/manifest_keys.hpp"
#include "quillpack/paths.hpp"
#include "quillpack/stub_check.hpp"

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

StubChoice ChooseStub(const std::optional<fs::path>& stub, const std::optional<ArchitectureWish>& wish, bool any_stub,
                      const fs::path& program_folder) {
  StubChoice choice;
  choice.from = wish ? wish->from : stub ? "the stub's own" : "a default";
  const Architecture wanted = wish ? wish->architecture : kDefaultArchitecture;
  if (stub) {
    choice.path = *stub;
  } else {
    const StubLookup lookup = FindStub(program_folder, wanted);
    if (!lookup.found) {
      choice.error = "no " + std::string(ArchitectureName(wanted)) + " setup program at " + Utf8Of(lookup.tried[0]);
      for (size_t i = 1; i < lookup.tried.size(); ++i) choice.error += " or " + Utf8Of(lookup.tried[i]);
      choice.error += "; build it or name one with --stub";
      return choice;
    }
    choice.path = *lookup.found;
  }
  std::string image;
  try {
    image = ReadInputFile(choice.path);
  } catch (const InputError& failure) {
    choice.error = Utf8Of(choice.path) + ": cannot read the stub: " + failure.reason();
    return choice;
  }
  const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(image.data()), image.size());
  if (std::string problem = any_stub ? "" : SetupProgramProblem(bytes); !problem.empty()) {
    choice.error = "the stub " + Utf8Of(choice.path) + " " + problem;
    return choice;
  }
  const std::optional<Architecture> carried = ProgramArchitecture(bytes);
  // A stub found by its architecture is checked too: a wrong file in its place is caught.
  if ((wish || !stub) && carried != wanted) {
    const std::string what = carried ? "an " + std::string(ArchitectureName(*carried)) + " program"
                                     : "a program for neither x86 nor x64";
    choice.error = "the stub " + Utf8Of(choice.path) + " is " + what + ", but " +
                   (wish ? wish->asker : "the default") + " asks for " + std::string(ArchitectureName(wanted)) +
                   " (see " + ManifestSection("product.architecture") + ")";
    return choice;
  }
  choice.architecture = carried.value_or(wanted);
  return choice;
}

}  // namespace quill
