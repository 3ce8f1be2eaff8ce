// The installation record: its items' bytes, the chain that ties them together, and the
// store below HKEY_LOCAL_MACHINE with what a registry write records, under Wine.
#include "product/install_record.hpp"

#include <gtest/gtest.h>
#include <windows.h>

#include "product/record_store.hpp"
#include "system/registry.hpp"

namespace quill {
namespace {

// The product name the record is kept under and a test key below HKEY_LOCAL_MACHINE; the fixture
// deletes both before and after each test.
constexpr char kExe[] = "QuillRecordTest.exe";
constexpr char kTestKey[] = "SOFTWARE\\QuillRecordTest";

// Sets the fields every kind shares; created is true unless given.
RecordItem Item(RecordItemKind kind, std::u16string path, bool created = true) {
  RecordItem item;
  item.kind = kind;
  item.path = std::move(path);
  item.created = created;
  return item;
}

// Each sample pushes a field to an edge: a file size above 32 bits (0x1'0000'0005 needs 33), a
// path with a non-ASCII character, an empty value name, previous data that is "old" in UTF-16 with
// its terminating zero, and 0xFFFFFFFF in the identity.
std::vector<RecordItem> SampleItems() {
  RecordItem destination = Item(RecordItemKind::kDestination, u"C:\\Program Files\\Quill Test");
  destination.identity = {0x1234ABCD, 7, 0xFFFFFFFF};
  RecordItem file = Item(RecordItemKind::kFile, u"C:\\Program Files\\Quill Test\\b\u00e9.txt", false);
  file.size = 0x1'0000'0005ull;
  file.crc = 0xCBF43926;
  RecordItem value = Item(RecordItemKind::kValue, u"txtfile\\shell", false);
  value.root = RegistryRoot::kClassesRoot;
  value.name = u"";
  value.had_previous = true;
  value.previous_type = REG_SZ;
  value.previous = {'o', 0, 'l', 0, 'd', 0, 0, 0};
  RecordItem service = Item(RecordItemKind::kService, u"QuillSvc");
  service.name = u"C:\\Program Files\\Quill Test\\svc.exe";
  return {destination, file, value, service, Item(RecordItemKind::kKey, u"Software\\Quill")};
}

TEST(InstallRecord, ItemsComeBackAsTheyWereWritten) {
  for (const RecordItem& item : SampleItems()) {
    // The round trip must give an equal item, every field included.
    const std::optional<RecordItem> read = DecodeRecordItem(EncodeRecordItem(item));
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(*read, item);
  }
}

TEST(InstallRecord, BytesThatAreNotExactlyOneItemAreRefused) {
  const std::vector<uint8_t> bytes = EncodeRecordItem(SampleItems()[1]);
  // Every shorter prefix, the empty one included, is refused.
  for (size_t length = 0; length < bytes.size(); ++length)
    EXPECT_FALSE(DecodeRecordItem(std::span(bytes).first(length))) << "cut to " << length;
  std::vector<uint8_t> longer = bytes;
  longer.push_back(0);
  EXPECT_FALSE(DecodeRecordItem(longer));
  // Kind bytes 0, 14 and 255 are refused, so the first byte holds the kind and its range is
  // checked.
  for (const uint8_t kind : {0, 14, 255}) {
    std::vector<uint8_t> changed = bytes;
    changed[0] = kind;
    EXPECT_FALSE(DecodeRecordItem(changed)) << "kind " << int(kind);
  }
  std::vector<uint8_t> huge = bytes;
  huge[3] = huge[4] = huge[5] = huge[6] = 0xFF;  // a path length beyond any path
  EXPECT_FALSE(DecodeRecordItem(huge));
}

TEST(InstallRecord, TheChainTiesEachItemToItsPlace) {
  const RecordItem item = SampleItems()[0];
  uint32_t check = 0;
  // StoredItem takes the previous item's check (0x55) and the item's place (3), and hands back
  // this item's check through the last argument.
  const std::vector<uint8_t> stored = StoredItem(item, 0x55, 3, check);
  uint32_t read_check = 0;
  // Reading needs the same previous check and place; changing either, or one bit of the stored
  // bytes, refuses the item.
  EXPECT_TRUE(ReadStoredItem(stored, 0x55, 3, read_check));
  EXPECT_EQ(read_check, check);
  EXPECT_FALSE(ReadStoredItem(stored, 0x56, 3, read_check)) << "after another item";
  EXPECT_FALSE(ReadStoredItem(stored, 0x55, 4, read_check)) << "moved to another place";
  std::vector<uint8_t> changed = stored;
  changed[10] ^= 1;
  EXPECT_FALSE(ReadStoredItem(changed, 0x55, 3, read_check)) << "one bit changed";
}

class RecordStore : public ::testing::Test {
 protected:
  // Cleaning before each test also removes what an earlier failed run left.
  void SetUp() override { Clean(); }
  void TearDown() override { Clean(); }
  static void Clean() {
    // Watching stops first, so no journal pointer from a test stays set after it.
    WatchRegistryWritesWith(nullptr);
    DeleteInstallRecord(kExe);
    DeleteKeyTree(HKEY_LOCAL_MACHINE, kTestKey);
  }
  static std::string RecordKey() { return std::string(kRecordsKey) + kExe; }

