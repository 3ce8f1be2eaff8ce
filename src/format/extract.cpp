#include "format/extract.hpp"

namespace quill {

std::u16string CannotCreateFileStatus(std::u16string_view path) {
  std::u16string status = u"Unable to create file (";
  status.append(path);
  status.push_back(u')');
  return status;
}

namespace {

// The reader as a source, positioned at the entry's chain by the first Next.
class ChainSource final : public PieceSource {
 public:
  ChainSource(BlockChainReader& reader, LargeFile& package, const PackageHeader& header, int64_t package_start,
              const PackageEntry& entry)
      : reader_(reader), package_(package), header_(header), package_start_(package_start), entry_(entry) {}

  Step Next() override {
    if (!begun_) {
      begun_ = true;
      if (!reader_.Begin(package_, header_, package_start_, entry_)) return Step::kFailed;
    }
    return reader_.Next();
  }
  std::span<const uint8_t> piece() const override { return reader_.piece(); }
  bool piece_is_last() const override { return reader_.piece_is_last(); }
  std::u16string_view status() const override { return reader_.status(); }

 private:
  BlockChainReader& reader_;
  LargeFile& package_;
  const PackageHeader& header_;
  int64_t package_start_;
  const PackageEntry& entry_;
  bool begun_ = false;
};

// Runs the source into `output`; the outcome of the pieces alone.
ExtractOutcome WritePieces(PieceSource& source, LargeFile& output, const BlockWritten& block_written) {
  using Step = PieceSource::Step;
  Step step;
  while ((step = source.Next()) == Step::kPiece) {
    const auto piece = source.piece();
    if (!output.WriteAll(piece.data(), static_cast<int64_t>(piece.size()))) return ExtractOutcome::kWriteFailed;
    if (block_written && !source.piece_is_last()) block_written();
  }
  return step == Step::kComplete ? ExtractOutcome::kExtracted : ExtractOutcome::kChainFailed;
}

}  // namespace

EntryExtraction WriteEntryFile(PieceSource& source, std::u16string_view path, const BlockWritten& block_written,
                               const MakeReplaceable& make_replaceable) {
  LargeFile output;
  if (!output.CreateForWrite(path) && !(make_replaceable && make_replaceable() && output.CreateForWrite(path)))
    return {ExtractOutcome::kCannotCreate, CannotCreateFileStatus(path)};
  const ExtractOutcome outcome = WritePieces(source, output, block_written);
  output.Close();
  if (outcome == ExtractOutcome::kWriteFailed) return {outcome, std::u16string(kWriteFailedStatus)};
  return {outcome, std::u16string(source.status())};
}

EntryExtraction ExtractEntryData(BlockChainReader& reader, LargeFile& package, const PackageHeader& header,
                                 int64_t package_start, const PackageEntry& entry, std::u16string_view path,
                                 const BlockWritten& block_written, const MakeReplaceable& make_replaceable) {
  ChainSource source(reader, package, header, package_start, entry);
  return WriteEntryFile(source, path, block_written, make_replaceable);
}

}  // namespace quill
