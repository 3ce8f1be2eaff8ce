// The 8-bit texts of the setup records, in the Windows-1252 code page.
//
// Manifests are UTF-8; the setup program reads its record texts and the licence in the
// system's ANSI code page. quillpack writes Windows-1252, the code page of Western
// European Windows, and refuses characters that it cannot hold.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quill {

// Nothing when `utf8` is not valid UTF-8 or holds a character outside Windows-1252.
std::optional<std::string> Utf8ToWindows1252(std::string_view utf8);
std::string Windows1252ToUtf8(std::string_view text);

}  // namespace quill
