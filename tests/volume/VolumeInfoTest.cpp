// The drive queries behind the default part size.

#include <gtest/gtest.h>

#include <filesystem>

#include "common/TestUtil.h"
#include "platform/VolumeInfo.h"
#include "volume/HugeFile.h"

namespace sfs {
namespace {

// The folder "not-yet" is never made, so DriveRoot has to find a root for a path whose last two
// parts do not exist.
TEST(VolumeInfoTest, TheDriveOfAFileNotYetCreatedCanBeAsked) {
  testutil::TempDir dir;
  const std::string file = dir.File("not-yet/volume");
  const std::string root = platform::DriveRoot(file);
  ASSERT_FALSE(root.empty());
  std::string name;
  ASSERT_TRUE(platform::GetFileSystemName(root, name));
  EXPECT_FALSE(name.empty());
  EXPECT_GE(platform::GetFreeBytesAvailable(root), 0);
  const platform::OSVersionInfo v = platform::GetOSVersion();
  // Asking by path must agree with handing MaxPartSizeFor the same facts one by one, which ties
  // the two ways to the limit together.
  EXPECT_EQ(TSFSHugeFile::GetMaxPartSize(file),
            TSFSHugeFile::MaxPartSizeFor(v.Known, v.IsNT, v.Major, v.Minor, name, root,
                                         platform::GetFreeBytesAvailable(root)));
#ifndef _WIN32
  // The mount point holding the folder.
  const std::string real = std::filesystem::canonical(dir.Path()).string();
  // Only a prefix is compared, and on the canonical path, since the temporary folder may be
  // reached through a symbolic link.
  EXPECT_EQ(real.compare(0, root.size(), root), 0) << root << " " << real;
#endif
}

#ifdef _WIN32
TEST(VolumeInfoTest, DriveRootsOfWindowsNames) {
  struct Case {
    const char* path;
    const char* root;
  };
  // The drive letter keeps its case, a share counts as part of its root, and a relative name
  // yields a lone backslash.
  const Case cases[] = {{"C:\\dir\\file", "C:\\"},
                        {"a:file", "a:\\"},
                        {"\\\\server\\share\\dir\\file", "\\\\server\\share\\"},
                        {"relative\\file", "\\"}};
  for (const Case& c : cases) EXPECT_EQ(platform::DriveRoot(c.path), c.root) << c.path;
}
#endif

}  // namespace
}  // namespace sfs
