// The letter encoding in which wide paths are kept in 8-bit registry strings: each
// UTF-16 unit becomes four letters "A".."P", most significant nibble first.
#pragma once

#include <string>
#include <string_view>

#include "format/records.hpp"

namespace quill {

std::string EncodeLetters(std::wstring_view text);
// Empty when the length is not a multiple of 4.
std::wstring DecodeLetters(std::string_view encoded);
// True for a non-empty text of whole groups of four letters "A" to "P".
bool IsLetterEncoded(std::string_view text);

inline constexpr size_t kCopyToBufferLimit = 520;

// Writes at most 520 units of text and a terminating zero unit at the buffer's start.
template <size_t N>
void CopyToBuffer(Utf16Text<N>& destination, std::wstring_view text) {
  static_assert(N > kCopyToBufferLimit);
  const size_t count = text.size() < kCopyToBufferLimit ? text.size() : kCopyToBufferLimit;
  for (size_t i = 0; i < count; ++i) destination.set_unit(i, static_cast<char16_t>(text[i]));
  destination.set_unit(count, 0);
}

}  // namespace quill
