// The engine's installation: files, folders, attributes, the status texts of a failed
// entry, a package that cannot be opened, the two editions and installing twice.
#include <windows.h>

#include <sddl.h>

#include <cstddef>
#include <set>

#include "engine/engine_fixture.hpp"
#include "format/extract.hpp"
#include "format/package.hpp"
#include "product/record_store.hpp"
#include "system/handles.hpp"

namespace quill::test {
namespace {

namespace fs = std::filesystem;

constexpr DWORD kKeptAttributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;

// "sub\name" of an entry, below whatever folder it is installed in.
fs::path RelativePath(const PackageEntry& entry) {
  std::u16string sub = entry.SubFolder.get();
  if (!sub.empty()) sub = sub.substr(1) + u"\\";
  return fs::path(sub + entry.FileName.get());
}

std::set<std::string> FilesBelow(const fs::path& folder) {
  std::set<std::string> names;
  std::error_code ignored;
  for (const auto& item : fs::recursive_directory_iterator(folder, ignored))
    if (item.is_regular_file()) names.insert(item.path().lexically_relative(folder).generic_string());
  return names;
}

void Patch(const fs::path& path, int64_t offset, const Bytes& bytes) {
  Bytes all = ReadBytes(path);
  std::copy(bytes.begin(), bytes.end(), all.begin() + offset);
  WriteBytes(path, all);
}

Bytes Le64(uint64_t value) {
  Bytes bytes(8);
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<uint8_t>(value >> (8 * i));
  return bytes;
}

// Appends a block header (and `payload_bytes` of payload) at the end of the file and
// points the entry's data there: a chain that the file cuts short where the test wants.
void PointEntryAtAppendedBlock(const PackedSetup& setup, size_t index, uint32_t bits, uint32_t last,
                               size_t payload_bytes) {
  Bytes all = ReadBytes(setup.path);
  const auto block_start = static_cast<int64_t>(all.size());
  auto header = ZeroRecord<BlockHeader>();
  header.tag = kBlockTag;
  header.bits.set(bits);
  header.last.set(last);
  AppendRecord(all, header);
  const Bytes payload = RandomBytes(payload_bytes, 77);
  all.insert(all.end(), payload.begin(), payload.end());
  WriteBytes(setup.path, all);
  Patch(setup.path, EntryRecordOffset(setup, index) + offsetof(PackageEntry, DataOffset),
        Le64(static_cast<uint64_t>(block_start - setup.setup.PackageStart.get())));
  SealEntryTable(setup);
}

// Everyone is denied setting values and adding keys below HKEY_LOCAL_MACHINE\`key`, which is
// made when missing; it may still be deleted.
void DenyRegistryWrites(const std::string& key) {
  RegistryKey opened;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, opened.put(),
                            nullptr),
            ERROR_SUCCESS);
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:(D;;0x0006;;;WD)(A;;KA;;;WD)",
                                                                   SDDL_REVISION_1, &descriptor, nullptr));
  EXPECT_EQ(RegSetKeySecurity(opened.get(), DACL_SECURITY_INFORMATION, descriptor), ERROR_SUCCESS);
  LocalFree(descriptor);
}

