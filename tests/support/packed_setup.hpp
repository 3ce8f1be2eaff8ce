// Setup files for tests, packed by quillpack's writer behind a small stub.
#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

#include "format/records.hpp"
#include "support/test_files.hpp"

namespace quill::test {

struct PackedSetup {
  std::filesystem::path path;
  SetupRecord setup{};   // as written: Selector announces a bundle record
  BundleRecord bundle{};
  bool has_bundle = false;
  std::vector<PackageEntry> entries;  // the whole table, in table order
};

// Packs the product that `manifest` (TOML text) describes, its paths relative to
// `folder`, into `folder`/`name`. Fails the test when the writer refuses.
PackedSetup PackSetup(const std::filesystem::path& folder, std::string_view manifest, std::string_view name);

// Where an entry's record lies in the setup file (table order index).
int64_t EntryRecordOffset(const PackedSetup& setup, size_t index);
// After a test has changed bytes of the entry table: the header's CRC-32 of the table made
// to match it again, so that the change reaches the entries instead of failing the opening.
void SealEntryTable(const PackedSetup& setup);
// Where an entry's block number `block` (0 = first) begins, following the chain's headers.
int64_t BlockOffset(const PackedSetup& setup, size_t index, size_t block);

}  // namespace quill::test
