#include "format/crc32.hpp"

#include <gtest/gtest.h>

#include <string_view>

#include "support/test_files.hpp"

#ifdef _WIN32
namespace {
// The CRC-32 bit by bit, as the polynomial's definition has it.
uint32_t ReferenceCrc32(const uint8_t* data, size_t size) {
  uint32_t crc = 0xFFFFFFFF;
  for (size_t i = 0; i < size; ++i) {
    crc ^= data[i];
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320 & (0 - (crc & 1)));
  }
  return ~crc;
}
}  // namespace
#else
#include <zlib.h>
namespace {
uint32_t ReferenceCrc32(const uint8_t* data, size_t size) {
  return static_cast<uint32_t>(crc32_z(crc32_z(0, nullptr, 0), data, size));
}
}  // namespace
#endif

namespace quill {
namespace {

std::span<const uint8_t> Span(std::string_view text) { return {reinterpret_cast<const uint8_t*>(text.data()), text.size()}; }

TEST(Crc32, KnownValues) {
  EXPECT_EQ(Crc32({}), 0u);
  EXPECT_EQ(Crc32({}, 0x12345678), 0x12345678u) << "nothing added changes nothing";
  EXPECT_EQ(Crc32(Span("123456789")), 0xCBF43926u);
  EXPECT_EQ(Crc32(Span("a")), 0xE8B7BE43u);
  EXPECT_EQ(Crc32(Span("The quick brown fox jumps over the lazy dog")), 0x414FA339u);
}

// A mebibyte of a pattern, whole and in pieces that start and end anywhere, so the
// carry-less multiply path meets every alignment and every length of tail.
TEST(Crc32, AgreesWithTheReferenceOnAMebibyte) {
  test::Bytes data(1 << 20);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 131 + (i >> 11) * 7 + (i >> 17));
  const uint32_t whole = ReferenceCrc32(data.data(), data.size());
  EXPECT_EQ(Crc32(data), whole);
  for (size_t cut : {size_t{1}, size_t{15}, size_t{16}, size_t{63}, size_t{64}, size_t{65537}, data.size() - 3}) {
    const std::span<const uint8_t> all(data);
    EXPECT_EQ(Crc32(all.subspan(cut), Crc32(all.first(cut))), whole) << "cut at " << cut;
  }
  for (size_t offset = 0; offset < 17; ++offset) {
    const size_t size = 1000 + offset * 37;
    EXPECT_EQ(Crc32({data.data() + offset, size}), ReferenceCrc32(data.data() + offset, size)) << offset;
  }
}

}  // namespace
}  // namespace quill