TEST_F(EngineTest, InstallsEveryFileWithItsAttributes) {
  WriteFile("app.exe", TextBytes(5000));
  WriteFile("empty.dat", {});
  WriteFile("docs/readme.txt", TextBytes(200001));
  WriteFile("docs/deep/data.bin", RandomBytes(150003, 1));
  WriteFile("data/ro.txt", TextBytes(300));
  WriteFile("data/hidden.txt", TextBytes(40));
  WriteFile("data/system.txt", TextBytes(41));
  WriteFile("data/empty-ro.dat", {});
  const PackedSetup setup = Pack(Manifest(R"toml(
[attributes]
"data/ro.txt" = ["readonly", "archive"]
"data/hidden.txt" = ["hidden"]
"data/system.txt" = ["system", "archive"]
"data/empty-ro.dat" = ["readonly"]
)toml"));
  const SetupRecord record = MainRecord(setup);
  // A destination ending in a backslash puts top-level files straight into it.
  const std::wstring destination = Wide(dir_ / "Installed") + L"\\";

  const TestEngineOwner::Result result = Install(record, setup.path, destination);
  EXPECT_FALSE(result.failed) << std::string(result.status.begin(), result.status.end());
  EXPECT_EQ(result.status, L"Extracted");
  ASSERT_EQ(setup.entries.size(), 8u);
  for (const PackageEntry& entry : setup.entries) {
    const fs::path installed = dir_ / "Installed" / RelativePath(entry);
    EXPECT_EQ(ReadBytes(installed), ReadBytes(dir_ / "files" / RelativePath(entry))) << installed;
    EXPECT_EQ(GetFileAttributesW(installed.c_str()) & kKeptAttributes, entry.Attributes & kKeptAttributes)
        << installed;
  }
  EXPECT_EQ(FilesBelow(dir_ / "Installed").size(), 8u);
}

TEST_F(EngineTest, WithoutADestinationEachFileGoesToItsAbsoluteFolder) {
  WriteFile("app.exe", TextBytes(700));
  WriteFile("sub/more.txt", TextBytes(900));
  // Below Program Files, in a folder of this run's own.
  const std::string folder = "Absolute " + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(GetTickCount());
  std::string manifest = Manifest();
  manifest.replace(manifest.find("\\Product"), 8, "\\" + folder);
  const PackedSetup own = Pack(manifest);
  const SetupRecord record = MainRecord(own);

  const TestEngineOwner::Result result = Install(record, own.path, L"");
  EXPECT_FALSE(result.failed);
  const std::u16string top = own.entries.at(0).AbsoluteFolder.get();
  for (const PackageEntry& entry : own.entries) {
    const std::u16string absolute = entry.AbsoluteFolder.get(), name = entry.FileName.get();
    const fs::path installed = fs::path(absolute) / fs::path(name);
    EXPECT_TRUE(fs::exists(installed)) << installed;
  }
  std::error_code ignored;
  fs::remove_all(fs::path(top), ignored);
}

// Whatever fails, and wherever, the installation is undone: no file of it is left, and the
// folder it made is gone.
TEST_F(EngineTest, AFailedEntryReportsWhyAndLeavesNothing) {
  const Bytes data = RandomBytes(200000, 3);  // four stored blocks
  struct Case {
    const char* what;
    void (*arrange)(const PackedSetup& setup, const fs::path& destination);
    std::wstring status;  // "*" stands for the output's path
    bool destination_made = false;  // by the case, not by the installation
  };
  const Case cases[] = {
      {"folder cannot be created", [](const PackedSetup&, const fs::path& d) { WriteBytes(d, {1}); },
       std::wstring(kCannotCreateFolderStatus.begin(), kCannotCreateFolderStatus.end()), true},
      {"file cannot be created",
       [](const PackedSetup&, const fs::path& d) { fs::create_directories(d / "app.exe"); },
       L"Unable to create file (*)", true},
      {"entry data out of reach",
       [](const PackedSetup& s, const fs::path&) {
         Patch(s.path, EntryRecordOffset(s, 0) + offsetof(PackageEntry, DataOffset), Le64(~uint64_t{0} - 4));
         SealEntryTable(s);
       },
       std::wstring(kSeekFailedStatus.begin(), kSeekFailedStatus.end())},
      {"foreign tag in the second block",
       [](const PackedSetup& s, const fs::path&) { Patch(s.path, BlockOffset(s, 0, 1), {0x44}); },
       std::wstring(kFileCorruptStatus.begin(), kFileCorruptStatus.end())},
      {"payload cut short by the end of the file",
       [](const PackedSetup& s, const fs::path&) { PointEntryAtAppendedBlock(s, 0, kMaxBlockBits, 0, 100); },
       std::wstring(kShortReadStatus.begin(), kShortReadStatus.end())},
      // A full block not marked last, then the end of the file: fewer bytes than FileSize.
      {"a chain that ends with the file before its size",
       [](const PackedSetup& s, const fs::path&) { PointEntryAtAppendedBlock(s, 0, 64, 0, 8); },
       std::wstring(kFileCorruptStatus.begin(), kFileCorruptStatus.end())},
      // The whole file is written, then its CRC-32 differs from the entry's.
      {"another CRC-32 in the entry",
       [](const PackedSetup& s, const fs::path&) {
         Patch(s.path, EntryRecordOffset(s, 0) + offsetof(PackageEntry, DataCrc), {0x01, 0x02, 0x03, 0x04});
         SealEntryTable(s);
       },
       std::wstring(kFileCorruptStatus.begin(), kFileCorruptStatus.end())},
      // Decoded on the engine's decoding thread, checked there, reported by the engine.
      {"a changed byte in the third block",
       [](const PackedSetup& s, const fs::path&) {
         Bytes all = ReadBytes(s.path);
         all[BlockOffset(s, 0, 2) + sizeof(BlockHeader) + 5] ^= 1;
         WriteBytes(s.path, all);
       },
       std::wstring(kFileCorruptStatus.begin(), kFileCorruptStatus.end())},
  };
  int run = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile("app.exe", data);
    WriteFile("later.txt", TextBytes(100));
    const PackedSetup setup = Pack(Manifest(), "setup" + std::to_string(run) + ".exe");
    const fs::path destination = dir_ / ("case" + std::to_string(run++));
    c.arrange(setup, destination);
    const SetupRecord record = MainRecord(setup);

    const TestEngineOwner::Result result = Install(record, setup.path, Wide(destination));
    EXPECT_TRUE(result.failed);
    std::wstring expected = c.status;
    if (const size_t star = expected.find(L'*'); star != std::wstring::npos)
      expected.replace(star, 1, Wide(destination / "app.exe"));
    EXPECT_EQ(result.status, expected);
    EXPECT_EQ(owner_.undos, run);
    EXPECT_EQ(owner_.progress.back(), 0) << "the bar ran back";
    std::error_code no_folder;  // the destination may itself be a file
    EXPECT_EQ(fs::exists(destination, no_folder), c.destination_made);
    if (fs::is_directory(destination, no_folder)) {
      EXPECT_TRUE(FilesBelow(destination).empty());
    }
  }
}

