// Locating the setup records in arbitrary files: no crash, no read outside the file,
// no allocation beyond the file's size.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "format/setup_locator.hpp"
#include "format/utf.hpp"

namespace {
const std::string& ScratchPath() {
  static const std::string path = "/dev/shm/quill-fuzz-locator-" + std::to_string(getpid());
  return path;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FILE* out = std::fopen(ScratchPath().c_str(), "wb");
  if (!out) return 0;
  std::fwrite(data, 1, size, out);
  std::fclose(out);
  const quill::LocateResult result = quill::LocateSetupData(quill::Utf8ToUtf16(ScratchPath()));
  if (result.ok && result.data.licence.size() > size) __builtin_trap();
  return 0;
}
