// Locating the setup records in arbitrary files: no crash, no read outside the file,
// no allocation beyond the file's size.
#include <cstdint>

#include "format/setup_locator.hpp"
#include "scratch_file.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::u16string path = quill::fuzz::WriteScratchFile("locator", data, size);
  if (path.empty()) return 0;
  const quill::LocateResult result = quill::LocateSetupData(path);
  if (result.ok && result.data.licence.size() > size) __builtin_trap();
  return 0;
}
