// The command line of one quillpack command: positional values and options. An option is
// spelt "--name VALUE" or "--name=VALUE" (a short alias: "-o VALUE"); each may be given
// once unless it repeats; "--" ends the options.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quill {

struct OptionInfo {
  std::string_view name;   // "--output"
  std::string_view alias;  // "-o", or empty
  bool takes_value = false;
  bool repeats = false;
};

// A wrong command line; quillpack exits with status 2.
struct UsageError {
  std::string message;
};

class Arguments {
 public:
  // Throws UsageError for an unknown option, a missing value, a value given to a flag or
  // an option given twice; `command` names the command in those messages.
  Arguments(std::span<const std::string> args, std::span<const OptionInfo> known, std::string_view command);

  bool Has(std::string_view name) const;
  // The value of an option that does not repeat.
  std::optional<std::string> Value(std::string_view name) const;
  std::vector<std::string> Values(std::string_view name) const;
  // Throws UsageError ("expected USAGE") unless there are between `least` and `most`.
  const std::vector<std::string>& Positional(size_t least, size_t most, std::string_view usage) const;

 private:
  std::vector<std::pair<std::string, std::string>> given_;  // option name, value
  std::vector<std::string> positional_;
};

}  // namespace quill
