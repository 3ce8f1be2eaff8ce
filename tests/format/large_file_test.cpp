#include <gtest/gtest.h>

#include "format/large_file.hpp"
#include "support/test_files.hpp"
#ifdef _WIN32
#include "system/entry_points.hpp"
#include "system/platform.hpp"
#endif

namespace quill {
namespace {

using test::Bytes;
using test::TempDir;
using test::U16;

TEST(LargeFile, OpenRefusesEmptyAndMissingPaths) {
  TempDir dir;
  LargeFile file;
  EXPECT_FALSE(file.OpenForRead(u""));
  EXPECT_FALSE(file.OpenForRead(U16(dir / "missing.bin")));
  EXPECT_FALSE(file.CreateForWrite(u""));
  EXPECT_FALSE(file.IsOpen());
}

TEST(LargeFile, CreateMakesFoldersAndEmptiesExistingFiles) {
  TempDir dir;
  const auto path = dir / "a" / "b" / "c" / "out.bin";
  LargeFile file;
  ASSERT_TRUE(file.CreateForWrite(U16(path)));
  const Bytes data = {1, 2, 3, 4, 5};
  EXPECT_TRUE(file.WriteAll(data.data(), data.size()));
  EXPECT_FALSE(file.WriteAll(data.data(), -1));
  file.Close();
  EXPECT_EQ(test::ReadBytes(path), data);

  ASSERT_TRUE(file.CreateForWrite(U16(path)));
  file.Close();
  EXPECT_TRUE(test::ReadBytes(path).empty());
}

TEST(LargeFile, ReadsAtPositionsAndReportsTheEnd) {
  TempDir dir;
  test::WriteBytes(dir / "in.bin", {10, 11, 12, 13});
  LargeFile file;
  ASSERT_TRUE(file.OpenForRead(U16(dir / "in.bin")));
  EXPECT_EQ(file.Size(), 4);

  uint8_t buffer[8] = {};
  uint32_t count = 8;
  EXPECT_EQ(file.ReadAt(buffer, count, 1), 3u);
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(buffer[0], 11);
  EXPECT_TRUE(file.AtEnd()) << "after a read that consumed the last byte";

  count = 8;
  EXPECT_EQ(file.ReadAt(buffer, count, 100), 0u) << "positioning past the end succeeds";
  EXPECT_EQ(count, 0u);

  count = 8;
  EXPECT_EQ(file.ReadAt(buffer, count, -1), 0u);
  EXPECT_EQ(count, 8u) << "a failed positioning leaves the count alone";

  EXPECT_TRUE(file.SeekTo(2));
  EXPECT_EQ(file.Position(), 2);
  EXPECT_FALSE(file.AtEnd());
}

TEST(LargeFile, TwoReadersShareAFile) {
  TempDir dir;
  test::WriteBytes(dir / "in.bin", {7, 8});
  LargeFile first, second;
  ASSERT_TRUE(first.OpenForRead(U16(dir / "in.bin")));
  ASSERT_TRUE(second.OpenForRead(U16(dir / "in.bin")));
  uint8_t a = 0, b = 0;
  uint32_t one = 1, other = 1;
  first.ReadAt(&a, one, 0);
  second.ReadAt(&b, other, 1);
  EXPECT_EQ(a, 7);
  EXPECT_EQ(b, 8);
}

#ifdef _WIN32
constexpr int64_t kBeyond4GiB = (int64_t{5} << 30) + 3;

// Writes one byte past 4 GiB; the file system keeps the file sparse.
void WriteByteBeyond4GiB(const std::u16string& path) {
  LargeFile file;
  ASSERT_TRUE(file.CreateForWrite(path));
  ASSERT_TRUE(file.SeekTo(kBeyond4GiB));
  const uint8_t byte = 0x5A;
  ASSERT_TRUE(file.WriteAll(&byte, 1));
}

TEST(LargeFile, SeeksPast4GiBWithThe64BitCalls) {
  ASSERT_NE(OptionalEntries().SetFilePointerEx, nullptr);
  ASSERT_NE(OptionalEntries().GetFileSizeEx, nullptr);
  TempDir dir;
  const auto path = U16(dir / "sparse.bin");
  WriteByteBeyond4GiB(path);
  LargeFile file;
  ASSERT_TRUE(file.OpenForRead(path));
  EXPECT_EQ(file.Size(), kBeyond4GiB + 1);
  uint8_t byte = 0;
  uint32_t count = 1;
  EXPECT_EQ(file.ReadAt(&byte, count, kBeyond4GiB), 1u);
  EXPECT_EQ(byte, 0x5A);
  EXPECT_EQ(file.Position(), kBeyond4GiB + 1);
}

TEST(LargeFile, FallsBackToThe32BitCallsWithoutTheEntryPoints) {
  TempDir dir;
  const auto path = U16(dir / "sparse.bin");
  WriteByteBeyond4GiB(path);
  const OptionalEntryPoints saved = OptionalEntries();
  OptionalEntries().SetFilePointerEx = nullptr;
  OptionalEntries().GetFileSizeEx = nullptr;
  LargeFile file;
  ASSERT_TRUE(file.OpenForRead(path));
  EXPECT_EQ(file.Size(), (kBeyond4GiB + 1) & 0xFFFFFFFF) << "only the low 32 bits";
  EXPECT_FALSE(file.SeekTo(kBeyond4GiB)) << "fails instead of wrapping around";
  EXPECT_TRUE(file.SeekTo(16));
  EXPECT_EQ(file.Position(), 16);
  OptionalEntries() = saved;
}

// The 32-bit fallback reaches every position below 4 GiB, the one whose low part equals the
// call's failure value included, and still refuses 4 GiB and more.
TEST(LargeFile, FallbackSeeksUpTo4GiB) {
  constexpr int64_t k3GiB = int64_t{3} << 30;
  constexpr int64_t kLast32Bit = (int64_t{1} << 32) - 1;
  TempDir dir;
  const auto path = U16(dir / "sparse.bin");
  {
    LargeFile file;
    ASSERT_TRUE(file.CreateForWrite(path));
    const uint8_t first = 0x3C, last = 0xA5;
    ASSERT_TRUE(file.SeekTo(k3GiB));
    ASSERT_TRUE(file.WriteAll(&first, 1));
    ASSERT_TRUE(file.SeekTo(kLast32Bit));
    ASSERT_TRUE(file.WriteAll(&last, 1));
  }
  const OptionalEntryPoints saved = OptionalEntries();
  OptionalEntries().SetFilePointerEx = nullptr;
  LargeFile file;
  ASSERT_TRUE(file.OpenForRead(path));
  uint8_t byte = 0;
  uint32_t count = 1;
  EXPECT_EQ(file.ReadAt(&byte, count, k3GiB), 1u);
  EXPECT_EQ(byte, 0x3C);
  EXPECT_EQ(file.Position(), k3GiB + 1);
  count = 1;
  EXPECT_EQ(file.ReadAt(&byte, count, kLast32Bit), 1u);
  EXPECT_EQ(byte, 0xA5);
  EXPECT_FALSE(file.SeekTo(kLast32Bit + 1));
  EXPECT_FALSE(file.SeekTo(-1));
  file.Close();
  EXPECT_FALSE(file.SeekTo(kLast32Bit)) << "a failed call is not taken for the position 0xFFFFFFFF";
  OptionalEntries() = saved;
}

// Below Windows 2000 the path goes through the 8-bit code page, which has no CJK letters.
TEST(LargeFile, TakesTheCallsOfThePlatform) {
  TempDir dir;
  const auto path = dir.path() / std::u16string(u"\u4e2d.bin");
  LargeFile file;
  EXPECT_EQ(file.CreateForWrite(U16(path)), IsWindows2000OrLater());
  file.Close();
  EXPECT_EQ(std::filesystem::exists(path), IsWindows2000OrLater());
}

TEST(LargeFile, PathsBeginningWithABackslashKeepTheirForm) {
  TempDir dir;
  test::WriteBytes(dir / "in.bin", {1});
  LargeFile file;
  EXPECT_TRUE(file.OpenForRead(u"\\\\?\\" + U16(dir / "in.bin")));
}
#endif

}  // namespace
}  // namespace quill
