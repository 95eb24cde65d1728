#include "platform/DiskFile.h"

namespace sfs::platform {

namespace {
DiskChangeHook hook = nullptr;
void* hookContext = nullptr;
}  // namespace

void SetDiskChangeHook(DiskChangeHook Hook, void* Context) {
  hook = Hook;
  hookContext = Context;
}

int64_t NotifyDiskChange(const DiskChange& Change) {
  if (hook == nullptr) return Change.Kind == DiskChangeKind::Write ? Change.Count : 0;
  return hook(hookContext, Change);
}

}  // namespace sfs::platform
