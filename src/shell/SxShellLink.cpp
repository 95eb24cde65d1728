/*
 * Presents a shell-link object as properties that raise exceptions instead of returning result
 * codes. Each accessor gets the object from Link, makes one or more calls on it and passes each
 * result to Check. Nearly all state lives in that object, so NewLink discards whatever was set and
 * not saved. Only the hot key parts, the path flag and the storage options are kept here.
 */
#include "shell/SxShellLink.h"

#include "platform/Shell.h"
#include "shell/ShellLinkFile.h"

namespace tavor {

namespace {
// Texts are cut to what the exchange buffer holds, so the shell never sees more than the
// component's own buffers could carry and reading back answers the kept text.
std::string Fit(const std::string& s, int32_t bufferSize) {
  // One place is left for the terminating zero, so a 1024 buffer holds 1023 characters.
  size_t max = static_cast<size_t>(bufferSize - 1);
  return s.size() > max ? s.substr(0, max) : s;
}

// A path is never cut: the shorter one would name another file.
const std::string& WholePath(const std::string& s) {
  // A path of 259 characters passes and one of 260 raises, as the terminating zero needs the last
  // place.
  if (s.size() > static_cast<size_t>(TSxWinShellLink::kPathBufferSize - 1))
    throw sfs::Exception(sfs::platform::ShellResultText(sfs::platform::kShellResultPathTooLong));
  return s;
}
}  // namespace

// A virtual call from a constructor does not reach derived classes, so an override of NewLink is
// not used for this first object.
TSxWinShellLink::TSxWinShellLink() : FSTGM(std::make_unique<TSxSTGM>()) { NewLink(); }

TSxWinShellLink::~TSxWinShellLink() {
  FShellLink.reset();
  FSTGM.reset();
}

int32_t TSxWinShellLink::DescriptionBufferSize() {
  return sfs::platform::WindowsMajorVersion() >= 5 ? 1024 : 260;
}

void TSxWinShellLink::NewLink() {
  // The old object goes before the new one is requested. If creation fails, FShellLink stays null
  // and Link raises until a later NewLink succeeds.
  FShellLink.reset();
  int32_t result = 0;
  FShellLink = NewShellLinkObject(result);
  if (!FShellLink) {
    // A failure code has a system message to show; a null object without one gets the component's
    // own text.
    if (result < 0) throw sfs::Exception(sfs::platform::ShellResultText(result));
    throw ESxShellLink("Unable to get ShellLink object");
  }
}

sfs::platform::ShellLinkObject& TSxWinShellLink::Link() {
  if (!FShellLink) throw ESxShellLink("Unable to get ShellLink object");
  return *FShellLink;
}

void TSxWinShellLink::Check(int32_t Result) {
  // Only negative results are failures in the shell's convention; positive ones, such as S_FALSE
  // (1), are successes and pass.
  if (Result < 0) throw sfs::Exception(sfs::platform::ShellResultText(Result));
}

std::string TSxWinShellLink::Description() {
  std::string s;
  Check(Link().GetDescription(s, DescriptionBufferSize()));
  return s;
}

void TSxWinShellLink::SetDescription(const std::string& Value) {
  Check(Link().SetDescription(Fit(Value, DescriptionBufferSize())));
}

std::string TSxWinShellLink::Arguments() {
  std::string s;
  Check(Link().GetArguments(s, DescriptionBufferSize()));
  return s;
}

void TSxWinShellLink::SetArguments(const std::string& Value) {
  Check(Link().SetArguments(Fit(Value, DescriptionBufferSize())));
}

std::string TSxWinShellLink::WorkingDirectory() {
  std::string s;
  Check(Link().GetWorkingDirectory(s, kPathBufferSize));
  return s;
}

void TSxWinShellLink::SetWorkingDirectory(const std::string& Value) {
  Check(Link().SetWorkingDirectory(WholePath(Value)));
}

std::string TSxWinShellLink::IconLocationPath() {
  std::string s;
  int32_t index = 0;
  Check(Link().GetIconLocation(s, kPathBufferSize, index));
  return s;
}

void TSxWinShellLink::SetIconLocationPath(const std::string& Value) {
  std::string path;
  int32_t index = 0;
  // The shell-link object takes icon path and index in one call, so the current index is fetched
  // first and handed back with the new path.
  Check(Link().GetIconLocation(path, kPathBufferSize, index));
  Check(Link().SetIconLocation(WholePath(Value), index));
}

int32_t TSxWinShellLink::IconLocationIndex() {
  std::string s;
  int32_t index = 0;
  Check(Link().GetIconLocation(s, kPathBufferSize, index));
  return index;
}

void TSxWinShellLink::SetIconLocationIndex(int32_t Value) {
  std::string path;
  int32_t index = 0;
  Check(Link().GetIconLocation(path, kPathBufferSize, index));
  // The path was just read through the same buffer size, so it needs no length check.
  Check(Link().SetIconLocation(path, Value));
}

std::string TSxWinShellLink::Path() {
  int32_t flags;
  switch (PathFlag) {
    case pfShortPath:
      flags = sfs::platform::kGetPathShortPath;
      break;
    case pfUNCPriority:
      flags = sfs::platform::kGetPathUncPriority;
      break;
    case pfRawPath:
      flags = sfs::platform::kGetPathRawPath;
      break;
    // PathFlag is a public field and can hold a number outside its enumeration, which ends here
    // before the object is asked.
    default:
      throw sfs::Exception("SLGP_*** flag value is unknown");
  }
  std::string s;
  Check(Link().GetPath(s, kPathBufferSize, flags));
  return s;
}

void TSxWinShellLink::SetPath(const std::string& Value) { Check(Link().SetPath(WholePath(Value))); }

TSxShowCmd TSxWinShellLink::ShowCmd() {
  int32_t v = 0;
  Check(Link().GetShowCmd(v));
  if (v == sfs::platform::kShowNormal) return scShowNormal;
  if (v == sfs::platform::kShowMaximized) return scShowMaximized;
  // SW_SHOWMINIMIZED (2) as set, SW_SHOWMINNOACTIVE (7) as the shell keeps it.
  if (v == 2 || v == sfs::platform::kShowMinimized) return scShowMinimized;
  throw sfs::Exception("Unknown SW_SHOW*** code returned by Windows Shell");
}

void TSxWinShellLink::SetShowCmd(TSxShowCmd Value) {
  int32_t v = sfs::platform::kShowNormal;
  if (Value == scShowMaximized) v = sfs::platform::kShowMaximized;
  if (Value == scShowMinimized) v = 2;  // SW_SHOWMINIMIZED
  Check(Link().SetShowCmd(v));
}

// The object keeps the key in the low byte and the modifiers above it. The word 0x0341 splits into
// key 0x41 and modifiers 3, Shift and Ctrl, and is answered as 0x6041. hkExt shows only in
// Modifiers, as the shortcut encoding has no bit for it.
uint16_t TSxWinShellLink::HotKey() {
  uint16_t word = 0;
  Check(Link().GetHotkey(word));
  HotKeyCode = static_cast<uint8_t>(word & 0xFF);
  Modifiers = static_cast<uint8_t>((word >> 8) & 0x0F);
  uint16_t shortcut = HotKeyCode;
  if (Modifiers & hkShift) shortcut |= scShift;
  if (Modifiers & hkCtrl) shortcut |= scCtrl;
  if (Modifiers & hkAlt) shortcut |= scAlt;
  return shortcut;
}

void TSxWinShellLink::SetHotKey(uint16_t Value) {
  // Only hkExt carries over from the previous state; Shift, Ctrl and Alt come from Value alone.
  // With hkExt held, 0x6041 gives modifiers 8 + 1 + 2 = 0x0B and the word 0x0B41.
  uint8_t mods = Modifiers & hkExt;
  if (Value & scShift) mods |= hkShift;
  if (Value & scCtrl) mods |= hkCtrl;
  if (Value & scAlt) mods |= hkAlt;
  uint16_t word = static_cast<uint16_t>((Value & 0xFF) | (mods << 8));
  Check(Link().SetHotkey(word));
  // Updated after Check, so a hot key the object refuses leaves both fields as they were.
  HotKeyCode = static_cast<uint8_t>(Value & 0xFF);
  Modifiers = mods;
}

void TSxWinShellLink::SaveToFile(const std::string& FileName) {
  Check(Link().Save(FileName, true));
}

// Modifiers and HotKeyCode keep their earlier values after a load until HotKey is read.
void TSxWinShellLink::LoadFromFile(const std::string& FileName) { Check(Link().Load(FileName)); }

}  // namespace tavor
