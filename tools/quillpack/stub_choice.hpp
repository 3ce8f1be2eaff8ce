// Which setup program quillpack build packs behind. --stub names it; otherwise quillpack
// finds the one of the architecture asked for relative to itself, first in the installed
// layout (bin/quillpack beside share/quillset/setup-x86.exe and setup-x64.exe, as the
// packages lay it out), then in this project's build trees (build/native/bin/quillpack
// beside build/windows/bin/setup.exe, the 32-bit program, and build/windows64/bin/setup.exe,
// the 64-bit one).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "quillpack/architecture.hpp"

namespace quill {

// The folder of the running program.
std::filesystem::path RunningProgramFolder();

// The places looked at for the setup program of `architecture`, in order, from the folder
// that holds quillpack.
std::vector<std::filesystem::path> StubCandidates(const std::filesystem::path& program_folder,
                                                  Architecture architecture);

struct StubLookup {
  std::optional<std::filesystem::path> found;  // the first candidate that is a file
  std::vector<std::filesystem::path> tried;
};

StubLookup FindStub(const std::filesystem::path& program_folder, Architecture architecture);

// An architecture asked for, and by what: "--arch" or "product.architecture".
struct ArchitectureWish {
  Architecture architecture;
  std::string asker;
  std::string from;  // where the value came from, for the dry run ("--arch x64", "product.toml:9")
};

struct StubChoice {
  std::filesystem::path path;
  Architecture architecture = kDefaultArchitecture;
  std::string from;   // what chose the architecture: the wish's `from`, "a default", "the stub's own"
  std::string error;  // one line; empty when a stub was chosen
};

// `stub` when given, else the setup program of the wished architecture (x86 without a wish)
// found from `program_folder`. It must be the setup program unless `any_stub`, and a
// program of the wished architecture when there is a wish.
StubChoice ChooseStub(const std::optional<std::filesystem::path>& stub, const std::optional<ArchitectureWish>& wish,
                      bool any_stub, const std::filesystem::path& program_folder);

}  // namespace quill
