#include "format/entry_names.hpp"

#include <algorithm>
#include <array>

namespace quill {

namespace {

bool IsSeparator(char16_t c) { return c == u'\\' || c == u'/'; }

char16_t Upper(char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - u'a' + u'A') : c; }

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

std::u16string FileNameProblem(std::u16string_view name) {
  const std::u16string text(name);
  if (name.empty()) return u"empty file name";
  if (std::any_of(name.begin(), name.end(), IsSeparator)) return u"file name with a folder: " + text;
  if (name == u"." || ClimbsUp(name)) return u"file name that names a folder: " + text;
  if (const std::u16string_view problem = NameProblem(name); !problem.empty())
    return u"file name " + std::u16string(problem) + u": " + text;
  return {};
}

std::u16string SubFolderProblem(std::u16string_view folder) {
  const std::u16string text(folder);
  if (folder.empty()) return {};
  // Appended to the destination folder as it stands, so a folder without its leading
  // backslash would land beside the destination ("C:\App" + "x" = "C:\Appx").
  if (!IsSeparator(folder.front())) return u"folder not starting with a backslash: " + text;
  size_t start = 1;
  while (start <= folder.size()) {
    size_t end = start;
    while (end < folder.size() && !IsSeparator(folder[end])) ++end;
    const std::u16string_view step = folder.substr(start, end - start);
    if (ClimbsUp(step)) return u"folder that leaves the destination: " + text;
    if (!step.empty()) {
      if (const std::u16string_view problem = NameProblem(step); !problem.empty())
        return u"folder " + std::u16string(problem) + u": " + text;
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
  std::u16string upper(stem);
  std::transform(upper.begin(), upper.end(), upper.begin(), Upper);
  static constexpr std::array<std::u16string_view, 4> kDevices = {u"CON", u"PRN", u"AUX", u"NUL"};
  if (std::find(kDevices.begin(), kDevices.end(), upper) != kDevices.end()) return true;
  return upper.size() == 4 && (upper.starts_with(u"COM") || upper.starts_with(u"LPT")) && upper[3] >= u'1' &&
         upper[3] <= u'9';
}

std::u16string EntryNameProblem(const PackageEntry& entry) {
  std::u16string problem = FileNameProblem(entry.FileName.get());
  return problem.empty() ? SubFolderProblem(entry.SubFolder.get()) : problem;
}

}  // namespace quill
