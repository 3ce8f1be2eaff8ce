#include "quillpack/arguments.hpp"

#include <algorithm>

namespace quill {

Arguments::Arguments(std::span<const std::string> args, std::span<const OptionInfo> known, std::string_view command) {
  const std::string see = " (see quillpack " + std::string(command) + " --help)";
  bool options = true;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (options && arg == "--") {
      options = false;
      continue;
    }
    if (!options || arg.size() < 2 || arg[0] != '-') {
      positional_.push_back(arg);
      continue;
    }
    const size_t equals = arg.starts_with("--") ? arg.find('=') : std::string::npos;
    const std::string_view name = std::string_view(arg).substr(0, equals);
    const auto option = std::find_if(known.begin(), known.end(),
                                   [&](const OptionInfo& s) { return s.name == name || (!s.alias.empty() && s.alias == name); });
    if (option == known.end()) throw UsageError{"unknown option " + std::string(name) + " for " + std::string(command) + see};
    if (!option->repeats && Has(option->name)) throw UsageError{std::string(name) + " given twice"};
    std::string value;
    if (equals != std::string::npos) {
      if (!option->takes_value) throw UsageError{std::string(name) + " takes no value"};
      value = arg.substr(equals + 1);
    } else if (option->takes_value) {
      if (i + 1 == args.size()) throw UsageError{std::string(name) + " needs a value"};
      value = args[++i];
    }
    given_.emplace_back(option->name, std::move(value));
  }
}

bool Arguments::Has(std::string_view name) const {
  return std::any_of(given_.begin(), given_.end(), [&](const auto& given) { return given.first == name; });
}

std::optional<std::string> Arguments::Value(std::string_view name) const {
  for (const auto& [given, value] : given_)
    if (given == name) return value;
  return std::nullopt;
}

std::vector<std::string> Arguments::Values(std::string_view name) const {
  std::vector<std::string> values;
  for (const auto& [given, value] : given_)
    if (given == name) values.push_back(value);
  return values;
}

const std::vector<std::string>& Arguments::Positional(size_t least, size_t most, std::string_view usage) const {
  if (positional_.size() < least || positional_.size() > most) throw UsageError{"expected " + std::string(usage)};
  return positional_;
}

}  // namespace quill
