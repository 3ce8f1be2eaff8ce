// A progress bar on stderr for long work, drawn only when stderr is a terminal and the
// work has lasted a moment; nothing at all otherwise.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace quill {

class ProgressBar {
 public:
  explicit ProgressBar(std::string label);
  ~ProgressBar();
  ProgressBar(const ProgressBar&) = delete;
  ProgressBar& operator=(const ProgressBar&) = delete;

  void Update(uint64_t done, uint64_t total);
  // Clears the bar's line, so that the next output starts on a clean line.
  void Finish();

 private:
  std::string label_;
  bool enabled_;
  bool drawn_ = false;
  std::chrono::steady_clock::time_point start_, last_;
};

}  // namespace quill
