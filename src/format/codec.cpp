#include "format/codec.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <utility>

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#include <cpuid.h>
#endif

namespace quill {
namespace {

// Decode tables of packed 32-bit entries, built at compile time. Bits 0..5 of an entry
// hold the number of bits its symbol takes with all its extra bits, so that the entry
// shifts the bit buffer directly.
//   literal       kLiteralFlag; the byte in bits 8..15
//   length        bits 8..31 a biased adjustment: length = (code and extra bits read as
//                 one number) + adjustment - bias, so that no masking is needed
//   symbol 30/31  all zero: valid data never holds them
// The main table is indexed by the next 9 bits (codes are 7, 8 or 9 bits long), the
// distance table by the 5-bit distance code.
constexpr unsigned kMainBits = 9;
constexpr uint32_t kBitsMask = 63;
constexpr uint32_t kLiteralFlag = 1u << 7;
constexpr int32_t kLengthBias = 1 << 14;    // adjustments run from -6,272 to 259
constexpr int32_t kDistanceBias = 1 << 20;  // adjustments run from -458,751 to 4

constexpr uint32_t MatchEntry(uint32_t code, unsigned code_bits, uint32_t base, unsigned extra, int32_t bias) {
  const int32_t adjustment = static_cast<int32_t>(base) - static_cast<int32_t>(code << extra) + bias;
  return (static_cast<uint32_t>(adjustment) << 8) | (code_bits + extra);
}

constexpr std::array<uint32_t, 1u << kMainBits> BuildMainTable() {
  std::array<uint32_t, 1u << kMainBits> table{};
  for (uint32_t index = 0; index < table.size(); ++index) {
    const uint32_t top7 = index >> 2, top8 = index >> 1;
    if (top7 <= 23) {
      table[index] = MatchEntry(top7, 7, kLengthBase[top7], kLengthExtra[top7], kLengthBias);
    } else if (top8 >= 0x30 && top8 <= 0xBF) {
      table[index] = ((top8 - 0x30) << 8) | kLiteralFlag | 8;
    } else if (top8 >= 0xC0 && top8 <= 0xC5) {
      const uint32_t symbol = 24 + top8 - 0xC0;
      table[index] = MatchEntry(top8, 8, kLengthBase[symbol], kLengthExtra[symbol], kLengthBias);
    } else if (top8 >= 0xC6 && top8 <= 0xC7) {
      table[index] = 0;
    } else {
      table[index] = ((index - 0x190 + 144) << 8) | kLiteralFlag | 9;
    }
  }
  return table;
}

constexpr std::array<uint32_t, kDistanceCodes> BuildDistanceTable() {
  std::array<uint32_t, kDistanceCodes> table{};
  for (uint32_t code = 0; code < kDistanceCodes; ++code)
    table[code] = MatchEntry(code, 5, kDistanceBase[code], kDistanceExtra[code], kDistanceBias);
  return table;
}

constexpr auto kMainTable = BuildMainTable();
constexpr auto kDistanceTable = BuildDistanceTable();

// `fields` is the entry's code with its extra bits, read as one number.
inline uint32_t Length(uint32_t entry, uint32_t fields) { return fields + (entry >> 8) - kLengthBias; }
inline uint32_t Distance(uint32_t entry, uint32_t fields) { return fields + (entry >> 8) - kDistanceBias; }

inline uint64_t LoadBigEndian64(const uint8_t* p) {
  uint64_t value;
  std::memcpy(&value, p, 8);
  if constexpr (std::endian::native == std::endian::little) value = __builtin_bswap64(value);
  return value;
}

inline uint64_t Load64(const uint8_t* p) {
  uint64_t value;
  std::memcpy(&value, p, 8);
  return value;
}

inline void Store64(uint8_t* p, uint64_t value) { std::memcpy(p, &value, 8); }

// The 32 bits starting at bit position `bit`; bytes from `size` on read as zero.
inline uint32_t WindowAt(const uint8_t* input, size_t size, uint32_t bit) {
  const size_t first = bit >> 3;
  uint64_t bytes = 0;
  for (size_t k = first; k < first + 5; ++k) bytes = (bytes << 8) | (k < size ? input[k] : 0);
  return static_cast<uint32_t>(bytes >> (8 - (bit & 7)));
}

// A round of the fast loop writes at most 2 literals and a 259-byte match, and a match
// copy may run up to 31 bytes past its end.
constexpr size_t kFastOutputMargin = 2 + kMaxMatchLength + 32;

// Copies a match of `length` bytes from `distance` back, with the result of the
// byte-by-byte copy even where the match overlaps itself. May write up to 31 bytes past
// the end; reads only bytes written before.
inline void CopyMatch(uint8_t* dst, uint32_t distance, uint32_t length) {
  const uint8_t* src = dst - distance;
  uint8_t* const end = dst + length;
  if (distance >= 8) {
    // Each 8-byte load lies wholly in bytes already written. Most matches are short:
    // 32 bytes without a branch, then the rest.
    Store64(dst, Load64(src));
    Store64(dst + 8, Load64(src + 8));
    Store64(dst + 16, Load64(src + 16));
    Store64(dst + 24, Load64(src + 24));
    dst += 32;
    src += 32;
    while (dst < end) {
      Store64(dst, Load64(src));
      Store64(dst + 8, Load64(src + 8));
      dst += 16;
      src += 16;
    }
  } else if (distance == 1) {
    const uint64_t run = 0x0101010101010101ull * *src;
    do {
      Store64(dst, run);
      Store64(dst + 8, run);
      Store64(dst + 16, run);
      Store64(dst + 24, run);
      dst += 32;
    } while (dst < end);
  } else {
    do *dst++ = *src++;
    while (dst < end);
  }
}

// The decoder proper, inlined into a plain and, on x86, a BMI2 instance (whose shifts by
// a variable count are single instructions) chosen at run time.
//
// The time goes into the chain of dependent steps from one symbol to the next, so the
// fast loop keeps it short: the next table entry is looked up as soon as its bits are in
// place, a literal's length and a distance's bit count are computed from their first
// bits instead of waiting for a table load, and the entry after a match is looked up
// before the refill where it can be.
__attribute__((always_inline)) inline bool DecodeBlock(const uint8_t* input, uint8_t* output, uint32_t& count) {
  const uint32_t bits = count;
  count = 0;
  if (bits > kMaxBlockBits) return false;

  const size_t in_size = (bits + 7) / 8;
  const uint8_t* in = input;
  uint8_t* out = output;
  // The bit buffer holds the next bits at its top; `available` of them are counted. The
  // bits below them are leading bits of the next unread byte, or zero, so that refilling
  // by OR is exact.
  uint64_t bitbuf = 0;
  unsigned available = 0;

  // Fast loop: each round ends with a refill of 8 input bytes, which gives at least 56
  // bits, enough for the next round's two literals and a match (9 + 9 + 32 bits) or
  // three literals; since at least 8 bytes remain at each refill, every symbol of a round
  // starts before the end of the input, so no per-symbol checks are needed.
  if (in_size >= 8) {
    const uint8_t* const in_fast_end = input + in_size - 8;
    const uint8_t* const out_fast_end = output + kMaxPieceSize - kFastOutputMargin;
    const auto refill = [&] {
      bitbuf |= LoadBigEndian64(in) >> available;
      in += (63 - available) >> 3;
      available |= 56;
    };
    const auto consume = [&](uint32_t n) {
      bitbuf <<= n & kBitsMask;
      available -= n & kBitsMask;
    };
    // Literal codes 0x190..0x1FF (9 bits) are those whose first 8 bits are 0xC8 or more.
    const auto consume_literal = [&] { consume(8u + (bitbuf >= (uint64_t{0xC8} << 56))); };
    const auto fields = [&](uint64_t from, uint32_t entry) {
      return static_cast<uint32_t>(from >> (64 - (entry & kBitsMask)));
    };
    const auto next_entry = [&] { return kMainTable[bitbuf >> (64 - kMainBits)]; };

    refill();
    uint32_t entry = next_entry();
    if (in <= in_fast_end) do {
        if (entry & kLiteralFlag) {
          // Up to three literals (27 bits) before the next refill.
          uint8_t literal = static_cast<uint8_t>(entry >> 8);
          consume_literal();
          entry = next_entry();
          *out++ = literal;
          if (entry & kLiteralFlag) {
            literal = static_cast<uint8_t>(entry >> 8);
            consume_literal();
            entry = next_entry();
            *out++ = literal;
            if (entry & kLiteralFlag) {
              literal = static_cast<uint8_t>(entry >> 8);
              consume_literal();
              entry = next_entry();  // at least 29 bits are left, so the entry is right
              refill();
              *out++ = literal;
              continue;
            }
          }
        }

        const uint64_t saved = bitbuf;
        consume(entry);
        if ((entry & kBitsMask) == 0) return false;  // length symbol 30 or 31
        const uint32_t length = Length(entry, fields(saved, entry));
        const uint32_t dist_code = static_cast<uint32_t>(bitbuf >> 59);
        const uint32_t dist_entry = kDistanceTable[dist_code];
        const uint32_t distance = Distance(dist_entry, fields(bitbuf, dist_entry));
        consume(std::max(5u, (dist_code >> 1) + 4));  // 5 + the code's extra bits
        // Look up the next entry before the refill when its bits are counted in already
        // (nearly always), so that the lookup does not wait for the refill.
        if (available >= kMainBits) {
          entry = next_entry();
          refill();
        } else {
          refill();
          entry = next_entry();
        }

        if (distance > static_cast<size_t>(out - output)) continue;  // before the block: nothing
        CopyMatch(out, distance, length);
        out += length;
      } while (in <= in_fast_end && out <= out_fast_end);
  }

  // Tail loop: one window per symbol, bytes past the input reading as zero, and the
  // output cut at kMaxPieceSize.
  uint32_t bit = static_cast<uint32_t>(in - input) * 8 - available;
  size_t produced = static_cast<size_t>(out - output);
  while (bit < bits && produced < kMaxPieceSize) {
    const uint32_t window = WindowAt(input, in_size, bit);
    const uint32_t entry = kMainTable[window >> (32 - kMainBits)];
    const unsigned length_bits = entry & kBitsMask;
    if (entry & kLiteralFlag) {
      output[produced++] = static_cast<uint8_t>(entry >> 8);
      bit += length_bits;
      continue;
    }
    if (length_bits == 0) return false;  // length symbol 30 or 31

    const uint32_t length = Length(entry, window >> (32 - length_bits));
    const uint32_t rest = window << length_bits;
    const uint32_t dist_entry = kDistanceTable[rest >> 27];
    const unsigned dist_bits = dist_entry & kBitsMask;
    const uint32_t distance = Distance(dist_entry, rest >> (32 - dist_bits));
    bit += length_bits + dist_bits;

    if (distance > produced) continue;
    const size_t end = produced + length < kMaxPieceSize ? produced + length : kMaxPieceSize;
    for (; produced < end; ++produced) output[produced] = output[produced - distance];
  }
  count = static_cast<uint32_t>(produced);
  return true;
}

using DecodeFunction = bool (*)(const uint8_t*, uint8_t*, uint32_t&);

bool DecodeBlockPlain(const uint8_t* input, uint8_t* output, uint32_t& count) {
  return DecodeBlock(input, output, count);
}

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
__attribute__((target("bmi2"))) bool DecodeBlockBmi2(const uint8_t* input, uint8_t* output, uint32_t& count) {
  return DecodeBlock(input, output, count);
}

// CPUID leaf 7 asked directly: __builtin_cpu_supports links libgcc's whole processor model
// (5.5 KB in the setup program) for this one bit.
DecodeFunction ChooseDecoder() {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  const bool bmi2 = __get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) && (ebx & bit_BMI2) != 0;
  return bmi2 ? DecodeBlockBmi2 : DecodeBlockPlain;
}
#else
DecodeFunction ChooseDecoder() { return DecodeBlockPlain; }
#endif

// Chosen once at start-up, before any thread can decode.
const DecodeFunction kDecode = ChooseDecoder();

}  // namespace

