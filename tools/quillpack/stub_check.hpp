// What quillpack build accepts as the stub, the program the package is appended to.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace quill {

// The setup program carries this RT_RCDATA resource (src/setup.rc), with this text.
inline constexpr std::u16string_view kSetupProgramResource = u"QUILLSET_SETUP";
inline constexpr std::string_view kSetupProgramMarker = "Quillset setup program";

// Empty when `file` (a whole file) is a PE image that the file holds to its last section;
// otherwise the problem, worded to follow "the stub NAME ".
std::string IncompleteImageProblem(std::span<const uint8_t> file);

// Empty when `file` is the whole image of a Windows GUI program (not a DLL) that carries
// the setup program's resource; otherwise the problem, worded as above.
std::string SetupProgramProblem(std::span<const uint8_t> file);

}  // namespace quill
