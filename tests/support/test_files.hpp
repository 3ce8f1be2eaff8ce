// Small helpers for tests: temporary folders, files of bytes, PE32 images, fixtures.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "format/records.hpp"

namespace quill::test {

using Bytes = std::vector<uint8_t>;

// A fresh folder under the system's temporary folder, removed with its contents.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

void WriteBytes(const std::filesystem::path& path, const Bytes& bytes);
// `count` bytes from a Mersenne Twister started at `salt`: the same for the same salt.
Bytes RandomBytes(size_t count, uint32_t salt);
// `count` bytes of English-like words and line ends: text that compresses as text does.
Bytes TextBytes(size_t count);
Bytes ReadBytes(const std::filesystem::path& path);
// A path as the file object takes it (UTF-16).
std::u16string U16(const std::filesystem::path& path);

// A minimal PE32 image: DOS header, "PE\0\0", a file header and a 224-byte optional header
// whose certificate-table entry holds `certificate_offset`.
Bytes MakePe32(uint32_t certificate_offset = 0);
// The same for a 64-bit image, whose PE32+ optional header is 240 bytes long.
Bytes MakePe32Plus(uint32_t certificate_offset = 0);

// A setup record with the magic and the given package position.
SetupRecord MakeSetupRecord(int32_t package_start, int32_t package_end);
void Append(Bytes& bytes, const void* data, size_t size);
template <typename Record>
void AppendRecord(Bytes& bytes, const Record& record) {
  Append(bytes, &record, sizeof record);
}

// A file made at build time under the build folder's fixtures/ (see tests/fixtures).
std::filesystem::path FixturePath(std::string_view name);

}  // namespace quill::test
