// Why a file cannot be read as a setup file, in one line for quillpack's messages.
#pragma once

#include <filesystem>
#include <string>

#include "format/large_file.hpp"
#include "format/setup_locator.hpp"

namespace quill {

// Empty when `path` is a plain file that opens; otherwise "cannot open PATH: REASON". A
// pipe or a device is refused before anything waits on it.
std::string OpenProblem(const std::filesystem::path& path);

// "PATH: ..." for a file open in `file` whose records `located` did not find.
std::string LocateProblem(const std::filesystem::path& path, LargeFile& file, const LocateResult& located);

}  // namespace quill
