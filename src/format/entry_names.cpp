#include "format/entry_names.hpp"

#include <algorithm>

namespace quill {

namespace {

bool IsSeparator(char16_t c) { return c == u'\\' || c == u'/'; }

// Windows drops trailing dots and blanks from a path step, so "..", ". ." and "... "
// all climb one folder up.
bool ClimbsUp(std::u16string_view step) {
  const auto dots = std::count(step.begin(), step.end(), u'.');
  return dots >= 2 && std::all_of(step.begin(), step.end(), [](char16_t c) { return c == u'.' || c == u' '; });
}

// What Windows would make of a name other than the name itself; empty when nothing.
std::u16string_view NameProblem(std::u16string_view name) {
  if (name.find(u':') != std::u16string_view::npos) return u"with a drive";
  if (name.back() == u'.' || name.back() == u' ') return u"ending in a dot or a blank";
  if (IsWindowsDeviceName(name)) return u"that is a device name";
  return {};
}

// "<what> <problem>: <text>", as the refusal names it.
std::u16string Problem(std::u16string_view what, std::u16string_view problem, std::u16string_view text) {
  std::u16string message(what);
  message.append(problem).append(u": ").append(text);
  return message;
}

std::u16string FileNameProblem(std::u16string_view name) {
  if (name.empty()) return u"empty file name";
  if (std::any_of(name.begin(), name.end(), IsSeparator)) return Problem(u"file name ", u"with a folder", name);
  if (name == u"." || ClimbsUp(name)) return Problem(u"file name ", u"that names a folder", name);
  if (const std::u16string_view problem = NameProblem(name); !problem.empty())
    return Problem(u"file name ", problem, name);
  return {};
}

std::u16string SubFolderProblem(std::u16string_view folder) {
  if (folder.empty()) return {};
  // Appended to the destination folder as it stands, so a folder without its leading
  // backslash would land beside the destination ("C:\App" + "x" = "C:\Appx").
  if (!IsSeparator(folder.front())) return Problem(u"folder ", u"not starting with a backslash", folder);
  size_t start = 1;
  while (start <= folder.size()) {
    size_t end = start;
    while (end < folder.size() && !IsSeparator(folder[end])) ++end;
    const std::u16string_view step = folder.substr(start, end - start);
    if (ClimbsUp(step)) return Problem(u"folder ", u"that leaves the destination", folder);
    if (!step.empty()) {
      if (const std::u16string_view problem = NameProblem(step); !problem.empty())
        return Problem(u"folder ", problem, folder);
    }
    start = end + 1;
  }
  return {};
}

}  // namespace

bool IsWindowsDeviceName(std::u16string_view name) {
  // The part before the first dot, blanks at its end dropped as Windows drops them.
  std::u16string_view stem = name.substr(0, name.find(u'.'));
  while (!stem.empty() && stem.back() == u' ') stem.remove_suffix(1);
  if (stem.size() < 3 || stem.size() > 7) return false;
  char upper[7] = {};
  for (size_t i = 0; i < stem.size(); ++i) {
    const char16_t c = stem[i];
    if (c > 0x7F) return false;
    upper[i] = static_cast<char>(c >= u'a' && c <= u'z' ? c - u'a' + u'A' : c);
  }
  const std::string_view text(upper, stem.size());
  if (text.size() == 4) return (text.starts_with("COM") || text.starts_with("LPT")) && text[3] >= '1' && text[3] <= '9';
  return text == "CON" || text == "PRN" || text == "AUX" || text == "NUL" || text == "CONIN$" || text == "CONOUT$";
}

NameFault PlainNameFault(std::u16string_view name) {
  if (name.empty()) return NameFault::kEmpty;
  if (name == u"." || name == u"..") return NameFault::kDots;
  constexpr std::u16string_view kReserved = u"\\/:*?\"<>|";
  if (std::any_of(name.begin(), name.end(), [&](char16_t c) { return c < 0x20 || kReserved.find(c) != kReserved.npos; }))
    return NameFault::kCharacter;
  if (name.back() == u'.' || name.back() == u' ') return NameFault::kTrailingDotOrBlank;
  return IsWindowsDeviceName(name) ? NameFault::kDevice : NameFault::kNone;
}

std::u16string EntryNameProblem(const PackageEntry& entry) {
  std::u16string problem = FileNameProblem(entry.FileName.get());
  return problem.empty() ? SubFolderProblem(entry.SubFolder.get()) : problem;
}

}  // namespace quill
