/*
 * Holds one hook and its context for the whole process and passes disk changes to it; until one is
 * set, changes go on.
 */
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
  // A Write of 512 bytes answers 512, all of them; other kinds answer 0, which DiskChangeAllowed
  // takes as consent.
  if (hook == nullptr) return Change.Kind == DiskChangeKind::Write ? Change.Count : 0;
  return hook(hookContext, Change);
}

bool DiskChangeHookSet() { return hook != nullptr; }

bool DiskChangeAllowed(DiskChangeKind Kind, DiskHandle Handle, const std::string* Path,
                       int64_t Offset, const std::string* Target) {
  DiskChange c;
  c.Kind = Kind;
  c.Handle = Handle;
  c.Path = Path;
  c.Target = Target;
  c.Offset = Offset;
  return NotifyDiskChange(c) >= 0;
}

}  // namespace sfs::platform
