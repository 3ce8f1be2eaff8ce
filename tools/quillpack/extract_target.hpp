// Where quillpack extract writes one entry. Nothing below the extraction folder is
// followed when it is a symbolic link (or, on Windows, another reparse point): a folder
// step that is one is refused, and the file is written under a fresh name and then renamed
// into place, which replaces a link instead of writing through it. The folder named on
// the command line is taken as it is, link or not: the user chose it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace quill {

class ExtractTargetError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class ExtractTarget {
 public:
  // Makes the folders of `sub_folder` ("\a\b" or empty) below `folder` and an empty file
  // of a fresh name beside where `name` goes. Throws ExtractTargetError.
  ExtractTarget(const std::filesystem::path& folder, std::u16string_view sub_folder, std::u16string_view name);
  // Removes the file of the fresh name unless Commit() put it in place: a failed
  // extraction leaves no partial file.
  ~ExtractTarget();
  ExtractTarget(const ExtractTarget&) = delete;
  ExtractTarget& operator=(const ExtractTarget&) = delete;

  // Where the entry's data goes first.
  const std::filesystem::path& partial() const { return partial_; }
  const std::filesystem::path& path() const { return path_; }
  // Sets the attributes (FILE_ATTRIBUTE_* bits; on POSIX only read-only, as missing write
  // permission) and renames the written file to its name. Throws ExtractTargetError.
  void Commit(uint8_t attributes);

 private:
  std::filesystem::path path_, partial_;
};

}  // namespace quill
