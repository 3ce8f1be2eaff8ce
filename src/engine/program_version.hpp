// The file version in a program's version resource. The setup program carries one whose
// third part is the uninstaller's generation, raised whenever what the uninstaller removes
// changes, so that a setup never puts an older uninstaller in place of a newer one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace quill {

// FileVersionMS in the high half and FileVersionLS in the low one; none when the program
// cannot be read or carries no version resource.
std::optional<uint64_t> ProgramFileVersion(const std::wstring& path);

}  // namespace quill
