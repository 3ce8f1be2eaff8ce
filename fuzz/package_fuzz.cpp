// Opening a package and reading every entry's block chain from arbitrary bytes: no crash,
// no read outside the buffers, no piece over 65,536 bytes, and a status text that is one
// of the reader's own.
//
// The input is taken two ways: as a bare package (start 0, end = its size), and as a setup
// file whose records name the package, so that fuzzed whole setup files reach the reader.

#include <cstdint>
#include <string>
#include <vector>

#include "format/package.hpp"
#include "format/setup_locator.hpp"
#include "format/utf.hpp"
#include "scratch_file.hpp"

namespace {

constexpr size_t kMaxEntries = 64;
constexpr int kMaxPieces = 64;

bool KnownStatus(std::u16string_view status) {
  using namespace quill;
  return status == kExtractedStatus || status == kFileCorruptStatus || status == kSeekFailedStatus ||
         status == kShortReadStatus || status == kEncryptedStatus;
}

void ReadAll(quill::LargeFile& file, int64_t start, int64_t end) {
  quill::PackageHeader header;
  std::vector<quill::PackageEntry> entries;
  if (!quill::ReadPackageTable(file, start, end, header, entries).ok) return;
  std::vector<quill::PackageEntry> kept;
  quill::OpenPackage(file, start, end, entries.empty() ? 0 : entries[0].Selector, nullptr, header, kept);
  quill::BlockChainReader reader;
  for (size_t i = 0; i < entries.size() && i < kMaxEntries; ++i) {
    if (reader.Begin(file, header, start, entries[i])) {
      for (int pieces = 0; pieces < kMaxPieces && reader.Next() == quill::BlockChainReader::Step::kPiece; ++pieces)
        if (reader.piece().size() > quill::kMaxPieceSize) __builtin_trap();
    }
    if (!KnownStatus(reader.status())) __builtin_trap();
    quill::EntryNameProblem(entries[i]);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::u16string path = quill::fuzz::WriteScratchFile("package", data, size);
  quill::LargeFile file;
  if (!file.OpenForRead(path)) return 0;
  ReadAll(file, 0, static_cast<int64_t>(size));
  const quill::LocateResult located = quill::LocateSetupData(file);
  if (located.ok) ReadAll(file, located.data.setup.PackageStart.get(), located.data.setup.PackageEnd.get());
  return 0;
}
