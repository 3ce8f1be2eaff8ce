#include "quillpack/build_checks.hpp"

#include "format/utf.hpp"
#include "quillpack/paths.hpp"

namespace quill {

namespace fs = std::filesystem;

namespace {

bool Same(const fs::path& a, const fs::path& b) {
  std::error_code error;
  return !a.empty() && !b.empty() && fs::equivalent(a, b, error);
}

// True when `path` lies inside `folder`, after every link in its existing part is resolved.
bool Inside(const fs::path& path, const fs::path& folder) {
  std::error_code error;
  fs::path step = fs::weakly_canonical(fs::absolute(path), error);
  if (error) return false;
  for (step = step.parent_path(); !step.empty(); step = step.parent_path()) {
    if (Same(step, folder)) return true;
    if (step == step.parent_path()) break;
  }
  return false;
}

}  // namespace

std::string OutputProblem(const fs::path& out, const fs::path& manifest_path, const fs::path& stub,
                          const Manifest& manifest) {
  std::error_code error;
  // The writer writes through a link to its target, and its temporary file beside that.
  const fs::path target = fs::is_symlink(out, error) ? fs::weakly_canonical(out, error) : out;
  const std::pair<const fs::path&, const char*> inputs[] = {
      {manifest_path, "the manifest"}, {stub, "the stub"}, {manifest.licence_path, "the licence"}};
  const std::string named = "-o " + Utf8Of(out);
  for (const fs::path& written : {out, target, fs::path(target) += ".part"}) {
    for (const auto& [input, what] : inputs)
      if (Same(written, input)) return named + " would overwrite " + what + " (" + Utf8Of(input) + ")";
    for (const ProductSpec* product : {&manifest.product, manifest.bundle ? &*manifest.bundle : nullptr}) {
      if (product && Inside(written, product->files_folder))
        return named + " lies inside the files folder " + Utf8Of(product->files_folder) +
               ", so a later build would pack it";
    }
  }
  return {};
}

std::vector<std::string> LongPathWarnings(const Manifest& manifest, Architecture architecture) {
  std::vector<std::string> warnings;
  for (const ProductSpec* product : {&manifest.product, manifest.bundle ? &*manifest.bundle : nullptr}) {
    if (!product) continue;
    const std::u16string folder = std::u16string(ProgramFilesFolder(architecture)) + product->install_folder;
    for (const SourceFile& file : product->files) {
      const std::u16string entry = file.sub_folder + u"\\" + file.name;
      const size_t length = folder.size() + entry.size();
      if (length > kMaxShortPath)
        warnings.push_back(Utf16ToUtf8(entry) + " is " + std::to_string(length) + " characters long once installed in " +
                           Utf16ToUtf8(folder) + "; programs without long-path support cannot open paths over " +
                           std::to_string(kMaxShortPath) + " characters");
    }
  }
  return warnings;
}

}  // namespace quill
