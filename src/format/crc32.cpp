#include "format/crc32.hpp"

#include <libdeflate.h>

#include "format/stack_alignment.hpp"

namespace quill {

QUILL_REALIGNS_STACK uint32_t Crc32(std::span<const uint8_t> bytes, uint32_t crc) {
  // libdeflate reads a null pointer as "give the initial value", whatever `crc` is.
  if (bytes.empty()) return crc;
  return libdeflate_crc32(crc, bytes.data(), bytes.size());
}

}  // namespace quill
