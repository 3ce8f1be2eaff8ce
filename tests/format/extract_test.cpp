#include "format/extract.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <vector>

#include "format/crc32.hpp"
#include "support/test_files.hpp"

namespace quill {
namespace {

namespace fs = std::filesystem;
using test::Bytes;

constexpr int64_t kStart = 64;  // bytes of "program image" before the package

// One entry of stored blocks behind a package header; the table is not needed here.
struct OneEntryPackage {
  Bytes bytes = Bytes(kStart, 0xEE);
  PackageHeader header = ZeroRecord<PackageHeader>();
  PackageEntry entry = ZeroRecord<PackageEntry>();
  std::vector<int64_t> block_ends;  // file position after each block

  // The entry carries the pieces' CRC-32.
  explicit OneEntryPackage(const std::vector<Bytes>& pieces) {
    test::AppendRecord(bytes, header);
    entry.DataOffset.set(bytes.size() - kStart);
    uint32_t crc = 0;
    for (const Bytes& piece : pieces) {
      entry.FileSize.set(entry.FileSize.get() + piece.size());
      crc = Crc32(piece, crc);
    }
    entry.DataCrc.set(crc);
    entry.DataCrcPresent = 1;
    for (size_t i = 0; i < pieces.size(); ++i) {
      auto block = ZeroRecord<BlockHeader>();
      block.tag = kBlockTag;
      block.bits.set(static_cast<uint32_t>(pieces[i].size() * 8));
      block.last.set(i + 1 == pieces.size() ? 1 : 0);
      test::AppendRecord(bytes, block);
      bytes.insert(bytes.end(), pieces[i].begin(), pieces[i].end());
      block_ends.push_back(static_cast<int64_t>(bytes.size()));
    }
  }
  int64_t BlockStart(size_t index) const { return index == 0 ? kStart + entry.DataOffset.get() : block_ends[index - 1]; }
  // The stored payloads as they now lie in `bytes`, so far as it reaches.
  Bytes Payloads() const {
    Bytes all;
    const auto at = [this](int64_t position) { return bytes.begin() + std::min<int64_t>(position, bytes.size()); };
    for (size_t i = 0; i < block_ends.size(); ++i) all.insert(all.end(), at(BlockStart(i) + 12), at(block_ends[i]));
    return all;
  }
};

class ExtractTest : public ::testing::Test {
 protected:
  LargeFile& Open(const Bytes& bytes) {
    test::WriteBytes(dir_ / "setup.bin", bytes);
    EXPECT_TRUE(package_.OpenForRead(test::U16(dir_ / "setup.bin")));
    return package_;
  }

