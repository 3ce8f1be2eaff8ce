// Writing a setup executable: stub + VXA package + licence + [bundle record] + setup record.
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

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "format/codec.hpp"
#include "format/records.hpp"
#include "quillpack/compressor.hpp"
#include "quillpack/manifest.hpp"

namespace quill {

struct EncodedBlock {
  BlockHeader header;
  std::vector<uint8_t> payload;  // ceil(bits / 64) * 8 bytes
};

// Turns pieces into blocks. Every compressed block is decoded again and compared with its
// piece before it is used, so a fault of the compressor cannot reach a package.
class PieceEncoder {
 public:
  explicit PieceEncoder(int level = kDefaultLevel);

  // Appends the block(s) of one piece (1 to 65,536 bytes) to `blocks`. `last` marks the
  // file's last piece, whose last block gets the last flag. A piece that is not the last
  // must be a multiple of 8 bytes long. Throws std::logic_error when a compressed block
  // does not decode to its piece.
  void Encode(const uint8_t* data, size_t size, bool last, std::vector<EncodedBlock>& blocks);

 private:
  EncodedBlock Stored(const uint8_t* data, size_t size) const;
  bool Compressed(const uint8_t* data, size_t size, EncodedBlock& block);

  Compressor compressor_;
  tsmufflz codec_;
  std::vector<uint8_t> check_;
};

struct WriteOptions {
  int level = kDefaultLevel;
  // Dates in the package header (now, or `source_date_epoch` when set) and the entries
  // (the files' modification times, none later than `source_date_epoch`). Off by
  // default: same inputs, same bytes.
  bool timestamps = false;
  std::optional<int64_t> source_date_epoch;  // seconds since 1970 (UTC)
  // The CRC-32 of each file in its entry and of the entry table in the package header, in
  // bytes the format leaves zero. On by default; off writes a package as older writers did.
  bool checksums = true;
  // Called after each piece with the bytes of file data done and the total.
  std::function<void(uint64_t done, uint64_t total)> progress;
};

struct WriteResult {
  bool ok = false;
  std::string error;  // one line
  uint64_t size = 0;  // of the written setup executable
  size_t entries = 0;
};

// Folder used for AbsoluteFolder, which the installer takes only when no destination
// folder is given: this prefix + the product's install_folder + the entry's SubFolder.
inline constexpr std::u16string_view kAbsoluteFolderBase = u"C:\\Program Files";

// Checks the stub (a whole PE image, not signed, without setup data of its own) and
// writes `out` through a temporary file beside it, replaced only when everything
// succeeded; folders made for `out` are removed again when it fails.
WriteResult WriteSetup(const Manifest& manifest, const std::filesystem::path& stub,
                       const std::filesystem::path& out, const WriteOptions& options = {});

}  // namespace quill
