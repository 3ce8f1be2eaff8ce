#include "product/install_record.hpp"

#include <algorithm>

#include "format/crc32.hpp"

namespace quill {
namespace {

constexpr uint8_t kLastKind = static_cast<uint8_t>(RecordItemKind::kServiceState);
constexpr uint8_t kLastRoot = static_cast<uint8_t>(RegistryRoot::kClassesRoot);
// Longer than any path, key or value the installation writes: more is damage.
constexpr uint32_t kMaxText = 32768;
constexpr uint32_t kMaxData = 1 << 20;

class Writer {
 public:
  void Byte(uint8_t value) { bytes_.push_back(value); }
  void U32(uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) Byte(static_cast<uint8_t>(value >> shift));
  }
  void U64(uint64_t value) {
    U32(static_cast<uint32_t>(value));
    U32(static_cast<uint32_t>(value >> 32));
  }
  void Text(const std::u16string& text) {
    U32(static_cast<uint32_t>(text.size()));
    for (char16_t unit : text) {
      Byte(static_cast<uint8_t>(unit));
      Byte(static_cast<uint8_t>(unit >> 8));
    }
  }
  void Data(const std::vector<uint8_t>& data) {
    U32(static_cast<uint32_t>(data.size()));
    bytes_.insert(bytes_.end(), data.begin(), data.end());
  }
  std::vector<uint8_t> Take() { return std::move(bytes_); }

 private:
  std::vector<uint8_t> bytes_;
};

class Reader {
 public:
  explicit Reader(std::span<const uint8_t> bytes) : bytes_(bytes) {}
  bool Byte(uint8_t& value) {
    if (at_ >= bytes_.size()) return false;
    value = bytes_[at_++];
    return true;
  }
  bool U32(uint32_t& value) {
    if (bytes_.size() - at_ < 4) return false;
    value = 0;
    for (int i = 0; i < 4; ++i) value |= static_cast<uint32_t>(bytes_[at_ + i]) << (8 * i);
    at_ += 4;
    return true;
  }
  bool U64(uint64_t& value) {
    uint32_t low = 0;
    uint32_t high = 0;
    if (!U32(low) || !U32(high)) return false;
    value = (static_cast<uint64_t>(high) << 32) | low;
    return true;
  }
  bool Text(std::u16string& text) {
    uint32_t length = 0;
    if (!U32(length) || length > kMaxText || (bytes_.size() - at_) / 2 < length) return false;
    text.resize(length);
    for (char16_t& unit : text) {
      unit = static_cast<char16_t>(bytes_[at_] | (bytes_[at_ + 1] << 8));
      at_ += 2;
    }
    return true;
  }
  bool Data(std::vector<uint8_t>& data) {
    uint32_t length = 0;
    if (!U32(length) || length > kMaxData || bytes_.size() - at_ < length) return false;
    data.assign(bytes_.begin() + at_, bytes_.begin() + at_ + length);
    at_ += length;
    return true;
  }
  bool AtEnd() const { return at_ == bytes_.size(); }

 private:
  std::span<const uint8_t> bytes_;
  size_t at_ = 0;
};

void PutU32(std::vector<uint8_t>& bytes, uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<uint8_t>(value >> shift));
}

uint32_t GetU32(std::span<const uint8_t> bytes) {
  uint32_t value = 0;
  for (int i = 0; i < 4; ++i) value |= static_cast<uint32_t>(bytes[i]) << (8 * i);
  return value;
}

}  // namespace

std::vector<uint8_t> EncodeRecordItem(const RecordItem& item) {
  Writer out;
  out.Byte(static_cast<uint8_t>(item.kind));
  out.Byte(static_cast<uint8_t>((item.created ? 1 : 0) | (item.had_previous ? 2 : 0)));
  out.Byte(static_cast<uint8_t>(item.root));
  out.Text(item.path);
  out.Text(item.name);
  out.U64(item.size);
  out.U32(item.crc);
  out.U32(item.identity.volume);
  out.U32(item.identity.high);
  out.U32(item.identity.low);
  out.U32(item.previous_type);
  out.Data(item.previous);
  return out.Take();
}

std::optional<RecordItem> DecodeRecordItem(std::span<const uint8_t> bytes) {
  Reader in(bytes);
  RecordItem item;
  uint8_t kind = 0;
  uint8_t flags = 0;
  uint8_t root = 0;
  if (!in.Byte(kind) || !in.Byte(flags) || !in.Byte(root)) return std::nullopt;
  if (kind == 0 || kind > kLastKind || flags > 3 || root > kLastRoot) return std::nullopt;
  item.kind = static_cast<RecordItemKind>(kind);
  item.created = (flags & 1) != 0;
  item.had_previous = (flags & 2) != 0;
  item.root = static_cast<RegistryRoot>(root);
  const bool read = in.Text(item.path) && in.Text(item.name) && in.U64(item.size) && in.U32(item.crc) &&
                    in.U32(item.identity.volume) && in.U32(item.identity.high) && in.U32(item.identity.low) &&
                    in.U32(item.previous_type) && in.Data(item.previous);
  if (!read || !in.AtEnd()) return std::nullopt;
  return item;
}

uint32_t ChainCheck(uint32_t previous, uint32_t number, std::span<const uint8_t> bytes) {
  std::vector<uint8_t> head;
  PutU32(head, previous);
  PutU32(head, number);
  return Crc32(bytes, Crc32(head));
}

std::vector<uint8_t> StoredItem(const RecordItem& item, uint32_t previous_check, uint32_t number,
                                uint32_t& check) {
  std::vector<uint8_t> stored = EncodeRecordItem(item);
  check = ChainCheck(previous_check, number, stored);
  PutU32(stored, check);
  return stored;
}

std::optional<RecordItem> ReadStoredItem(std::span<const uint8_t> stored, uint32_t previous_check, uint32_t number,
                                         uint32_t& check) {
  if (stored.size() < 4) return std::nullopt;
  const std::span<const uint8_t> bytes = stored.first(stored.size() - 4);
  const uint32_t expected = ChainCheck(previous_check, number, bytes);
  if (GetU32(stored.last(4)) != expected) return std::nullopt;
  std::optional<RecordItem> item = DecodeRecordItem(bytes);
  if (item) check = expected;
  return item;
}

std::vector<uint8_t> SealBytes(uint32_t count, uint32_t last_check) {
  std::vector<uint8_t> seal;
  PutU32(seal, count);
  PutU32(seal, last_check);
  PutU32(seal, Crc32(seal));
  return seal;
}

bool SealMatches(std::span<const uint8_t> seal, uint32_t count, uint32_t last_check) {
  const std::vector<uint8_t> expected = SealBytes(count, last_check);
  return seal.size() == expected.size() && std::equal(seal.begin(), seal.end(), expected.begin());
}

}  // namespace quill
