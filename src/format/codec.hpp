// Block payload decoding: decipherment and the tsmufflz decompressor.
//
// The code: literals and (length, distance) matches with the fixed literal/length prefix
// code of deflate, read most-significant bit first, without an end-of-block symbol.
// Lengths 3..259, distances 1..65,536 (5-bit distance codes), one block at most 65,536
// bytes of output, no reach into earlier blocks.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quill {

inline constexpr uint32_t kMaxPieceSize = 65536;           // bytes of file data per block
inline constexpr uint32_t kBlockBufferSize = kMaxPieceSize + 1;
inline constexpr uint32_t kMaxBlockBits = kMaxPieceSize * 8;  // 524,288

inline constexpr uint32_t kMinMatchLength = 3;
inline constexpr uint32_t kMaxMatchLength = 259;
inline constexpr uint32_t kMaxMatchDistance = 65536;

// Length symbols 0..29: length = base + extra bits. Symbols 0..23 have 7-bit codes equal
// to the symbol; symbols 24..29 have the 8-bit codes 0xC0..0xC5. Literal bytes 0..143 have
// the 8-bit codes 0x30..0xBF, literal bytes 144..255 the 9-bit codes 0x190..0x1FF.
inline constexpr unsigned kLengthSymbols = 30;
inline constexpr uint16_t kLengthBase[kLengthSymbols] = {
    3,  4,  5,  6,  7,  8,  9,   10,  11,  12,  14,  16,  18,  20,  24,
    28, 32, 36, 44, 52, 60, 68,  84,  100, 116, 132, 164, 196, 228, 259};
inline constexpr uint8_t kLengthExtra[kLengthSymbols] = {
    0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};

// Distance codes 0..31, always 5 bits: distance = base + extra bits.
inline constexpr unsigned kDistanceCodes = 32;
inline constexpr uint16_t kDistanceBase[kDistanceCodes] = {
    1,    2,    3,    4,    5,    7,    9,    13,    17,    25,    33,    49,    65,    97,    129,   193,
    257,  385,  513,  769,  1025, 1537, 2049, 3073,  4097,  6145,  8193,  12289, 16385, 24577, 32769, 49153};
inline constexpr uint8_t kDistanceExtra[kDistanceCodes] = {
    0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14};

class tsmufflz {
 public:
  // Decodes `count` bits of `input` into `output` (kBlockBufferSize bytes); count becomes
  // the number of bytes produced, at most 65,536 (decoding stops once 65,536 are there).
  // Reads only the first ceil(count / 8) bytes of input; bits after them read as zero.
  // A match reaching before the first byte produces nothing. False, with count 0, for
  // data that cannot be valid: more than kMaxBlockBits bits, or a length symbol 30 or
  // 31. Allocates nothing and keeps no state between calls.
  bool Decompress(const uint8_t* input, uint8_t* output, uint32_t& count) const;
};

// Key state of the block cipher: four 256-word tables and 18 subkeys.
struct CipherKey {
  uint32_t T[4][256];
  uint32_t P[18];
};

// Deciphers one 64-bit unit in place.
void DecipherBlock(const CipherKey& key, uint32_t& L, uint32_t& R);

// Deciphers a payload (size a multiple of 8; a partial last unit is left alone) in place,
// as cipher block chaining that starts from iv[0], iv[1] and from each unit's cipher text.
void DecipherPayload(const CipherKey& key, const uint32_t iv[2], uint8_t* data, size_t size);

}  // namespace quill
