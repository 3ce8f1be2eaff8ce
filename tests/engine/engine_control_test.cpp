// The engine while it runs: its progress, holding it still, and ending it early.
#include <windows.h>

#include "engine/engine_fixture.hpp"

namespace quill::test {
namespace {

namespace fs = std::filesystem;

// The progress due after each block not marked last, from the chains as they lie in the
// file: 90 * (position after the block - package start) / (file size - package start).
// A block that leaves the value where it stands shows nothing.
std::vector<int> ExpectedProgress(const PackedSetup& setup) {
  const Bytes bytes = ReadBytes(setup.path);
  const int64_t start = setup.setup.PackageStart.get();
  const auto span = static_cast<int64_t>(bytes.size()) - start;
  std::vector<int> progress;
  for (const PackageEntry& entry : setup.entries) {
    auto position = start + static_cast<int64_t>(entry.DataOffset.get());
    while (true) {
      BlockHeader header;
      LoadRecord(header, bytes.data() + position);
      if (header.bits.get() == 0) break;
      position += static_cast<int64_t>(sizeof header + header.PayloadSize());
      if (header.last.get() == 1) break;
      const auto value = static_cast<int>((position - start) * 90 / span);
      if (progress.empty() || progress.back() != value) progress.push_back(value);
    }
  }
  return progress;
}

TEST_F(EngineTest, ProgressFollowsTheBlocksButAnEntrysLast) {
  WriteFile("app.exe", TextBytes(300000));
  WriteFile("data.bin", RandomBytes(200000, 1));
  WriteFile("small.txt", TextBytes(100));
  WriteFile("exact.bin", RandomBytes(65536, 2));
  WriteFile("tail.bin", RandomBytes(2 * 65536 + 5, 3));
  const PackedSetup setup = Pack(Manifest());
  const SetupRecord record = MainRecord(setup);
  const std::vector<int> expected = ExpectedProgress(setup);
  ASSERT_GE(expected.size(), 8u);

  EXPECT_FALSE(Install(record, setup.path, Wide(dir_ / "out")).failed);
  ASSERT_GE(owner_.progress.size(), expected.size());
  const std::vector<int> during(owner_.progress.begin(), owner_.progress.begin() + expected.size());
  EXPECT_EQ(during, expected);
  EXPECT_TRUE(std::adjacent_find(during.begin(), during.end(), std::greater_equal<>()) == during.end())
      << "rising, each value shown once";
  EXPECT_LT(during.back(), 90) << "the setup records follow the package";
  for (size_t i = expected.size(); i < owner_.progress.size(); ++i)
    EXPECT_GE(owner_.progress[i], 90) << "after extraction only the steps' milestones";
}

TEST_F(EngineTest, AHeldEngineWritesNothingUntilReleased) {
  const Bytes big = RandomBytes(3 << 20, 4);
  WriteFile("a-big.bin", big);
  WriteFile("app.exe", TextBytes(1000));
  const PackedSetup setup = Pack(Manifest());
  const SetupRecord record = MainRecord(setup);

  std::shared_ptr<EngineControl> control;
  bool held = false;
  owner_.on_progress = [&](int) {
    if (!held) control->Hold();
    held = true;
  };
  control = Start(record, setup.path, Wide(dir_ / "out"));
  ASSERT_TRUE(control);
  ASSERT_TRUE(owner_.Pump(*control, [&] { return held; }));
  ASSERT_FALSE(control->Ended());

  const fs::path output = dir_ / "out" / "a-big.bin";
  const uintmax_t size = fs::file_size(output);
  EXPECT_EQ(size, 65536u) << "held right after its first block";
  owner_.PumpFor(500);
  EXPECT_EQ(fs::file_size(output), size);
  EXPECT_EQ(owner_.progress.size(), 1u);
  EXPECT_FALSE(control->Ended());

  control->Release();
  ASSERT_TRUE(owner_.Pump(*control));
  ASSERT_EQ(owner_.results.size(), 1u);
  EXPECT_FALSE(owner_.results[0].failed);
  EXPECT_EQ(ReadBytes(output), big);
  EXPECT_TRUE(fs::exists(dir_ / "out" / "app.exe"));
}

TEST_F(EngineTest, TerminationFinishesTheEntryAndReportsNothing) {
  const Bytes big = RandomBytes(3 << 20, 5);
  WriteFile("a-big.bin", big);
  WriteFile("app.exe", TextBytes(1000));
  WriteFile("later.txt", TextBytes(1000));
  const PackedSetup setup = Pack(Manifest());
  const SetupRecord record = MainRecord(setup);

  // As the wizard's cancel does: hold, ask, then end the engine.
  std::shared_ptr<EngineControl> control;
  bool cancelled = false;
  owner_.on_progress = [&](int) {
    if (cancelled) return;
    control->Hold();
    control->Terminate();
    cancelled = true;
  };
  control = Start(record, setup.path, Wide(dir_ / "out"));
  ASSERT_TRUE(control);
  ASSERT_TRUE(owner_.Pump(*control, [&] { return cancelled; }));
  EXPECT_TRUE(control->TerminationRequested());
  // The engine's remaining progress calls run inside the wait.
  control->WaitForEnd();

  EXPECT_TRUE(control->Ended());
  EXPECT_TRUE(owner_.results.empty()) << "no result after a cancel";
  EXPECT_GT(owner_.progress.size(), 40u) << "the entry went on to its end";
  EXPECT_EQ(ReadBytes(dir_ / "out" / "a-big.bin"), big);
  EXPECT_FALSE(fs::exists(dir_ / "out" / "app.exe"));
  EXPECT_FALSE(fs::exists(dir_ / "out" / "later.txt"));
}

}  // namespace
}  // namespace quill::test
