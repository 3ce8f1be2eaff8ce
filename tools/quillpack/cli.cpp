#include "quillpack/cli.hpp"

#include <charconv>
#include <cstdio>
#include <iomanip>
#include <optional>
#include <ostream>

#include "format/utf.hpp"
#include "quillpack/ansi_text.hpp"
#include "quillpack/compressor.hpp"
#include "quillpack/json_writer.hpp"
#include "quillpack/manifest.hpp"
#include "quillpack/package_writer.hpp"
#include "quillpack/paths.hpp"
#include "quillpack/progress.hpp"
#include "quillpack/setup_reader.hpp"

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>

#include <climits>
#endif

namespace quill {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kUsage =
    "Usage:\n"
    "  quillpack build MANIFEST -o OUT.exe [--stub SETUP.exe] [--level N] [--timestamps]\n"
    "  quillpack list SETUP.exe [--json]\n"
    "  quillpack verify SETUP.exe\n"
    "  quillpack extract SETUP.exe FOLDER [--selector N]\n"
    "  quillpack --help\n"
    "\n"
    "build     packs the files the manifest names behind the setup program (the stub;\n"
    "          by default build/windows/bin/setup.exe of this build tree) into OUT.exe.\n"
    "          --level 1..9 trades time for size (default 6); --timestamps writes the\n"
    "          packing date and the files' dates, which the installer does not read.\n"
    "list      shows the setup records, the licence length and the package entries;\n"
    "          --json prints the same as one JSON document.\n"
    "verify    decodes every entry; exit status 0 only when all decode to their size\n"
    "          and CRC-32.\n"
    "extract   writes the entries of one edition below FOLDER: selector 0 (default) for\n"
    "          the main product, the bundle record's selector for the bundle product.\n";

struct UsageError {
  std::string message;
};

// Arguments of one command: positional values and --options.
class Arguments {
 public:
  Arguments(const std::vector<std::string>& args, size_t first) : args_(args.begin() + first, args.end()) {}

  bool Flag(std::string_view name) {
    for (auto it = args_.begin(); it != args_.end(); ++it) {
      if (*it == name) {
        args_.erase(it);
        return true;
      }
    }
    return false;
  }

  std::optional<std::string> Option(std::string_view name, std::string_view alias = {}) {
    for (auto it = args_.begin(); it != args_.end(); ++it) {
      if (*it == name || (!alias.empty() && *it == alias)) {
        if (it + 1 == args_.end()) throw UsageError{std::string(name) + " needs a value"};
        std::string value = *(it + 1);
        args_.erase(it, it + 2);
        return value;
      }
    }
    return std::nullopt;
  }

  std::vector<std::string> Positional(size_t count, std::string_view what) {
    for (const std::string& arg : args_) {
      if (arg.size() > 1 && arg[0] == '-') throw UsageError{"unknown option " + arg};
    }
    if (args_.size() != count) throw UsageError{"expected " + std::string(what)};
    return args_;
  }

 private:
  std::vector<std::string> args_;
};

int ParseNumber(const std::string& text, int low, int high, std::string_view option) {
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < low || value > high)
    throw UsageError{std::string(option) + " takes a number from " + std::to_string(low) + " to " +
                     std::to_string(high)};
  return value;
}

int Fail(std::ostream& err, std::string_view message) {
  err << "quillpack: " << message << '\n';
  return 1;
}

