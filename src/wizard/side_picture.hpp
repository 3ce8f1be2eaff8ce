// The side picture: the tall banner at the left of the wizard's pages, a JPEG stored in the
// program's resources.
#pragma once

#include <windows.h>

#include <cstdint>
#include <span>

namespace quill {

// Name of the RCDATA resource that holds the side picture's JPEG bytes.
inline constexpr char kSidePictureResource[] = "SIDE_PICTURE";

// Decodes a JPEG into a top-down 32-bit DIB section (blue, green, red, 0xFF per pixel).
// Returns null when the bytes are not a complete, undamaged baseline JPEG (the build's
// libjpeg leaves out progressive decoding: cmake/libjpeg-config.cmake), and for truncated
// or corrupt data, which libjpeg would otherwise pad with grey. The caller owns the bitmap.
HBITMAP DecodeJpeg(std::span<const std::uint8_t> jpeg);

// Decodes the side picture from the running program's resources; null when it is missing
// or cannot be decoded. The caller owns the bitmap.
HBITMAP LoadSidePicture();

}  // namespace quill
