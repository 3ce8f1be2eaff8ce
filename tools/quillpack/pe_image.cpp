#include "quillpack/pe_image.hpp"

#include <algorithm>
#include <cstring>

namespace quill {

namespace {

constexpr uint32_t kDataResourceType = 10;  // RT_RCDATA
constexpr uint32_t kHighBit = 0x80000000u;
constexpr uint64_t kSectionHeaderSize = 40;

bool Holds(std::span<const uint8_t> bytes, uint64_t offset, uint64_t size) {
  return offset <= bytes.size() && size <= bytes.size() - offset;
}
uint16_t U16(std::span<const uint8_t> bytes, uint64_t at) { return static_cast<uint16_t>(bytes[at] | bytes[at + 1] << 8); }
uint32_t U32(std::span<const uint8_t> bytes, uint64_t at) {
  return uint32_t{U16(bytes, at)} | uint32_t{U16(bytes, at + 2)} << 16;
}

PeHeadersResult Problem(const char* problem) { return {std::nullopt, problem}; }

// File offset of `size` bytes at `rva`, when one section's raw data holds them all.
std::optional<uint64_t> OffsetOf(const PeHeaders& headers, uint32_t rva, uint32_t size) {
  for (const PeSection& section : headers.sections) {
    if (rva >= section.virtual_address &&
        uint64_t{rva} + size <= uint64_t{section.virtual_address} + section.raw_size)
      return uint64_t{section.raw_offset} + (rva - section.virtual_address);
  }
  return std::nullopt;
}

// The resource tree: directories of entries that lead by id or by name to further
// directories or, at the end, to a data entry. Offsets count from the tree's start.
class ResourceTree {
 public:
  ResourceTree(std::span<const uint8_t> bytes, uint64_t start, uint32_t size) : bytes_(bytes), start_(start), size_(size) {}

  // The entry's second word (its target) for the id, or for the name when `name` is given;
  // any entry when `first` is set.
  std::optional<uint32_t> Find(uint32_t directory, uint32_t id, std::u16string_view name, bool first = false) const {
    if (!Holds(directory, 16)) return std::nullopt;
    const uint32_t count = uint32_t{U16(bytes_, start_ + directory + 12)} + U16(bytes_, start_ + directory + 14);
    for (uint32_t i = 0; i < count; ++i) {
      const uint64_t entry = uint64_t{directory} + 16 + 8 * uint64_t{i};
      if (!Holds(entry, 8)) return std::nullopt;
      const uint32_t key = U32(bytes_, start_ + entry);
      const bool named = (key & kHighBit) != 0;
      if (first || (name.empty() ? !named && key == id : named && NameAt(key & ~kHighBit) == name))
        return U32(bytes_, start_ + entry + 4);
    }
    return std::nullopt;
  }

  std::u16string NameAt(uint32_t offset) const {
    if (!Holds(offset, 2)) return {};
    const uint32_t length = U16(bytes_, start_ + offset);
    if (!Holds(uint64_t{offset} + 2, 2 * uint64_t{length})) return {};
    std::u16string text;
    for (uint32_t i = 0; i < length; ++i) text.push_back(static_cast<char16_t>(U16(bytes_, start_ + offset + 2 + 2 * i)));
    return text;
  }

  bool Holds(uint64_t offset, uint64_t size) const {
    return offset <= size_ && size <= size_ - offset && quill::Holds(bytes_, start_ + offset, size);
  }
  uint32_t Word(uint32_t offset) const { return U32(bytes_, start_ + offset); }

 private:
  std::span<const uint8_t> bytes_;
  uint64_t start_;
  uint32_t size_;
};

}  // namespace

PeHeadersResult ReadPeHeaders(std::span<const uint8_t> bytes) {
  if (!Holds(bytes, 0, 64) || bytes[0] != 'M' || bytes[1] != 'Z') return Problem("no DOS header");
  const uint64_t pe = U32(bytes, 60);
  if (!Holds(bytes, pe, 24) || std::memcmp(bytes.data() + pe, "PE\0\0", 4) != 0) return Problem("no PE header");
  const uint64_t file_header = pe + 4;
  const uint16_t section_count = U16(bytes, file_header + 2);
  const uint16_t optional_size = U16(bytes, file_header + 16);
  PeHeaders headers;
  headers.machine = U16(bytes, file_header);
  headers.characteristics = U16(bytes, file_header + 18);
  const uint64_t optional = file_header + 20;
  if (optional_size < 2 || !Holds(bytes, optional, optional_size)) return Problem("the optional header is cut short");
  const uint16_t magic = U16(bytes, optional);
  if (magic != 0x10B && magic != 0x20B) return Problem("an optional header of an unknown kind");
  headers.pe32_plus = magic == 0x20B;
  const uint32_t directories = headers.pe32_plus ? 112 : 96;
  if (optional_size < directories) return Problem("the optional header is cut short");
  headers.subsystem = U16(bytes, optional + 68);
  // Data directory 2 is the resource table.
  if (U32(bytes, optional + directories - 4) > 2 && optional_size >= directories + 24) {
    headers.resource_rva = U32(bytes, optional + directories + 16);
    headers.resource_size = U32(bytes, optional + directories + 20);
  }
  const uint64_t table = optional + optional_size;
  if (!Holds(bytes, table, section_count * kSectionHeaderSize)) return Problem("the section table is cut short");
  headers.image_end = std::max<uint64_t>(U32(bytes, optional + 60), table + section_count * kSectionHeaderSize);
  for (uint64_t at = table; at < table + section_count * kSectionHeaderSize; at += kSectionHeaderSize) {
    PeSection& section = headers.sections.emplace_back();
    section.virtual_size = U32(bytes, at + 8);
    section.virtual_address = U32(bytes, at + 12);
    section.raw_size = U32(bytes, at + 16);
    section.raw_offset = U32(bytes, at + 20);
    if (section.raw_size > 0)
      headers.image_end = std::max(headers.image_end, uint64_t{section.raw_offset} + section.raw_size);
  }
  return {std::move(headers), {}};
}

std::optional<std::span<const uint8_t>> FindDataResource(std::span<const uint8_t> bytes, const PeHeaders& headers,
                                                         std::u16string_view name) {
  const std::optional<uint64_t> start = OffsetOf(headers, headers.resource_rva, headers.resource_size);
  if (!start || headers.resource_size == 0) return std::nullopt;
  const ResourceTree tree(bytes, *start, headers.resource_size);
  // Type, then name, then language: the first two lead to directories, the last to data.
  const std::optional<uint32_t> type = tree.Find(0, kDataResourceType, {});
  if (!type || !(*type & kHighBit)) return std::nullopt;
  const std::optional<uint32_t> named = tree.Find(*type & ~kHighBit, 0, name);
  if (!named || !(*named & kHighBit)) return std::nullopt;
  const std::optional<uint32_t> language = tree.Find(*named & ~kHighBit, 0, {}, true);
  if (!language || (*language & kHighBit) || !tree.Holds(*language, 16)) return std::nullopt;
  const uint32_t rva = tree.Word(*language), size = tree.Word(*language + 4);
  const std::optional<uint64_t> data = OffsetOf(headers, rva, size);
  if (!data || !Holds(bytes, *data, size)) return std::nullopt;
  return bytes.subspan(*data, size);
}

}  // namespace quill
