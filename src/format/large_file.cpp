// The operations of LargeFile that the two platform backends share.
#include "format/large_file.hpp"

namespace quill {

uint32_t LargeFile::ReadAt(void* buffer, uint32_t& count, int64_t position) {
  if (!SeekTo(position)) return 0;
  return ReadNext(buffer, count);
}

bool LargeFile::AtEnd() { return Position() >= Size(); }

}  // namespace quill
