#include "format/codec.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "codec_reference.hpp"

namespace quill {
namespace {

using Bytes = std::vector<uint8_t>;

// Writes codes most-significant bit first, straight from the code tables.
class CodeWriter {
 public:
  CodeWriter& Raw(uint32_t value, unsigned count) {
    for (unsigned k = count; k-- > 0;) {
      if (bits_ % 8 == 0) bytes_.push_back(0);
      bytes_.back() |= static_cast<uint8_t>(((value >> k) & 1) << (7 - bits_ % 8));
      ++bits_;
    }
    return *this;
  }
  CodeWriter& Literal(uint8_t byte) { return byte < 144 ? Raw(0x30 + byte, 8) : Raw(0x190 + byte - 144, 9); }
  CodeWriter& Match(unsigned length, unsigned distance) {
    static const unsigned length_base[] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  12,  14,  16,  18,  20,  24,
                                           28, 32, 36, 44, 52, 60, 68, 84, 100, 116, 132, 164, 196, 228, 259};
    static const unsigned length_extra[] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2,
                                            2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
    unsigned symbol = 29;
    while (length_base[symbol] > length) --symbol;
    if (symbol <= 23)
      Raw(symbol, 7);
    else
      Raw(0xC0 + symbol - 24, 8);
    Raw(length - length_base[symbol], length_extra[symbol]);
    unsigned code = 0, base = 1, extra = 0;
    for (unsigned c = 0; c < 32; ++c) {
      const unsigned x = c < 4 ? 0 : c / 2 - 1;
      const unsigned b = c < 4 ? c + 1 : (1u << (x + 1)) + (c % 2) * (1u << x) + 1;
      if (b <= distance) code = c, base = b, extra = x;
    }
    return Raw(code, 5).Raw(distance - base, extra);
  }
  uint32_t bits() const { return bits_; }
  const Bytes& bytes() const { return bytes_; }

