// A deliberately plain decoder for the block code, written from the code tables alone and
// sharing nothing with tsmufflz: the judge for the fast decoder in tests and fuzzing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace quill::reference {

// Decodes `bits` bits of `input` (ceil(bits / 8) bytes). Empty for a length symbol 30 or
// 31. Bit counts above 524,288 are the caller's business.
inline std::optional<std::vector<uint8_t>> Decode(const uint8_t* input, uint32_t bits) {
  static const unsigned length_base[30] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  12,  14,  16,  18,  20,  24,
                                           28, 32, 36, 44, 52, 60, 68, 84, 100, 116, 132, 164, 196, 228, 259};
  static const unsigned length_extra[30] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2,
                                            2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
  const size_t size = (bits + 7) / 8;
  const auto bit_at = [&](uint64_t position) -> uint32_t {
    const uint64_t byte = position / 8;
    return byte < size ? (input[byte] >> (7 - position % 8)) & 1 : 0;
  };
  uint64_t position = 0;
  const auto take = [&](unsigned count) {
    uint32_t value = 0;
    for (unsigned k = 0; k < count; ++k) value = (value << 1) | bit_at(position++);
    return value;
  };
  const auto peek = [&](unsigned count) {
    const uint64_t saved = position;
    const uint32_t value = take(count);
    position = saved;
    return value;
  };

  std::vector<uint8_t> out;
  while (position < bits && out.size() < 65536) {
    unsigned symbol;
    if (peek(7) <= 23) {
      symbol = take(7);
    } else if (peek(8) >= 0x30 && peek(8) <= 0xBF) {
      out.push_back(static_cast<uint8_t>(take(8) - 0x30));
      continue;
    } else if (peek(8) >= 0xC0 && peek(8) <= 0xC7) {
      symbol = 24 + take(8) - 0xC0;
      if (symbol >= 30) return std::nullopt;
    } else {
      out.push_back(static_cast<uint8_t>(take(9) - 0x190 + 144));
      continue;
    }
    const unsigned length = length_base[symbol] + take(length_extra[symbol]);
    const unsigned code = take(5);
    unsigned distance;
    if (code < 4) {
      distance = code + 1;
    } else {
      const unsigned extra = code / 2 - 1;
      distance = (1u << (extra + 1)) + (code % 2) * (1u << extra) + 1 + take(extra);
    }
    if (distance > out.size()) continue;
    for (unsigned k = 0; k < length && out.size() < 65536; ++k) {
      const uint8_t byte = out[out.size() - distance];
      out.push_back(byte);
    }
  }
  return out;
}

}  // namespace quill::reference
