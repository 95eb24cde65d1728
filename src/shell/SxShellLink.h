#pragma once
// TSxWinShellLink: writes Windows shortcut (.lnk) files through the shell's shell-link object.
//
// Every property acts on the current shell-link object at once; NewLink replaces that object
// by a fresh one carrying the shell's own defaults (show command normal, no hot key). Texts are
// exchanged in fixed buffers: description and arguments 1024 characters (260 on systems older
// than major version 5), paths, working folder and icon path 260 characters. A longer
// description or argument text is cut to what its buffer holds (buffer size - 1), so reading it
// back answers what the object kept; a longer path is refused ("The filename or extension is
// too long."), since a cut path would name another file.
//
// Failures: NewLink raises ESxShellLink("Unable to get ShellLink object") when no object can be
// created; any failing call on the object (or on saving) raises sfs::Exception carrying the
// system's message text for the result code, e.g. when the folder of SaveToFile is missing.
//
// Texts are Windows-1252 bytes. Win32: CLSID_ShellLink through IShellLinkW and IPersistFile,
// the texts as UTF-16, so the system's ANSI code page plays no part; the component-object
// runtime must be initialised on the calling thread. POSIX: the same file format written by our own
// writer, so the files open on Windows.

#include <cstdint>
#include <memory>
#include <string>

#include "base/Exception.h"

namespace sfs::platform {
class ShellLinkObject;
}

namespace tavor {

class ESxShellLink : public sfs::Exception {
 public:
  using sfs::Exception::Exception;
};

enum TSxPathFlag : uint8_t { pfShortPath, pfUNCPriority, pfRawPath };
enum TSxShowCmd : uint8_t { scShowNormal, scShowMaximized, scShowMinimized };

// Modifier bits of the hot key.
enum : uint8_t { hkShift = 1, hkCtrl = 2, hkAlt = 4, hkExt = 8 };

// Shortcut-key encoding of HotKey: the key in the low byte plus these bits.
enum : uint16_t { scShift = 0x2000, scCtrl = 0x4000, scAlt = 0x8000 };

// Storage-mode options kept for the component's users; no shortcut operation reads them.
struct TSxSTGM {
  enum TAccess : uint8_t { stgmRead, stgmWrite, stgmReadWrite } Access = stgmRead;
  enum TSharing : uint8_t {
    stgmShareDenyNone,
    stgmShareDenyRead,
    stgmShareDenyWrite,
    stgmShareExclusive
  } Sharing = stgmShareDenyNone;
  enum TCreation : uint8_t { stgmFailIfThere, stgmCreate, stgmConvert } Creation = stgmFailIfThere;
  enum TTransactioning : uint8_t { stgmDirect, stgmTransacted } Transactioning = stgmDirect;
  enum TPerformance : uint8_t {
    stgmPerfNone,
    stgmNoScratch,
    stgmNoSnapshot
  } Performance = stgmPerfNone;
  enum TSimple : uint8_t { stgmNone, stgmSimple } Simple = stgmNone;
  bool DeleteOnRelease = false;
};

class TSxWinShellLink {
 public:
  // Creates the storage options and the first shell-link object (NewLink).
  TSxWinShellLink();
  virtual ~TSxWinShellLink();
  TSxWinShellLink(const TSxWinShellLink&) = delete;
  TSxWinShellLink& operator=(const TSxWinShellLink&) = delete;

  // Releases the current shell-link object and creates a fresh one.
  virtual void NewLink();

  std::string Description();
  void SetDescription(const std::string& Value);
  std::string Arguments();
  void SetArguments(const std::string& Value);
  std::string WorkingDirectory();
  void SetWorkingDirectory(const std::string& Value);
  // Setting the icon path keeps the current index and the other way round.
  std::string IconLocationPath();
  void SetIconLocationPath(const std::string& Value);
  int32_t IconLocationIndex();
  void SetIconLocationIndex(int32_t Value);
  // Reading Path uses PathFlag; an out-of-range flag raises "SLGP_*** flag value is unknown".
  std::string Path();
  void SetPath(const std::string& Value);
  // An unknown show command from the shell raises "Unknown SW_SHOW*** code returned by Windows
  // Shell".
  TSxShowCmd ShowCmd();
  void SetShowCmd(TSxShowCmd Value);
  // Shortcut-key encoding (scShift/scCtrl/scAlt bits plus the key); reading also updates
  // Modifiers and HotKeyCode. Setting adds hkExt when Modifiers holds it.
  uint16_t HotKey();
  void SetHotKey(uint16_t Value);

  // Saves the current shortcut to FileName (created or replaced).
  void SaveToFile(const std::string& FileName);
  // Loads an existing shortcut file into the current object.
  void LoadFromFile(const std::string& FileName);

  uint8_t Modifiers = 0;
  uint8_t HotKeyCode = 0;
  TSxPathFlag PathFlag = pfShortPath;
  TSxSTGM& STGM() { return *FSTGM; }

  // Buffer size for description and arguments on this system.
  static int32_t DescriptionBufferSize();
  static constexpr int32_t kPathBufferSize = 260;

 private:
  void Check(int32_t Result);
  sfs::platform::ShellLinkObject& Link();

  // Destroyed in this order: the shell-link object, then the storage options.
  std::unique_ptr<TSxSTGM> FSTGM;
  std::unique_ptr<sfs::platform::ShellLinkObject> FShellLink;
};

}  // namespace tavor