 private:
  Bytes bytes_;
  uint32_t bits_ = 0;
};

struct Decoded {
  bool ok;
  Bytes bytes;
};

// Decodes from a buffer holding exactly ceil(bits / 8) bytes, so that sanitizers catch
// any read past it.
Decoded Decode(const Bytes& input, uint32_t bits) {
  const Bytes exact(input.begin(), input.begin() + (bits + 7) / 8);
  Bytes out(kBlockBufferSize);
  uint32_t count = bits;
  const bool ok = tsmufflz().Decompress(exact.data(), out.data(), count);
  out.resize(count);
  return {ok, out};
}

Bytes Repeat(uint8_t byte, size_t count) { return Bytes(count, byte); }

TEST(Decompress, WorkedExamples) {
  struct Case {
    Bytes input;
    uint32_t bits;
    Bytes output;
  } cases[] = {
      {{0x71, 0x72, 0x02, 0x10}, 28, {0x41, 0x42, 0x41, 0x42, 0x41, 0x42}},
      {{0x91, 0x92, 0x93, 0x00, 0x2F, 0x48}, 45, {0x61, 0x62, 0x63, 0x61, 0x62, 0x63, 0xE9}},
  };
  for (const Case& c : cases) {
    const Decoded decoded = Decode(c.input, c.bits);
    EXPECT_TRUE(decoded.ok);
    EXPECT_EQ(decoded.bytes, c.output);
  }
}

TEST(Decompress, EdgeCases) {
  struct Case {
    std::string name;
    CodeWriter code;
    Bytes output;
  };
  Bytes distant;  // 40,000 varied literals, then the first 259 again from 40,000 back
  for (int k = 0; k < 40000; ++k) distant.push_back(static_cast<uint8_t>((k * 37 + k / 256) % 256));
  distant.insert(distant.end(), distant.begin(), distant.begin() + 259);
  CodeWriter distant_code;
  for (int k = 0; k < 40000; ++k) distant_code.Literal(distant[k]);
  distant_code.Match(259, 40000);

  CodeWriter almost_full;  // one literal and distance-1 matches: 65,528 bytes
  almost_full.Literal('A');
  for (int k = 0; k < 253; ++k) almost_full.Match(259, 1);
  const CodeWriter full_run = CodeWriter(almost_full).Match(8, 1);

  const std::vector<Case> cases = {
      {"nothing", CodeWriter(), {}},
      {"literal boundaries", CodeWriter().Literal(0).Literal(143).Literal(144).Literal(255), {0, 143, 144, 255}},
      {"run of 65,536", full_run, Repeat('A', 65536)},
      {"before the start consumes its bits",
       CodeWriter().Literal('x').Match(3, 2).Literal('y').Match(4, 2).Match(259, 65536).Literal('z'),
       {'x', 'y', 'x', 'y', 'x', 'y', 'z'}},
      {"length 259", CodeWriter().Literal(7).Match(259, 1), Repeat(7, 260)},
      {"length 258 with extra bits", CodeWriter().Literal(7).Match(258, 1), Repeat(7, 259)},
      {"overlapping copy", CodeWriter().Literal(1).Literal(2).Literal(3).Match(10, 3),
       {1, 2, 3, 1, 2, 3, 1, 2, 3, 1, 2, 3, 1}},
      {"distance of 40,000", distant_code, distant},
      {"output cut at 65,536", CodeWriter(full_run).Match(100, 1).Literal('B'), Repeat('A', 65536)},
      {"cut inside a match", CodeWriter(almost_full).Match(20, 1), Repeat('A', 65536)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Decoded decoded = Decode(c.code.bytes(), c.code.bits());
    EXPECT_TRUE(decoded.ok);
    EXPECT_EQ(decoded.bytes, c.output);
  }
}

TEST(Decompress, TrailingZeroBitsDecodeAsShortMatches) {
  // The first worked example padded to 64 bits: the bit count decides whether the 36
  // zero bits are three matches of length 3 at distance 1.
  const Bytes payload = {0x71, 0x72, 0x02, 0x10, 0, 0, 0, 0};
  EXPECT_EQ(Decode(payload, 28).bytes, (Bytes{0x41, 0x42, 0x41, 0x42, 0x41, 0x42}));
  Bytes padded = {0x41, 0x42, 0x41, 0x42, 0x41, 0x42};
  padded.insert(padded.end(), 9, 0x42);
  EXPECT_EQ(Decode(payload, 64).bytes, padded);
  // From the start, zero bits are matches before the block: nothing at all.
  const Decoded zeros = Decode(Bytes(8, 0), 64);
  EXPECT_TRUE(zeros.ok);
  EXPECT_TRUE(zeros.bytes.empty());
}

TEST(Decompress, BytesPastTheInputReadAsZero) {
  // 24 bits cut the first example inside its distance code: the missing bits are zero
  // (distance 1), whatever the buffer holds after the third byte.
  const Bytes input = {0x71, 0x72, 0x02, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  Bytes out(kBlockBufferSize);
  uint32_t count = 24;
  ASSERT_TRUE(tsmufflz().Decompress(input.data(), out.data(), count));
  out.resize(count);
  EXPECT_EQ(out, (Bytes{0x41, 0x42, 0x42, 0x42, 0x42, 0x42}));
}

TEST(Decompress, RejectsWhatCannotBeValid) {
  CodeWriter long_prefix;  // puts the bad symbol inside the fast loop's reach
  for (int k = 0; k < 200; ++k) long_prefix.Literal(static_cast<uint8_t>(k));
  struct Case {
    std::string name;
    CodeWriter code;
  } cases[] = {
      {"symbol 30 first", CodeWriter().Raw(0xC6, 8).Raw(0, 24)},
      {"symbol 31 after literals", CodeWriter().Literal(1).Literal(2).Raw(0xC7, 8)},
      {"symbol 30 after a match", CodeWriter().Literal(1).Match(5, 1).Raw(0xC6, 8)},
      {"symbol 31 deep in a block", CodeWriter(long_prefix).Raw(0xC7, 8).Raw(0, 64).Literal(9).Raw(0, 64)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Decoded decoded = Decode(c.code.bytes(), c.code.bits());
    EXPECT_FALSE(decoded.ok);
    EXPECT_TRUE(decoded.bytes.empty());
  }

  // More than 524,288 bits is corrupt without a byte of input being read.
  uint8_t nothing = 0;
  Bytes out(kBlockBufferSize);
  for (uint32_t bits : {kMaxBlockBits + 1, kMaxBlockBits + 64, 0xFFFFFFFFu}) {
    uint32_t count = bits;
    EXPECT_FALSE(tsmufflz().Decompress(&nothing, out.data(), count));
    EXPECT_EQ(count, 0u);
  }
}

// Arbitrary bit strings, of every length and leaning towards literals, matches or runs
// of zero bits, decode as the plain decoder decodes them.
TEST(Decompress, AgreesWithPlainDecoderOnArbitraryBits) {
  std::mt19937 random(20240611);
  for (int round = 0; round < 3000; ++round) {
    const uint32_t bits = round % 50 == 0 ? kMaxBlockBits - random() % 64 : random() % (round % 3 ? 3000 : 40000);
    Bytes input((bits + 7) / 8);
    const int flavour = round % 4;
    for (uint8_t& byte : input) {
      byte = static_cast<uint8_t>(random());
      if (flavour == 1) byte &= 0x1F;                   // mostly short matches
      if (flavour == 2) byte = 0x40 | (byte & 0x3F);    // mostly literals
      if (flavour == 3 && random() % 8 != 0) byte = 0;  // long zero stretches
    }
    const auto expected = reference::Decode(input.data(), bits);
    const Decoded decoded = Decode(input, bits);
    ASSERT_EQ(decoded.ok, expected.has_value()) << "round " << round;
    if (expected) {
      ASSERT_EQ(decoded.bytes, *expected) << "round " << round << ", " << bits << " bits";
    }
  }
}

// Streams of valid symbols: literals of both code lengths and matches of every length
// at near, overlapping, far and impossible distances, up to and past a full block.
TEST(Decompress, AgreesWithPlainDecoderOnSymbolStreams) {
  std::mt19937 random(4711);
  for (int round = 0; round < 400; ++round) {
    CodeWriter code;
    const unsigned target = random() % 3 == 0 ? 70000 : random() % 5000;
    const unsigned literal_share = random() % 100;
    for (unsigned produced = 0; produced < target;) {
      if (random() % 100 < literal_share || produced == 0) {
        code.Literal(static_cast<uint8_t>(random()));
        ++produced;
        continue;
      }
      const unsigned length = 3 + (random() % 4 == 0 ? random() % 257 : random() % 20);
      unsigned distance;
      switch (random() % 4) {
        case 0: distance = 1 + random() % 8; break;
        case 1: distance = 1 + random() % std::min(produced, 64u); break;
        case 2: distance = 1 + random() % std::min(produced, 65536u); break;
        default: distance = 1 + random() % 65536; break;  // often before the block
      }
      code.Match(length, distance);
      if (distance <= produced) produced += length;
    }
    const auto expected = reference::Decode(code.bytes().data(), code.bits());
    ASSERT_TRUE(expected.has_value());
    const Decoded decoded = Decode(code.bytes(), code.bits());
    ASSERT_TRUE(decoded.ok) << "round " << round;
    ASSERT_EQ(decoded.bytes, *expected) << "round " << round;
  }
}

// --- decipherment --------------------------------------------------------------------------

CipherKey MakeKey(uint32_t salt) {
  CipherKey key;
  uint32_t state = salt;
  const auto next = [&state] {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
  };
  for (auto& table : key.T)
    for (uint32_t& word : table) word = next();
  for (uint32_t& word : key.P) word = next();
  return key;
}

uint32_t RoundFunction(const CipherKey& key, uint32_t x) {
  const uint32_t a = x & 0xFF, b = (x >> 8) & 0xFF, c = (x >> 16) & 0xFF, d = x >> 24;
  return ((key.T[0][a] + key.T[1][b]) ^ key.T[2][c]) + key.T[3][d];
}

// The enciphering direction, written out round by round: P0..P15, then P16 and P17.
void Encipher(const CipherKey& key, uint32_t& L, uint32_t& R) {
  for (int k = 0; k < 16; ++k) {
    L ^= key.P[k];
    R ^= RoundFunction(key, L);
    const uint32_t t = L;
    L = R;
    R = t;
  }
  const uint32_t t = L;
  L = R;
  R = t;
  R ^= key.P[16];
  L ^= key.P[17];
}

TEST(DecipherBlock, UndoesTheEncipheringRounds) {
  for (uint32_t salt : {1u, 0x9E3779B9u}) {
    const CipherKey key = MakeKey(salt);
    std::mt19937 random(salt);
    for (int k = 0; k < 200; ++k) {
      const uint32_t plain_L = static_cast<uint32_t>(random()), plain_R = static_cast<uint32_t>(random());
      uint32_t L = plain_L, R = plain_R;
      Encipher(key, L, R);
      EXPECT_FALSE(L == plain_L && R == plain_R);
      DecipherBlock(key, L, R);
      EXPECT_EQ(L, plain_L);
      EXPECT_EQ(R, plain_R);
    }
  }
}

void StoreLittleEndian(uint8_t* p, uint32_t value) {
  for (int k = 0; k < 4; ++k) p[k] = static_cast<uint8_t>(value >> (8 * k));
}

TEST(DecipherPayload, ChainsFromTheIvThroughEachUnit) {
  const CipherKey key = MakeKey(5);
  const uint32_t iv[2] = {0xDEADBEEF, 0x0BADF00D};
  const uint32_t plain[2][2] = {{0x11223344, 0x55667788}, {0x99AABBCC, 0xDDEEFF00}};

  // Cipher block chaining, enciphering side: C[i] = E(P[i] ^ C[i-1]), C[-1] = IV.
  uint8_t payload[16];
  uint32_t previous[2] = {iv[0], iv[1]};
  for (int unit = 0; unit < 2; ++unit) {
    uint32_t L = plain[unit][0] ^ previous[0], R = plain[unit][1] ^ previous[1];
    Encipher(key, L, R);
    StoreLittleEndian(payload + 8 * unit, L);
    StoreLittleEndian(payload + 8 * unit + 4, R);
    previous[0] = L;
    previous[1] = R;
  }

  DecipherPayload(key, iv, payload, sizeof payload);
  uint8_t expected[16];
  for (int unit = 0; unit < 2; ++unit) {
    StoreLittleEndian(expected + 8 * unit, plain[unit][0]);
    StoreLittleEndian(expected + 8 * unit + 4, plain[unit][1]);
  }
  EXPECT_EQ(0, std::memcmp(payload, expected, sizeof expected));
}

TEST(DecipherPayload, RestartsFromTheIvForEachPayload) {
  // The same cipher text deciphers to the same plain text in every block.
  const CipherKey key = MakeKey(6);
  const uint32_t iv[2] = {1, 2};
  uint8_t first[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  uint8_t second[8];
  std::memcpy(second, first, 8);
  DecipherPayload(key, iv, first, 8);
  DecipherPayload(key, iv, second, 8);
  EXPECT_EQ(0, std::memcmp(first, second, 8));
}

}  // namespace
}  // namespace quill
