// quillpack build --dry-run: what a build would write, without writing it. The setup
// records as they would be written, each key with where its value came from (a manifest
// line, a --set switch, a default), and each edition's files with their sizes and what the
// exclude patterns left out.
#pragma once

#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "quillpack/manifest.hpp"

namespace quill {

struct BuildPlan {
  std::filesystem::path manifest_path;
  std::optional<std::filesystem::path> output;
  std::filesystem::path stub;
  bool any_stub = false;
  Architecture architecture = kDefaultArchitecture;
  std::string architecture_from;  // "--arch x64", "product.toml:9", "a default", "the stub's own"
  int level = 0;
  bool timestamps = false;
  std::optional<int64_t> source_date_epoch;
  const ManifestResult* manifest = nullptr;
  std::vector<std::string> warnings;
};

void PrintPlan(const BuildPlan& plan, std::ostream& out);
void PrintPlanJson(const BuildPlan& plan, std::ostream& out);

}  // namespace quill
