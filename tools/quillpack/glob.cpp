#include "quillpack/glob.hpp"

namespace quill {

namespace {

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

bool GlobMatches(std::string_view pattern, std::string_view path) {
  if (pattern.starts_with("**")) {
    const std::string_view rest = pattern.substr(2);
    // "**/" may stand for no folder at all; then any run of characters, "/" included.
    if (rest.starts_with('/') && GlobMatches(rest.substr(1), path)) return true;
    for (size_t skip = 0; skip <= path.size(); ++skip)
      if (GlobMatches(rest, path.substr(skip))) return true;
    return false;
  }
  if (pattern.empty()) return path.empty();
  if (pattern.front() == '*') {
    for (size_t skip = 0; skip <= path.size(); ++skip) {
      if (GlobMatches(pattern.substr(1), path.substr(skip))) return true;
      if (skip < path.size() && path[skip] == '/') break;
    }
    return false;
  }
  if (path.empty()) return false;
  const bool one = pattern.front() == '?' ? path.front() != '/' : Lower(pattern.front()) == Lower(path.front());
  return one && GlobMatches(pattern.substr(1), path.substr(1));
}

std::string GlobProblem(std::string_view pattern) {
  if (pattern.empty()) return "an empty pattern";
  if (pattern.find('\\') != std::string_view::npos) return "use / between folders, not \\";
  if (pattern.front() == '/') return "patterns are relative to the files folder: leave out the leading /";
  return {};
}

}  // namespace quill
