#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "format/setup_locator.hpp"
#include "support/test_files.hpp"

namespace quill {
namespace {

using test::Bytes;
using test::TempDir;
using test::U16;

int64_t SignatureOffsetOf(const Bytes& bytes) {
  TempDir dir;
  test::WriteBytes(dir / "file.bin", bytes);
  return GetSignatureOffset(U16(dir / "file.bin"));
}

TEST(SignatureOffset, ReadsTheCertificateTableEntry) {
  EXPECT_EQ(SignatureOffsetOf(test::MakePe32(0)), 0);
  EXPECT_EQ(SignatureOffsetOf(test::MakePe32(0x12345678)), 0x12345678);
  EXPECT_EQ(SignatureOffsetOf(test::MakePe32(0xFFFFFFF0)), int64_t{0xFFFFFFF0}) << "zero-extended";
  EXPECT_EQ(SignatureOffsetOf(test::MakePe32Plus(0)), 0) << "64-bit image";
  EXPECT_EQ(SignatureOffsetOf(test::MakePe32Plus(0x12345678)), 0x12345678) << "64-bit image";
}

TEST(SignatureOffset, AnythingElseIsNotAPeFile) {
  const Bytes pe = test::MakePe32(0);
  auto with = [&](size_t at, uint8_t value) {
    Bytes copy = pe;
    copy[at] = value;
    return copy;
  };
  const struct {
    const char* what;
    Bytes bytes;
  } cases[] = {
      {"empty file", {}},
      {"text", {'h', 'e', 'l', 'l', 'o', '\n'}},
      {"MZ only", {'M', 'Z'}},
      {"header pointing past the end", with(61, 0x7F)},
      {"header offset near 4 GiB", with(63, 0xFF)},
      {"no PE signature", with(65, 'X')},
      {"no optional header", with(84, 0)},
      {"file header cut short", Bytes(pe.begin(), pe.begin() + 80)},
      {"optional header cut short", Bytes(pe.begin(), pe.begin() + 88 + 100)},
  };
  for (const auto& c : cases) EXPECT_EQ(SignatureOffsetOf(c.bytes), -1) << c.what;
  EXPECT_EQ(GetSignatureOffset(u""), -1);
}

struct Layout {
  Bytes licence;
  bool has_licence = true;
  bool bundle = false;
  size_t padding = 0;
};

// stub + a fake package + licence + [bundle record] + setup record + padding
Bytes MakeSetupFile(const Layout& layout) {
  Bytes file = test::MakePe32(0);
  const auto package_start = static_cast<int32_t>(file.size());
  file.resize(file.size() + 20000, 0xAA);
  const auto package_end = static_cast<int32_t>(file.size());
  test::Append(file, layout.licence.data(), layout.licence.size());
  SetupRecord record = test::MakeSetupRecord(package_start, package_end);
  record.HasLicense = layout.has_licence;
  if (layout.bundle) {
    SetupRecord bundle = test::MakeSetupRecord(package_start, package_end);
    bundle.DisplayName.set("Bundle");
    bundle.Selector = 7;
    test::AppendRecord(file, bundle);
    record.Selector = 1;
  }
  record.DisplayName.set("Main");
  test::AppendRecord(file, record);
  file.resize(file.size() + layout.padding, 0);
  return file;
}

LocateResult Locate(const Bytes& bytes) {
  TempDir dir;
  test::WriteBytes(dir / "setup.exe", bytes);
  return LocateSetupData(U16(dir / "setup.exe"));
}

TEST(LocateSetupData, ReadsRecordAndLicence) {
  const auto result = Locate(MakeSetupFile({.licence = {'O', 'K', '\r', '\n'}}));
  ASSERT_TRUE(result.ok) << std::string(result.message.begin(), result.message.end());
  EXPECT_EQ(result.data.setup.DisplayName.get(), "Main");
  EXPECT_EQ(result.data.licence, "OK\r\n");
  EXPECT_FALSE(result.data.has_bundle);
  EXPECT_EQ(result.data.padding, 0);
  EXPECT_EQ(result.data.signature_length, 0);
}

TEST(LocateSetupData, AFileCutInsideItsRecordIsIncomplete) {
  const Bytes whole = MakeSetupFile({});  // the record ends the file
  // Signed, then cut: the certificate entry points past the new end of the file.
  Bytes signed_file = whole;
  const auto certificate = static_cast<uint32_t>(signed_file.size());
  signed_file.resize(signed_file.size() + 1500, 0x30);
  for (int i = 0; i < 4; ++i) signed_file[88 + 128 + i] = static_cast<uint8_t>(certificate >> 8 * i);
  for (const size_t kept : {size_t{100}, size_t{6000}, sizeof(SetupRecord) - 1}) {
    const size_t cut = whole.size() - sizeof(SetupRecord) + kept;
    for (const Bytes* file : {&whole, static_cast<const Bytes*>(&signed_file)}) {
      const auto result = Locate(Bytes(file->begin(), file->begin() + static_cast<std::ptrdiff_t>(cut)));
      EXPECT_FALSE(result.ok) << kept << " bytes of the record, signed: " << (file == &signed_file);
    }
  }
}

TEST(LocateSetupData, LicenceRules) {
  EXPECT_EQ(Locate(MakeSetupFile({.licence = {'a', 0, 'b'}})).data.licence, "a") << "a zero byte ends the text";
  const auto unflagged = Locate(MakeSetupFile({.licence = {'a', 'b'}, .has_licence = false}));
  EXPECT_TRUE(unflagged.ok);
  EXPECT_EQ(unflagged.data.licence, "");
  EXPECT_EQ(Locate(MakeSetupFile(Layout{})).data.licence, "") << "an empty licence";
}

TEST(LocateSetupData, BundleRecordPrecedesTheSetupRecord) {
  const auto result = Locate(MakeSetupFile({.licence = {'L'}, .bundle = true}));
  ASSERT_TRUE(result.ok);
  EXPECT_TRUE(result.data.has_bundle);
  EXPECT_EQ(result.data.bundle.DisplayName.get(), "Bundle");
  EXPECT_EQ(result.data.bundle.Selector, 7);
  EXPECT_EQ(result.data.licence, "L") << "the licence ends at the bundle record";
}

TEST(LocateSetupData, BadLicencePositionsReadAsNoLicence) {
  for (int32_t package_end : {-5, 0x7FFFFFFF, 40000}) {
    Bytes file = MakeSetupFile({.licence = {'x'}});
    SetupRecord record;
    LoadRecord(record, file.data() + file.size() - sizeof record);
    record.PackageEnd.set(package_end);
    StoreRecord(record, file.data() + file.size() - sizeof record);
    const auto result = Locate(file);
    ASSERT_TRUE(result.ok) << package_end;
    EXPECT_EQ(result.data.licence, "") << package_end;
    EXPECT_EQ(result.data.setup.HasLicense, 0) << package_end;
  }
}

TEST(LocateSetupData, OverlongLicenceReadsAsNone) {
  const auto at_limit = Locate(MakeSetupFile({.licence = Bytes(kMaxLicenceSize, 'a')}));
  EXPECT_EQ(at_limit.data.licence.size(), size_t{kMaxLicenceSize});
  const auto beyond = Locate(MakeSetupFile({.licence = Bytes(kMaxLicenceSize + 1, 'a')}));
  ASSERT_TRUE(beyond.ok);
  EXPECT_EQ(beyond.data.licence, "");
  EXPECT_EQ(beyond.data.setup.HasLicense, 0);
}

TEST(LocateSetupData, ReportsMissingAndDamagedFiles) {
  EXPECT_EQ(Locate(Bytes(100, 'M')).message, kCannotReadSetupMessage) << "shorter than a record";
  EXPECT_EQ(Locate({}).message, kCannotReadSetupMessage);
  const Bytes whole = MakeSetupFile({.licence = {'x', 'y'}});
  for (size_t cut : {size_t{1}, size_t{8}, size_t{5000}, whole.size() - 12920 - 1}) {
    const Bytes truncated(whole.begin(), whole.end() - cut);
    const auto result = Locate(truncated);
    EXPECT_FALSE(result.ok) << cut;
    EXPECT_EQ(result.message, kIncompleteSetupMessage) << cut;
  }
  EXPECT_EQ(Locate(MakeSetupFile({.licence = {}, .padding = 3})).data.padding, 3);
  EXPECT_EQ(Locate(MakeSetupFile({.licence = {}, .padding = 8})).message, kIncompleteSetupMessage);

  const std::u16string missing = u"/no/such/folder/setup.exe";
  EXPECT_EQ(LocateSetupData(missing).message, std::u16string(kCannotOpenSetupMessage) + missing);
}

// Files signed by osslsigncode after 0..7 alignment bytes, and one with 8 zero bytes
// between the record and the certificate table.
TEST(LocateSetupData, SkipsSignaturesAndTheirAlignment) {
  std::ifstream expected(test::FixturePath("signed/expected.txt"));
  ASSERT_TRUE(expected) << "fixture list missing";
  std::string name;
  int64_t offset = 0;
  int gap = 0;
  int files = 0;
  while (expected >> name >> offset >> gap) {
    ++files;
    const auto path = U16(test::FixturePath("signed/" + name));
    EXPECT_EQ(GetSignatureOffset(path), offset) << name;
    const auto result = LocateSetupData(path);
    if (gap <= 7) {
      EXPECT_TRUE(result.ok) << name;
      EXPECT_EQ(result.data.padding, gap) << name;
      EXPECT_GT(result.data.signature_length, 0) << name;
    } else {
      EXPECT_EQ(result.message, kIncompleteSetupMessage) << name;
    }
  }
  EXPECT_EQ(files, 9);
  const auto unsigned_path = U16(test::FixturePath("signed/unsigned.exe"));
  EXPECT_EQ(GetSignatureOffset(unsigned_path), 0);
  EXPECT_TRUE(LocateSetupData(unsigned_path).ok);
}

}  // namespace
}  // namespace quill
