// The platform test and the conversions between 8-bit (ANSI code page) and UTF-16 text.
#pragma once

#include <string>
#include <string_view>

namespace quill {

// GetVersionExA, asked on every call: major version 5 or higher.
bool IsWindows2000OrLater();
// Version 5.2 or higher.
bool IsLaterThanWindowsXP();

// The rules themselves, for any version numbers.
constexpr bool VersionIsWindows2000OrLater(unsigned major) { return major >= 5; }
constexpr bool VersionIsLaterThanWindowsXP(unsigned major, unsigned minor) {
  return major > 5 || (major == 5 && minor >= 2);
}

// Through the system code page; a character the code page lacks becomes its default.
std::string ToAnsi(std::wstring_view text);
std::wstring FromAnsi(std::string_view text);

// UTF-16 in the portable records <-> wide text of the Windows calls (same code units).
inline std::wstring ToWide(std::u16string_view text) { return std::wstring(text.begin(), text.end()); }
inline std::u16string ToU16(std::wstring_view text) { return std::u16string(text.begin(), text.end()); }

}  // namespace quill
