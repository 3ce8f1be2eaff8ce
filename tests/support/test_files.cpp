#include "support/test_files.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <random>

namespace quill::test {

namespace fs = std::filesystem;

TempDir::TempDir() {
  static std::atomic<unsigned> counter{0};
  const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
  path_ = fs::temp_directory_path() /
          ("quill-test-" + std::to_string(stamp) + "-" + std::to_string(counter++));
  fs::create_directories(path_);
}

TempDir::~TempDir() {
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

void WriteBytes(const fs::path& path, const Bytes& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) ADD_FAILURE() << "cannot write " << path;
}

Bytes RandomBytes(size_t count, uint32_t salt) {
  std::mt19937 random(salt);
  Bytes bytes(count);
  for (uint8_t& byte : bytes) byte = static_cast<uint8_t>(random());
  return bytes;
}

Bytes TextBytes(size_t count) {
  static constexpr std::string_view kWords[] = {"package ", "entry ", "block ", "the ", "installer ",
                                                "folder ", "service ", "shortcut\r\n", "registry ",
                                                "value, ", "setup ", "of "};
  std::mt19937 random(7);
  Bytes text;
  while (text.size() < count) {
    const std::string_view word = kWords[random() % std::size(kWords)];
    text.insert(text.end(), word.begin(), word.end());
  }
  text.resize(count);
  return text;
}

Bytes ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Windows paths with the "\\?\" prefix take backslashes only.
std::u16string U16(const fs::path& path) {
  fs::path preferred = path;
  return preferred.make_preferred().u16string();
}

void Append(Bytes& bytes, const void* data, size_t size) {
  const auto* first = static_cast<const uint8_t*>(data);
  bytes.insert(bytes.end(), first, first + size);
}

Bytes MakePe32(uint32_t certificate_offset) {
  Bytes image(64 + 4 + 20 + 224, 0);
  image[0] = 'M';
  image[1] = 'Z';
  image[60] = 64;  // e_lfanew
  image[64] = 'P';
  image[65] = 'E';
  image[68] = 0x4C;  // machine i386
  image[69] = 0x01;
  image[68 + 16] = 224;  // SizeOfOptionalHeader
  image[88] = 0x0B;      // PE32 magic
  image[89] = 0x01;
  for (int i = 0; i < 4; ++i) image[88 + 128 + i] = static_cast<uint8_t>(certificate_offset >> 8 * i);
  return image;
}

Bytes MakePe32Plus(uint32_t certificate_offset) {
  Bytes image(64 + 4 + 20 + 240, 0);
  image[0] = 'M';
  image[1] = 'Z';
  image[60] = 64;
  image[64] = 'P';
  image[65] = 'E';
  image[68] = 0x64;  // machine x86-64
  image[69] = 0x86;
  image[68 + 16] = 240;
  image[88] = 0x0B;  // PE32+ magic
  image[89] = 0x02;
  image[88 + 128] = 0x5A;  // the PE32 position of the entry holds something else here
  for (int i = 0; i < 4; ++i) image[88 + 144 + i] = static_cast<uint8_t>(certificate_offset >> 8 * i);
  return image;
}

SetupRecord MakeSetupRecord(int32_t package_start, int32_t package_end) {
  auto record = ZeroRecord<SetupRecord>();
  record.magic.set(kSetupMagic);
  record.PackageStart.set(package_start);
  record.PackageEnd.set(package_end);
  return record;
}

fs::path FixturePath(std::string_view name) {
  std::string root = QUILL_FIXTURE_DIR;
#ifdef _WIN32
  // The build folder seen through Wine's drive Z:, which maps the Unix root.
  if (!root.empty() && root.front() == '/') root = "Z:" + root;
#endif
  return (fs::path(root) / name).make_preferred();
}

}  // namespace quill::test
