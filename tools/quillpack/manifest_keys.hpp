// The keys the manifest reader accepts, table by table. docs/manifest.md documents each
// under a heading of its own name (every key name is unique across the tables, so each has
// one section), and the reader's refusals point to that section.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace quill {

struct ManifestTable {
  std::string_view name;  // "" for the top level of the file
  std::span<const std::string_view> keys;
};

// Every table whose keys are fixed; [attributes] is absent, since its keys are file paths.
// [[bundle.services]] and the bundle's other inner tables take the keys of the main
// product's tables of the same name.
std::span<const ManifestTable> ManifestTables();

// The keys of one table of ManifestTables(); empty for a name it does not hold.
std::span<const std::string_view> ManifestKeys(std::string_view table);

// The file that documents the manifest, as the refusals name it.
inline constexpr std::string_view kManifestReference = "manifest.md";

// The section of kManifestReference that documents a key, named as the reader names it
// ("bundle.services[1].file", "attributes.\"docs/a.txt\""): "manifest.md#file". A key the
// reader does not accept leads to the section of its table; one outside every table to the
// file itself.
std::string ManifestSection(std::string_view key);

}  // namespace quill
