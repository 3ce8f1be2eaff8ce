// The benchmark corpus: a fixed number of bytes gathered from the machine's programs,
// libraries, documentation and headers, the same on every run on one machine.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quill::bench {

inline constexpr size_t kCorpusSize = size_t{24} << 20;

// Reads the corpus from cache_path when it is there and whole; otherwise gathers it and
// writes it there. Throws std::runtime_error when the machine has too few files.
std::vector<uint8_t> LoadCorpus(const std::string& cache_path);

}  // namespace quill::bench