int Build(Arguments arguments, std::ostream& out, std::ostream& err) {
  const std::optional<std::string> output = arguments.Option("-o", "--output");
  const std::optional<std::string> stub_option = arguments.Option("--stub");
  const std::optional<std::string> level = arguments.Option("--level");
  const bool timestamps = arguments.Flag("--timestamps");
  const std::vector<std::string> manifest_path = arguments.Positional(1, "build MANIFEST -o OUT.exe");
  if (!output) throw UsageError{"build needs -o OUT.exe"};

  WriteOptions options;
  options.level = level ? ParseNumber(*level, kMinLevel, kMaxLevel, "--level") : kDefaultLevel;
  options.timestamps = timestamps;
  fs::path stub = stub_option ? PathFromUtf8(*stub_option) : DefaultStubPath();
  std::error_code error;
  if (!stub_option && !fs::is_regular_file(stub, error))
    return Fail(err, "no setup program at " + Utf8Of(stub) + "; build it or name one with --stub");

  const ManifestResult manifest = LoadManifest(PathFromUtf8(manifest_path[0]));
  if (!manifest.ok) return Fail(err, manifest.error);
  ProgressBar bar("packing");
  options.progress = [&bar](uint64_t done, uint64_t total) { bar.Update(done, total); };
  const WriteResult written = WriteSetup(manifest.manifest, stub, PathFromUtf8(*output), options);
  bar.Finish();
  if (!written.ok) return Fail(err, written.error);
  out << "wrote " << *output << " (" << written.size << " bytes, " << written.entries << " entries)\n";
  return 0;
}

std::string Text(const auto& short_string) { return Windows1252ToUtf8(short_string.get()); }

void RecordJson(JsonWriter& json, const SetupRecord& record) {
  json.BeginObject();
  json.Key("display_name").String(Text(record.DisplayName));
  json.Key("version").String(Text(record.Version));
  json.Key("exe_name").String(Text(record.ExeName));
  json.Key("install_folder").String(Utf16ToUtf8(record.InstallFolder.get()));
  json.Key("start_menu_folder").String(Utf16ToUtf8(record.StartMenuFolder.get()));
  json.Key("app_data_folder").String(Text(record.AppDataFolder));
  json.Key("web_page").String(Text(record.WebPage));
  json.Key("short_text").String(Text(record.ShortText));
  json.Key("services").BeginArray();
  for (size_t i = 0; i < kMaxServices && !record.ServiceFiles[i].empty(); ++i) {
    json.BeginObject().Key("file").String(Text(record.ServiceFiles[i]));
    json.Key("name").String(Text(record.ServiceNames[i])).EndObject();
  }
  json.EndArray();
  json.Key("shortcuts").BeginArray();
  for (size_t i = 0; i < kMaxShortcuts && !record.ShortcutTargets[i].empty(); ++i) {
    json.BeginObject().Key("target").String(Text(record.ShortcutTargets[i]));
    json.Key("caption").String(Text(record.ShortcutCaptions[i])).EndObject();
  }
  json.EndArray();
  json.Key("association");
  if (record.AssocExtension.empty()) {
    json.Null();
  } else {
    json.BeginObject().Key("extension").String(Text(record.AssocExtension));
    json.Key("prog_id").String(Text(record.AssocProgId));
    json.Key("description").String(Text(record.AssocDescription));
    json.Key("program").String(Text(record.AssocProgram)).EndObject();
  }
  json.Key("has_licence").Bool(record.HasLicense != 0);
  json.Key("package_start").Number(record.PackageStart.get());
  json.Key("package_end").Number(record.PackageEnd.get());
  json.Key("selector").Number(record.Selector);
  json.EndObject();
}

void ListJson(const SetupView& view, std::ostream& out) {
  JsonWriter json;
  json.BeginObject();
  json.Key("file_size").Number(view.file_size);
  json.Key("signature_length").Number(view.data.signature_length);
  json.Key("padding").Number(view.data.padding);
  json.Key("record_offset").Number(view.data.record_offset);
  json.Key("setup");
  RecordJson(json, view.data.setup);
  json.Key("bundle");
  if (view.data.has_bundle)
    RecordJson(json, view.data.bundle);
  else
    json.Null();
  json.Key("licence_length").Unsigned(view.data.licence.size());
  json.Key("packages").BeginArray();
  for (const PackageView& package : view.packages) {
    json.BeginObject();
    json.Key("start").Number(package.start);
    json.Key("end").Number(package.end);
    json.Key("encrypted").Bool(package.header.Encrypted == 1);
    json.Key("compressed").Bool(package.header.UsesCodec());
    json.Key("title").String(Utf16ToUtf8(package.header.title.get()));
    json.Key("table_crc32");
    if (package.header.HasTableCrc())
      json.Unsigned(package.header.TableCrc.get());
    else
      json.Null();
    json.Key("entries").BeginArray();
    for (size_t i = 0; i < package.entries.size(); ++i) {
      const PackageEntry& entry = package.entries[i];
      json.BeginObject();
      json.Key("name").String(Utf16ToUtf8(entry.FileName.get()));
      json.Key("folder").String(Utf16ToUtf8(entry.SubFolder.get()));
      json.Key("size").Unsigned(entry.FileSize.get());
      json.Key("stored_size").Unsigned(entry.StoredSize.get());
      json.Key("blocks").Unsigned(package.blocks[i]);
      json.Key("selector").Number(entry.Selector);
      json.Key("attributes").Number(entry.Attributes);
      json.Key("data_offset").Unsigned(entry.DataOffset.get());
      json.Key("crc32");
      if (entry.HasDataCrc())
        json.Unsigned(entry.DataCrc.get());
      else
        json.Null();
      json.EndObject();
    }
    json.EndArray().EndObject();
  }
  json.EndArray().EndObject();
  out << json.text();
}

