#include "tools/tavor/Archive.h"

#include <cstdlib>

#include "BuildSettings.h"
#include "base/Exception.h"
#include "engine/DIRArray.h"
#include "platform/DiskFile.h"
#include "platform/FileSystem.h"
#include "platform/Terminal.h"

namespace tavor::cli {

TPasswordSource PasswordFromArgs(const TArgs& Args, bool NewContainer) {
  TPasswordSource s;
  if (Args.Values.count("password")) {
    s.Given = true;
    s.Password = Args.Value("password");
  } else if (Args.Flags.count("password")) {
    // Asked, never taken from the command line, where shell history and ps would show it.
    if (!sfs::platform::IsTerminal(0) ||
        !sfs::platform::ReadSecretLine(NewContainer ? "New password: " : "Password: ", s.Password))
      throw UsageError(
          "-p asks for the password on the terminal, and there is none; scripts give "
          "--password=TEXT or TAVOR_PASSWORD");
    if (NewContainer) {
      std::string again;
      if (!sfs::platform::ReadSecretLine("Repeat the password: ", again) || again != s.Password)
        throw ToolError("the two passwords differ; nothing was created");
    }
    s.Given = true;
  } else if (Args.Has("payload")) {
    s.Given = true;
    s.Password = settings::kPayloadPassword;
  } else if (const char* env = std::getenv("TAVOR_PASSWORD")) {
    s.Given = true;
    s.Password = env;
  }
  return s;
}

namespace {

// Turns the engine's messages into the tool's wording where the cause is plain.
[[noreturn]] void OpenFailed(const std::string& Archive, const std::exception& e) {
  const std::string m = e.what();
  if (m.find("invalid password") != std::string::npos)
    throw ToolError(Archive + ": wrong password");
  if (m.find("corrupted header") != std::string::npos)
    throw ToolError(Archive + ": not a Tavor container, or its header is damaged");
  throw ToolError(Archive + ": cannot open: " + m);
}

}  // namespace

std::unique_ptr<sfs::TSingleFileSystem> OpenArchive(const std::string& Archive, bool ReadWrite,
                                                    const TPasswordSource& Source) {
  if (!sfs::platform::DiskFileExists(Archive)) throw ToolError(Archive + ": no such file");
  std::string password = Source.Password;
  try {
    if (!Source.Given && !sfs::CheckPassword(Archive, "")) {
      if (!Source.Prompt || !sfs::platform::IsTerminal(0) ||
          !sfs::platform::ReadSecretLine("Password for " + Archive + ": ", password))
        throw ToolError(Archive +
                        ": the container is protected; give its password with -p, TAVOR_PASSWORD "
                        "or at the prompt");
    }
    return std::make_unique<sfs::TSingleFileSystem>(Archive, ReadWrite ? 2 : 0, password);
  } catch (const ToolError&) {
    throw;
  } catch (const std::exception& e) {
    OpenFailed(Archive, e);
  }
}

std::unique_ptr<sfs::TSingleFileSystem> CreateArchive(const std::string& Archive,
                                                      const std::string& Password, uint8_t Method,
                                                      int64_t PartSize) {
  try {
    return std::make_unique<sfs::TSingleFileSystem>(Archive, sfs::kCreateMode, Password, "", "",
                                                    Method, PartSize);
  } catch (const std::exception& e) {
    throw ToolError(Archive + ": cannot create: " + e.what());
  }
}

std::string CanonicalPath(const std::string& Path) {
  std::string r;
  std::string part;
  auto flush = [&] {
    if (part.empty()) return;
    if (part == "." || part == "..")
      throw UsageError("container path '" + Path + "' holds '" + part + "'");
    r += '\\';
    r += part;
    part.clear();
  };
  for (char c : Path) {
    if (c == '\\' || c == '/') {
      flush();
    } else {
      part += c;
    }
  }
  flush();
  return r.empty() ? "\\" : r;
}

std::string JoinContainer(const std::string& Parent, const std::string& Name) {
  return Parent == "\\" ? "\\" + Name : Parent + "\\" + Name;
}

void WalkFolder(sfs::TSingleFileSystem& Fs, const std::string& Folder,
                const std::function<void(const TEntry&)>& Visit) {
  std::vector<TEntry> entries;
  sfs::TSFSSearchRec sr;
  const std::string mask = (Folder == "\\" ? std::string() : Folder) + "\\*";
  int32_t r = Fs.FindFirst(mask, sfs::kSFSAttrAnyFile, sr);
  while (r == 0) {
    TEntry e;
    e.Path = JoinContainer(Folder, sr.Name);
    e.Attr = static_cast<uint32_t>(sr.Attr);
    e.IsFolder = (sr.Attr & sfs::kSFSAttrDirectory) != 0;
    e.Size = (static_cast<int64_t>(sr.FindData.nFileSizeHigh) << 32) | sr.FindData.nFileSizeLow;
    e.DosDate = static_cast<uint16_t>(static_cast<uint32_t>(sr.Time) >> 16);
    e.DosTime = static_cast<uint16_t>(sr.Time & 0xFFFF);
    entries.push_back(e);
    r = Fs.FindNext(sr);
  }
  Fs.FindClose(sr);
  for (const auto& e : entries) {
    Visit(e);
    if (e.IsFolder) WalkFolder(Fs, e.Path, Visit);
  }
}

void InstallFilePasswordHandler(sfs::TSingleFileSystem& Fs, const std::string& FilePassword) {
  auto lastAsked = std::make_shared<std::string>();
  auto attempts = std::make_shared<int>(0);
  Fs.OnPassword = [FilePassword, lastAsked, attempts](sfs::TSingleFileSystem*,
                                                      const std::string& Name,
                                                      std::string& Password, bool& Cancel) {
    if (*lastAsked != Name) {
      *lastAsked = Name;
      *attempts = 0;
    }
    ++*attempts;
    if (!FilePassword.empty()) {
      // The given password is tried once; a refusal is final.
      if (*attempts == 1) {
        Password = FilePassword;
        Cancel = false;
        return;
      }
      Cancel = true;
      return;
    }
    if (*attempts <= 3 && sfs::platform::IsTerminal(0) &&
        sfs::platform::ReadSecretLine("Password for " + Name + ": ", Password)) {
      Cancel = false;
      return;
    }
    Cancel = true;
  };
}

}  // namespace tavor::cli
