/*
 * Builds the benchmark corpus of kCorpusSize bytes from leading bytes of regular, non-symlink
 * files that are not already compressed, taken from four system trees, and keeps it in a cache
 * file. LoadCorpus returns the cache when it holds exactly kCorpusSize bytes. Otherwise Gather
 * asks each tree in turn for an even share of what is still missing, and AppendFrom walks that
 * tree's files in sorted order, taking at most kFileShare bytes from each until the share is met.
 * The result is then written back to the cache. Sorting keeps the corpus the same from run to run
 * while the trees stay unchanged.
 */
#include "corpus.hpp"

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string_view>
#include <system_error>

namespace quill::bench {
namespace {

namespace fs = std::filesystem;

// A quarter of the corpus from each tree, in sorted path order, at most kFileShare bytes
// from each file so that many files contribute.
constexpr std::array<std::string_view, 4> kSources = {"/usr/bin", "/usr/lib", "/usr/share/doc", "/usr/include"};
// 256 << 10 is 262,144 bytes, so one file gives at most 256 KiB.
constexpr size_t kFileShare = size_t{256} << 10;

// Already-compressed files would only measure how each coder stores incompressible data.
bool IsCompressedFile(const fs::path& path) {
  static constexpr std::array<std::string_view, 15> kExtensions = {
      ".gz", ".xz", ".bz2", ".zst", ".zip", ".png", ".jpg", ".jpeg", ".gif", ".svgz", ".lz4", ".br", ".7z", ".jar", ".lzma"};
  const std::string extension = path.extension().string();
  // The match is exact and case-sensitive, so ".GZ" or ".tar.gz" seen as ".gz" only through its
  // last extension.
  return std::find(kExtensions.begin(), kExtensions.end(), extension) != kExtensions.end();
}

std::vector<fs::path> SortedFiles(const fs::path& root) {
  std::vector<fs::path> files;
  std::error_code error;
  // The error_code overloads keep the walk from throwing. Unreadable folders are skipped, a
  // missing root yields no files, and other errors end the walk with what was found so far.
  for (fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, error), end;
       !error && it != end; it.increment(error)) {
    const fs::directory_entry& entry = *it;
    if (entry.is_symlink(error) || !entry.is_regular_file(error) || IsCompressedFile(entry.path())) continue;
    files.push_back(entry.path());
  }
  // Directory enumeration order depends on the file system, so sorting is what makes the same
  // machine give the same bytes.
  std::sort(files.begin(), files.end());
  return files;
}

void AppendFrom(const fs::path& root, size_t quota, std::vector<uint8_t>& corpus) {
  // The goal is an absolute size. For example, with 6 MiB already gathered and a 6 MiB quota,
  // reading stops at 12 MiB.
  const size_t goal = corpus.size() + quota;
  for (const fs::path& file : SortedFiles(root)) {
    if (corpus.size() >= goal) return;
    std::ifstream in(file, std::ios::binary);
    if (!in) continue;
    // Take the smaller of kFileShare and what the goal still lacks. With 100 KiB missing, the
    // buffer is 102,400 bytes, and gcount keeps only what a shorter file really held.
    std::vector<char> bytes(std::min(kFileShare, goal - corpus.size()));
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    corpus.insert(corpus.end(), bytes.begin(), bytes.begin() + in.gcount());
  }
}

std::vector<uint8_t> Gather() {
  std::vector<uint8_t> corpus;
  corpus.reserve(kCorpusSize);
  for (size_t k = 0; k < kSources.size(); ++k) {
    // A tree that falls short leaves its share to the trees after it.
    AppendFrom(kSources[k], (kCorpusSize - corpus.size()) / (kSources.size() - k), corpus);
  }
  // This is reached only when all four trees together held fewer usable bytes than kCorpusSize.
  if (corpus.size() != kCorpusSize) throw std::runtime_error("too few files on this machine for the benchmark corpus");
  return corpus;
}

}  // namespace

std::vector<uint8_t> LoadCorpus(const std::string& cache_path) {
  {
    std::ifstream in(cache_path, std::ios::binary);
    // A missing cache leaves the stream failed and the vector empty. An empty vector or a cache of
    // any other size is ignored, and the corpus is gathered again.
    std::vector<uint8_t> cached((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (cached.size() == kCorpusSize) return cached;
  }
  std::vector<uint8_t> corpus = Gather();
  // Truncating replaces any shorter or longer cache left earlier.
  std::ofstream out(cache_path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(corpus.data()), static_cast<std::streamsize>(corpus.size()));
  return corpus;
}

}  // namespace quill::bench