void RecordText(const char* title, const SetupRecord& record, std::ostream& out) {
  const auto line = [&out](std::string_view label, const std::string& value) {
    out << "  " << std::left << std::setw(19) << label << value << '\n';
  };
  out << title << '\n';
  line("display name", Text(record.DisplayName));
  line("version", Text(record.Version));
  line("main program", Text(record.ExeName));
  line("install folder", Utf16ToUtf8(record.InstallFolder.get()));
  line("start menu folder", Utf16ToUtf8(record.StartMenuFolder.get()));
  line("app data folder", Text(record.AppDataFolder));
  line("web page", Text(record.WebPage));
  line("short text", Text(record.ShortText));
  for (size_t i = 0; i < kMaxServices && !record.ServiceFiles[i].empty(); ++i)
    line("service", Text(record.ServiceNames[i]) + " = " + Text(record.ServiceFiles[i]));
  for (size_t i = 0; i < kMaxShortcuts && !record.ShortcutTargets[i].empty(); ++i)
    line("shortcut", "\"" + Text(record.ShortcutCaptions[i]) + "\" -> " + Text(record.ShortcutTargets[i]));
  if (!record.AssocExtension.empty())
    line("association", Text(record.AssocExtension) + " -> " + Text(record.AssocProgId) + " (\"" +
                            Text(record.AssocDescription) + "\"), opened by " + Text(record.AssocProgram));
  line("licence", record.HasLicense ? "yes" : "no");
  line("package", std::to_string(record.PackageStart.get()) + ".." + std::to_string(record.PackageEnd.get()));
  line("selector", std::to_string(record.Selector));
}

// The entry's CRC-32 as 8 hex digits, or "-" padded to that width when it has none.
std::string Crc32Text(const PackageEntry& entry) {
  if (!entry.HasDataCrc()) return "-       ";
  char text[9];
  std::snprintf(text, sizeof text, "%08x", entry.DataCrc.get());
  return text;
}

void ListText(const SetupView& view, std::ostream& out) {
  out << "file size: " << view.file_size << " bytes";
  if (view.data.signature_length > 0)
    out << ", signature " << view.data.signature_length << " bytes after " << view.data.padding << " padding bytes";
  out << '\n';
  RecordText("setup record:", view.data.setup, out);
  if (view.data.has_bundle) RecordText("bundle record:", view.data.bundle, out);
  out << "licence: " << view.data.licence.size() << " bytes\n";
  for (const PackageView& package : view.packages) {
    out << "package " << package.start << ".." << package.end << ": " << package.entries.size() << " entries, "
        << (package.header.UsesCodec() ? "compressed" : "not compressed") << ", "
        << (package.header.Encrypted == 1 ? "encrypted" : "not encrypted") << '\n';
    out << "  " << std::left << std::setw(10) << "selector" << std::right << std::setw(12) << "size"
        << std::setw(8) << "blocks" << "  crc32     path\n";
    for (size_t i = 0; i < package.entries.size(); ++i) {
      const PackageEntry& entry = package.entries[i];
      out << "  " << std::left << std::setw(10) << int{entry.Selector} << std::right << std::setw(12)
          << entry.FileSize.get() << std::setw(8) << package.blocks[i] << "  " << Crc32Text(entry) << "  "
          << EntryDisplayPath(entry) << '\n';
    }
  }
}

