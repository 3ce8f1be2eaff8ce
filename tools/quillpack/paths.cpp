#include "quillpack/paths.hpp"

#include <cerrno>
#include <system_error>

#include "format/utf.hpp"

#ifdef _WIN32
#include <windows.h>
#endif

namespace quill {

namespace fs = std::filesystem;

namespace {

void AppendEscaped(std::string& out, unsigned char byte) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out += "\\x";
  out += kHex[byte >> 4];
  out += kHex[byte & 15];
}

#ifndef _WIN32
// Length of the well-formed UTF-8 sequence at the start of `text`, 0 when there is none.
size_t SequenceLength(std::string_view text) {
  const auto lead = static_cast<unsigned char>(text[0]);
  const size_t length = lead < 0x80 ? 1 : lead >> 5 == 6 ? 2 : lead >> 4 == 14 ? 3 : lead >> 3 == 30 ? 4 : 0;
  if (length <= 1 || length > text.size()) return length == 1 ? 1 : 0;
  for (size_t k = 1; k < length; ++k)
    if ((static_cast<unsigned char>(text[k]) & 0xC0) != 0x80) return 0;
  // Overlong forms, surrogates and values past U+10FFFF decode to U+FFFD.
  const std::u16string decoded = Utf8ToUtf16(text.substr(0, length));
  const bool replacement = decoded == u"\uFFFD" && text.substr(0, length) != "\xEF\xBF\xBD";
  return replacement ? 0 : length;
}

std::string EscapeNonUtf8(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    const size_t length = SequenceLength(text.substr(i));
    if (length > 0) {
      out.append(text.substr(i, length));
      i += length;
      continue;
    }
    AppendEscaped(out, static_cast<unsigned char>(text[i++]));
  }
  return out;
}
#endif

}  // namespace

std::u16string FilePath(const fs::path& path) {
  return fs::absolute(path).lexically_normal().make_preferred().u16string();
}

std::string Utf8Of(const fs::path& path) {
#ifdef _WIN32
  return Utf16ToUtf8(path.u16string());
#else
  return EscapeNonUtf8(path.native());
#endif
}

fs::path PathFromUtf8(std::string_view utf8) { return fs::path(Utf8ToUtf16(utf8)); }

std::string Printable(std::string_view text) {
  std::string out;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte != 0x7F)
      out += c;
    else
      AppendEscaped(out, byte);
  }
  return out;
}

bool IsUtf8Name(const fs::path& path) {
#ifdef _WIN32
  (void)path;
  return true;
#else
  const std::string& name = path.native();
  for (size_t i = 0, length = 0; i < name.size(); i += length)
    if ((length = SequenceLength(std::string_view(name).substr(i))) == 0) return false;
  return true;
#endif
}

std::string SystemReason(int code) { return std::system_category().message(code); }

std::string LastSystemReason() {
#ifdef _WIN32
  return SystemReason(static_cast<int>(GetLastError()));
#else
  return SystemReason(errno);
#endif
}

CreatedFolders::CreatedFolders(const fs::path& folder) {
  std::vector<fs::path> missing;
  for (fs::path step = fs::absolute(folder).lexically_normal(); !step.empty() && !fs::exists(step);
       step = step.parent_path()) {
    missing.push_back(step);
    if (step == step.parent_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    fs::create_directory(*it);
    made_.push_back(*it);
  }
}

CreatedFolders::~CreatedFolders() {
  std::error_code ignored;
  for (auto it = made_.rbegin(); it != made_.rend(); ++it) fs::remove(*it, ignored);  // only empty ones go
}

}  // namespace quill
