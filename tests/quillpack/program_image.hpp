// Small but whole PE32 program images for the stub checks: one .rsrc section that holds,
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
};

Bytes MakeProgramImage(const ProgramImage& image = {});

}  // namespace quill::test
