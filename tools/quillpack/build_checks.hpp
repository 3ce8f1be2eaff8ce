// Checks of quillpack build that look at the manifest and the paths together.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "quillpack/manifest.hpp"

namespace quill {

// Empty when writing `out` (and the temporary file beside it) cannot touch an input of the
// build: the manifest, the stub, the licence, or anything inside a files folder (which a
// later build would pack). Compared by identity, so links and other spellings are caught.
std::string OutputProblem(const std::filesystem::path& out, const std::filesystem::path& manifest_path,
                          const std::filesystem::path& stub, const Manifest& manifest);

// Longest path that programs without long-path support can open (MAX_PATH less its NUL).
inline constexpr size_t kMaxShortPath = 259;

// One line for each packed file whose path, installed under the Program Files folder that
// the setup program of `architecture` offers on 64-bit Windows and the product's
// install_folder, is longer than kMaxShortPath characters.
std::vector<std::string> LongPathWarnings(const Manifest& manifest, Architecture architecture);

}  // namespace quill
