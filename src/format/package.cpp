#include "format/package.hpp"

#include <algorithm>
#include <array>
#include <cstring>

namespace quill {

namespace {

constexpr int64_t kEntrySize = sizeof(PackageEntry);

template <typename Record>
bool ReadRecord(LargeFile& file, Record& record, int64_t position) {
  std::array<uint8_t, sizeof(Record)> bytes;
  uint32_t count = bytes.size();
  if (position < 0 || file.ReadAt(bytes.data(), count, position) != bytes.size()) return false;
  LoadRecord(record, bytes.data());
  return true;
}

bool IsSeparator(char16_t c) { return c == u'\\' || c == u'/'; }

// Windows drops trailing dots and blanks from a path step, so "..", ". ." and "... "
// all climb one folder up.
bool ClimbsUp(std::u16string_view step) {
  const auto dots = std::count(step.begin(), step.end(), u'.');
  return dots >= 2 && std::all_of(step.begin(), step.end(), [](char16_t c) { return c == u'.' || c == u' '; });
}

std::u16string FileNameProblem(std::u16string_view name) {
  if (name.empty()) return u"empty file name";
  if (std::any_of(name.begin(), name.end(), [](char16_t c) { return IsSeparator(c) || c == u':'; }))
    return u"file name with a folder or drive: " + std::u16string(name);
  if (name == u"." || ClimbsUp(name)) return u"file name that names a folder: " + std::u16string(name);
  return {};
}

std::u16string SubFolderProblem(std::u16string_view folder) {
  if (folder.empty()) return {};
  // Appended to the destination folder as it stands, so a folder without its leading
  // backslash would land beside the destination ("C:\App" + "x" = "C:\Appx").
  if (!IsSeparator(folder.front())) return u"folder not starting with a backslash: " + std::u16string(folder);
  size_t start = 1;
  while (start <= folder.size()) {
    size_t end = start;
    while (end < folder.size() && !IsSeparator(folder[end])) ++end;
    if (ClimbsUp(folder.substr(start, end - start)))
      return u"folder that leaves the destination: " + std::u16string(folder);
    start = end + 1;
  }
  return {};
}

}  // namespace

namespace {

// Reads the header, the trailer and the entry table, the table from its last record
// backwards as the installer does, handing each record and its file offset to `visit`.
template <typename Visit>
PackageOpenResult WalkPackageTable(LargeFile& file, int64_t package_start, int64_t package_end, PackageHeader& header,
                                   Visit visit) {
  PackageOpenResult result;
  if (!ReadRecord(file, header, package_start)) {
    result.message = u"cannot read the package header";
    return result;
  }
  PackageTrailer trailer;
  if (!ReadRecord(file, trailer, package_end - static_cast<int64_t>(sizeof trailer))) {
    result.message = u"cannot read the package trailer";
    return result;
  }
  // A setup record whose package end is damaged points the table walk at other bytes; the
  // count found there could be zero, and an installation of nothing would pass for success.
  if (std::memcmp(trailer.magic, kPackageMagic.data(), sizeof trailer.magic) != 0) {
    result.message = u"no package trailer at the recorded end of the package";
    return result;
  }
  const int32_t count = trailer.count.get();
  PackageEntry entry;
  for (int64_t k = 1; k <= count; ++k) {
    const int64_t position = package_end - static_cast<int64_t>(sizeof trailer) - k * kEntrySize;
    if (!ReadRecord(file, entry, position)) {
      result.message = u"cannot read the package's entry table";
      return result;
    }
    visit(entry, position);
  }
  result.ok = true;
  return result;
}

// OpenPackage's rules over the entries of `selector`; `keep` receives each, last first.
template <typename Keep>
PackageOpenResult SelectEntries(LargeFile& file, int64_t package_start, int64_t package_end, uint8_t selector,
                                const CipherKey* key, PackageHeader& header, Keep keep) {
  std::u16string problem;  // of the first kept entry in table order that has one
  PackageOpenResult result =
      WalkPackageTable(file, package_start, package_end, header, [&](const PackageEntry& entry, int64_t position) {
        if (entry.Selector != selector) return;
        if (std::u16string found = EntryNameProblem(entry); !found.empty()) problem = std::move(found);
        keep(entry, position);
      });
  if (!result.ok) return result;
  if (header.Encrypted == 1 && key == nullptr) return {false, std::u16string(kEncryptedStatus)};
  if (!problem.empty()) return {false, std::u16string(kUnsafeNameStatus) + problem};
  return result;
}

}  // namespace

PackageOpenResult ReadPackageTable(LargeFile& file, int64_t package_start, int64_t package_end,
                                   PackageHeader& header, std::vector<PackageEntry>& entries) {
  entries.clear();
  // Records are kept only once read, so a damaged count costs no memory beyond the file.
  const PackageOpenResult result = WalkPackageTable(
      file, package_start, package_end, header, [&](const PackageEntry& entry, int64_t) { entries.push_back(entry); });
  if (!result.ok) entries.clear();
  std::reverse(entries.begin(), entries.end());
  return result;
}

PackageOpenResult OpenPackage(LargeFile& file, int64_t package_start, int64_t package_end,
                              uint8_t selector, const CipherKey* key, PackageHeader& header,
                              std::vector<PackageEntry>& entries) {
  entries.clear();
  const PackageOpenResult result = SelectEntries(file, package_start, package_end, selector, key, header,
                                                 [&](const PackageEntry& entry, int64_t) { entries.push_back(entry); });
  if (!result.ok) entries.clear();
  std::reverse(entries.begin(), entries.end());
  return result;
}

PackageOpenResult OpenPackageEntries(LargeFile& file, int64_t package_start, int64_t package_end, uint8_t selector,
                                     const CipherKey* key, PackageHeader& header, std::vector<int64_t>& record_offsets) {
  record_offsets.clear();
  const PackageOpenResult result =
      SelectEntries(file, package_start, package_end, selector, key, header,
                    [&](const PackageEntry&, int64_t position) { record_offsets.push_back(position); });
  if (!result.ok) record_offsets.clear();
  std::reverse(record_offsets.begin(), record_offsets.end());
  return result;
}

bool ReadPackageEntry(LargeFile& file, int64_t record_offset, PackageEntry& entry) {
  return ReadRecord(file, entry, record_offset);
}

std::u16string EntryNameProblem(const PackageEntry& entry) {
  std::u16string problem = FileNameProblem(entry.FileName.get());
  return problem.empty() ? SubFolderProblem(entry.SubFolder.get()) : problem;
}

BlockChainReader::BlockChainReader(const CipherKey* key)
    : key_(key),
      buffer1_(new uint8_t[kBlockBufferSize]),
      buffer2_(new uint8_t[kBlockBufferSize]),
      a_(buffer1_.get()),
      b_(buffer2_.get()) {}

bool BlockChainReader::Begin(LargeFile& file, const PackageHeader& header, int64_t package_start,
                             const PackageEntry& entry) {
  file_ = &file;
  piece_size_ = 0;
  block_ = ZeroRecord<BlockHeader>();
  done_ = true;
  encrypted_ = header.Encrypted == 1;
  iv_[0] = entry.IV[0].get();
  iv_[1] = entry.IV[1].get();
  if (encrypted_ && key_ == nullptr) {
    status_ = kEncryptedStatus;
    return false;
  }
  // DataOffset is unsigned in the record; one past the signed range cannot be positioned.
  const uint64_t offset = entry.DataOffset.get();
  if (package_start < 0 || offset > static_cast<uint64_t>(INT64_MAX - package_start) ||
      !file.SeekTo(package_start + static_cast<int64_t>(offset))) {
    status_ = kSeekFailedStatus;
    return false;
  }
  done_ = false;
  status_ = kExtractedStatus;
  return true;
}

BlockChainReader::Step BlockChainReader::Fail(std::u16string_view status) {
  done_ = true;
  piece_size_ = 0;
  status_ = status;
  return Step::kFailed;
}

BlockChainReader::Step BlockChainReader::Next() {
  if (done_) return status_ == kExtractedStatus ? Step::kComplete : Step::kFailed;
  piece_size_ = 0;
  uint8_t bytes[sizeof(BlockHeader)];
  uint32_t count = sizeof bytes;
  if (file_->ReadNext(bytes, count) < sizeof bytes) {
    done_ = true;
    return Step::kComplete;
  }
  LoadRecord(block_, bytes);
  const uint32_t bits = block_.bits.get();
  if (bits == 0) {
    done_ = true;
    return Step::kComplete;
  }
  // A payload over 65,536 bytes cannot come from a valid package and would not fit the buffers.
  if (block_.tag != kBlockTag || bits > kMaxBlockBits) return Fail(kFileCorruptStatus);

  uint32_t size = static_cast<uint32_t>(block_.PayloadSize());
  count = size;
  if (file_->ReadNext(a_, count) < size) return Fail(kShortReadStatus);
  if (encrypted_) DecipherPayload(*key_, iv_, a_, size);
  if (block_.compressed == 1) {
    uint32_t produced = bits;
    if (!codec_.Decompress(a_, b_, produced)) return Fail(kFileCorruptStatus);
    std::swap(a_, b_);
    size = produced;
  }
  piece_size_ = size;
  if (piece_is_last()) done_ = true;
  return Step::kPiece;
}

}  // namespace quill
