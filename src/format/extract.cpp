#include "format/extract.hpp"

namespace quill {

std::u16string CannotCreateFileStatus(std::u16string_view path) {
  std::u16string status = u"Unable to create file (";
  status.append(path);
  status.push_back(u')');
  return status;
}

namespace {

// Runs the chain into `output`; the outcome of the blocks alone.
ExtractOutcome WriteBlocks(BlockChainReader& reader, LargeFile& output, const BlockWritten& block_written) {
  using Step = BlockChainReader::Step;
  Step step;
  while ((step = reader.Next()) == Step::kPiece) {
    const auto piece = reader.piece();
    if (!output.WriteAll(piece.data(), static_cast<int64_t>(piece.size()))) return ExtractOutcome::kWriteFailed;
    if (block_written && !reader.piece_is_last()) block_written();
  }
  return step == Step::kComplete ? ExtractOutcome::kExtracted : ExtractOutcome::kChainFailed;
}

}  // namespace

EntryExtraction ExtractEntryData(BlockChainReader& reader, LargeFile& package, const PackageHeader& header,
                                 int64_t package_start, const PackageEntry& entry, std::u16string_view path,
                                 const BlockWritten& block_written) {
  LargeFile output;
  if (!output.CreateForWrite(path)) return {ExtractOutcome::kCannotCreate, CannotCreateFileStatus(path)};
  const ExtractOutcome outcome = reader.Begin(package, header, package_start, entry)
                                     ? WriteBlocks(reader, output, block_written)
                                     : ExtractOutcome::kChainFailed;
  output.Close();
  if (outcome == ExtractOutcome::kWriteFailed) return {outcome, std::u16string(kWriteFailedStatus)};
  return {outcome, std::u16string(reader.status())};
}

}  // namespace quill
