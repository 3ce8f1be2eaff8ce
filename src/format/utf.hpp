// Conversions between UTF-8 (Linux paths and tool output) and UTF-16 (record texts).
#pragma once

#include <string>
#include <string_view>

namespace quill {

// Invalid sequences become U+FFFD.
std::u16string Utf8ToUtf16(std::string_view text);
std::string Utf16ToUtf8(std::u16string_view text);

}  // namespace quill
