// An installation against a plain copy of the same files.
//
//   install_bench [MB [FILES [FOLDER]]]       default: 500 MB in 5,000 files, below the temp folder
//
// Makes a product of about MB megabytes in FILES files (half text-like, half
// incompressible, in folders of 100) and packs it at the default level behind a small stub
// twice: as quillpack writes it, with the CRC-32 of every file and of the entry table, and
// without them, as older writers did. Then, five times each and alternately, it installs
// each into an empty folder and copies the tree file by file, keeping the best time of
// each, and prints the install / copy ratio with and without the check side by side. On
// Windows (and under Wine) the install is the engine itself on its own thread, with a
// hidden owner window running its calls, and the copy is CopyFileW; elsewhere it is
// quillpack extract, which shares the engine's entry-writing core, against
// std::filesystem::copy_file. The installs and copies run in a second process of this
// program, so that its peak working set is theirs alone.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <string>

#include "format/crc32.hpp"
#include "quillpack/manifest.hpp"
#include "quillpack/package_writer.hpp"
#include "support/test_files.hpp"

#ifdef _WIN32
#include <windows.h>
#include <psapi.h>

#include "engine/install_engine.hpp"
#include "format/setup_locator.hpp"
#include "support/engine_owner.hpp"
#else
#include <sys/resource.h>

#include "quillpack/setup_reader.hpp"
#endif

namespace quill::bench {
namespace {

namespace fs = std::filesystem;
using test::Bytes;

double PeakMegabytes() {
#ifdef _WIN32
  PROCESS_MEMORY_COUNTERS counters{};
  counters.cb = sizeof counters;
  GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters);
  return counters.PeakWorkingSetSize / 1048576.0;
#else
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss / 1024.0;
#endif
}

// Sizes spread from 1 KB to twice the mean, folders of 100 files.
uint64_t MakeProduct(const fs::path& folder, uint64_t total, int files) {
  std::mt19937 random(2024);
  const uint64_t mean = total / files;
  std::uniform_int_distribution<uint64_t> size_of(1024, 2 * mean - 1024);
  const Bytes text = test::TextBytes(2 * mean + 65536);
  uint64_t written = 0;
  for (int i = 0; i < files; ++i) {
    const uint64_t size = size_of(random);
    const fs::path path = folder / ("dir" + std::to_string(i / 100)) / ("file" + std::to_string(i) + (i % 2 ? ".bin" : ".txt"));
    if (i % 2) {
      test::WriteBytes(path, test::RandomBytes(size, static_cast<uint32_t>(i)));
    } else {
      const size_t offset = random() % 65536;  // not every text file the same
      test::WriteBytes(path, Bytes(text.begin() + offset, text.begin() + offset + size));
    }
    written += size;
  }
  test::WriteBytes(folder / "app.exe", test::MakePe32());
  return written + test::MakePe32().size();
}

// Processor time of this process so far, user and system: what an installation costs it,
// which other programs' load on a shared machine changes far less than the time it takes.
double ProcessorSeconds() {
#ifdef _WIN32
  FILETIME created, exited, kernel, user;
  GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user);
  const auto seconds = [](const FILETIME& t) { return (uint64_t{t.dwHighDateTime} << 32 | t.dwLowDateTime) / 1e7; };
  return seconds(kernel) + seconds(user);
#else
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
#endif
}

