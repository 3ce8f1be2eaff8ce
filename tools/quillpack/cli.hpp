// The quillpack command line: build, list, verify, extract.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace quill {

// Runs one command; `args` excludes the program name. Errors go to `err` as one line
// "quillpack: ..."; the result is the exit status (0 success, 1 failure, 2 bad usage).
int RunQuillpack(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace quill
