#include "quillpack/cli.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>

#include "format/crc32.hpp"
#include "format/records.hpp"
#include "quillpack/paths.hpp"
#include "support/test_files.hpp"

namespace quill {
namespace {

namespace fs = std::filesystem;
using test::Bytes;

struct Outcome {
  int status;
  std::string out, err;
};

Outcome Quillpack(std::vector<std::string> args) {
  std::ostringstream out, err;
  const int status = RunQuillpack(args, out, err);
  return {status, out.str(), err.str()};
}

class CliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::WriteBytes(dir_ / "stub.exe", test::MakePe32());
    test::WriteBytes(dir_ / "files" / "app.exe", {'M', 'Z', 0, 1, 2});
    Bytes text;
    for (int i = 0; i < 20000; ++i) text.push_back(static_cast<uint8_t>("line of text\n"[i % 13]));
    test::WriteBytes(dir_ / "files" / "docs" / "read me.txt", text);
    test::WriteBytes(dir_ / "licence.txt", {'Y', 'e', 's'});
    const std::string manifest = R"toml([product]
display_name = "Cli Product"
version = "0.9"
exe_name = "app.exe"
install_folder = '\Cli'
start_menu_folder = '\Cli'
licence = "licence.txt"
files = "files"
)toml";
    test::WriteBytes(dir_ / "cli.toml", Bytes(manifest.begin(), manifest.end()));
  }

  std::string Path(std::string_view name) const { return Utf8Of(dir_ / name); }

  Outcome Build() { return Quillpack({"build", Path("cli.toml"), "-o", Path("setup.exe"), "--stub", Path("stub.exe")}); }

  test::TempDir dir_;
};

TEST_F(CliTest, BuildListVerifyExtract) {
  const Outcome built = Build();
  ASSERT_EQ(built.status, 0) << built.err;
  EXPECT_TRUE(built.err.empty()) << "quiet when stderr is not a terminal";
  EXPECT_NE(built.out.find("2 entries"), std::string::npos) << built.out;

  const Outcome listed = Quillpack({"list", Path("setup.exe")});
  ASSERT_EQ(listed.status, 0) << listed.err;
  EXPECT_NE(listed.out.find("Cli Product"), std::string::npos);
  EXPECT_NE(listed.out.find("licence: 3 bytes"), std::string::npos) << listed.out;
  EXPECT_NE(listed.out.find("\\docs\\read me.txt"), std::string::npos) << listed.out;

  const Outcome json = Quillpack({"list", Path("setup.exe"), "--json"});
  ASSERT_EQ(json.status, 0) << json.err;
  EXPECT_EQ(json.out.front(), '{');
  EXPECT_NE(json.out.find("\"display_name\": \"Cli Product\""), std::string::npos) << json.out;
  EXPECT_NE(json.out.find("\"licence_length\": 3"), std::string::npos);
  EXPECT_NE(json.out.find("\"folder\": \"\\\\docs\""), std::string::npos) << json.out;
  EXPECT_NE(json.out.find("\"size\": 20000"), std::string::npos);
  EXPECT_NE(json.out.find("\"bundle\": null"), std::string::npos);
  const uint32_t app_crc = Crc32(test::ReadBytes(dir_ / "files" / "app.exe"));
  EXPECT_NE(json.out.find("\"crc32\": " + std::to_string(app_crc)), std::string::npos) << json.out;
  EXPECT_NE(json.out.find("\"table_crc32\": "), std::string::npos);
  EXPECT_EQ(json.out.find("\"table_crc32\": null"), std::string::npos);
  char hex[9];
  std::snprintf(hex, sizeof hex, "%08x", app_crc);
  EXPECT_NE(listed.out.find(std::string(hex) + "  \\app.exe"), std::string::npos) << listed.out;

  const Outcome verified = Quillpack({"verify", Path("setup.exe")});
  EXPECT_EQ(verified.status, 0) << verified.err;
  EXPECT_NE(verified.out.find("ok      \\app.exe (5 bytes)"), std::string::npos) << verified.out;

  const Outcome extracted = Quillpack({"extract", Path("setup.exe"), Path("out")});
  ASSERT_EQ(extracted.status, 0) << extracted.err;
  EXPECT_EQ(test::ReadBytes(dir_ / "out" / "docs" / "read me.txt"), test::ReadBytes(dir_ / "files" / "docs" / "read me.txt"));
  const Outcome other = Quillpack({"extract", Path("setup.exe"), Path("none"), "--selector", "9"});
  EXPECT_EQ(other.status, 0);
  EXPECT_NE(other.out.find("extracted 0 files"), std::string::npos);
}

