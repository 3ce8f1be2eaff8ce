// What a setup program killed half way leaves, and what the next start finishes: the
// unfinished installation undone from its record, newest item first, and the record set back
// to what it was before that installation began.
#include "product/install_undo.hpp"

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "product/record_store.hpp"
#include "support/test_files.hpp"
#include "system/platform.hpp"

namespace quill {
namespace {

namespace fs = std::filesystem;
using test::Bytes;
using test::ReadBytes;
using test::WriteBytes;

std::u16string U16(const fs::path& path) { return path.u16string(); }

std::string UniqueExe(const char* stem) {
  return stem + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(GetTickCount()) + ".exe";
}

// An installation as the engine makes one, item before action: a new file in `folder` (made
// by it), beside `file` (an earlier one) another earlier file whose replacement was still
// being written under its temporary name, `file` replaced (kept aside), and a value set over
// an earlier one. Not sealed: the program was killed.
struct KilledInstallation {
  KilledInstallation(RecordJournal& journal, const fs::path& folder, const std::string& key, const fs::path& file)
      : earlier(file), earlier_kept(file.string() + ".~qsold") {
    Append(journal, RecordItemKind::kFolder, folder, true);
    fs::create_directories(folder);
    Append(journal, RecordItemKind::kFile, folder / "new.dll", true);
    WriteBytes(folder / "new.dll", {1, 2, 3});
    const fs::path late = file.parent_path() / "late.txt";
    Append(journal, RecordItemKind::kFile, late, false, late.string() + ".~qsnew");
    WriteBytes(late.string() + ".~qsnew", {4});
    Append(journal, RecordItemKind::kBackup, earlier, false, earlier_kept);
    fs::rename(earlier, earlier_kept);
    WriteBytes(earlier, {9, 9});
    RecordItem value;
    value.kind = RecordItemKind::kValue;
    value.root = RegistryRoot::kCurrentUser;
    value.path = ToU16(FromAnsi(key));
    value.name = u"Setting";
    value.had_previous = true;
    value.previous_type = REG_SZ;
    value.previous = {'o', 0, 'l', 0, 'd', 0, 0, 0};
    EXPECT_TRUE(journal.Append(value));
    RegSetKeyValueA(HKEY_CURRENT_USER, key.c_str(), "Setting", REG_SZ, "new", 4);
  }

  static void Append(RecordJournal& journal, RecordItemKind kind, const fs::path& path, bool created,
                     const fs::path& name = {}) {
    RecordItem item;
    item.kind = kind;
    item.path = U16(path);
    item.name = name.empty() ? u"" : U16(name);
    item.created = created;
    EXPECT_TRUE(journal.Append(item));
  }

  fs::path earlier, earlier_kept;
};

std::string ReadSetting(const std::string& key) {
  char data[64] = {};
  DWORD size = sizeof data;
  if (RegGetValueA(HKEY_CURRENT_USER, key.c_str(), "Setting", RRF_RT_REG_SZ, nullptr, data, &size) != ERROR_SUCCESS)
    return "(none)";
  return data;
}

class InstallUndo : public ::testing::Test {
 protected:
  void SetUp() override {
    earlier_ = dir_ / "kept" / "earlier.exe";
    WriteBytes(earlier_, {7, 7, 7});
    WriteBytes(dir_ / "kept" / "late.txt", {6});
    RegSetKeyValueA(HKEY_CURRENT_USER, key_.c_str(), "Setting", REG_SZ, "old", 4);
  }
  void TearDown() override {
    RegDeleteTreeA(HKEY_CURRENT_USER, key_.c_str());
    DeleteInstallRecord(exe_);
  }
  // The killed installation's items after whatever `before` put in the record.
  void Kill(RecordJournal& journal) {
    ASSERT_TRUE(journal.BeginRun());
    const KilledInstallation killed(journal, dir_ / "made", key_, earlier_);
  }
  void ExpectUndone() {
    EXPECT_FALSE(fs::exists(dir_ / "made"));
    EXPECT_EQ(ReadBytes(earlier_), (Bytes{7, 7, 7}));
    EXPECT_EQ(ReadBytes(dir_ / "kept" / "late.txt"), (Bytes{6}));
    EXPECT_FALSE(fs::exists(dir_ / "kept" / "late.txt.~qsnew"));
    EXPECT_FALSE(fs::exists(earlier_.string() + ".~qsold"));
    EXPECT_EQ(ReadSetting(key_), "old");
  }

