#include "format/setup_locator.hpp"

#include <array>
#include <cstring>

namespace quill {

namespace {

constexpr int64_t kRecordSize = sizeof(SetupRecord);
constexpr int kMaxPadding = 7;

uint32_t ReadU32(const uint8_t* bytes) {
  return uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 | uint32_t{bytes[2]} << 16 | uint32_t{bytes[3]} << 24;
}

// Reads exactly `size` bytes at `position`; false on a positioning failure or a short read.
bool ReadExactly(LargeFile& file, void* buffer, uint32_t size, int64_t position) {
  uint32_t count = size;
  return position >= 0 && file.ReadAt(buffer, count, position) == size;
}

// Reads a setup record at `position`: false only when the file cannot be positioned
// there. A record that is not there whole reads as zero bytes, which no magic matches: a
// file cut inside its record (a signed one then points past its own end) is a cut file.
bool ReadRecordAt(LargeFile& file, SetupRecord& record, int64_t position) {
  std::array<uint8_t, sizeof(SetupRecord)> bytes{};
  uint32_t count = bytes.size();
  if (position < 0 || !file.SeekTo(position)) return false;
  if (file.ReadNext(bytes.data(), count) != bytes.size()) bytes.fill(0);
  LoadRecord(record, bytes.data());
  return true;
}

std::string ReadLicence(LargeFile& file, SetupRecord& record, int64_t end) {
  const int64_t start = record.PackageEnd.get();
  if (record.HasLicense == 0) return {};
  if (start < 0 || start > end || end - start > kMaxLicenceSize || !file.SeekTo(start)) {
    record.HasLicense = 0;
    return {};
  }
  std::string text(static_cast<size_t>(end - start), '\0');
  uint32_t count = static_cast<uint32_t>(text.size());
  file.ReadNext(text.data(), count);
  text.resize(count);
  return text.substr(0, text.find('\0'));
}

}  // namespace

int64_t GetSignatureOffset(LargeFile& file) {
  uint8_t dos[64];
  if (!ReadExactly(file, dos, sizeof dos, 0) || dos[0] != 'M' || dos[1] != 'Z') return kNotPortableExecutable;
  uint8_t signature[4];
  if (!ReadExactly(file, signature, sizeof signature, ReadU32(dos + 60)) ||
      std::memcmp(signature, "PE\0\0", 4) != 0)
    return kNotPortableExecutable;
  uint8_t header[20];
  uint32_t count = sizeof header;
  if (file.ReadNext(header, count) != sizeof header || (header[16] | header[17] << 8) == 0)
    return kNotPortableExecutable;
  // The optional header; its data directory 4 holds the certificate table's file offset.
  // The directories start 16 bytes later in the PE32+ header of a 64-bit build.
  uint8_t optional[240];
  count = sizeof optional;
  const bool pe32_plus = file.ReadNext(optional, count) >= 2 && (optional[0] | optional[1] << 8) == 0x20B;
  const uint32_t entry = pe32_plus ? 144 : 128;
  if (count < entry + 4) return kNotPortableExecutable;
  return ReadU32(optional + entry);
}

int64_t GetSignatureOffset(std::u16string_view path) {
  LargeFile file;
  return file.OpenForRead(path) ? GetSignatureOffset(file) : kNotPortableExecutable;
}

LocateResult LocateSetupData(LargeFile& file) {
  LocateResult result;
  SetupData& data = result.data;
  data.setup = ZeroRecord<SetupRecord>();
  data.bundle = ZeroRecord<SetupRecord>();

  const int64_t size = file.Size();
  const int64_t signature = GetSignatureOffset(file);
  data.signature_length = signature > 0 ? size - signature : 0;
  const int64_t end = size - data.signature_length;

  if (!ReadRecordAt(file, data.setup, end - kRecordSize)) {
    result.message = kCannotReadSetupMessage;
    return result;
  }
  for (int padding = 1; !data.setup.HasMagic() && padding <= kMaxPadding; ++padding) {
    if (ReadRecordAt(file, data.setup, end - kRecordSize - padding) && data.setup.HasMagic())
      data.padding = padding;
  }
  if (!data.setup.HasMagic()) {
    result.message = kIncompleteSetupMessage;
    return result;
  }
  data.record_offset = end - kRecordSize - data.padding;

  int64_t licence_end = data.record_offset;
  if (data.setup.Selector != 0) {
    licence_end -= kRecordSize;
    data.has_bundle = ReadRecordAt(file, data.bundle, licence_end);
  }
  data.licence = ReadLicence(file, data.setup, licence_end);
  result.ok = true;
  return result;
}

LocateResult LocateSetupData(std::u16string_view path) {
  LargeFile file;
  if (!file.OpenForRead(path)) {
    LocateResult result;
    result.message = std::u16string(kCannotOpenSetupMessage) + std::u16string(path);
    return result;
  }
  return LocateSetupData(file);
}

}  // namespace quill