// A failure once the new files are in place and the earlier ones aside (the uninstall entry
// refuses its values) gives the earlier installation back: its files byte for byte with their
// attributes, its values, its record as it was.
TEST_F(EngineTest, AFailureOverAnEarlierInstallationGivesItBack) {
  const std::string attributes = "[attributes]\n\"data/ro.txt\" = [\"readonly\"]\n";
  WriteFile("app.exe", TextBytes(3000));
  WriteFile("data/ro.txt", {1, 1, 1});
  const PackedSetup first = Pack(Manifest(attributes), "first.exe");
  SetFileAttributesW((dir_ / "files" / "data" / "ro.txt").c_str(), FILE_ATTRIBUTE_NORMAL);
  WriteFile("app.exe", TextBytes(5000));
  WriteFile("data/ro.txt", {3, 3, 3, 3});
  WriteFile("data/new.txt", {5});
  std::string second_manifest = Manifest(attributes);
  second_manifest.replace(second_manifest.find("\"1.0\""), 5, "\"2.0\"");
  const PackedSetup second = Pack(second_manifest, "second.exe");
  const fs::path installed = dir_ / "Installed";
  const std::string uninstall_key = "software\\microsoft\\windows\\currentversion\\uninstall\\Quill Engine Test";

  ASSERT_FALSE(Install(MainRecord(first), first.path, Wide(installed)).failed);
  const Bytes app = ReadBytes(installed / "app.exe");
  const StoredRecord before = ReadInstallRecord("app.exe");
  ASSERT_TRUE(before.record.sealed);
  const std::vector<std::string> kept = {"app.exe", "data/ro.txt"};
  ASSERT_EQ(FilesBelow(installed), std::set<std::string>(kept.begin(), kept.end()));
  DenyRegistryWrites(uninstall_key);

  const TestEngineOwner::Result result = Install(MainRecord(second), second.path, Wide(installed));
  RegDeleteKeyA(HKEY_LOCAL_MACHINE, uninstall_key.c_str());
  EXPECT_TRUE(result.failed);
  EXPECT_EQ(result.status.rfind(L"Failed to", 0), 0u) << std::string(result.status.begin(), result.status.end());
  EXPECT_EQ(FilesBelow(installed), std::set<std::string>(kept.begin(), kept.end())) << "no new, temporary or kept file";
  EXPECT_EQ(ReadBytes(installed / "app.exe"), app);
  EXPECT_EQ(ReadBytes(installed / "data" / "ro.txt"), (Bytes{1, 1, 1}));
  EXPECT_EQ(GetFileAttributesW((installed / "data" / "ro.txt").c_str()) & kKeptAttributes,
            DWORD{FILE_ATTRIBUTE_READONLY});
  const StoredRecord after = ReadInstallRecord("app.exe");
  EXPECT_EQ(after.state, RecordState::kValid);
  EXPECT_TRUE(after.record.sealed);
  EXPECT_EQ(after.record.items, before.record.items);
}

