#pragma once
// Test payloads: real containers built with the engine, protected with the build's payload
// password, and a shell helper whose folders and launches the tests control.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "shell/ShellHelper.h"

namespace sfxtest {

// Container path ("\JOB.INI", "\Programfiles\sub\a.txt") -> content. Folders on the way are
// created.
using PayloadFiles = std::map<std::string, std::string>;

// Writes a container file at path holding files, with the given container password.
void BuildPayload(const std::string& path, const PayloadFiles& files, const std::string& password);
// The same with the build's payload password.
void BuildPayload(const std::string& path, const PayloadFiles& files);

// Special folders from a table (absent numbers answer ""); launches are recorded and answered
// with Result.
class FakeShellHelper : public tavor::TShellHelper {
 public:
  std::string GetFolderPath(int32_t csidl) override {
    auto it = Folders.find(csidl);
    return it == Folders.end() ? std::string() : it->second;
  }
  bool Launch(const std::string& FileName, const std::string& Parameters) override {
    Launches->push_back(FileName + "|" + Parameters);
    FLastError = Result ? 0 : 2;
    return Result;
  }
  std::map<int32_t, std::string> Folders;
  // Shared with the test, which keeps it after the form took the helper.
  std::vector<std::string>* Launches = nullptr;
  bool Result = true;
};

}  // namespace sfxtest
