#include "program_image.hpp"

namespace quill::test {

namespace {

constexpr uint32_t kFileAlignment = 0x200, kSectionRva = 0x1000;
constexpr size_t kOptional = 0x58;

void Put16(Bytes& bytes, size_t at, uint32_t value) {
  bytes[at] = static_cast<uint8_t>(value);
  bytes[at + 1] = static_cast<uint8_t>(value >> 8);
}
void Put32(Bytes& bytes, size_t at, uint32_t value) {
  Put16(bytes, at, value & 0xFFFF);
  Put16(bytes, at + 2, value >> 16);
}

// The resource tree at the start of the section: type RT_RCDATA, the name, one language.
void PutResources(Bytes& bytes, size_t base, std::u16string_view name, std::string_view marker) {
  Put16(bytes, base + 14, 1);  // root: one id entry
  Put32(bytes, base + 16, 10);
  Put32(bytes, base + 20, 0x80000000 | 24);
  Put16(bytes, base + 24 + 12, 1);  // type: one named entry
  Put32(bytes, base + 40, 0x80000000 | 96);
  Put32(bytes, base + 44, 0x80000000 | 48);
  Put16(bytes, base + 48 + 14, 1);  // name: one language
  Put32(bytes, base + 64, 0x409);
  Put32(bytes, base + 68, 80);
  Put32(bytes, base + 80, kSectionRva + 160);  // data entry
  Put32(bytes, base + 84, static_cast<uint32_t>(marker.size()));
  Put16(bytes, base + 96, static_cast<uint32_t>(name.size()));
  for (size_t i = 0; i < name.size(); ++i) Put16(bytes, base + 98 + 2 * i, name[i]);
  for (size_t i = 0; i < marker.size(); ++i) bytes[base + 160 + i] = static_cast<uint8_t>(marker[i]);
}

}  // namespace

Bytes MakeProgramImage(const ProgramImage& image) {
  // PE32+ widens the image base and the stack and heap sizes, which moves the directories.
  const size_t optional_size = image.x64 ? 0xF0 : 0xE0, directories = image.x64 ? 112 : 96;
  const size_t section_table = kOptional + optional_size;
  Bytes bytes(2 * kFileAlignment, 0);
  bytes[0] = 'M';
  bytes[1] = 'Z';
  Put32(bytes, 60, 0x40);
  bytes[0x40] = 'P';
  bytes[0x41] = 'E';
  Put16(bytes, 0x44, image.x64 ? 0x8664 : 0x14C);               // amd64 or i386
  Put16(bytes, 0x46, 1);                                        // one section
  Put16(bytes, 0x54, static_cast<uint32_t>(optional_size));
  Put16(bytes, 0x56, (image.x64 ? 0x0022 : 0x0102) | (image.dll ? 0x2000 : 0));  // executable, its word size
  Put16(bytes, kOptional, image.x64 ? 0x20B : 0x10B);
  Put32(bytes, kOptional + 16, kSectionRva);                    // entry point
  Put32(bytes, kOptional + (image.x64 ? 24 : 28), 0x400000);    // image base
  Put32(bytes, kOptional + 32, 0x1000);
  Put32(bytes, kOptional + 36, kFileAlignment);
  Put16(bytes, kOptional + 48, 4);
  Put32(bytes, kOptional + 56, 0x2000);                         // image size
  Put32(bytes, kOptional + 60, kFileAlignment);                 // header size
  Put16(bytes, kOptional + 68, image.subsystem);
  Put32(bytes, kOptional + directories - 4, 16);
  if (!image.resource.empty()) {
    Put32(bytes, kOptional + directories + 16, kSectionRva);
    Put32(bytes, kOptional + directories + 20, 160 + static_cast<uint32_t>(image.marker.size()));
    PutResources(bytes, kFileAlignment, image.resource, image.marker);
  }
  const char name[] = ".rsrc";
  for (size_t i = 0; i < 5; ++i) bytes[section_table + i] = static_cast<uint8_t>(name[i]);
  Put32(bytes, section_table + 8, kFileAlignment);
  Put32(bytes, section_table + 12, kSectionRva);
  Put32(bytes, section_table + 16, kFileAlignment);
  Put32(bytes, section_table + 20, kFileAlignment);
  Put32(bytes, section_table + 36, 0x40000040);                 // initialised data, readable
  return bytes;
}

}  // namespace quill::test
