// Paths between the command line (UTF-8), std::filesystem and the file object (UTF-16),
// and the system's words for a failed file operation.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace quill {

// Absolute, with the platform's separators: LargeFile on Windows prefixes "\\?\".
std::u16string FilePath(const std::filesystem::path& path);
// The path for messages: UTF-8, with each byte of a name that is not UTF-8 (possible on
// POSIX file systems) written as \xNN.
std::string Utf8Of(const std::filesystem::path& path);
std::filesystem::path PathFromUtf8(std::string_view utf8);
// `text` for a one-line message: control characters as \xNN.
std::string Printable(std::string_view text);
// False when a POSIX name holds bytes that are not UTF-8; always true on Windows.
bool IsUtf8Name(const std::filesystem::path& path);

// The system's text for an error number (errno on POSIX, GetLastError on Windows).
std::string SystemReason(int code);
// The same for the calling thread's last error.
std::string LastSystemReason();

// Makes the missing folders of `folder` and, unless Keep() was called, removes them again
// (deepest first, each only while empty) when it goes out of scope.
class CreatedFolders {
 public:
  // Throws std::filesystem::filesystem_error when a folder cannot be made.
  explicit CreatedFolders(const std::filesystem::path& folder);
  ~CreatedFolders();
  CreatedFolders(const CreatedFolders&) = delete;
  CreatedFolders& operator=(const CreatedFolders&) = delete;
  void Keep() { made_.clear(); }

 private:
  std::vector<std::filesystem::path> made_;  // outermost first
};

}  // namespace quill