TEST_F(EngineTest, APackageThatCannotBeOpenedIsReportedAsAFailedInstallation) {
  struct Case {
    const char* what;
    void (*damage)(const PackedSetup& setup);
    fs::path (*file)(const PackedSetup& setup);
    std::wstring status;
  };
  const auto same = [](const PackedSetup& s) { return s.path; };
  const Case cases[] = {
      {"no setup file", [](const PackedSetup&) {}, [](const PackedSetup& s) { return s.path.parent_path() / "none.exe"; },
       L"cannot open the setup file"},
      {"entry count beyond the file",
       [](const PackedSetup& s) { Patch(s.path, s.setup.PackageEnd.get() - 4, {0xA0, 0x86, 0x01, 0x00}); }, same,
       L"cannot read the package's entry table"},
      {"a changed entry table",
       [](const PackedSetup& s) { Patch(s.path, EntryRecordOffset(s, 0) + offsetof(PackageEntry, FileSize), {0x07}); },
       same, std::wstring(kDamagedTableMessage.begin(), kDamagedTableMessage.end())},
      {"enciphered package",
       [](const PackedSetup& s) { Patch(s.path, s.setup.PackageStart.get() + offsetof(PackageHeader, Encrypted), {1}); },
       same, std::wstring(kEncryptedStatus.begin(), kEncryptedStatus.end())},
  };
  WriteFile("app.exe", TextBytes(5000));
  // The product seems to be running: the preparation steps would ask this window to close,
  // and the owner's pump would let it.
  const HWND running = CreateWindowExW(0, L"STATIC", L"Quill Engine Test (x)", WS_OVERLAPPED, 0, 0, 50, 50, nullptr,
                                       nullptr, GetModuleHandleW(nullptr), nullptr);
  ASSERT_TRUE(running);
  int run = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const PackedSetup setup = Pack(Manifest(), "setup" + std::to_string(run) + ".exe");
    c.damage(setup);
    const SetupRecord record = MainRecord(setup);
    const fs::path destination = dir_ / ("case" + std::to_string(run++));
    owner_.progress.clear();
    owner_.results.clear();
    const auto control = Start(record, c.file(setup), Wide(destination));
    EXPECT_FALSE(opened_);
    EXPECT_EQ(open_status_, c.status);
    ASSERT_TRUE(control);
    ASSERT_TRUE(owner_.Pump(*control));
    ASSERT_EQ(owner_.results.size(), 1u);
    EXPECT_TRUE(owner_.results[0].failed);
    EXPECT_EQ(owner_.results[0].status, c.status);
    EXPECT_TRUE(owner_.progress.empty()) << "no step ran";
    owner_.PumpFor(100);
    EXPECT_TRUE(IsWindow(running)) << "the preparation steps did not run";
    EXPECT_FALSE(fs::exists(destination));
  }
  DestroyWindow(running);
}

TEST_F(EngineTest, TheTwoEditionsTakeDisjointEntries) {
  WriteFile("app.exe", TextBytes(100));
  WriteFile("docs/main.txt", TextBytes(70000));
  WriteFile("extra.exe", TextBytes(200), "extra-files");
  WriteFile("docs/extra.txt", TextBytes(3000), "extra-files");
  const PackedSetup setup = Pack(Manifest(R"toml(
[bundle]
selector = 5
display_name = "Quill Engine Extra"
version = "2.0"
exe_name = "extra.exe"
install_folder = '\Quill Engine Test\Extra'
start_menu_folder = '\Quill Engine Extra'
files = "extra-files"
)toml"));
  ASSERT_TRUE(setup.has_bundle);
  const SetupRecord main = MainRecord(setup);
  const SetupRecord bundle = setup.bundle;
  EXPECT_FALSE(Install(main, setup.path, Wide(dir_ / "main")).failed);
  EXPECT_FALSE(Install(bundle, setup.path, Wide(dir_ / "extra")).failed);
  EXPECT_EQ(FilesBelow(dir_ / "main"), (std::set<std::string>{"app.exe", "docs/main.txt"}));
  EXPECT_EQ(FilesBelow(dir_ / "extra"), (std::set<std::string>{"extra.exe", "docs/extra.txt"}));
}

TEST_F(EngineTest, InstallingAgainReplacesReadOnlyHiddenAndSystemFiles) {
  const std::string attributes = R"toml(
[attributes]
"data/ro.txt" = ["readonly"]
"data/hid.txt" = ["hidden", "system"]
)toml";
  WriteFile("app.exe", TextBytes(100));
  WriteFile("data/ro.txt", {1, 1, 1});
  WriteFile("data/hid.txt", {2, 2});
  const PackedSetup first = Pack(Manifest(attributes), "first.exe");
  SetFileAttributesW((dir_ / "files" / "data" / "ro.txt").c_str(), FILE_ATTRIBUTE_NORMAL);
  WriteFile("data/ro.txt", {3, 3, 3, 3});
  WriteFile("data/hid.txt", {4});
  const PackedSetup second = Pack(Manifest(attributes), "second.exe");
  const SetupRecord first_record = MainRecord(first), second_record = MainRecord(second);

  const std::wstring destination = Wide(dir_ / "Installed");
  EXPECT_FALSE(Install(first_record, first.path, destination).failed);
  const TestEngineOwner::Result again = Install(second_record, second.path, destination);
  EXPECT_FALSE(again.failed) << std::string(again.status.begin(), again.status.end());
  EXPECT_EQ(ReadBytes(dir_ / "Installed" / "data" / "ro.txt"), (Bytes{3, 3, 3, 3}));
  EXPECT_EQ(ReadBytes(dir_ / "Installed" / "data" / "hid.txt"), (Bytes{4}));
  EXPECT_EQ(GetFileAttributesW((dir_ / "Installed" / "data" / "ro.txt").c_str()) & kKeptAttributes,
            DWORD{FILE_ATTRIBUTE_READONLY});
}

}  // namespace
}  // namespace quill::test
