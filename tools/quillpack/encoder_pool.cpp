#include "quillpack/encoder_pool.hpp"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <utility>

namespace quill {

namespace {

// Pieces per worker: enough that a slow piece at the head of the line leaves the other
// workers pieces to encode meanwhile.
constexpr int kPiecesPerJob = 4;

}  // namespace

int DefaultJobs() { return static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, unsigned{kMaxJobs})); }

EncoderPool::EncoderPool(int level, int jobs) {
  if (jobs < 1 || jobs > kMaxJobs) throw std::invalid_argument("the number of jobs must be 1 to " + std::to_string(kMaxJobs));
  for (int i = 0; i < jobs; ++i) encoders_.emplace_back(level);
  slots_.resize(static_cast<size_t>(jobs) * kPiecesPerJob);
  // The first encoder is the calling thread's own (TakeOldest); the others get a worker each.
  try {
    for (size_t i = 1; i < encoders_.size(); ++i) {
      PieceEncoder& encoder = encoders_[i];
      workers_.emplace_back([this, &encoder] { Work(encoder); });
    }
  } catch (...) {
    Stop();
    throw;
  }
}

EncoderPool::~EncoderPool() { Stop(); }

void EncoderPool::Stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  work_.notify_all();
  for (std::thread& worker : workers_) worker.join();
  workers_.clear();
}

bool EncoderPool::Full() const {
  std::lock_guard lock(mutex_);
  return added_ - taken_ == slots_.size();
}

bool EncoderPool::Empty() const {
  std::lock_guard lock(mutex_);
  return added_ == taken_;
}

void EncoderPool::Add(std::vector<uint8_t>& piece, size_t size, bool last) {
  {
    std::lock_guard lock(mutex_);
    if (added_ - taken_ == slots_.size()) throw std::logic_error("a piece was added to a full pool");
    Slot& slot = slots_[added_ % slots_.size()];
    slot.data.swap(piece);
    slot.size = size;
    slot.last = last;
    ++added_;
  }
  work_.notify_one();
}

void EncoderPool::TakeOldest(EncodedPiece& piece) {
  std::unique_lock lock(mutex_);
  if (added_ == taken_) throw std::logic_error("a piece was taken from an empty pool");
  Slot& slot = slots_[taken_ % slots_.size()];
  // Rather than wait for the oldest piece, the calling thread encodes pieces that no worker
  // has started: N jobs are then N threads, none of them idle while pieces wait.
  while (!slot.done) {
    if (started_ == added_) {
      finished_.wait(lock);
      continue;
    }
    EncodeNext(encoders_.front(), lock);
  }
  slot.done = false;
  ++taken_;
  if (slot.error) std::rethrow_exception(std::exchange(slot.error, nullptr));
  std::swap(piece, slot.encoded);
}

void EncoderPool::Work(PieceEncoder& encoder) {
  std::unique_lock lock(mutex_);
  for (;;) {
    work_.wait(lock, [this] { return stopping_ || started_ < added_; });
    if (stopping_) return;
    EncodeNext(encoder, lock);
  }
}

void EncoderPool::EncodeNext(PieceEncoder& encoder, std::unique_lock<std::mutex>& lock) {
  Slot& slot = slots_[started_++ % slots_.size()];
  lock.unlock();
  try {
    slot.encoded.size = slot.size;
    slot.encoded.blocks.clear();
    encoder.Encode(slot.data.data(), slot.size, slot.last, slot.encoded.blocks);
  } catch (...) {
    slot.error = std::current_exception();
  }
  lock.lock();
  slot.done = true;
  finished_.notify_one();
}

}  // namespace quill
