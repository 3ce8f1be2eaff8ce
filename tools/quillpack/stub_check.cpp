#include "quillpack/stub_check.hpp"

#include "quillpack/pe_image.hpp"

namespace quill {

std::string IncompleteImageProblem(std::span<const uint8_t> file) {
  const PeHeadersResult read = ReadPeHeaders(file);
  if (!read.headers) return "is not a Windows program (" + read.problem + ")";
  if (read.headers->image_end > file.size())
    return "is cut short: its image ends at byte " + std::to_string(read.headers->image_end) + ", the file at byte " +
           std::to_string(file.size());
  return {};
}

std::string SetupProgramProblem(std::span<const uint8_t> file) {
  if (std::string problem = IncompleteImageProblem(file); !problem.empty()) return problem;
  const PeHeaders headers = *ReadPeHeaders(file).headers;
  if (headers.characteristics & kDynamicLibrary) return "is a DLL, not a program";
  if (!(headers.characteristics & kExecutableImage)) return "is not marked as an executable image";
  if (headers.subsystem != kGuiSubsystem)
    return "is not a GUI program (subsystem " + std::to_string(headers.subsystem) + ", the setup program's is 2)";
  const auto marker = FindDataResource(file, headers, kSetupProgramResource);
  const bool ours = marker && std::string_view(reinterpret_cast<const char*>(marker->data()), marker->size())
                                  .starts_with(kSetupProgramMarker);
  if (!ours)
    return "is not the Quillset setup program (it carries no " + std::string(kSetupProgramResource.begin(), kSetupProgramResource.end()) +
           " resource); --any-stub packs behind it all the same";
  return {};
}

}  // namespace quill
