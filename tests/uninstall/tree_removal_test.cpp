// The tree deletion: real trees under a temporary folder against Wine, by handle and by the
// path walk it falls back to, and a small tree in memory for what Wine cannot make (links
// to folders, a folder swapped for one while the walk runs).
#include "uninstall/tree_removal.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/test_files.hpp"
#include "system/entry_points.hpp"
#include "system/handles.hpp"
#include "system/platform.hpp"

namespace quill {
namespace {

bool Exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

void WriteText(const std::wstring& path, const std::string& text) {
  const FileHandle file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
  ASSERT_TRUE(file) << "cannot write " << ToAnsi(path);
  DWORD written = 0;
  WriteFile(file.get(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

std::string ReadText(const std::wstring& path) {
  const test::Bytes bytes = test::ReadBytes(std::filesystem::path(path));
  return std::string(bytes.begin(), bytes.end());
}

// A temporary folder with the tree to delete, "product", and what lies beside it.
class TreeOnDisk : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = temp_.path().wstring();
    tree_ = root_ + L"\\product";
    ASSERT_TRUE(CreateDirectoryW(tree_.c_str(), nullptr));
  }
  // Read-only files left behind would keep the temporary folder from going.
  void TearDown() override {
    for (const std::wstring& path : read_only_) SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
  }

  void MakeFolders(const std::wstring& relative) {
    std::filesystem::create_directories(std::filesystem::path(tree_ + L"\\" + relative));
  }
  std::wstring File(const std::wstring& relative, DWORD attributes = FILE_ATTRIBUTE_NORMAL) {
    const std::wstring path = tree_ + L"\\" + relative;
    WriteText(path, "in the tree");
    Mark(path, attributes);
    return path;
  }
  // A second link to `path`, outside the tree, whose file keeps `attributes`.
  std::wstring OutsideLink(const std::wstring& path, DWORD attributes) {
    const std::wstring link = root_ + L"\\outside-link.txt";
    EXPECT_TRUE(CreateHardLinkW(link.c_str(), path.c_str(), nullptr)) << GetLastError();
    Mark(link, attributes);
    return link;
  }
  void Mark(const std::wstring& path, DWORD attributes) {
    ASSERT_TRUE(SetFileAttributesW(path.c_str(), attributes));
    if (attributes & FILE_ATTRIBUTE_READONLY) read_only_.push_back(path);
  }

  test::TempDir temp_;
  std::wstring root_, tree_;
  std::vector<std::wstring> read_only_;
};

// The whole tree goes, the way it is walked either way: nested and read-only folders,
// read-only, hidden and system files, and a file whose other link outside the tree keeps
// its content and attributes.
class WholeTree : public TreeOnDisk, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    TreeOnDisk::SetUp();
    saved_ = OptionalEntries();
    if (!GetParam()) OptionalEntries().NtOpenFile = nullptr;  // the path walk
  }
  void TearDown() override {
    OptionalEntries() = saved_;
    TreeOnDisk::TearDown();
  }
  OptionalEntryPoints saved_;
};

TEST_P(WholeTree, GoesAndLeavesWhatIsBesideIt) {
  MakeFolders(L"bin\\plugins\\deep\\deeper");
  MakeFolders(L"data\\empty");
  File(L"bin\\plugins\\deep\\deeper\\read-only.dll", FILE_ATTRIBUTE_READONLY);
  File(L"bin\\hidden.ini", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
  File(L"data\\plain.txt");
  Mark(tree_ + L"\\data", FILE_ATTRIBUTE_READONLY);
  const std::wstring shared = File(L"bin\\shared.txt");
  const std::wstring other_link = OutsideLink(shared, FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE);
  const std::wstring neighbour = root_ + L"\\product-neighbour.txt";
  WriteText(neighbour, "beside");

  const TreeRemoval removal = DeleteFolderTree(tree_);

  EXPECT_TRUE(removal.ok) << ToAnsi(removal.failed) << " " << removal.error;
  EXPECT_FALSE(Exists(tree_));
  EXPECT_EQ(ReadText(other_link), "in the tree");
  EXPECT_EQ(GetFileAttributesW(other_link.c_str()), DWORD{FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE});
  EXPECT_EQ(ReadText(neighbour), "beside");
}

INSTANTIATE_TEST_SUITE_P(TreeRemoval, WholeTree, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "ByHandle" : "ByPath"; });

using TreeRemovalOnDisk = TreeOnDisk;

// Wine's CreateSymbolicLinkW reports success and makes nothing; where a link is made, it
// goes and the folder it leads to stays.
TEST_F(TreeRemovalOnDisk, DeletesASymbolicLinkAndNotWhereItLeads) {
  const std::wstring target = root_ + L"\\target";
  ASSERT_TRUE(CreateDirectoryW(target.c_str(), nullptr));
  WriteText(target + L"\\kept.txt", "kept");
  const std::wstring link = tree_ + L"\\link";
  if (!CreateSymbolicLinkW(link.c_str(), target.c_str(), SYMBOLIC_LINK_FLAG_DIRECTORY) || !Exists(link))
    GTEST_SKIP() << "this system makes no symbolic link to a folder (Wine reports success and makes none)";

  const TreeRemoval removal = DeleteFolderTree(tree_);

  EXPECT_TRUE(removal.ok) << ToAnsi(removal.failed) << " " << removal.error;
  EXPECT_FALSE(Exists(tree_));
  EXPECT_EQ(ReadText(target + L"\\kept.txt"), "kept");
}

// What cannot go stops the walk, is named with the system's reason, and the rest of the
// folder it lies in stays.
TEST_F(TreeRemovalOnDisk, NamesWhatCouldNotBeDeleted) {
  MakeFolders(L"bin");
  const std::wstring busy = File(L"bin\\busy.dll");
  const FileHandle held(CreateFileW(busy.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
  ASSERT_TRUE(held);

  const TreeRemoval removal = DeleteFolderTree(tree_);

  EXPECT_FALSE(removal.ok);
  EXPECT_EQ(removal.failed, busy);
  EXPECT_EQ(removal.error, DWORD{ERROR_SHARING_VIOLATION});
  EXPECT_TRUE(Exists(busy));
}

// Clearing read-only on one link of a file clears it on all of them: such a file is not
// made writable, and its deletion is refused.
TEST_F(TreeRemovalOnDisk, LeavesAReadOnlyFileWithOtherLinksAsItIs) {
  const std::wstring shared = File(L"shared.txt", FILE_ATTRIBUTE_READONLY);
  const std::wstring other_link = OutsideLink(shared, FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE);

  const TreeRemoval removal = DeleteFolderTree(tree_);

  EXPECT_FALSE(removal.ok);
  EXPECT_EQ(removal.failed, shared);
  EXPECT_EQ(removal.error, DWORD{ERROR_ACCESS_DENIED});
  EXPECT_EQ(GetFileAttributesW(other_link.c_str()), DWORD{FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE});
  EXPECT_EQ(ReadText(other_link), "in the tree");
}

TEST_F(TreeRemovalOnDisk, MissingFolderCountsAsDeletedAndAFileIsNoTree) {
  EXPECT_TRUE(DeleteFolderTree(root_ + L"\\not-there").ok);
  EXPECT_TRUE(DeleteFolderTree(root_ + L"\\not-there\\nor-this").ok);
  const std::wstring file = File(L"file.txt");
  const TreeRemoval removal = DeleteFolderTree(file);
  EXPECT_FALSE(removal.ok);
  EXPECT_EQ(removal.failed, file);
  EXPECT_EQ(removal.error, DWORD{ERROR_DIRECTORY});
  EXPECT_TRUE(Exists(file));
}

// A tree in memory. A link shows what it leads to, as the system does for whoever follows
// it: a walk that followed one would list and delete the target's contents.
class MemoryTree : public TreeFiles {
 public:
  struct Node {
    std::wstring name;  // a full path for a node without a parent
    DWORD attributes;
    int parent;
    int target = -1;  // what a link leads to
    bool gone = false;
  };

  int Add(int parent, const std::wstring& name, DWORD attributes, int target = -1) {
    nodes.push_back({name, attributes, parent, target});
    return static_cast<int>(nodes.size()) - 1;
  }
  bool Live(int node) const { return !nodes[node].gone; }

  DWORD OpenTop(const std::wstring& path, HANDLE& opened) const override {
    for (int node = 0; node < static_cast<int>(nodes.size()); ++node)
      if (nodes[node].parent < 0 && nodes[node].name == path && Live(node)) return Open(node, opened);
    return ERROR_PATH_NOT_FOUND;
  }
  DWORD OpenChild(HANDLE parent, const std::wstring& name, HANDLE& opened) const override {
    if (before_open) before_open(name);
    const int folder = Followed(NodeOf(parent));
    for (int node = 0; node < static_cast<int>(nodes.size()); ++node)
      if (nodes[node].parent == folder && nodes[node].name == name && Live(node)) return Open(node, opened);
    return ERROR_FILE_NOT_FOUND;
  }
  DWORD List(HANDLE folder, std::vector<std::wstring>& names) const override {
    const int listed = Followed(NodeOf(folder));
    for (int node = 0; node < static_cast<int>(nodes.size()); ++node)
      if (nodes[node].parent == listed && Live(node)) names.push_back(nodes[node].name);
    return ERROR_SUCCESS;
  }
  DWORD Describe(HANDLE entry, EntryFacts& facts) const override {
    facts = {nodes[NodeOf(entry)].attributes, 1};
    return ERROR_SUCCESS;
  }
  DWORD SetAttributes(HANDLE entry, DWORD attributes) const override {
    nodes[NodeOf(entry)].attributes = attributes;
    return ERROR_SUCCESS;
  }
  DWORD MarkDeleted(HANDLE entry) const override {
    const int deleted = NodeOf(entry);
    if (nodes[deleted].attributes & FILE_ATTRIBUTE_READONLY) return ERROR_ACCESS_DENIED;
    if (nodes[deleted].target < 0)
      for (int node = 0; node < static_cast<int>(nodes.size()); ++node)
        if (nodes[node].parent == deleted && Live(node)) return ERROR_DIR_NOT_EMPTY;
    nodes[deleted].gone = true;
    return ERROR_SUCCESS;
  }
  void Close(HANDLE entry) const override {
    const size_t slot = reinterpret_cast<uintptr_t>(entry) - 1;
    ASSERT_LT(slot, handles.size());
    ASSERT_GE(handles[slot], 0) << "closed twice";
    handles[slot] = -1;
  }

  size_t OpenHandles() const { return std::count_if(handles.begin(), handles.end(), [](int n) { return n >= 0; }); }

  mutable std::vector<Node> nodes;
  std::function<void(const std::wstring& name)> before_open;  // runs as a child is opened

 private:
  DWORD Open(int node, HANDLE& opened) const {
    handles.push_back(node);
    opened = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(handles.size()));
    return ERROR_SUCCESS;
  }
  int NodeOf(HANDLE entry) const { return handles.at(reinterpret_cast<uintptr_t>(entry) - 1); }
  int Followed(int node) const { return nodes[node].target >= 0 ? nodes[node].target : node; }

  mutable std::vector<int> handles;  // the node of each handle handed out, -1 once closed
};

// Between the listing of the product folder and the opening of its "data" folder, "data" is
// moved away and a junction to the user's documents put in its place: the junction goes,
// the documents stay.
TEST(TreeRemovalByHandle, DeletesAFolderSwappedForALinkAsTheLink) {
  constexpr DWORD kFolder = FILE_ATTRIBUTE_DIRECTORY;
  MemoryTree disk;
  const int product = disk.Add(-1, L"C:\\Program Files\\Product", kFolder);
  const int data = disk.Add(product, L"data", kFolder);
  disk.Add(data, L"settings.ini", FILE_ATTRIBUTE_NORMAL);
  disk.Add(product, L"app.exe", FILE_ATTRIBUTE_READONLY);
  const int documents = disk.Add(-1, L"C:\\Users\\Public\\Documents", kFolder);
  const int letter = disk.Add(documents, L"letter.txt", FILE_ATTRIBUTE_NORMAL);
  int junction = -1;
  disk.before_open = [&](const std::wstring& name) {
    if (name != L"data" || junction >= 0) return;
    disk.nodes[data].parent = -1;
    junction = disk.Add(product, L"data", kFolder | FILE_ATTRIBUTE_REPARSE_POINT, documents);
  };

  const TreeRemoval removal = DeleteFolderTree(L"C:\\Program Files\\Product", disk);

  EXPECT_TRUE(removal.ok) << ToAnsi(removal.failed) << " " << removal.error;
  ASSERT_GE(junction, 0) << "the walk never opened data";
  EXPECT_FALSE(disk.Live(junction));
  EXPECT_FALSE(disk.Live(product));
  EXPECT_TRUE(disk.Live(documents));
  EXPECT_TRUE(disk.Live(letter));
  EXPECT_EQ(disk.OpenHandles(), 0u);
}

}  // namespace
}  // namespace quill