bool tsmufflz::Decompress(const uint8_t* input, uint8_t* output, uint32_t& count) const {
  return kDecode(input, output, count);
}

void DecipherBlock(const CipherKey& key, uint32_t& L, uint32_t& R) {
  const auto F = [&key](uint32_t x) {
    return ((key.T[0][x & 0xFF] + key.T[1][(x >> 8) & 0xFF]) ^ key.T[2][(x >> 16) & 0xFF]) + key.T[3][x >> 24];
  };
  uint32_t l = L, r = R;
  for (int k = 17; k >= 2; --k) {
    l ^= key.P[k];
    r ^= F(l);
    std::swap(l, r);
  }
  std::swap(l, r);
  r ^= key.P[1];
  l ^= key.P[0];
  L = l;
  R = r;
}

namespace {

inline uint32_t LoadLittleEndian32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

inline void StoreLittleEndian32(uint8_t* p, uint32_t value) {
  for (int k = 0; k < 4; ++k) p[k] = static_cast<uint8_t>(value >> (8 * k));
}

}  // namespace

void DecipherPayload(const CipherKey& key, const uint32_t iv[2], uint8_t* data, size_t size) {
  uint32_t previous[2] = {iv[0], iv[1]};
  for (size_t offset = 0; offset + 8 <= size; offset += 8) {
    uint8_t* unit = data + offset;
    const uint32_t cipher[2] = {LoadLittleEndian32(unit), LoadLittleEndian32(unit + 4)};
    uint32_t L = cipher[0], R = cipher[1];
    DecipherBlock(key, L, R);
    StoreLittleEndian32(unit, L ^ previous[0]);
    StoreLittleEndian32(unit + 4, R ^ previous[1]);
    previous[0] = cipher[0];
    previous[1] = cipher[1];
  }
}

}  // namespace quill