  test::TempDir dir_;
  fs::path earlier_;
  const std::string exe_ = UniqueExe("QuillUndo");
  const std::string key_ = "Software\\Quill Undo Test " + exe_;
};

TEST_F(InstallUndo, AFirstInstallationKilledHalfWayIsUndoneAndItsRecordGoes) {
  RecordJournal journal;
  ASSERT_TRUE(journal.Open(exe_));
  Kill(journal);
  journal.Close();
  ASSERT_TRUE(EndsUnfinished(ReadInstallRecord(exe_).record));

  std::vector<std::wstring> lines;
  const EarlierRun run = FinishEarlierRun(exe_, [&](const std::wstring& line) { lines.push_back(line); });
  EXPECT_TRUE(run.undone);
  EXPECT_EQ(run.failed, 0u);
  ExpectUndone();
  EXPECT_EQ(ReadInstallRecord(exe_).state, RecordState::kMissing);
  const auto said = [&](const std::wstring& text) {
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::wstring& line) { return line.find(text) != line.npos; });
  };
  EXPECT_TRUE(said(L"did not end"));
  EXPECT_TRUE(said(L"earlier.exe put back"));
  EXPECT_TRUE(said(L"new.dll deleted"));
  EXPECT_TRUE(said(L"late.txt.~qsnew deleted"));
  EXPECT_FALSE(FinishEarlierRun(exe_, {}).undone) << "nothing is left to finish";
}

// A reinstallation killed half way: the earlier installation's items stay, sealed again.
TEST_F(InstallUndo, AReinstallationKilledHalfWayLeavesTheEarlierRecordSealed) {
  RecordJournal journal;
  ASSERT_TRUE(journal.Open(exe_));
  ASSERT_TRUE(journal.BeginRun());
  KilledInstallation::Append(journal, RecordItemKind::kDestination, dir_ / "first", true);
  ASSERT_TRUE(journal.Seal());
  const InstallRecord before = ReadInstallRecord(exe_).record;
  ASSERT_TRUE(journal.Open(exe_));
  Kill(journal);
  journal.Close();

  EXPECT_TRUE(FinishEarlierRun(exe_, {}).undone);
  ExpectUndone();
  const StoredRecord after = ReadInstallRecord(exe_);
  EXPECT_EQ(after.state, RecordState::kValid);
  EXPECT_TRUE(after.record.sealed);
  EXPECT_EQ(after.record.items, before.items);
}

// Killed after its end (sealed) but before the files kept aside were deleted: they go, and
// nothing is undone.
TEST_F(InstallUndo, AnEndedInstallationsKeptFilesGoAtTheNextStart) {
  RecordJournal journal;
  ASSERT_TRUE(journal.Open(exe_));
  ASSERT_TRUE(journal.BeginRun());
  const fs::path kept = earlier_.string() + ".~qsold";
  KilledInstallation::Append(journal, RecordItemKind::kBackup, earlier_, false, kept);
  fs::copy_file(earlier_, kept);
  WriteBytes(earlier_, {8});
  ASSERT_TRUE(journal.Seal());
  journal.Close();

  EXPECT_FALSE(FinishEarlierRun(exe_, {}).undone);
  EXPECT_FALSE(fs::exists(kept));
  EXPECT_EQ(ReadBytes(earlier_), (Bytes{8}));
  EXPECT_TRUE(ReadInstallRecord(exe_).record.sealed);
}

}  // namespace
}  // namespace quill
