#pragma once
// A shell-link object kept in memory and saved and loaded in the .lnk format of
// ShellLinkFormat.h; it stands in for the system's object where there is none (POSIX).
//
// It keeps every text whole (the caller cuts texts to its own buffers before it sets them);
// getters answer at most bufferSize - 1 characters. Save and Load answer 0, or a failure result
// from ShellResultFromOsError (the file could not be written or read) or kShellResultFail (the
// file is no shell-link file this reader understands).

#include <cstdint>
#include <memory>
#include <string>

#include "platform/Shell.h"
#include "shell/ShellLinkFormat.h"

namespace tavor {

class TShellLinkFile : public sfs::platform::ShellLinkObject {
 public:
  int32_t SetDescription(const std::string& text) override;
  int32_t GetDescription(std::string& text, int32_t bufferSize) override;
  int32_t SetArguments(const std::string& text) override;
  int32_t GetArguments(std::string& text, int32_t bufferSize) override;
  int32_t SetWorkingDirectory(const std::string& text) override;
  int32_t GetWorkingDirectory(std::string& text, int32_t bufferSize) override;
  int32_t SetIconLocation(const std::string& path, int32_t index) override;
  int32_t GetIconLocation(std::string& path, int32_t bufferSize, int32_t& index) override;
  int32_t SetPath(const std::string& path) override;
  int32_t GetPath(std::string& path, int32_t bufferSize, int32_t flags) override;
  int32_t SetShowCmd(int32_t showCmd) override;
  int32_t GetShowCmd(int32_t& showCmd) override;
  int32_t SetHotkey(uint16_t hotKey) override;
  int32_t GetHotkey(uint16_t& hotKey) override;
  int32_t Save(const std::string& fileName, bool remember) override;
  int32_t Load(const std::string& fileName) override;

 private:
  ShellLinkData FData;
};

// A fresh shell-link object for this system: the system's own where it has one (Win32), else a
// TShellLinkFile. Answers null when none could be created and leaves the result in result.
std::unique_ptr<sfs::platform::ShellLinkObject> NewShellLinkObject(int32_t& result);

}  // namespace tavor
