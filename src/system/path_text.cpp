#include "system/path_text.hpp"

#include <algorithm>
#include <vector>

#include "system/text.hpp"

namespace quill {
namespace {

constexpr std::wstring_view kForbiddenCharacters = L"*?\"<>|";

bool StartsWithNoCase(std::wstring_view text, std::wstring_view start) {
  return text.size() >= start.size() && UpperW(text.substr(0, start.size())) == UpperW(start);
}

bool IsDriveLetter(wchar_t c) { return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z'); }

std::vector<std::wstring_view> SplitNames(std::wstring_view text) {
  std::vector<std::wstring_view> names;
  size_t start = 0;
  while (start <= text.size()) {
    const size_t end = std::min(text.find(L'\\', start), text.size());
    names.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return names;
}

// Windows drops the dots and blanks that end a name; the installer created its folders
// through those same calls, so the trimmed names are the ones on the disk.
std::wstring_view TrimTrailingDotsAndBlanks(std::wstring_view name) {
  while (!name.empty() && (name.back() == L'.' || name.back() == L' ')) name.remove_suffix(1);
  return name;
}

}  // namespace

bool IsRootPath(std::wstring_view path) {
  if (path.size() == 3 && path[1] == L':') return true;
  // "\\server\share": exactly two names after the leading separators.
  return path.size() > 2 && path.substr(0, 2) == L"\\\\" && SplitNames(path.substr(2)).size() == 2;
}

std::optional<std::wstring> NormalisePathText(std::wstring_view path) {
  std::wstring text(path);
  for (wchar_t& c : text)
    if (c == L'/') c = L'\\';
  if (text.substr(0, 4) == L"\\\\?\\") {
    text.erase(0, 4);
    if (StartsWithNoCase(text, L"UNC\\")) text.replace(0, 4, L"\\\\");
  }
  for (const wchar_t c : text)
    if (c < 0x20 || kForbiddenCharacters.find(c) != std::wstring_view::npos) return std::nullopt;
  std::wstring_view rest = text;
  // A bare drive ("C:", what ExcludeBackslash leaves of "C:\") is taken as its root, which
  // is never deleted.
  if (rest.size() == 2 && IsDriveLetter(rest[0]) && rest[1] == L':') text.push_back(L'\\');
  rest = text;

  std::wstring root;
  if (rest.size() >= 3 && IsDriveLetter(rest[0]) && rest[1] == L':' && rest[2] == L'\\') {
    root = {static_cast<wchar_t>(rest[0] & ~0x20), L':', L'\\'};
    rest.remove_prefix(3);
  } else if (rest.substr(0, 2) == L"\\\\") {
    rest.remove_prefix(2);
    std::vector<std::wstring_view> share;
    while (share.size() < 2 && !rest.empty()) {
      const size_t end = std::min(rest.find(L'\\'), rest.size());
      const std::wstring_view name = rest.substr(0, end);
      rest.remove_prefix(end < rest.size() ? end + 1 : end);
      if (name.find(L':') != std::wstring_view::npos) return std::nullopt;
      if (!name.empty()) share.push_back(name);
    }
    if (share.size() < 2 || share[0] == L"." || share[0] == L"?" || share[1] == L"." || share[1] == L"..")
      return std::nullopt;
    root = L"\\\\" + std::wstring(share[0]) + L"\\" + std::wstring(share[1]);
  } else {
    return std::nullopt;
  }

  std::vector<std::wstring_view> names;
  for (const std::wstring_view name : SplitNames(rest)) {
    if (name.empty() || name == L".") continue;
    if (name == L"..") {
      if (names.empty()) return std::nullopt;
      names.pop_back();
      continue;
    }
    if (name.find(L':') != std::wstring_view::npos) return std::nullopt;
    const std::wstring_view trimmed = TrimTrailingDotsAndBlanks(name);
    if (trimmed.empty()) return std::nullopt;
    names.push_back(trimmed);
  }
  std::wstring result = root;
  for (const std::wstring_view name : names) {
    if (result.back() != L'\\') result.push_back(L'\\');
    result += name;
  }
  return result;
}

bool SamePath(std::wstring_view a, std::wstring_view b) { return a.size() == b.size() && UpperW(a) == UpperW(b); }

bool LiesInside(std::wstring_view inner, std::wstring_view outer) {
  if (outer.empty() || inner.size() <= outer.size() || !StartsWithNoCase(inner, outer)) return false;
  return outer.back() == L'\\' || inner[outer.size()] == L'\\';
}

std::wstring LongPathForm(std::wstring_view path) {
  const std::optional<std::wstring> normal = NormalisePathText(path);
  if (!normal || *normal != path) return std::wstring(path);
  if (path.substr(0, 2) == L"\\\\") return L"\\\\?\\UNC\\" + std::wstring(path.substr(2));
  return L"\\\\?\\" + std::wstring(path);
}

}  // namespace quill
