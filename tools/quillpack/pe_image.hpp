// The parts of a Windows program image (PE32 or PE32+) that quillpack judges a stub by:
// where the image ends in the file, what kind of program it is, and its data resources.
// Every offset read from the file is checked against the bytes at hand.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quill {

struct PeSection {
  uint32_t virtual_address = 0, virtual_size = 0;
  uint32_t raw_offset = 0, raw_size = 0;
};

struct PeHeaders {
  bool pe32_plus = false;
  uint16_t machine = 0;          // of the file header: IMAGE_FILE_MACHINE_*
  uint16_t characteristics = 0;  // of the file header
  uint16_t subsystem = 0;
  uint32_t resource_rva = 0, resource_size = 0;
  std::vector<PeSection> sections;
  // File offset just past the headers and the last section's raw data: the length of the
  // image when nothing follows it.
  uint64_t image_end = 0;
};

inline constexpr uint16_t kExecutableImage = 0x0002;  // IMAGE_FILE_EXECUTABLE_IMAGE
inline constexpr uint16_t kDynamicLibrary = 0x2000;   // IMAGE_FILE_DLL
inline constexpr uint16_t kGuiSubsystem = 2;          // IMAGE_SUBSYSTEM_WINDOWS_GUI

struct PeHeadersResult {
  std::optional<PeHeaders> headers;
  std::string problem;  // why there are none: "no DOS header", "the section table is cut short" ...
};

// Reads the headers from the start of a file (`bytes` may be only its beginning).
PeHeadersResult ReadPeHeaders(std::span<const uint8_t> bytes);

// The data of the named resource of type RT_RCDATA in its first language; nothing when
// the image (all of it in `bytes`) has no such resource or it lies outside the bytes.
std::optional<std::span<const uint8_t>> FindDataResource(std::span<const uint8_t> bytes, const PeHeaders& headers,
                                                         std::u16string_view name);

}  // namespace quill