TEST_F(CliTest, VerifyReportsEachDamagedEntry) {
  ASSERT_EQ(Build().status, 0);
  Bytes bytes = test::ReadBytes(dir_ / "setup.exe");
  // The second entry's first block header follows the first entry's single block.
  const size_t package = test::MakePe32().size();
  const size_t first_block = package + sizeof(PackageHeader);
  BlockHeader header;
  LoadRecord(header, bytes.data() + first_block);
  bytes[first_block + 12 + header.PayloadSize()] = 'X';
  test::WriteBytes(dir_ / "damaged.exe", bytes);

  const Outcome verified = Quillpack({"verify", Path("damaged.exe")});
  EXPECT_EQ(verified.status, 1);
  EXPECT_NE(verified.out.find("ok      \\app.exe"), std::string::npos) << verified.out;
  EXPECT_NE(verified.out.find("FAILED  \\docs\\read me.txt: File corrupt"), std::string::npos) << verified.out;
  EXPECT_EQ(verified.err, "quillpack: 1 of 2 entries failed\n");

  const Outcome extracted = Quillpack({"extract", Path("damaged.exe"), Path("out")});
  EXPECT_EQ(extracted.status, 1);
  EXPECT_EQ(extracted.err, "quillpack: \\docs\\read me.txt: File corrupt (a block header that is not one)\n");

  // One changed bit in a payload: only the entry's CRC-32 can tell.
  bytes = test::ReadBytes(dir_ / "setup.exe");
  bytes[first_block + 12 + header.PayloadSize() + 12 + 3] ^= 0x01;
  test::WriteBytes(dir_ / "changed.exe", bytes);
  const Outcome changed = Quillpack({"verify", Path("changed.exe")});
  EXPECT_EQ(changed.status, 1);
  EXPECT_NE(changed.out.find("FAILED  \\docs\\read me.txt: File corrupt"), std::string::npos) << changed.out;

  // A changed entry table is refused before any entry is read.
  bytes = test::ReadBytes(dir_ / "setup.exe");
  const size_t table = bytes.size() - sizeof(SetupRecord) - 3 - 8 - 2 * sizeof(PackageEntry);
  bytes[table + offsetof(PackageEntry, FileSize)] ^= 0x01;
  test::WriteBytes(dir_ / "table.exe", bytes);
  for (const char* command : {"list", "verify"}) {
    const Outcome run = Quillpack({command, Path("table.exe")});
    EXPECT_EQ(run.status, 1) << command;
    EXPECT_EQ(run.err, "quillpack: " + Path("table.exe") + ": the package's entry table is damaged\n") << command;
  }
  const Outcome refused = Quillpack({"extract", Path("table.exe"), Path("out2")});
  EXPECT_EQ(refused.err, "quillpack: " + Path("table.exe") + ": the package's entry table is damaged\n");
  EXPECT_FALSE(fs::exists(dir_ / "out2" / "app.exe"));

  bytes.resize(bytes.size() - 100);
  test::WriteBytes(dir_ / "cut.exe", bytes);
  const Outcome cut = Quillpack({"list", Path("cut.exe")});
  EXPECT_EQ(cut.status, 1);
  EXPECT_NE(cut.err.find("This setup file was not downloaded completely. Try downloading the file again."),
            std::string::npos)
      << cut.err;
}

TEST_F(CliTest, ErrorsAreOneLineWithANonZeroStatus) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;  // the whole of stderr, or a part of it when it ends with "..."
  };
  const Case cases[] = {
      {{"pack"}, 2, "quillpack: unknown command pack (see quillpack --help)\n"},
      {{"build", "x.toml"}, 2, "quillpack: build needs -o OUT.exe\n"},
      {{"build", "x.toml", "-o"}, 2, "quillpack: -o needs a value\n"},
      {{"build", "x.toml", "-o", "y.exe", "--level", "12", "--stub", "s.exe"}, 2,
       "quillpack: --level takes a number from 1 to 9\n"},
      {{"list"}, 2, "quillpack: expected list SETUP.exe\n"},
      {{"list", "a.exe", "--fast"}, 2, "quillpack: unknown option --fast\n"},
      {{"extract", "a.exe", "dir", "--selector", "300"}, 2, "quillpack: --selector takes a number from 0 to 255\n"},
      {{"verify", "/nonexistent/setup.exe"}, 1, "quillpack: cannot open /nonexistent/setup.exe\n"},
      {{"build", "/nonexistent/m.toml", "-o", "y.exe", "--stub", "s.exe"}, 1,
       "quillpack: /nonexistent/m.toml: cannot read the manifest\n"},
  };
  for (const Case& c : cases) {
    const Outcome run = Quillpack(c.args);
    EXPECT_EQ(run.status, c.status) << c.err;
    EXPECT_EQ(run.err, c.err);
    EXPECT_TRUE(run.out.empty());
  }
  const Outcome help = Quillpack({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("quillpack build MANIFEST -o OUT.exe"), std::string::npos);
  EXPECT_EQ(Quillpack({"verify", "--help"}).status, 0);
  EXPECT_EQ(Quillpack({}).status, 2);
}

TEST_F(CliTest, DefaultStubIsTheSetupProgramOfTheBuildTree) {
  const fs::path stub = DefaultStubPath();
  EXPECT_EQ(stub.filename(), "setup.exe");
  EXPECT_EQ(stub.parent_path().filename(), "bin");
  EXPECT_EQ(stub.parent_path().parent_path().filename(), "windows");
  if (!fs::exists(stub)) {
    const Outcome run = Quillpack({"build", Path("cli.toml"), "-o", Path("setup.exe")});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "quillpack: no setup program at " + Utf8Of(stub) + "; build it or name one with --stub\n");
  }
}

}  // namespace
}  // namespace quill
