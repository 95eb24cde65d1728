#pragma once
// Whole files in and out of a container, for suites that link the container module.

#include <cstdint>
#include <exception>
#include <string>

#include "base/EngineCodes.h"
#include "container/SFSFileStreams.h"
#include "container/SingleFileSystem.h"

namespace testutil {

// Creates (or replaces) Name with Bytes through the block stream of Method.
inline void PutFile(sfs::TSingleFileSystem& Fs, const std::string& Name, const std::string& Bytes,
                    uint8_t Method) {
  sfs::TSFSFileStream s(&Fs, Name, sfs::kCreateMode, "", "", "", Method);
  s.WriteBuffer(Bytes.data(), static_cast<int32_t>(Bytes.size()));
}

// The content of a file, or "<missing>" / "<unreadable>".
inline std::string GetFile(sfs::TSingleFileSystem& Fs, const std::string& Name) {
  if (!Fs.FileExists(Name)) return "<missing>";
  try {
    sfs::TSFSFileStream s(&Fs, Name, 0);
    std::string out(static_cast<size_t>(s.GetSize()), '\0');
    if (!out.empty()) s.ReadBuffer(out.data(), static_cast<int32_t>(out.size()));
    return out;
  } catch (const std::exception&) {
    return "<unreadable>";
  }
}

}  // namespace testutil
