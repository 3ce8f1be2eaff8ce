#include "quillpack/ansi_text.hpp"

#include "format/utf.hpp"

namespace quill {

namespace {

// Characters of the bytes 0x80..0x9F; the five unassigned bytes stand for themselves.
constexpr char16_t kHighControls[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

char16_t CharacterOf(unsigned char byte) {
  return byte >= 0x80 && byte < 0xA0 ? kHighControls[byte - 0x80] : char16_t{byte};
}

std::optional<char> ByteOf(char16_t c) {
  if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) return static_cast<char>(c);
  for (int i = 0; i < 32; ++i)
    if (kHighControls[i] == c) return static_cast<char>(0x80 + i);
  return std::nullopt;
}

}  // namespace

std::optional<std::string> Utf8ToWindows1252(std::string_view utf8) {
  const std::u16string wide = Utf8ToUtf16(utf8);
  // The converter turns broken sequences into U+FFFD, which Windows-1252 cannot hold.
  std::string text;
  text.reserve(wide.size());
  for (char16_t c : wide) {
    const std::optional<char> byte = ByteOf(c);
    if (!byte) return std::nullopt;
    text.push_back(*byte);
  }
  return text;
}

std::string Windows1252ToUtf8(std::string_view text) {
  std::u16string wide;
  wide.reserve(text.size());
  for (char c : text) wide.push_back(CharacterOf(static_cast<unsigned char>(c)));
  return Utf16ToUtf8(wide);
}

}  // namespace quill
