#include "quillpack/paths.hpp"

#include "format/utf.hpp"

namespace quill {

namespace fs = std::filesystem;

std::u16string FilePath(const fs::path& path) {
  return fs::absolute(path).lexically_normal().make_preferred().u16string();
}

std::string Utf8Of(const fs::path& path) { return Utf16ToUtf8(path.u16string()); }

fs::path PathFromUtf8(std::string_view utf8) { return fs::path(Utf8ToUtf16(utf8)); }

}  // namespace quill
