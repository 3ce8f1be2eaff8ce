// Turning a file's pieces into blocks.
//
// Files are cut into 65,536-byte pieces. Each piece becomes a compressed block or a
// stored one, whichever is smaller, with one constraint: the installer writes a stored
// payload whole, padding to 8 bytes included, so only a piece whose length is a multiple
// of 8 may be stored. The last piece of a file, when its length is not a multiple of 8,
// is therefore compressed, or, when that is larger (incompressible data, which can even
// exceed the 65,536-byte payload limit), written as two blocks: its largest
// multiple-of-8 prefix stored, and the remaining 1..7 bytes compressed (at most 63 bits).
// Readers append pieces, so every file extracts to exactly its bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "format/codec.hpp"
#include "format/records.hpp"
#include "quillpack/compressor.hpp"

namespace quill {

struct EncodedBlock {
  BlockHeader header;
  std::vector<uint8_t> payload;  // ceil(bits / 64) * 8 bytes
};

// Every compressed block is decoded again and compared with its piece before it is used,
// so a fault of the compressor cannot reach a package. Keeps tables between pieces: one
// per thread.
class PieceEncoder {
 public:
  explicit PieceEncoder(int level = kDefaultLevel);

  // Appends the block(s) of one piece (0 to 65,536 bytes) to `blocks`. `last` marks the
  // file's last piece, whose last block gets the last flag. A piece that is not the last
  // must be a multiple of 8 bytes long; an empty one is an empty file, whose one block is
  // a header with no bits. Throws std::logic_error when a compressed block does not decode
  // to its piece.
  void Encode(const uint8_t* data, size_t size, bool last, std::vector<EncodedBlock>& blocks);

 private:
  EncodedBlock Stored(const uint8_t* data, size_t size) const;
  bool Compressed(const uint8_t* data, size_t size, EncodedBlock& block);

  Compressor compressor_;
  tsmufflz codec_;
  std::vector<uint8_t> check_;
};

}  // namespace quill
