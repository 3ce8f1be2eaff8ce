// The patterns of `exclude` and --exclude: paths below the files folder with "/" between
// folders; "*" and "?" stand for any characters and one character within one name, "**"
// for any characters across folders ("**/" also for no folder at all). Letter case aside
// (ASCII), as Windows compares names.
#pragma once

#include <string>
#include <string_view>

namespace quill {

bool GlobMatches(std::string_view pattern, std::string_view path);

// Empty when `pattern` can be used; otherwise the problem.
std::string GlobProblem(std::string_view pattern);

}  // namespace quill
