// An installation against a plain copy of the same files.
//
//   install_bench [--rounds N]                      50 MB in 500 files, then 500 MB in 5,000 files
//   install_bench [--rounds N] MB FILES [FOLDER]    one product, below the temp folder by default
//
// For each size it makes a product (half text-like, half incompressible files, in folders
// of 100) and packs it at the default level behind a small stub twice: as quillpack writes
// it, with the CRC-32 of every file and of the entry table, and without them, as older
// writers did. Then, N rounds (default 5), it copies the tree file by file and installs
// each package into an empty folder, in an order that turns every round so that none of
// the three always meets a warm cache, and prints one table with a column per size: the
// medians of the rounds, and the install / copy ratios with and without the check as the
// medians of each round's own ratio (install and copy run minutes apart at most, so a load
// that comes and goes on a shared machine moves both). On Windows (and under Wine) the
// install is the engine itself on its own thread, with a hidden owner window running its
// calls, and the copy is CopyFileW; elsewhere it is quillpack extract, which shares the
// engine's entry-writing core, against std::filesystem::copy_file. Each size is measured in
// a second process of this program, so that its peak working set is that size's alone.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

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
// One size's figures, by name: what the measuring process hands back.
using Figures = std::map<std::string, double>;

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

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

double Seconds(const std::function<void()>& work) {
  const auto start = Clock::now();
  work();
  return SecondsSince(start);
}

double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const size_t middle = values.size() / 2;
  return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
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

// What one installation took apart from its whole time; zero where the platform's install
// does not tell.
struct InstallParts {
  double extraction = 0;  // from the start to the engine's progress of 90
  double result = 0;      // from the start to the engine's result
  std::vector<std::pair<std::string, double>> steps;  // each install step's time, in order
};

