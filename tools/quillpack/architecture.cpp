#include "quillpack/architecture.hpp"

#include "quillpack/pe_image.hpp"

namespace quill {

namespace {

constexpr uint16_t kMachineI386 = 0x014C;   // IMAGE_FILE_MACHINE_I386
constexpr uint16_t kMachineAmd64 = 0x8664;  // IMAGE_FILE_MACHINE_AMD64

}  // namespace

std::string_view ArchitectureName(Architecture architecture) {
  return architecture == Architecture::kX64 ? "x64" : "x86";
}

std::optional<Architecture> ParseArchitecture(std::string_view name) {
  if (name == "x86") return Architecture::kX86;
  if (name == "x64") return Architecture::kX64;
  return std::nullopt;
}

std::optional<Architecture> ProgramArchitecture(std::span<const uint8_t> bytes) {
  const PeHeadersResult read = ReadPeHeaders(bytes);
  if (!read.headers) return std::nullopt;
  // The optional header's kind must agree with the machine: PE32 for x86, PE32+ for x64.
  if (read.headers->machine == kMachineI386 && !read.headers->pe32_plus) return Architecture::kX86;
  if (read.headers->machine == kMachineAmd64 && read.headers->pe32_plus) return Architecture::kX64;
  return std::nullopt;
}

std::u16string_view ProgramFilesFolder(Architecture architecture) {
  return architecture == Architecture::kX64 ? u"C:\\Program Files" : u"C:\\Program Files (x86)";
}

}  // namespace quill
