#include "support/packed_setup.hpp"

#include <gtest/gtest.h>

#include "format/crc32.hpp"
#include "format/large_file.hpp"
#include "format/package.hpp"
#include "format/setup_locator.hpp"
#include "quillpack/manifest.hpp"
#include "quillpack/package_writer.hpp"

namespace quill::test {

namespace fs = std::filesystem;

PackedSetup PackSetup(const fs::path& folder, std::string_view manifest_text, std::string_view name) {
  PackedSetup packed;
  packed.path = folder / name;
  const fs::path stub = folder / "stub.exe";
  if (!fs::exists(stub)) WriteBytes(stub, MakePe32());
  const ManifestResult manifest = ParseManifest(manifest_text, folder, "test.toml");
  EXPECT_TRUE(manifest.ok) << manifest.error;
  if (!manifest.ok) return packed;
  const WriteResult written = WriteSetup(manifest.manifest, stub, packed.path);
  EXPECT_TRUE(written.ok) << written.error;

  LargeFile file;
  EXPECT_TRUE(file.OpenForRead(U16(packed.path)));
  const LocateResult located = LocateSetupData(file);
  EXPECT_TRUE(located.ok);
  packed.setup = located.data.setup;
  packed.bundle = located.data.bundle;
  packed.has_bundle = located.data.has_bundle;
  PackageHeader header;
  EXPECT_TRUE(ReadPackageTable(file, packed.setup.PackageStart.get(), packed.setup.PackageEnd.get(), header,
                               packed.entries)
                  .ok);
  return packed;
}

int64_t EntryRecordOffset(const PackedSetup& setup, size_t index) {
  const auto count = static_cast<int64_t>(setup.entries.size());
  return setup.setup.PackageEnd.get() - static_cast<int64_t>(sizeof(PackageTrailer)) -
         (count - static_cast<int64_t>(index)) * static_cast<int64_t>(sizeof(PackageEntry));
}

void SealEntryTable(const PackedSetup& setup) {
  Bytes bytes = ReadBytes(setup.path);
  const auto table = static_cast<size_t>(EntryRecordOffset(setup, 0));
  PackageHeader header;
  const auto start = static_cast<size_t>(setup.setup.PackageStart.get());
  LoadRecord(header, bytes.data() + start);
  header.TableCrc.set(Crc32({bytes.data() + table, setup.entries.size() * sizeof(PackageEntry)}));
  StoreRecord(header, bytes.data() + start);
  WriteBytes(setup.path, bytes);
}

int64_t BlockOffset(const PackedSetup& setup, size_t index, size_t block) {
  const Bytes bytes = ReadBytes(setup.path);
  auto position = setup.setup.PackageStart.get() + static_cast<int64_t>(setup.entries.at(index).DataOffset.get());
  for (size_t i = 0; i < block; ++i) {
    BlockHeader header;
    LoadRecord(header, bytes.data() + position);
    position += static_cast<int64_t>(sizeof header + header.PayloadSize());
  }
  return position;
}

}  // namespace quill::test
