// The letter encoding in which wide paths are kept in 8-bit registry strings: each
// UTF-16 unit becomes four letters "A".."P", most significant nibble first.
#pragma once

#include <string>
#include <string_view>

namespace quill {

std::string EncodeLetters(std::wstring_view text);
// Empty when the length is not a multiple of 4.
std::wstring DecodeLetters(std::string_view encoded);
// True for a non-empty text of whole groups of four letters "A" to "P".
bool IsLetterEncoded(std::string_view text);

}  // namespace quill
