// The walk over a container's entries that list, extract and info build on.

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>

#include "common/TestUtil.h"
#include "container/SingleFileSystem.h"
#include "engine/DIRArray.h"
#include "engine/DIRManager.h"
#include "tools/tavor/Archive.h"

namespace tavor::cli {
namespace {

void WriteFile(sfs::TSingleFileSystem& Fs, const std::string& Name, const std::string& Bytes) {
  const int32_t h = Fs.FileOpen(Name, sfs::kCreateMode);
  ASSERT_GE(h, 0);
  ASSERT_EQ(Fs.FileWrite(h, Bytes.data(), static_cast<int32_t>(Bytes.size())),
            static_cast<int32_t>(Bytes.size()));
  Fs.FileClose(h);
}

// The search record the walk reads holds only the low 32 bits of a size: a file of 4 GiB or
// more must still show its whole size. Writing that much would take long, so the record of a
// small file is given such a size; the walk reads nothing but records.
TEST(WalkFolder, GivesTheWholeSizeOfFilesOfFourGiBAndMore) {
  testutil::TempDir dir;
  sfs::TSingleFileSystem fs(dir.File("c.tsfs"), sfs::kCreateMode);
  WriteFile(fs, "\\small", "0123456789");
  WriteFile(fs, "\\huge", "0123456789");
  WriteFile(fs, "\\exact", "0123456789");
  const std::map<std::string, int64_t> sizes = {
      {"\\small", 10}, {"\\huge", (int64_t{5} << 30) + 7}, {"\\exact", int64_t{1} << 32}};
  sfs::TDIRArray& items = fs.Directory().Items();
  for (int32_t i = 0; i < items.ItemCount(); ++i) {
    const auto it = sizes.find(std::string("\\").append(items.Item(i).FileNameView()));
    if (it == sizes.end() || items.Item(i).Deleted() != 0) continue;
    sfs::TDIRItem rec = items.Item(i);
    rec.SetFileSize(it->second);
    fs.Directory().WriteItem(i, rec);
  }
  std::map<std::string, int64_t> seen;
  WalkFolder(fs, "\\", [&](const TEntry& e) { seen[e.Path] = e.Size; });
  EXPECT_EQ(seen, sizes);
}

}  // namespace
}  // namespace tavor::cli
