#include "container/ContainerInspector.h"

#include <algorithm>
#include <exception>

#include "container/SingleFileSystem.h"
#include "engine/DIRManager.h"
#include "engine/FreeSpaceManager.h"
#include "engine/PageFileManager.h"
#include "engine/SortedArrays.h"
#include "platform/DiskFile.h"
#include "volume/HugeFile.h"

namespace sfs {

std::vector<std::string> TContainerInspector::ChainFiles(const std::string& FileName) {
  std::vector<std::string> files;
  if (!platform::DiskFileExists(FileName)) return files;
  try {
    TSFSHugeFile chain(FileName, 1, 0, 0, -1);
    if (chain.Open(false, true))
      for (int32_t i = 0; i < chain.PartCount(); ++i) files.push_back(chain.Part(i)->FileName());
  } catch (const std::exception&) {
  }
  if (files.empty()) files.push_back(FileName);
  return files;
}

int32_t TContainerInspector::PageSize() const { return FFs.FPageFile->Header().PageSize(); }

int32_t TContainerInspector::PageCount() const { return FFs.FPageFile->Header().PageCount(); }

int32_t TContainerInspector::DirRecordCount() const {
  return FFs.FPageFile->Header().DirRecordCount();
}

int64_t TContainerInspector::BaseOffset() const { return FFs.FPageFile->Volume().BaseOffset(); }

int64_t TContainerInspector::PartSize() const { return FFs.FPageFile->Volume().PartSize(); }

int64_t TContainerInspector::Size() const { return FFs.FPageFile->Volume().GetSize(); }

std::vector<std::string> TContainerInspector::PartFileNames() const {
  const TSFSHugeFile& vol = FFs.FPageFile->Volume();
  std::vector<std::string> names;
  for (int32_t i = 0; i < vol.PartCount(); ++i) names.push_back(vol.Part(i)->FileName());
  return names;
}

bool TContainerInspector::PageInUse(int32_t Page) const {
  if (Page < 0 || Page >= PageCount()) return false;
  return !FFs.FFreeSpace->IsPageFree(Page);
}

int32_t TContainerInspector::PagesInUse() const {
  int32_t used = 0;
  for (int32_t p = 0; p < PageCount(); ++p)
    if (!FFs.FFreeSpace->IsPageFree(p)) ++used;
  return used;
}

int32_t TContainerInspector::CheckPage(int32_t Page) const {
  if (Page < 0 || Page >= PageCount()) return kErrorPageNumber;
  if (Page == 0) return 0;
  // Reading changes nothing on disk; the page file keeps only the reason of its last failure,
  // which every page transfer sets afresh.
  TPageFileManager& pf = *FFs.FPageFile;
  TPageRecord page;
  pf.InitPage(page);
  const bool ok = pf.ReadPage(page, Page, StoredDataLength(Page), std::string(), true);
  const int32_t code = ok ? 0 : pf.LastError();
  pf.FreePage(page);
  return code;
}

int32_t TContainerInspector::StoredDataLength(int32_t Page) const {
  const TFreeSpaceManager& space = *FFs.FFreeSpace;
  const TIntegerArray& pfs = space.PFSPageMap();
  const TIntegerArray& gam = space.GAMPageMap();
  if (std::binary_search(pfs.Items(), pfs.Items() + pfs.ItemCount(), Page)) return space.PFSBytes();
  // Each GAM page has its SGAM page right behind it.
  if (std::binary_search(gam.Items(), gam.Items() + gam.ItemCount(), Page) ||
      std::binary_search(gam.Items(), gam.Items() + gam.ItemCount(), Page - 1))
    return space.GAMBytes();
  const TDIRManager& dir = *FFs.FDirectory;
  if (static_cast<int32_t>(FDirPages.size()) != dir.DirPageCount()) {
    FDirPages.clear();
    for (int32_t k = 0; k < dir.DirPageCount(); ++k) FDirPages.push_back(dir.DirPage(k));
    std::sort(FDirPages.begin(), FDirPages.end());
  }
  if (std::binary_search(FDirPages.begin(), FDirPages.end(), Page)) return dir.PageBytes();
  return -1;
}

}  // namespace sfs