#ifdef _WIN32
fs::path OwnProgram() {
  wchar_t self[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  return fs::path(self);
}

// The setup program of the same build, when it lies beside this one: the product is then
// packed behind it, so that "setup.exe -silent" can be timed as well.
fs::path SetupProgram() {
  const fs::path setup = OwnProgram().parent_path() / "setup.exe";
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

// The peak working set at the end of the first extraction, before the install steps load
// the shell's libraries.
double extraction_peak = 0;

// The engine's installation; its extraction ends when it shows a progress of 90, and each
// install step ends with its line in the log.
InstallParts Install(const SetupRecord& record, const fs::path& setup, const fs::path& destination) {
  test::TestEngineOwner owner;
  InstallParts parts;
  const auto start = Clock::now();
  Clock::time_point last;
  owner.on_progress = [&](int progress) {
    if (progress < 90 || parts.extraction != 0) return;
    last = Clock::now();
    parts.extraction = SecondsSince(start);
    if (extraction_peak == 0) extraction_peak = PeakMegabytes();
  };
  auto engine = std::make_unique<tinstallengine>(record, owner, owner.window());
  if (!engine->OpenPackage(setup.wstring())) {
    std::fprintf(stderr, "install_bench: cannot open the package: %ls\n", engine->status().c_str());
    std::exit(1);
  }
  engine->SetDestination(destination.wstring());
  engine->SetPause([](DWORD) {});
  // "Step NAME: outcome" at the end of each step, on the engine's thread; the parts are
  // read after the engine has ended. The preparation steps come before the extraction,
  // timed from the engine's start.
  engine->SetLog([&](const std::wstring& line) {
    if (line.rfind(L"Step ", 0) != 0) return;
    const size_t colon = line.find(L':');
    const std::string name(line.begin() + 5, line.begin() + colon);
    parts.steps.emplace_back(parts.extraction == 0 ? "before the extraction: " + name : name, SecondsSince(last));
    last = Clock::now();
  });
  last = Clock::now();
  const auto control = tinstallengine::Start(std::move(engine));
  owner.Watch(control);
  if (control && owner.Pump(*control, [&] { return !owner.results.empty(); }, 3600 * 1000))
    parts.result = SecondsSince(start);
  if (!control || !owner.Pump(*control, {}, 3600 * 1000) || owner.results.empty() || owner.results[0].failed) {
    std::fprintf(stderr, "install_bench: the installation failed\n");
    std::exit(1);
  }
  return parts;
}
#endif

// Times of one kind of run, a value per round.
struct Series {
  std::vector<double> seconds, processor, extraction, steps, after_result;
  std::map<std::string, std::vector<double>> step;
};

// The second process: copies and installs one product, writes its figures to `results`.
int Measure(const fs::path& work, const fs::path& results, int rounds) {
#ifdef _WIN32
  // The first window loads Wine's display driver, some megabytes that have nothing to do
  // with the installation: they are in before the starting peak is read.
  { test::TestEngineOwner first_window; }
#endif
  Figures figures;
  figures["peak_start"] = PeakMegabytes();
  const fs::path setup = work / "setup.exe", plain = work / "plain.exe";
#ifdef _WIN32
  const LocateResult located = LocateSetupData(test::U16(setup));
  if (!located.ok) {
    std::fprintf(stderr, "install_bench: no setup records\n");
    return 1;
  }
  SetupRecord record = located.data.setup;
  record.Selector = 0;  // the two files differ only in the CRC-32 bytes: one record serves both
  const auto install = [&](const fs::path& from, const fs::path& to) { return Install(record, from, to); };
  const bool silent = !SetupProgram().empty();
#else
  const auto install = [&](const fs::path& from, const fs::path& to) {
    const ExtractResult extracted = ExtractSetup(from, to, 0);
    if (!extracted.ok) {
      std::fprintf(stderr, "install_bench: %s\n", extracted.error.c_str());
      std::exit(1);
    }
    return InstallParts{};
  };
  const bool silent = false;
#endif
  Series copy, checked, unchecked, silent_runs;
  std::vector<double> ratio_checked, ratio_unchecked, ratio_extraction;
  std::error_code ignored;
  const auto run_install = [&](const fs::path& from, Series& series) {
    fs::remove_all(work / "installed", ignored);
    const double processor = ProcessorSeconds();
    InstallParts parts;
    series.seconds.push_back(Seconds([&] { parts = install(from, work / "installed"); }));
    series.processor.push_back(ProcessorSeconds() - processor);
    if (parts.extraction == 0) return;
    series.extraction.push_back(parts.extraction);
    series.steps.push_back(series.seconds.back() - parts.extraction);
    series.after_result.push_back(series.seconds.back() - parts.result);
    for (size_t k = 0; k < parts.steps.size(); ++k) {
      // Numbered, so that the table lists the steps in the order they ran.
      const std::string number = (k < 9 ? "0" : "") + std::to_string(k + 1);
      series.step[number + " " + parts.steps[k].first].push_back(parts.steps[k].second);
    }
  };
  const std::function<void()> runs[] = {
      [&] {
        fs::remove_all(work / "copied", ignored);
        copy.seconds.push_back(Seconds([&] { CopyTree(work / "product", work / "copied"); }));
        if (figures.count("peak_copy") == 0) figures["peak_copy"] = PeakMegabytes();
      },
      [&] { run_install(setup, checked); },
      [&] { run_install(plain, unchecked); },
  };
  for (int round = 0; round < rounds; ++round) {
    for (int k = 0; k < 3; ++k) runs[(round + k) % 3]();
    ratio_checked.push_back(checked.seconds.back() / copy.seconds.back());
    ratio_unchecked.push_back(unchecked.seconds.back() / copy.seconds.back());
    if (!checked.extraction.empty()) ratio_extraction.push_back(checked.extraction.back() / copy.seconds.back());
#ifdef _WIN32
    if (silent) {
      fs::remove_all(work / "silent", ignored);
      silent_runs.seconds.push_back(Seconds([&] { SilentInstall(setup, work / "silent"); }));
    }
#endif
  }
#ifdef _WIN32
  if (silent) {
    // The installation registered itself; its removal leaves the prefix as it was.
    wchar_t windows[MAX_PATH] = {};
    GetWindowsDirectoryW(windows, MAX_PATH);
    RunAndWait(L"\"" + std::wstring(windows) + L"\\quillui.exe\" -ui app.exe -silent");
  }
  figures["peak_extraction"] = extraction_peak;
#endif
  figures["peak_end"] = PeakMegabytes();
  figures["copy"] = Median(copy.seconds);
  for (const auto& [series, name] : {std::pair{&checked, "checked"}, {&unchecked, "unchecked"}}) {
    figures[std::string(name)] = Median(series->seconds);
    figures[std::string(name) + "_processor"] = Median(series->processor);
  }
  figures["ratio_checked"] = Median(ratio_checked);
  figures["ratio_unchecked"] = Median(ratio_unchecked);
  if (!checked.extraction.empty()) {
    figures["extraction"] = Median(checked.extraction);
    figures["steps"] = Median(checked.steps);
    figures["after_result"] = Median(checked.after_result);
    figures["ratio_extraction"] = Median(ratio_extraction);
    for (const auto& [name, seconds] : checked.step) figures["step: " + name] = Median(seconds);
  }
  if (silent) figures["silent"] = Median(silent_runs.seconds);
  figures["crc_rate"] = Crc32MegabytesPerSecond();
  std::ofstream out(results);
  for (const auto& [name, value] : figures) out << name << '\t' << value << '\n';
  return out.good() ? 0 : 1;
}

int RunMeasurement(const char* program, const fs::path& work, const fs::path& results, int rounds) {
#ifdef _WIN32
  (void)program;
  std::wstring command = L"\"" + OwnProgram().wstring() + L"\" --measure \"" + work.wstring() + L"\" \"" +
                         results.wstring() + L"\" " + std::to_wstring(rounds);
  return RunAndWait(command) ? 0 : 1;
#else
  const std::string command = std::string("'") + program + "' --measure '" + work.string() + "' '" +
                              results.string() + "' " + std::to_string(rounds);
  return std::system(command.c_str()) == 0 ? 0 : 1;
#endif
}

Figures ReadFigures(const fs::path& results) {
  Figures figures;
  std::ifstream in(results);
  std::string line;
  while (std::getline(in, line)) {
    const size_t tab = line.find('\t');
    if (tab != std::string::npos) figures[line.substr(0, tab)] = std::strtod(line.c_str() + tab + 1, nullptr);
  }
  return figures;
}

struct Size {
  uint64_t megabytes;
  int files;
};

// Makes and packs one product below `work`, measures it, removes it again.
bool MeasureSize(const char* program, const fs::path& work, const Size& size, int rounds, Figures& figures) {
  std::error_code ignored;
  fs::remove_all(work, ignored);
  fs::create_directories(work);
  const uint64_t bytes = MakeProduct(work / "product", size.megabytes << 20, size.files);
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
    return false;
  }
  const auto pack = [&](const fs::path& out, bool checksums) {
    WriteOptions options;
    options.checksums = checksums;
    const WriteResult written = WriteSetup(manifest.manifest, work / "stub.exe", out, options);
    if (!written.ok) {
      std::fprintf(stderr, "install_bench: %s\n", written.error.c_str());
      std::exit(1);
    }
  };
  const double pack_time = Seconds([&] { pack(work / "setup.exe", true); });
  pack(work / "plain.exe", false);
  std::printf("product: %.1f MB in %d files; setup file %.1f MB, packed at the default level in %.1f s\n",
              bytes / 1048576.0, size.files + 1, fs::file_size(work / "setup.exe") / 1048576.0, pack_time);
  std::fflush(stdout);
  const fs::path results = work.parent_path() / (work.filename().string() + ".figures");
  const bool measured = RunMeasurement(program, work, results, rounds) == 0;
  figures = ReadFigures(results);
  figures["megabytes"] = bytes / 1048576.0;
  figures["files"] = size.files + 1;
  fs::remove(results, ignored);
  fs::remove_all(work, ignored);
  return measured && !figures.empty();
}

void PrintTable(const std::vector<Figures>& columns, int rounds) {
  const auto cell = [](const Figures& figures, const std::string& name, const char* format) {
    const auto found = figures.find(name);
    if (found == figures.end()) return std::string("-");
    char text[64];
    std::snprintf(text, sizeof text, format, found->second);
    return std::string(text);
  };
  const auto row = [&](const std::string& label, const std::string& name, const char* format) {
    std::printf("%-56s", label.c_str());
    for (const Figures& figures : columns) std::printf("%22s", cell(figures, name, format).c_str());
    std::printf("\n");
  };
#ifdef _WIN32
  const char* install_name = "engine install";
  const char* copy_name = "CopyFileW copy";
#else
  const char* install_name = "quillpack extract";
  const char* copy_name = "copy_file copy";
#endif
  std::printf("\n%-56s", ("medians of " + std::to_string(rounds) + " rounds").c_str());
  for (const Figures& figures : columns)
    std::printf("%22s", (cell(figures, "megabytes", "%.0f MB, ") + cell(figures, "files", "%.0f files")).c_str());
  std::printf("\n");
  row(copy_name, "copy", "%.2f s");
  row(std::string(install_name) + ", with the CRC-32 checks", "checked", "%.2f s");
  row("  of which extraction (and the steps before it)", "extraction", "%.2f s");
  row("  of which install steps", "steps", "%.3f s");
  std::vector<std::string> steps;
  for (const auto& [name, value] : columns.back())
    if (name.rfind("step: ", 0) == 0) steps.push_back(name);
  for (const std::string& step : steps) row("    " + step.substr(9), step, "%.3f s");
  row("    from the result to the engine thread's end", "after_result", "%.3f s");
  row(std::string(install_name) + ", package without CRC-32s", "unchecked", "%.2f s");
  row("setup.exe -silent (own process, fixed pauses 0.34 s)", "silent", "%.2f s");
  row("processor time of the install, with the checks", "checked_processor", "%.2f s");
  row("processor time of the install, without", "unchecked_processor", "%.2f s");
  row("install / copy, with the CRC-32 checks", "ratio_checked", "%.3f");
  row("install / copy, without CRC-32s", "ratio_unchecked", "%.3f");
  row("extraction / copy, with the checks", "ratio_extraction", "%.3f");
  row("peak working set at start (MB)", "peak_start", "%.1f");
  row("  after a copy", "peak_copy", "%.1f");
  row("  at the end of the first extraction", "peak_extraction", "%.1f");
  row("  after the installs", "peak_end", "%.1f");
  row("CRC-32 alone, 64 KiB pieces in the cache (MB/s)", "crc_rate", "%.0f");
}

int Run(int argc, char** argv) {
  if (argc == 5 && std::string(argv[1]) == "--measure") return Measure(argv[2], argv[3], std::atoi(argv[4]));
  std::vector<std::string> args(argv + 1, argv + argc);
  int rounds = 5;
  if (args.size() >= 2 && args[0] == "--rounds") {
    rounds = std::atoi(args[1].c_str());
    args.erase(args.begin(), args.begin() + 2);
  }
  std::vector<Size> sizes = {{50, 500}, {500, 5000}};
  if (!args.empty()) sizes = {{std::strtoull(args[0].c_str(), nullptr, 10), args.size() > 1 ? std::atoi(args[1].c_str()) : 5000}};
  const fs::path base = args.size() > 2 ? fs::path(args[2]) : fs::temp_directory_path() / "quill-install-bench";
  if (rounds < 1 || sizes[0].megabytes == 0 || sizes[0].files < 2 || args.size() > 3) {
    std::fprintf(stderr, "usage: install_bench [--rounds N] [MB [FILES [FOLDER]]]\n");
    return 2;
  }
  std::vector<Figures> columns;
  for (const Size& size : sizes) {
    Figures figures;
    if (!MeasureSize(argv[0], base / ("product-" + std::to_string(size.megabytes)), size, rounds, figures)) return 1;
    columns.push_back(figures);
  }
  std::error_code ignored;
  fs::remove(base, ignored);  // only when nothing else is in it
  PrintTable(columns, rounds);
  return 0;
}

}  // namespace
}  // namespace quill::bench

int main(int argc, char** argv) { return quill::bench::Run(argc, argv); }
