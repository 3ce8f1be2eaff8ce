#include "system/letters.hpp"

#include <cstdint>

namespace quill {

std::string EncodeLetters(std::wstring_view text) {
  std::string encoded;
  encoded.reserve(text.size() * 4);
  for (const wchar_t unit : text) {
    const auto u = static_cast<uint16_t>(unit);
    for (const int shift : {12, 8, 4, 0}) encoded.push_back(static_cast<char>('A' + ((u >> shift) & 15)));
  }
  return encoded;
}

std::wstring DecodeLetters(std::string_view encoded) {
  if (encoded.size() % 4 != 0) return {};
  std::wstring text;
  text.reserve(encoded.size() / 4);
  for (size_t i = 0; i < encoded.size(); i += 4) {
    // Letters outside "A".."P" are not rejected; their bits overlap and are cut to 16.
    uint32_t unit = 0;
    for (size_t k = 0; k < 4; ++k) {
      const uint32_t nibble = static_cast<uint32_t>(static_cast<unsigned char>(encoded[i + k])) - 'A';
      unit |= nibble << (12 - 4 * k);
    }
    text.push_back(static_cast<wchar_t>(unit & 0xFFFF));
  }
  return text;
}

bool IsLetterEncoded(std::string_view text) {
  if (text.empty() || text.size() % 4 != 0) return false;
  for (const char c : text)
    if (c < 'A' || c > 'P') return false;
  return true;
}

}  // namespace quill
