#include "quillpack/compressor.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "format/codec.hpp"
#include "support/test_files.hpp"
#include "../format/codec_reference.hpp"

namespace quill {
namespace {

using test::Bytes;
using test::RandomBytes;
using test::TextBytes;

// A chunk of a real program, as packages mostly hold: the shell's `ls` natively, a
// system library under Wine. Empty when neither can be read.
Bytes ProgramChunk() {
  for (const char* path : {"/bin/ls", "C:\\windows\\system32\\kernel32.dll"}) {
    std::ifstream in(path, std::ios::binary);
    Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.size() > 4096) {
      bytes.resize(std::min<size_t>(bytes.size(), kMaxPieceSize));
      return bytes;
    }
  }
  return {};
}

// Two copies of the same 700 random bytes 64,836 bytes apart, random bytes between.
Bytes FarRepeat() {
  Bytes bytes = RandomBytes(kMaxPieceSize, 11);
  std::copy(bytes.begin(), bytes.begin() + 700, bytes.end() - 700);
  return bytes;
}

struct Input {
  std::string name;
  Bytes bytes;
};

std::vector<Input> Inputs() {
  std::vector<Input> inputs = {
      {"empty", {}},
      {"one byte", {0xE9}},
      {"seven bytes", {1, 2, 3, 1, 2, 3, 1}},
      {"nine bytes", {'a', 'b', 'c', 'a', 'b', 'c', 'a', 'b', 'c'}},
      {"65,536 zeros", Bytes(kMaxPieceSize, 0)},
      {"random 65,536", RandomBytes(kMaxPieceSize, 3)},
      {"text", TextBytes(kMaxPieceSize)},
      {"short text", TextBytes(1000)},
      {"run of 259", Bytes(259, 0xAA)},
      {"far repeat", FarRepeat()},
      {"bytes 0 to 255 twice", {}},
  };
  for (int round = 0; round < 2; ++round)
    for (int byte = 0; byte < 256; ++byte) inputs.back().bytes.push_back(static_cast<uint8_t>(byte));
  if (Bytes program = ProgramChunk(); !program.empty()) inputs.push_back({"program", program});
  return inputs;
}

// Decodes with tsmufflz from a buffer of exactly ceil(bits / 8) bytes when the bit count
// is one a block may hold, else with the plain decoder, which has no such limit.
Bytes Decode(const Bytes& payload, uint32_t bits) {
  const Bytes exact(payload.begin(), payload.begin() + (bits + 7) / 8);
  if (bits > kMaxBlockBits) return reference::Decode(exact.data(), bits).value_or(Bytes{0xBA, 0xD0});
  Bytes out(kBlockBufferSize);
  uint32_t count = bits;
  if (!tsmufflz().Decompress(exact.data(), out.data(), count)) return {0xBA, 0xD0};
  out.resize(count);
  return out;
}

TEST(Compressor, RoundTripsAtEveryLevel) {
  const std::vector<Input> inputs = Inputs();
  for (int level = kMinLevel; level <= kMaxLevel; ++level) {
    Compressor compressor(level);  // one object for all inputs, as a packer uses it
    for (const Input& input : inputs) {
      SCOPED_TRACE(input.name + " at level " + std::to_string(level));
      Bytes payload;
      const uint32_t bits = compressor.Compress(input.bytes.data(), input.bytes.size(), payload);
      // The payload is the code padded with zero bytes to a multiple of 8 bytes.
      ASSERT_EQ(payload.size(), (size_t{bits} + 63) / 64 * 8);
      if (bits % 8 != 0) {
        EXPECT_EQ(payload[bits / 8] & (0xFF >> (bits % 8)), 0);
      }
      for (size_t k = (bits + 7) / 8; k < payload.size(); ++k) {
        ASSERT_EQ(payload[k], 0);
      }
      // Decoding exactly `bits` bits gives the input: a count that took in padding bits
      // would decode them as further matches.
      EXPECT_EQ(Decode(payload, bits), input.bytes);
      // The plain decoder agrees.
      if (bits <= kMaxBlockBits) {
        EXPECT_EQ(reference::Decode(payload.data(), bits), input.bytes);
      }
    }
  }
}

TEST(Compressor, UsesTheLongestLengthCodes) {
  // A literal and one match: 259 takes symbol 29 (8 bits, no extra), 258 symbol 28 with
  // 5 extra bits; the distance code 1 takes 5 bits.
  for (int level = kMinLevel; level <= kMaxLevel; ++level) {
    Bytes payload;
    EXPECT_EQ(CompressPiece(Bytes(260, 0).data(), 260, level, payload), 8u + 8 + 5);
    EXPECT_EQ(payload[1], 0xC5);
    EXPECT_EQ(CompressPiece(Bytes(259, 0).data(), 259, level, payload), 8u + 8 + 5 + 5);
    EXPECT_EQ(payload[1], 0xC4);
  }
}

TEST(Compressor, ShrinksWhatRepeats) {
  for (int level = kMinLevel; level <= kMaxLevel; ++level) {
    Bytes payload;
    EXPECT_LT(CompressPiece(Bytes(kMaxPieceSize, 0).data(), kMaxPieceSize, level, payload), 64u * 8 * 8);
    const Bytes text = TextBytes(kMaxPieceSize);
    EXPECT_LT(CompressPiece(text.data(), text.size(), level, payload), kMaxBlockBits / 3);
  }
  // Random data does not fit a block; the packer stores such a piece.
  Bytes payload;
  const Bytes random = RandomBytes(kMaxPieceSize, 5);
  EXPECT_GT(CompressPiece(random.data(), random.size(), kDefaultLevel, payload), kMaxBlockBits);
}

TEST(Compressor, HigherLevelsAreNotLarger) {
  const Bytes text = TextBytes(kMaxPieceSize);
  Bytes payload;
  const uint32_t fast = CompressPiece(text.data(), text.size(), 1, payload);
  const uint32_t standard = CompressPiece(text.data(), text.size(), kDefaultLevel, payload);
  const uint32_t best = CompressPiece(text.data(), text.size(), kMaxLevel, payload);
  EXPECT_LE(standard, fast);
  EXPECT_LE(best, standard);
}

TEST(Compressor, RefusesBadArguments) {
  EXPECT_THROW(Compressor(0), std::invalid_argument);
  EXPECT_THROW(Compressor(10), std::invalid_argument);
  Compressor compressor;
  EXPECT_EQ(compressor.level(), kDefaultLevel);
  Bytes big(kMaxPieceSize + 1), payload;
  EXPECT_THROW(compressor.Compress(big.data(), big.size(), payload), std::length_error);
}

}  // namespace
}  // namespace quill
