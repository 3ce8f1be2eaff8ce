// CRC-32 of the ISO-HDLC kind (the one of zlib, gzip and zip), through libdeflate: carry-less
// multiply where the processor has it, chosen at run time, table-driven elsewhere.
#pragma once

#include <cstdint>
#include <span>

namespace quill {

// The CRC-32 of `bytes` continued from `crc`, the CRC-32 of the bytes before them (0 for
// none): Crc32(b, Crc32(a)) == Crc32(a + b).
uint32_t Crc32(std::span<const uint8_t> bytes, uint32_t crc = 0);

}  // namespace quill
