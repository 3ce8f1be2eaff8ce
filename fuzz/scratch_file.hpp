// The fuzzers read their input through LargeFile, so each input goes to a file first.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "format/utf.hpp"

namespace quill::fuzz {

// Writes the input to this process's scratch file in memory-backed /dev/shm and returns
// its path as LargeFile takes it; empty when the file cannot be written.
inline std::u16string WriteScratchFile(const char* name, const uint8_t* data, size_t size) {
  static const std::string path = "/dev/shm/quill-fuzz-" + std::string(name) + "-" + std::to_string(getpid());
  FILE* out = std::fopen(path.c_str(), "wb");
  if (!out) return {};
  const bool written = std::fwrite(data, 1, size, out) == size;
  return std::fclose(out) == 0 && written ? Utf8ToUtf16(path) : std::u16string();
}

}  // namespace quill::fuzz
