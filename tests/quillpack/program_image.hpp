// Small but whole PE32 (or PE32+) program images for the stub checks: one .rsrc section that holds,
// when asked, the setup program's RT_RCDATA resource.
#pragma once

#include <cstdint>
#include <string_view>

#include "support/test_files.hpp"

namespace quill::test {

struct ProgramImage {
  uint16_t subsystem = 2;  // GUI
  bool dll = false;
  std::u16string_view resource = u"QUILLSET_SETUP";  // empty: no resource at all
  std::string_view marker = "Quillset setup program";
  bool x64 = false;  // a PE32+ image for x64 rather than a PE32 one for x86
};

Bytes MakeProgramImage(const ProgramImage& image = {});

}  // namespace quill::test
