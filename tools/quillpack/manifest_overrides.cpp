#include "quillpack/manifest_overrides.hpp"

#include "quillpack/manifest_keys.hpp"
#include "quillpack/paths.hpp"

namespace quill {

namespace {

// VALUE as a TOML basic string: quotes, backslashes and control characters escaped.
std::string Quoted(std::string_view value) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string text = "\"";
  for (const char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      text += '\\';
      text += c;
    } else if (byte < 0x20 || byte == 0x7F) {
      text += "\\u00";
      text += kHex[byte >> 4];
      text += kHex[byte & 15];
    } else {
      text += c;
    }
  }
  return text + "\"";
}

void ApplyOne(toml::table& root, const std::string& argument) {
  const std::string source = std::string(kOverrideSource) + Printable(argument);
  const auto fail = [&](const std::string& problem) { throw OverrideError(source + ": " + problem); };
  const size_t equals = argument.find('=');
  if (equals == std::string::npos) fail("expected TABLE.KEY=VALUE");
  const std::string_view path = std::string_view(argument).substr(0, equals);
  const std::string_view value = std::string_view(argument).substr(equals + 1);
  const size_t dot = path.rfind('.');
  if (dot == std::string_view::npos) fail("expected TABLE.KEY=VALUE (a key inside a table, such as product.version)");
  toml::table* table = &root;
  for (size_t start = 0; start <= dot;) {
    const size_t end = path.find('.', start);
    const std::string name(path.substr(start, end - start));
    table = name.empty() ? nullptr : table->get_as<toml::table>(name);
    if (!table)
      fail("the manifest has no table [" + std::string(path.substr(0, end)) + "] (see " +
           ManifestSection(path.substr(0, end)) + ")");
    start = end + 1;
  }
  const std::string key(path.substr(dot + 1));
  if (key.empty()) fail("expected TABLE.KEY=VALUE");
  const toml::node* existing = table->get(key);
  const bool text = !existing || existing->is_string();
  toml::table parsed;
  try {
    parsed = toml::parse("value = " + (text ? Quoted(value) : std::string(value)), std::string_view(source));
  } catch (const toml::parse_error& error) {
    fail(text ? std::string(error.description()) : "not a TOML value: " + std::string(error.description()));
  }
  table->insert_or_assign(key, std::move(*parsed.get("value")));
}

}  // namespace

void ApplyOverrides(toml::table& root, const std::vector<std::string>& sets) {
  for (const std::string& argument : sets) ApplyOne(root, argument);
}

}  // namespace quill
