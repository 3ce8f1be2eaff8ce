#include "quillpack/piece_encoder.hpp"

#include <cstring>
#include <stdexcept>

namespace quill {

namespace {

BlockHeader MakeBlockHeader(bool compressed, uint32_t bits, bool last) {
  auto header = ZeroRecord<BlockHeader>();
  header.tag = kBlockTag;
  header.compressed = compressed ? 1 : 0;
  header.bits.set(bits);
  header.last.set(last ? 1 : 0);
  return header;
}

}  // namespace

PieceEncoder::PieceEncoder(int level) : compressor_(level), check_(kBlockBufferSize) {}

EncodedBlock PieceEncoder::Stored(const uint8_t* data, size_t size) const {
  EncodedBlock block{MakeBlockHeader(false, static_cast<uint32_t>(size * 8), false), {data, data + size}};
  return block;
}

bool PieceEncoder::Compressed(const uint8_t* data, size_t size, EncodedBlock& block) {
  const uint32_t bits = compressor_.Compress(data, size, block.payload);
  if (bits > kMaxBlockBits) return false;
  uint32_t produced = bits;
  if (!codec_.Decompress(block.payload.data(), check_.data(), produced) || produced != size ||
      std::memcmp(check_.data(), data, size) != 0)
    throw std::logic_error("the compressor made a block that does not decode to its piece");
  block.header = MakeBlockHeader(true, bits, false);
  return true;
}

void PieceEncoder::Encode(const uint8_t* data, size_t size, bool last, std::vector<EncodedBlock>& blocks) {
  if (size > kMaxPieceSize || (!last && (size == 0 || size % 8 != 0)))
    throw std::logic_error("a piece holds at most 65,536 bytes; one that is not a file's last is a non-empty "
                           "multiple of 8");
  if (size == 0) {
    // An empty file still needs a block: a header with no bits ends the entry.
    blocks.push_back(Stored(data, 0));
    blocks.back().header.last.set(1);
    return;
  }
  EncodedBlock compressed;
  const bool fits = Compressed(data, size, compressed);
  if (size % 8 == 0) {
    blocks.push_back(fits && compressed.payload.size() < size ? std::move(compressed) : Stored(data, size));
  } else {
    // Stored blocks extract whole, padding included: the odd tail must go compressed.
    const size_t prefix = size & ~size_t{7};
    EncodedBlock tail;
    const bool split = prefix > 0 && (!fits || compressed.payload.size() > prefix + sizeof(BlockHeader) + 8);
    if (split) {
      if (!Compressed(data + prefix, size - prefix, tail))
        throw std::logic_error("the compressor made more than 63 bits of 7 bytes");
      blocks.push_back(Stored(data, prefix));
      blocks.push_back(std::move(tail));
    } else if (fits) {
      blocks.push_back(std::move(compressed));
    } else {
      throw std::logic_error("a piece of fewer than 8 bytes did not compress into one block");
    }
  }
  if (last) blocks.back().header.last.set(1);
}

}  // namespace quill
