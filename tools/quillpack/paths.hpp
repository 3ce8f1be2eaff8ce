// Paths between the command line (UTF-8), std::filesystem and the file object (UTF-16).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace quill {

// Absolute, with the platform's separators: LargeFile on Windows prefixes "\\?\".
std::u16string FilePath(const std::filesystem::path& path);
std::string Utf8Of(const std::filesystem::path& path);
std::filesystem::path PathFromUtf8(std::string_view utf8);

}  // namespace quill
