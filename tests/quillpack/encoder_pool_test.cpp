#include "quillpack/encoder_pool.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>

#include "support/test_files.hpp"

namespace quill {
namespace {

// A worker's error comes back with its own piece, after the pieces before it; the pool then
// stops with pieces still in it, without waiting for anyone to take them.
TEST(EncoderPool, AWorkersErrorComesBackWithItsPiece) {
  const test::Bytes text = test::TextBytes(kMaxPieceSize);
  EncoderPool pool(kDefaultLevel, 3);
  std::vector<uint8_t> piece(kMaxPieceSize);
  const auto add = [&](size_t size, bool last) {
    std::copy(text.begin(), text.end(), piece.begin());
    pool.Add(piece, size, last);
  };
  add(kMaxPieceSize, false);
  add(9, false);  // odd and not a file's last: the encoder refuses it
  for (int i = 0; i < 6; ++i) add(kMaxPieceSize, false);

  EncodedPiece taken;
  pool.TakeOldest(taken);
  EXPECT_EQ(taken.size, kMaxPieceSize);
  ASSERT_EQ(taken.blocks.size(), 1u);
  EXPECT_EQ(taken.blocks[0].header.compressed, 1);
  try {
    pool.TakeOldest(taken);
    ADD_FAILURE() << "the refused piece came back without its error";
  } catch (const std::logic_error& error) {
    EXPECT_NE(std::string(error.what()).find("multiple of 8"), std::string::npos) << error.what();
  }
  EXPECT_FALSE(pool.Empty());
}

}  // namespace
}  // namespace quill
