// Encoding pieces on worker threads. Pieces go in in the order of the package and come
// out in that order, whichever worker encoded them, so the output is the same whatever
// the number of workers. The pool holds a fixed number of pieces at a time, so its memory
// does not grow with the product.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "quillpack/piece_encoder.hpp"

namespace quill {

inline constexpr int kMaxJobs = 64;

// The number of processors, within 1..kMaxJobs.
int DefaultJobs();

struct EncodedPiece {
  size_t size = 0;                   // bytes of the file
  std::vector<EncodedBlock> blocks;  // the last carries the last flag when the piece ends its file
};

class EncoderPool {
 public:
  // `jobs` encoders of `level` (1..kMaxJobs; std::invalid_argument otherwise): the calling
  // thread's, used while it waits in TakeOldest, and a worker thread for each of the others.
  EncoderPool(int level, int jobs);
  // Stops the workers, each after the piece in its hands; pieces not taken are dropped.
  ~EncoderPool();
  EncoderPool(const EncoderPool&) = delete;
  EncoderPool& operator=(const EncoderPool&) = delete;

  // Full: take the oldest piece before adding another. Empty: nothing left to take.
  bool Full() const;
  bool Empty() const;

  // Queues the first `size` bytes of `piece`, as PieceEncoder::Encode takes them, and
  // leaves in `piece` another buffer of kMaxPieceSize bytes. Only when not Full.
  void Add(std::vector<uint8_t>& piece, size_t size, bool last);

  // Swaps the result of the oldest piece not yet taken into `piece`, encoding pieces that no
  // worker has started while it is not done. Raises again what its encoding raised. Only when
  // not Empty.
  void TakeOldest(EncodedPiece& piece);

 private:
  struct Slot {
    std::vector<uint8_t> data = std::vector<uint8_t>(kMaxPieceSize);
    size_t size = 0;
    bool last = false;
    bool done = false;
    EncodedPiece encoded;
    std::exception_ptr error;
  };

  void Work(PieceEncoder& encoder);
  // With `lock` held and a piece not started: encodes that piece outside the lock, keeps an
  // error in its slot, and marks it done, with `lock` held again.
  void EncodeNext(PieceEncoder& encoder, std::unique_lock<std::mutex>& lock);
  void Stop();

  std::vector<PieceEncoder> encoders_;
  std::vector<Slot> slots_;
  // Pieces counted from the first: added, handed to a worker, taken back.
  uint64_t added_ = 0, started_ = 0, taken_ = 0;
  bool stopping_ = false;
  mutable std::mutex mutex_;
  std::condition_variable work_, finished_;
  std::vector<std::thread> workers_;
};

}  // namespace quill
