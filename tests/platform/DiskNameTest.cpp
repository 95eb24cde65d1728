// Disk names outside ASCII and beyond the classic path length, through the platform's file calls.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/TestUtil.h"
#include "platform/DiskFile.h"
#include "platform/FileSystem.h"
#include "platform/Locale.h"
#include "platform/Path.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace sfs::platform {
namespace {

using testutil::TempDir;

bool WriteWhole(const std::string& path, const std::string& bytes) {
  DiskHandle h = DiskOpen(path, true, false, DiskDisposition::CreateAlways, false);
  if (h == kInvalidDiskHandle) return false;
  // The result is kept so that the handle is closed on a short write as well.
  const bool ok = DiskWrite(h, bytes.data(), static_cast<int32_t>(bytes.size())) ==
                  static_cast<int32_t>(bytes.size());
  DiskClose(h);
  return ok;
}

// Failures come back as marker texts, so a failed comparison shows whether opening or reading went
// wrong.
std::string ReadWhole(const std::string& path) {
  DiskHandle h = DiskOpen(path, false, false, DiskDisposition::OpenExisting, false);
  if (h == kInvalidDiskHandle) return "<cannot open>";
  std::string out(static_cast<size_t>(DiskGetSize(h)), '\0');
  const int32_t n = DiskRead(h, out.data(), static_cast<int32_t>(out.size()));
  DiskClose(h);
  return n == static_cast<int32_t>(out.size()) ? out : "<short read>";
}

// Callers compare with a list of exactly one name, so the listing must not report "." or "..".
std::vector<std::string> Names(const std::string& folder) {
  std::vector<TFolderEntry> entries;
  EXPECT_TRUE(ListFolder(folder, entries));
  std::vector<std::string> names;
  for (const auto& e : entries) names.push_back(e.Name);
  return names;
}

#ifdef _WIN32
// The names in a folder as the wide API reports them, independent of our conversions.
std::vector<std::wstring> WideNames(const std::wstring& folder) {
  std::vector<std::wstring> names;
  WIN32_FIND_DATAW fd;
  // A folder that cannot be listed gives an empty list, which then fails the comparison in the
  // test.
  HANDLE h = FindFirstFileW((folder + L"\\*").c_str(), &fd);
  if (h == INVALID_HANDLE_VALUE) return names;
  // FindFirstFileW has already delivered the first entry, so the body runs before FindNextFileW is
  // asked for another.
  do {
    const std::wstring n = fd.cFileName;
    if (n != L"." && n != L"..") names.push_back(n);
  } while (FindNextFileW(h, &fd));
  FindClose(h);
  return names;
}

// Widens byte by byte, which is right for ASCII only: where char is signed, 0xE9 would become
// 0xFFE9. The temporary folder's path must therefore be ASCII.
std::wstring Wide(const std::string& ascii) { return std::wstring(ascii.begin(), ascii.end()); }
#endif

// Each name is Windows-1252 bytes, as a container holds it, with its UTF-16 form.
struct NameCase {
  const char* Name1252;
  const wchar_t* Wide;
};
// Bytes 0x80 to 0x9F are where Windows-1252 departs from Latin-1: 0x80 is U+20AC, not U+0080, so
// copying bytes to code points would fail here. The third name is split after \xDF because a hex
// escape takes all hex digits that follow, and the "e" is one.
const NameCase kNames[] = {
    {"Caf\xE9.txt", L"Caf\u00E9.txt"},
    {"\x80uro", L"\u20ACuro"},
    {"Stra\xDF"
     "e \x96 \x84quoted\x93",
     L"Stra\u00DFe \u2013 \u201Equoted\u201C"},
};

TEST(DiskNameTest, Windows1252NamesCreateListRenameAndDelete) {
  TempDir dir;
  for (const auto& c : kNames) {
    SCOPED_TRACE(c.Name1252);
    const std::string name = Windows1252ToDiskName(c.Name1252);
    const std::string path = JoinPath(dir.Path(), name);
    ASSERT_TRUE(WriteWhole(path, "payload")) << DiskLastErrorText();
    EXPECT_TRUE(DiskFileExists(path));
    EXPECT_EQ(ReadWhole(path), "payload");
    // Exactly one entry also rules out a second file under a differently converted name.
    EXPECT_EQ(Names(dir.Path()), std::vector<std::string>{name});
    std::string back;
    ASSERT_TRUE(DiskNameToWindows1252(Names(dir.Path())[0], back));
    EXPECT_EQ(back, c.Name1252);
#ifdef _WIN32
    // Asks the system directly. A mistake made the same way in both of our conversions would pass
    // the round trip above but not this check.
    EXPECT_EQ(WideNames(Wide(dir.Path())), std::vector<std::wstring>{c.Wide});
#endif
    const std::string folder = JoinPath(dir.Path(), name + ".d");
    ASSERT_TRUE(CreateFolder(folder));
    EXPECT_TRUE(FolderExists(folder));
    const std::string moved = JoinPath(folder, name);
    // Moves the file from the temporary folder into the new one, so both the old and the new path
    // carry the special characters.
    ASSERT_TRUE(ReplaceDiskFile(path, moved)) << DiskLastErrorText();
    EXPECT_FALSE(DiskFileExists(path));
    EXPECT_EQ(ReadWhole(moved), "payload");
#ifdef _WIN32
    EXPECT_EQ(WideNames(Wide(dir.Path()) + L"\\" + c.Wide + L".d"),
              std::vector<std::wstring>{c.Wide});
#endif
    ASSERT_TRUE(DiskDeleteFile(moved));
    ASSERT_TRUE(RemoveFolder(folder));
    // The folder has to be empty again, because the next name expects to find itself alone in it.
    EXPECT_TRUE(Names(dir.Path()).empty());
  }
}

TEST(DiskNameTest, PathsBeyondTheClassicLimitWork) {
  TempDir dir;
  // Five folders of 60 characters: the file's path passes 300 characters, and the folders
  // themselves pass the 248 a folder may have in the classic form.
  std::string folder = dir.Path();
  // Each turn adds a separator and 60 bytes, so five make 305 before the temporary folder's own
  // path is counted. The first letter runs from a to e, which gives each level its own name.
  for (int i = 0; i < 5; ++i) folder = JoinPath(folder, std::string(59, 'a' + i) + "\xE9");
  ASSERT_TRUE(ForceFolders(folder));
  EXPECT_TRUE(FolderExists(folder));
  const std::string file = JoinPath(folder, "long \xE9t\xE9.txt");
  ASSERT_GT(file.size(), 300u);
  ASSERT_TRUE(WriteWhole(file, "far away")) << DiskLastErrorText();
  EXPECT_TRUE(DiskFileExists(file));
  EXPECT_EQ(ReadWhole(file), "far away");
  EXPECT_EQ(Names(folder), std::vector<std::string>{"long \xE9t\xE9.txt"});
  TFolderEntry entry;
  ASSERT_TRUE(DescribeEntry(file, entry));
  EXPECT_EQ(entry.Size, 8);
  EXPECT_TRUE(SetFileLastWriteTime(file, 0x01D0000000000000ull));
  // The entry still holds the values from before the change, so it has to be read again.
  ASSERT_TRUE(DescribeEntry(file, entry));
  EXPECT_EQ(entry.LastWriteTime, 0x01D0000000000000ull);
  // The same file reached through "." and ".." (forward slashes too) in a long path.
  const std::string roundabout =
      folder + "/../" + ExtractFileName(folder) + "/./" + "long \xE9t\xE9.txt";
  EXPECT_EQ(ReadWhole(roundabout), "far away");
  ASSERT_TRUE(DiskDeleteFile(file));
  EXPECT_FALSE(DiskFileExists(file));
  // Climbs from the deepest folder, so each one is empty when its turn comes. The loop ends when
  // ExtractFileDir gives back exactly dir.Path().
  while (folder != dir.Path()) {
    ASSERT_TRUE(RemoveFolder(folder)) << folder;
    folder = ExtractFileDir(folder);
  }
}

}  // namespace
}  // namespace sfs::platform
