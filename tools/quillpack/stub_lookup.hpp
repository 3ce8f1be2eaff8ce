// Where quillpack build finds the setup program when no --stub names one: relative to the
// running quillpack, first in the installed layout (bin/quillpack beside
// share/quillset/setup-x86.exe and setup-x64.exe, as the packages lay it out), then in
// this project's build trees (build/native/bin/quillpack beside build/windows/bin/setup.exe,
// the 32-bit program, and build/windows64/bin/setup.exe, the 64-bit one).
#pragma once

#include <filesystem>
#include <optional>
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

}  // namespace quill
