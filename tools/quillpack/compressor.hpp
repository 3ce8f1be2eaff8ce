// LZ77 compressor for the block code that tsmufflz decodes (format/codec.hpp): literals
// and matches of length 3..259 at distance 1..65,536, one piece of at most 65,536 bytes
// at a time, never reaching into another piece.
//
// Levels: 1 to 3 take the longest match found greedily, 4 to 7 look one byte ahead
// (lazy matching), 8 and 9 search a binary tree for every match at every position and
// choose the cheapest coding of the whole piece (the code is fixed, so costs are exact).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace quill {

inline constexpr int kMinLevel = 1;
inline constexpr int kMaxLevel = 9;
inline constexpr int kDefaultLevel = 6;

// Keeps its tables between pieces, so that a packer compresses block after block without
// allocating. Not shareable between threads; one per thread.
class Compressor {
 public:
  // Throws std::invalid_argument for a level outside kMinLevel..kMaxLevel.
  explicit Compressor(int level = kDefaultLevel);
  ~Compressor();
  Compressor(Compressor&&) noexcept;
  Compressor& operator=(Compressor&&) noexcept;

  int level() const;

  // Compresses size bytes (at most kMaxPieceSize; std::length_error otherwise). `out`
  // becomes the payload: ceil(bits / 64) * 8 bytes, the code followed by zero padding.
  // Returns the exact bit count of the code, padding excluded, as a block header holds
  // it. Incompressible data can need more than kMaxBlockBits bits; such a piece must be
  // stored instead, since no decoder accepts the result.
  uint32_t Compress(const uint8_t* data, size_t size, std::vector<uint8_t>& out);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// One piece with a throwaway Compressor.
uint32_t CompressPiece(const uint8_t* data, size_t size, int level, std::vector<uint8_t>& out);

}  // namespace quill