int List(Arguments arguments, std::ostream& out, std::ostream& err) {
  const bool json = arguments.Flag("--json");
  const std::vector<std::string> setup = arguments.Positional(1, "list SETUP.exe");
  const SetupViewResult read = ReadSetup(PathFromUtf8(setup[0]));
  if (!read.ok) return Fail(err, read.error);
  if (json)
    ListJson(read.view, out);
  else
    ListText(read.view, out);
  return 0;
}

int Verify(Arguments arguments, std::ostream& out, std::ostream& err) {
  const std::vector<std::string> setup = arguments.Positional(1, "verify SETUP.exe");
  const fs::path path = PathFromUtf8(setup[0]);
  const SetupViewResult read = ReadSetup(path);
  if (!read.ok) return Fail(err, read.error);
  ProgressBar bar("verifying");
  const std::vector<EntryCheck> checks =
      VerifySetup(path, read.view, [&bar](uint64_t done, uint64_t total) { bar.Update(done, total); });
  bar.Finish();
  size_t failed = 0;
  for (const EntryCheck& check : checks) {
    if (check.ok) {
      out << "ok      " << EntryDisplayPath(*check.entry) << " (" << check.produced << " bytes)\n";
    } else {
      ++failed;
      out << "FAILED  " << EntryDisplayPath(*check.entry) << ": " << check.problem << '\n';
    }
  }
  if (failed > 0) return Fail(err, std::to_string(failed) + " of " + std::to_string(checks.size()) + " entries failed");
  out << checks.size() << " entries decode to their size\n";
  return 0;
}

int Extract(Arguments arguments, std::ostream& out, std::ostream& err) {
  const std::optional<std::string> selector = arguments.Option("--selector");
  const std::vector<std::string> paths = arguments.Positional(2, "extract SETUP.exe FOLDER");
  const int chosen = selector ? ParseNumber(*selector, 0, 255, "--selector") : 0;
  ProgressBar bar("extracting");
  const ExtractResult result =
      ExtractSetup(PathFromUtf8(paths[0]), PathFromUtf8(paths[1]), static_cast<uint8_t>(chosen),
                   [&bar](uint64_t done, uint64_t total) { bar.Update(done, total); });
  bar.Finish();
  if (!result.ok) return Fail(err, result.error);
  out << "extracted " << result.files << " files to " << paths[1] << '\n';
  return 0;
}

}  // namespace

fs::path DefaultStubPath() {
  fs::path self;
#ifdef _WIN32
  wchar_t buffer[32768];
  const DWORD length = GetModuleFileNameW(nullptr, buffer, 32768);
  if (length > 0 && length < 32768) self = fs::path(std::wstring(buffer, length));
#else
  std::error_code error;
  self = fs::read_symlink("/proc/self/exe", error);
#endif
  return (self.parent_path() / ".." / ".." / "windows" / "bin" / "setup.exe").lexically_normal();
}

int RunQuillpack(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  if (args.empty()) {
    err << kUsage;
    return 2;
  }
  const std::string& command = args[0];
  if (command == "--help" || command == "-h" || command == "help") {
    out << kUsage;
    return 0;
  }
  try {
    const Arguments arguments(args, 1);
    if (Arguments(args, 1).Flag("--help")) {
      out << kUsage;
      return 0;
    }
    if (command == "build") return Build(arguments, out, err);
    if (command == "list") return List(arguments, out, err);
    if (command == "verify") return Verify(arguments, out, err);
    if (command == "extract") return Extract(arguments, out, err);
    throw UsageError{"unknown command " + command + " (see quillpack --help)"};
  } catch (const UsageError& error) {
    err << "quillpack: " << error.message << '\n';
    return 2;
  } catch (const std::exception& error) {
    return Fail(err, error.what());
  }
}

}  // namespace quill
