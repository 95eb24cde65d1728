#pragma once
// TContainerInspector: what a container holds, answered without changing it.
//
// Inspection tools (info, check) and the installer read a container's layout through this object
// instead of reaching into its storage managers: header facts, the part files of its volume, the
// free-space maps and a check of single pages.
//
// Contract:
// - Every call is const and leaves the container as it was: nothing is written, no page is
//   allocated or freed, and the container's LastError is not touched.
// - The inspector refers to the TSingleFileSystem it was made for, which must outlive it.
// - Page numbers run from 0 to PageCount() - 1; a number outside that range is not in use and
//   does not check (CheckPage answers kErrorPageNumber).

#include <cstdint>
#include <string>
#include <vector>

namespace sfs {

class TSingleFileSystem;

class TContainerInspector {
 public:
  // CheckPage's answer for a page number outside the container.
  static constexpr int32_t kErrorPageNumber = -1;

  explicit TContainerInspector(const TSingleFileSystem& Fs) : FFs(Fs) {}

  // The part files of the part chain that starts at FileName, as far as it can be followed,
  // without opening the container: FileName alone when it holds no part chain, nothing when
  // there is no such file.
  static std::vector<std::string> ChainFiles(const std::string& FileName);

  // --- header --------------------------------------------------------------------------------
  int32_t PageSize() const;
  int32_t PageCount() const;
  int32_t DirRecordCount() const;

  // --- volume --------------------------------------------------------------------------------
  // Bytes in front of the container in its first part file (an installer's own program); 0 for
  // a bare container.
  int64_t BaseOffset() const;
  // The largest part file the volume writes.
  int64_t PartSize() const;
  // Bytes of the container over all its part files, without the base offset.
  int64_t Size() const;
  // The part files' names, first part first.
  std::vector<std::string> PartFileNames() const;

  // --- free space ----------------------------------------------------------------------------
  // True when the free-space maps mark the page as allocated.
  bool PageInUse(int32_t Page) const;
  // The pages the free-space maps mark as allocated.
  int32_t PagesInUse() const;

  // --- pages ---------------------------------------------------------------------------------
  // Reads the page back and checks its header and checksum over the data length its owner
  // writes (the data stays encrypted: a file's pages may carry the file's own key); answers 0
  // when it is sound, else the page file's error code. Page 0 holds the container header, which
  // opening has checked: 0.
  int32_t CheckPage(int32_t Page) const;
  // The data length the page's owner writes and checks: directory pages carry whole records
  // only and map pages their map bytes; -1 (the whole page data) for every other page. The rest
  // of a directory page lies outside its checksum and may keep what an earlier owner left.
  int32_t StoredDataLength(int32_t Page) const;

 private:
  const TSingleFileSystem& FFs;
  // The directory's pages in ascending order, taken when the chain length last changed.
  mutable std::vector<int32_t> FDirPages;
};

}  // namespace sfs
