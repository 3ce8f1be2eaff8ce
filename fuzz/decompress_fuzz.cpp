// tsmufflz::Decompress on arbitrary payloads, judged by the plain decoder, and the
// compressor by round trips.
//
// The first byte chooses the mode. Odd: the rest is data to compress at level
// 1 + (byte / 2) % 9, and the payload must decode to exactly that data. Even: the next
// three bytes give a bit count (bit 1 of the mode byte: taken as it is, possibly above the
// block limit; otherwise fitted to the bytes that follow) and the rest is the payload,
// held in a buffer of exactly ceil(bits / 8) bytes so that any read past it is caught.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "../tests/format/codec_reference.hpp"
#include "format/codec.hpp"
#include "quillpack/compressor.hpp"

namespace {

using quill::kBlockBufferSize;
using quill::kMaxBlockBits;
using quill::kMaxPieceSize;

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "decompress_fuzz: %s\n", what);
  std::abort();
}

// Decodes from a heap copy of exactly ceil(bits / 8) bytes into a block buffer. For a
// count above the block limit the decoder gets one byte, which it must not even read.
bool Decode(const uint8_t* payload, uint32_t bits, std::vector<uint8_t>& out) {
  const size_t bytes = bits > kMaxBlockBits ? 1 : (size_t{bits} + 7) / 8;
  std::unique_ptr<uint8_t[]> exact(new uint8_t[bytes ? bytes : 1]);
  if (bytes) std::memcpy(exact.get(), payload, bits > kMaxBlockBits ? 0 : bytes);
  std::unique_ptr<uint8_t[]> block(new uint8_t[kBlockBufferSize]);
  uint32_t count = bits;
  const bool ok = quill::tsmufflz().Decompress(exact.get(), block.get(), count);
  if (count > kMaxPieceSize) Fail("more than a block produced");
  out.assign(block.get(), block.get() + count);
  return ok;
}

void RoundTrip(int level, const uint8_t* data, size_t size) {
  if (size > kMaxPieceSize) size = kMaxPieceSize;
  std::vector<uint8_t> payload, decoded;
  const uint32_t bits = quill::CompressPiece(data, size, level, payload);
  if (payload.size() != (size_t{bits} + 63) / 64 * 8) Fail("payload not padded to 8 bytes");
  if (bits > kMaxBlockBits) {
    if (size * 8 >= bits) Fail("incompressible piece coded in fewer bits than its bytes");
    return;  // a packer stores such a piece
  }
  if (!Decode(payload.data(), bits, decoded)) Fail("compressed piece rejected");
  if (decoded.size() != size || (size && std::memcmp(decoded.data(), data, size) != 0))
    Fail("round trip changed the data");
}

void DecodeArbitrary(bool any_count, const uint8_t* data, size_t size) {
  if (size < 3) return;
  uint32_t bits = data[0] | data[1] << 8 | data[2] << 16;
  data += 3;
  size -= 3;
  if (!any_count || bits <= kMaxBlockBits) {
    // Fit the count to the payload there is.
    const uint64_t have = uint64_t{size} * 8;
    if (bits > have) bits = static_cast<uint32_t>(have - (have ? bits % 8 : 0));
    if (bits > kMaxBlockBits) bits = kMaxBlockBits - (bits % 8);
  }
  std::vector<uint8_t> decoded;
  const bool ok = Decode(data, bits, decoded);
  if (bits > kMaxBlockBits) {
    if (ok || !decoded.empty()) Fail("oversized bit count accepted");
    return;
  }
  const auto expected = quill::reference::Decode(data, bits);
  if (ok != expected.has_value()) Fail("validity differs from the plain decoder");
  if (ok && decoded != *expected) Fail("output differs from the plain decoder");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t mode = data[0];
  if (mode & 1)
    RoundTrip(1 + (mode >> 1) % 9, data + 1, size - 1);
  else
    DecodeArbitrary(mode & 2, data + 1, size - 1);
  return 0;
}
