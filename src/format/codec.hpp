// Block payload decoding: decipherment and the tsmufflz decompressor.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quill {

inline constexpr uint32_t kMaxPieceSize = 65536;           // bytes of file data per block
inline constexpr uint32_t kBlockBufferSize = kMaxPieceSize + 1;
inline constexpr uint32_t kMaxBlockBits = kMaxPieceSize * 8;  // 524,288

class tsmufflz {
 public:
  // Decodes `count` bits of `input` (ceil(count / 8) readable bytes) into `output`
  // (kBlockBufferSize bytes); count becomes the number of bytes produced, at most 65,536.
  // False for data that cannot be valid: more than kMaxBlockBits bits, or a length
  // symbol 30 or 31. Allocates nothing and keeps no state between calls.
  bool Decompress(const uint8_t* input, uint8_t* output, uint32_t& count) const;
};

// Key state of the block cipher: four 256-word tables and 18 subkeys.
struct CipherKey {
  uint32_t T[4][256];
  uint32_t P[18];
};

// Deciphers one 64-bit unit in place.
void DecipherBlock(const CipherKey& key, uint32_t& L, uint32_t& R);

// Deciphers a payload (size a multiple of 8) in place, chaining from iv[0], iv[1].
void DecipherPayload(const CipherKey& key, const uint32_t iv[2], uint8_t* data, size_t size);

}  // namespace quill
