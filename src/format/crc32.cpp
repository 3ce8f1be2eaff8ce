#include "format/crc32.hpp"

#include <libdeflate.h>

namespace quill {

uint32_t Crc32(std::span<const uint8_t> bytes, uint32_t crc) {
  // libdeflate reads a null pointer as "give the initial value", whatever `crc` is.
  if (bytes.empty()) return crc;
  return libdeflate_crc32(crc, bytes.data(), bytes.size());
}

}  // namespace quill
