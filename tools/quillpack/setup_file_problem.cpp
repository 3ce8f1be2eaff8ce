#include "quillpack/setup_file_problem.hpp"

#include <algorithm>
#include <vector>

#include "format/utf.hpp"
#include "quillpack/input_file.hpp"
#include "quillpack/paths.hpp"
#include "quillpack/pe_image.hpp"

namespace quill {

namespace fs = std::filesystem;

// A file cut short keeps the installer's message; anything else is not a setup file at all.
std::string LocateProblem(const fs::path& path, LargeFile& file, const LocateResult& located) {
  std::vector<uint8_t> start(static_cast<size_t>(std::clamp<int64_t>(file.Size(), 0, 65536)));
  uint32_t count = static_cast<uint32_t>(start.size());
  start.resize(file.ReadAt(start.data(), count, 0));
  const PeHeadersResult pe = ReadPeHeaders(start);
  if (!pe.headers) return Utf8Of(path) + ": not a setup file (not a Windows program)";
  // The package follows the setup program's image: a file that holds one, or is cut inside
  // the image, is a setup file cut short; any other program is not one.
  const auto image_end = static_cast<int64_t>(pe.headers->image_end);
  char magic[4] = {};
  count = sizeof magic;
  const bool package = file.ReadAt(magic, count, image_end) == sizeof magic && std::string_view(magic, 4) == "VXA1";
  if (!package && image_end <= file.Size()) return Utf8Of(path) + ": not a setup file (a program without setup data)";
  std::string problem = Utf16ToUtf8(located.message);
  std::replace(problem.begin(), problem.end(), '\n', ' ');
  return Utf8Of(path) + ": " + problem;
}

std::string OpenProblem(const fs::path& path) {
  try {
    InputFile probe(path);
  } catch (const InputError& error) {
    return std::string("cannot open ") + error.what();
  }
  return {};
}

}  // namespace quill