  // An ASSERT inside returns only from this helper; the test then fails on what it reads back.
  static void WriteSample(bool seal) {
    RecordJournal journal;
    ASSERT_TRUE(journal.Open(kExe));
    for (const RecordItem& item : SampleItems()) ASSERT_TRUE(journal.Append(item));
    if (seal) {
      ASSERT_TRUE(journal.Seal());
    }
  }

  // Writes a raw value straight into the record's key, past the journal, to damage the record.
  static void SetRaw(const char* name, std::vector<uint8_t> data) {
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, RecordKey().c_str(), 0, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
    RegSetValueExA(key, name, 0, REG_BINARY, data.data(), static_cast<DWORD>(data.size()));
    RegCloseKey(key);
  }
  static void DeleteRaw(const char* name) {
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, RecordKey().c_str(), 0, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
    RegDeleteValueA(key, name);
    RegCloseKey(key);
  }
};

TEST_F(RecordStore, ASealedRecordReadsBackWhole) {
  WriteSample(true);
  const StoredRecord stored = ReadInstallRecord(kExe);
  ASSERT_EQ(stored.state, RecordState::kValid) << std::string(stored.problem.begin(), stored.problem.end());
  EXPECT_TRUE(stored.record.sealed);
  EXPECT_EQ(stored.record.items, SampleItems());
  // A product with no record reads as missing, not damaged.
  EXPECT_EQ(ReadInstallRecord("QuillNoSuchProduct.exe").state, RecordState::kMissing);
}

TEST_F(RecordStore, AnUnsealedRecordStillNamesWhatMayExist) {
  WriteSample(false);
  const StoredRecord stored = ReadInstallRecord(kExe);
  ASSERT_EQ(stored.state, RecordState::kValid);
  // Without a seal the record is still valid and lists every item appended.
  EXPECT_FALSE(stored.record.sealed);
  EXPECT_EQ(stored.record.items.size(), SampleItems().size());
}

TEST_F(RecordStore, AReinstallationAddsToTheRecord) {
  WriteSample(true);
  RecordJournal journal;
  ASSERT_TRUE(journal.Open(kExe));
  // Opening a sealed record and appending removes its seal until Seal is called again.
  ASSERT_TRUE(journal.Append(Item(RecordItemKind::kFolder, u"C:\\Program Files\\Quill Test\\new")));
  StoredRecord stored = ReadInstallRecord(kExe);
  ASSERT_EQ(stored.state, RecordState::kValid);
  EXPECT_FALSE(stored.record.sealed) << "open again until the installation ends";
  EXPECT_EQ(stored.record.items.size(), SampleItems().size() + 1);
  ASSERT_TRUE(journal.Seal());
  EXPECT_TRUE(ReadInstallRecord(kExe).record.sealed);
}

TEST_F(RecordStore, DamageIsFound) {
  // The five items are the values "00000000" to "00000004" and the seal is "Sealed"; "00000005"
  // would be a sixth item after the seal.
  const struct {
    const char* what;
    void (*damage)();
  } cases[] = {
      {"an item changed", [] { SetRaw("00000001", {1, 2, 3, 4, 5}); }},
      {"an item cut out", [] { DeleteRaw("00000002"); }},
      {"an item added after the seal", [] { SetRaw("00000005", {1, 2, 3, 4}); }},
      {"a value outside the chain", [] { SetRaw("extra", {0}); }},
      {"the seal changed", [] { SetRaw("Sealed", {5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}); }},
      {"every item gone", [] {
         for (const char* name : {"00000000", "00000001", "00000002", "00000003", "00000004", "Sealed"})
           DeleteRaw(name);
       }},
  };
  for (const auto& c : cases) {
    // Each case starts from a clean, freshly sealed record.
    Clean();
    WriteSample(true);
    c.damage();
    EXPECT_EQ(ReadInstallRecord(kExe).state, RecordState::kDamaged) << c.what;
  }
}

TEST_F(RecordStore, ADamagedRecordIsStartedAnew) {
  WriteSample(true);
  // Damage first; Open then starts a new record, so only the item appended afterwards is left.
  SetRaw("00000001", {1, 2, 3, 4, 5});
  RecordJournal journal;
  ASSERT_TRUE(journal.Open(kExe));
  ASSERT_TRUE(journal.Append(Item(RecordItemKind::kFolder, u"C:\\Quill")));
  const StoredRecord stored = ReadInstallRecord(kExe);
  ASSERT_EQ(stored.state, RecordState::kValid);
  EXPECT_EQ(stored.record.items.size(), 1u);
}

TEST_F(RecordStore, RegistryWritesRecordTheKeysTheyCreateAndTheDataTheyReplace) {
  // Written before the journal opens, so "before" is the data the installation found.
  WriteMachineString(kTestKey, "kept", "before");
  RecordJournal journal;
  ASSERT_TRUE(journal.Open(kExe));
  // From here each machine write is recorded in the journal.
  WatchRegistryWritesWith(&journal);
  WriteMachineString(kTestKey, "kept", "after");
  WriteMachineString(kTestKey, "kept", "after again");
  WriteMachineString(kTestKey, "new", "value");
  WriteMachineString(std::string(kTestKey) + "\\Made\\Deeper", "x", "1");
  WriteMachineString(std::string(kTestKey) + "\\Made\\Deeper", "y", "2");
  WatchRegistryWritesWith(nullptr);

  const StoredRecord stored = ReadInstallRecord(kExe);
  ASSERT_EQ(stored.state, RecordState::kValid);
  const std::vector<RecordItem>& items = stored.record.items;
  ASSERT_EQ(items.size(), 3u) << "one item per value, none for values inside a key made here";
  EXPECT_EQ(items[0].kind, RecordItemKind::kValue);
  EXPECT_EQ(items[0].name, u"kept");
  EXPECT_TRUE(items[0].had_previous);
  EXPECT_EQ(items[0].previous_type, static_cast<uint32_t>(REG_SZ));
  // "before" in UTF-16 with its terminating zero: 7 characters of 2 bytes each, 14 bytes.
  const std::vector<uint8_t> before = {'b', 0, 'e', 0, 'f', 0, 'o', 0, 'r', 0, 'e', 0, 0, 0};
  EXPECT_EQ(items[0].previous, before) << "the first data, not the installation's own";
  EXPECT_EQ(items[1].name, u"new");
  EXPECT_FALSE(items[1].had_previous);
  // Only the topmost key the writes created, Made, is recorded, not Deeper below it, and the
  // values x and y inside it give no items.
  EXPECT_EQ(items[2].kind, RecordItemKind::kKey);
  EXPECT_EQ(items[2].root, RegistryRoot::kLocalMachine);
  EXPECT_EQ(items[2].path, u"SOFTWARE\\QuillRecordTest\\Made");
}

}  // namespace
}  // namespace quill
