// The two setup programs a setup executable can carry: the 32-bit one, which runs on every
// Windows, and the 64-bit one, which installs into the 64-bit Program Files folder and
// writes the 64-bit registry view.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace quill {

enum class Architecture : uint8_t { kX86, kX64 };

inline constexpr Architecture kDefaultArchitecture = Architecture::kX86;

// "x86" or "x64", as the manifest and --arch spell them.
std::string_view ArchitectureName(Architecture architecture);
std::optional<Architecture> ParseArchitecture(std::string_view name);

// The architecture of the program image at the start of `bytes`, read from its PE header's
// machine field; nothing when it is not a program for x86 or x64.
std::optional<Architecture> ProgramArchitecture(std::span<const uint8_t> bytes);

// The Program Files folder a setup program of this architecture installs below on 64-bit Windows.
std::u16string_view ProgramFilesFolder(Architecture architecture);

}  // namespace quill
