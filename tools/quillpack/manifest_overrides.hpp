// --set TABLE.KEY=VALUE: a manifest value given on the command line instead.
#pragma once

#include <toml++/toml.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace quill {

// A --set that cannot be applied; the message begins with "--set ARGUMENT: ".
class OverrideError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Puts each "TABLE.KEY=VALUE" into `root`, in order (a later one wins). VALUE is text,
// unless the manifest's value at that key is of another kind (a number, a list): then it
// is read as a TOML value. Each new value's source is "--set ARGUMENT", so that the
// manifest's own checks name the switch. Throws OverrideError.
void ApplyOverrides(toml::table& root, const std::vector<std::string>& sets);

// The prefix that marks a value's source as a --set switch.
inline constexpr std::string_view kOverrideSource = "--set ";

}  // namespace quill
