/*
 * Builds container files for the installer tests. Each entry gets its folders and then a stream
 * that writes its bytes; the stream closes before the next entry, and the container when the
 * function returns.
 */
#include "Payload.h"

#include <memory>

#include "BuildSettings.h"
#include "common/FastPasswordClock.h"
#include "container/SFSFileStreams.h"
#include "container/SingleFileSystem.h"

namespace sfxtest {

void BuildPayload(const std::string& path, const PayloadFiles& files, const std::string& password) {
  sfs::TSingleFileSystem sfs(path, sfs::kCreateMode, password, "question", "answer", 1);
  for (const auto& [name, bytes] : files) {
    size_t slash = name.find_last_of('\\');
    // "\JOB.INI" has its last backslash at 0 and needs no folder; "\Programfiles\a.txt" has it at
    // 13, which gives "\Programfiles".
    if (slash != std::string::npos && slash > 0) sfs.ForceDirectories(name.substr(0, slash));
    sfs::TSFSFileStream s(&sfs, name, sfs::kCreateMode);
    // An empty entry skips the write, but its file has already been created.
    if (!bytes.empty()) s.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  }
}

void BuildPayload(const std::string& path, const PayloadFiles& files) {
  BuildPayload(path, files, tavor::settings::kPayloadPassword);
}

}  // namespace sfxtest