double Seconds(const std::function<void()>& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The CRC-32 alone as the reader runs it, over a 64 KiB piece just decoded (in the cache),
// best of three runs of 512 MiB: what the check costs per byte.
double Crc32MegabytesPerSecond() {
  const Bytes piece = test::TextBytes(65536);
  double best = 1e30;
  uint32_t crc = 0;
  for (int round = 0; round < 3; ++round)
    best = std::min(best, Seconds([&] {
                      for (int i = 0; i < 8192; ++i) crc = Crc32(piece, crc);
                    }));
  return crc == 1 ? 0 : 512 / best;  // the CRC-32 is used, so the loop is not optimised away
}

void CopyTree(const fs::path& from, const fs::path& to) {
  fs::create_directories(to);
  for (const auto& item : fs::recursive_directory_iterator(from)) {
    const fs::path target = to / item.path().lexically_relative(from);
    if (item.is_directory()) {
      fs::create_directories(target);
      continue;
    }
#ifdef _WIN32
    if (!CopyFileW(item.path().c_str(), target.c_str(), TRUE)) {
      std::fprintf(stderr, "install_bench: CopyFileW failed for %ls\n", item.path().c_str());
      std::exit(1);
    }
#else
    fs::copy_file(item.path(), target);
#endif
  }
}

#ifdef _WIN32
// The setup program of the same build, when it lies beside this one: the product is then
// packed behind it, so that "setup.exe -silent" can be timed as well.
fs::path SetupProgram() {
  wchar_t self[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  const fs::path setup = fs::path(self).parent_path() / "setup.exe";
  return fs::exists(setup) ? setup : fs::path();
}

// Runs a command line and waits for it; false unless it ends with exit code 0.
bool RunAndWait(std::wstring command) {
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
    return false;
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 1;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return code == 0;
}

// The whole unattended installation: start-up, engine and install steps in the setup process.
void SilentInstall(const fs::path& setup, const fs::path& destination) {
  if (!RunAndWait(L"\"" + setup.wstring() + L"\" -silent -dir \"" + destination.wstring() + L"\"")) {
    std::fprintf(stderr, "install_bench: the silent installation failed\n");
    std::exit(1);
  }
}

// The time from the start to the engine's progress of 90, which it shows when the last
// entry is written and its install steps (uninstaller, registry, shortcuts) begin; of the
// last installation.
double extraction_seconds = 0;
// The peak working set at that moment, before the install steps load the shell's libraries.
double extraction_peak = 0;

void Install(const SetupRecord& record, const fs::path& setup, const fs::path& destination) {
  test::TestEngineOwner owner;
  extraction_seconds = 0;
  const auto start = std::chrono::steady_clock::now();
  owner.on_progress = [&](int progress) {
    if (progress < 90 || extraction_seconds != 0) return;
    extraction_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (extraction_peak == 0) extraction_peak = PeakMegabytes();
  };
  auto engine = std::make_unique<tinstallengine>(record, owner, owner.window());
  if (!engine->OpenPackage(setup.wstring())) {
    std::fprintf(stderr, "install_bench: cannot open the package: %ls\n", engine->status().c_str());
    std::exit(1);
  }
  engine->SetDestination(destination.wstring());
  engine->SetPause([](DWORD) {});
  const auto control = tinstallengine::Start(std::move(engine));
  owner.Watch(control);
  if (!control || !owner.Pump(*control, {}, 3600 * 1000) || owner.results.empty() || owner.results[0].failed) {
    std::fprintf(stderr, "install_bench: the installation failed\n");
    std::exit(1);
  }
}
#endif

// The second process: installs and copies, reads its own peak.
int Measure(const fs::path& work) {
#ifdef _WIN32
  // The first window loads Wine's display driver, some megabytes that have nothing to do
  // with the installation: they are in before the starting peak is read.
  { test::TestEngineOwner first_window; }
#endif
  const double peak_start = PeakMegabytes();
  uint64_t bytes = 0;
  for (const auto& item : fs::recursive_directory_iterator(work / "product"))
    if (item.is_regular_file()) bytes += item.file_size();
  const fs::path setup = work / "setup.exe", plain = work / "plain.exe";
#ifdef _WIN32
  const LocateResult located = LocateSetupData(test::U16(setup));
  if (!located.ok) {
    std::fprintf(stderr, "install_bench: no setup records\n");
    return 1;
  }
  SetupRecord record = located.data.setup;
  record.Selector = 0;  // the two files differ only in the CRC-32 bytes: one record serves both
  const auto install = [&](const fs::path& from, const fs::path& to) { Install(record, from, to); };
  const char* install_name = "engine";
  const char* copy_name = "CopyFileW";
#else
  const auto install = [&](const fs::path& from, const fs::path& to) {
    const ExtractResult extracted = ExtractSetup(from, to, 0);
    if (!extracted.ok) {
      std::fprintf(stderr, "install_bench: %s\n", extracted.error.c_str());
      std::exit(1);
    }
  };
  const char* install_name = "extract";
  const char* copy_name = "copy_file";
#endif
  struct Best {
    double install = 1e30, extraction = 1e30, processor = 1e30;
  } checked, unchecked;
  double best_copy = 1e30, best_silent = 1e30, peak_after_copy = 0;
  std::error_code ignored;
  const auto run_install = [&](const fs::path& from, Best& best) {
    fs::remove_all(work / "installed", ignored);
    const double processor = ProcessorSeconds();
    best.install = std::min(best.install, Seconds([&] { install(from, work / "installed"); }));
    best.processor = std::min(best.processor, ProcessorSeconds() - processor);
#ifdef _WIN32
    if (extraction_seconds > 0) best.extraction = std::min(best.extraction, extraction_seconds);
#endif
  };
#ifdef _WIN32
  const bool silent = !SetupProgram().empty();
#else
  const bool silent = false;
#endif
  for (int round = 0; round < 5; ++round) {
    fs::remove_all(work / "copied", ignored);
    fs::remove_all(work / "silent", ignored);
    best_copy = std::min(best_copy, Seconds([&] { CopyTree(work / "product", work / "copied"); }));
    if (round == 0) peak_after_copy = PeakMegabytes();
    // Which of the two goes first changes every round, so neither always meets a warm cache.
    run_install(round % 2 ? plain : setup, round % 2 ? unchecked : checked);
    run_install(round % 2 ? setup : plain, round % 2 ? checked : unchecked);
#ifdef _WIN32
    if (silent) best_silent = std::min(best_silent, Seconds([&] { SilentInstall(setup, work / "silent"); }));
#endif
  }
  const double mb = bytes / 1048576.0;
  for (const auto& [best, what] : {std::pair{&checked, "with the CRC-32 checks"}, {&unchecked, "package without CRC-32s"}}) {
    std::printf("%-9s %7.2f s  %7.1f MB/s  (%s; %.2f s of processor time)\n", install_name, best->install,
                mb / best->install, what, best->processor);
    if (best->extraction < 1e30)
      std::printf("  of which extraction %.2f s, install steps %.2f s\n", best->extraction,
                  best->install - best->extraction);
  }
  if (silent) {
    std::printf("%-9s %7.2f s  %7.1f MB/s  (setup.exe -silent: start-up, engine, install steps and their\n"
                "                               fixed pauses of 0.34 s, in a process of its own)\n",
                "silent", best_silent, mb / best_silent);
#ifdef _WIN32
    // The installation registered itself; its removal leaves the prefix as it was.
    wchar_t windows[MAX_PATH] = {};
    GetWindowsDirectoryW(windows, MAX_PATH);
    RunAndWait(L"\"" + std::wstring(windows) + L"\\quillui.exe\" -ui app.exe -silent");
#endif
  }
  std::printf("%-9s %7.2f s  %7.1f MB/s\n", copy_name, best_copy, mb / best_copy);
  const double with = checked.install / best_copy, without = unchecked.install / best_copy;
  std::printf("ratio     %7.3f with the CRC-32 checks, %.3f without (%s / %s): %+.1f%%; processor time %+.1f%%\n",
              with, without, install_name, copy_name, (with / without - 1) * 100,
              (checked.processor / unchecked.processor - 1) * 100);
  std::printf("peak working set: %.1f MB at start, %.1f MB after a copy", peak_start, peak_after_copy);
#ifdef _WIN32
  std::printf(", %.1f MB at the end of the first extraction", extraction_peak);
#endif
  std::printf(", %.1f MB after the installs\n", PeakMegabytes());
  const double crc_rate = Crc32MegabytesPerSecond();
  std::printf("CRC-32    %7.0f MB/s  (this build's, over 64 KiB pieces in the cache): %.0f ms for this product, "
              "%.1f%% of the install\n", crc_rate, mb / crc_rate * 1000, mb / crc_rate / checked.install * 100);
  return 0;
}

int RunMeasurement(const char* program, const fs::path& work) {
#ifdef _WIN32
  (void)program;
  wchar_t self[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring command = L"\"" + std::wstring(self) + L"\" --measure \"" + work.wstring() + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(self, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process)) return 1;
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 1;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return static_cast<int>(code);
#else
  const std::string command = std::string("'") + program + "' --measure '" + work.string() + "'";
  return std::system(command.c_str()) == 0 ? 0 : 1;
#endif
}

int Run(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--measure") return Measure(argv[2]);
  const uint64_t megabytes = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 500;
  const int files = argc > 2 ? std::atoi(argv[2]) : 5000;
  const fs::path work = argc > 3 ? fs::path(argv[3]) : fs::temp_directory_path() / "quill-install-bench";
  if (megabytes == 0 || files < 2) {
    std::fprintf(stderr, "usage: install_bench [MB [FILES [FOLDER]]]\n");
    return 2;
  }
  std::error_code ignored;
  fs::remove_all(work, ignored);
  fs::create_directories(work);

  const uint64_t bytes = MakeProduct(work / "product", megabytes << 20, files);
#ifdef _WIN32
  if (!SetupProgram().empty()) {
    fs::copy_file(SetupProgram(), work / "stub.exe");
  } else {
    test::WriteBytes(work / "stub.exe", test::MakePe32());
  }
#else
  test::WriteBytes(work / "stub.exe", test::MakePe32());
#endif
  const std::string manifest_text = R"toml(
[product]
display_name = "Quill Install Bench"
version = "1.0"
exe_name = "app.exe"
install_folder = '\Quill\Install Bench'
start_menu_folder = '\Quill Install Bench'
files = "product"
)toml";
  const ManifestResult manifest = ParseManifest(manifest_text, work, "bench.toml");
  if (!manifest.ok) {
    std::fprintf(stderr, "install_bench: %s\n", manifest.error.c_str());
    return 1;
  }
  const fs::path setup = work / "setup.exe";
  const auto pack = [&](const fs::path& out, bool checksums) {
    WriteOptions options;
    options.checksums = checksums;
    const WriteResult written = WriteSetup(manifest.manifest, work / "stub.exe", out, options);
    if (!written.ok) {
      std::fprintf(stderr, "install_bench: %s\n", written.error.c_str());
      std::exit(1);
    }
  };
  const double pack_time = Seconds([&] { pack(setup, true); });
  pack(work / "plain.exe", false);
  std::printf("product: %.1f MB in %d files; setup file %.1f MB, packed at the default level in %.1f s\n",
              bytes / 1048576.0, files + 1, fs::file_size(setup) / 1048576.0, pack_time);
  std::fflush(stdout);
  const int status = RunMeasurement(argv[0], work);
  fs::remove_all(work, ignored);
  return status;
}

}  // namespace
}  // namespace quill::bench

int main(int argc, char** argv) { return quill::bench::Run(argc, argv); }