  test::TempDir dir_;
  LargeFile package_;
  BlockChainReader reader_;
};

TEST_F(ExtractTest, WritesThePiecesAndReportsEachBlockButTheLast) {
  const std::vector<Bytes> pieces = {test::RandomBytes(65536, 1), test::RandomBytes(65536, 2), test::RandomBytes(800, 3)};
  const OneEntryPackage package(pieces);
  LargeFile& file = Open(package.bytes);
  std::vector<int64_t> positions;
  const fs::path out = dir_ / "out" / "sub" / "file.bin";
  const EntryExtraction result = ExtractEntryData(reader_, file, package.header, kStart, package.entry, test::U16(out),
                                                  [&] { positions.push_back(file.Position()); });
  EXPECT_TRUE(result.ok());
  EXPECT_EQ(result.status, kExtractedStatus);
  EXPECT_EQ(positions, (std::vector<int64_t>{package.block_ends[0], package.block_ends[1]}));
  Bytes whole;
  for (const Bytes& piece : pieces) whole.insert(whole.end(), piece.begin(), piece.end());
  EXPECT_EQ(test::ReadBytes(out), whole);
  fs::remove(out);  // closed: nothing holds it
  EXPECT_FALSE(fs::exists(out));
}

TEST_F(ExtractTest, FailuresLeaveTheFileClosedWithWhatWasWritten) {
  const Bytes first = test::RandomBytes(65536, 4);
  struct Case {
    const char* what;
    void (*damage)(OneEntryPackage&);
    ExtractOutcome outcome;
    std::u16string_view status;
    size_t kept;  // bytes on disk afterwards
  };
  const Case cases[] = {
      {"entry data out of reach", [](OneEntryPackage& p) { p.entry.DataOffset.set(~uint64_t{0} - 4); },
       ExtractOutcome::kChainFailed, kSeekFailedStatus, 0},
      {"second block's tag", [](OneEntryPackage& p) { p.bytes[p.BlockStart(1)] = 0x44; },
       ExtractOutcome::kChainFailed, kFileCorruptStatus, 65536},
      {"payload cut short", [](OneEntryPackage& p) { p.bytes.resize(p.BlockStart(1) + 12 + 100); },
       ExtractOutcome::kChainFailed, kShortReadStatus, 65536},
      {"cut after a block not marked last", [](OneEntryPackage& p) { p.bytes.resize(p.BlockStart(1)); },
       ExtractOutcome::kChainFailed, kFileCorruptStatus, 65536},
      // The CRC-32 is of the bytes as written: a changed byte is on disk when the entry fails.
      {"a changed payload byte", [](OneEntryPackage& p) { p.bytes[p.BlockStart(1) + 12 + 5] ^= 1; },
       ExtractOutcome::kChainFailed, kFileCorruptStatus, 65536 + 4096},
      {"a changed FileSize", [](OneEntryPackage& p) { p.entry.FileSize.set(65536 + 4095); },
       ExtractOutcome::kChainFailed, kFileCorruptStatus, 65536},
  };
  for (const Case& c : cases) {
    OneEntryPackage package({first, test::RandomBytes(4096, 5)});
    c.damage(package);
    LargeFile& file = Open(package.bytes);
    const fs::path out = dir_ / "file.bin";
    const EntryExtraction result = ExtractEntryData(reader_, file, package.header, kStart, package.entry, test::U16(out));
    EXPECT_EQ(result.outcome, c.outcome) << c.what;
    EXPECT_EQ(result.status, c.status) << c.what;
    Bytes expected = package.Payloads();
    expected.resize(c.kept);
    EXPECT_EQ(test::ReadBytes(out), expected) << c.what;
    EXPECT_TRUE(fs::remove(out)) << c.what << ": closed";
    package_.Close();
  }
}

TEST_F(ExtractTest, AFileThatCannotBeCreatedIsNamed) {
  const OneEntryPackage package({Bytes(8, 1)});
  LargeFile& file = Open(package.bytes);
  const fs::path out = dir_ / "taken";
  fs::create_directories(out);  // a folder where the file should go
  const EntryExtraction result = ExtractEntryData(reader_, file, package.header, kStart, package.entry, test::U16(out));
  EXPECT_EQ(result.outcome, ExtractOutcome::kCannotCreate);
  EXPECT_EQ(result.status, u"Unable to create file (" + test::U16(out) + u")");
}

// A creation that fails is tried once more only when the caller says it has made the path
// replaceable (the engine clears a read-only, hidden or system file's attributes).
TEST_F(ExtractTest, AFailedCreationIsTriedAgainOnlyWhenTheCallerClearedTheWay) {
  const OneEntryPackage package({Bytes(8, 7)});
  struct Case {
    const char* what;
    bool in_the_way;  // a folder where the file should go
    bool cleared;     // the caller removes it when asked
    ExtractOutcome outcome;
    int asked;
  };
  const Case cases[] = {
      {"created at once", false, false, ExtractOutcome::kExtracted, 0},
      {"refused, nothing cleared", true, false, ExtractOutcome::kCannotCreate, 1},
      {"refused, cleared, created", true, true, ExtractOutcome::kExtracted, 1},
  };
  for (const Case& c : cases) {
    const fs::path out = dir_ / c.what;
    if (c.in_the_way) fs::create_directories(out);
    LargeFile& file = Open(package.bytes);
    int asked = 0;
    const EntryExtraction result =
        ExtractEntryData(reader_, file, package.header, kStart, package.entry, test::U16(out), {}, [&] {
          ++asked;
          return c.cleared && fs::remove(out);
        });
    EXPECT_EQ(result.outcome, c.outcome) << c.what;
    EXPECT_EQ(asked, c.asked) << c.what;
    if (c.outcome == ExtractOutcome::kExtracted) EXPECT_EQ(test::ReadBytes(out), Bytes(8, 7)) << c.what;
    package_.Close();
  }
}

#ifndef _WIN32
// A device that refuses every write: the one write failure a test can make without a full disk.
TEST_F(ExtractTest, AFailedWriteHasItsOwnText) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  const OneEntryPackage package({Bytes(65536, 1), Bytes(8, 2)});
  LargeFile& file = Open(package.bytes);
  int blocks = 0;
  const EntryExtraction result =
      ExtractEntryData(reader_, file, package.header, kStart, package.entry, u"/dev/full", [&] { ++blocks; });
  EXPECT_EQ(result.outcome, ExtractOutcome::kWriteFailed);
  EXPECT_EQ(result.status, kWriteFailedStatus);
  EXPECT_EQ(blocks, 0) << "no progress for a block that was not written";
}
#endif

}  // namespace
}  // namespace quill
