// tavor: create, read and check Tavor containers, and pack payloads into installers.

#include <cstdio>
#include <cstring>
#include <exception>
#include <map>
#include <string>
#include <vector>

#include "tools/tavor/Commands.h"
#include "tools/tavor/Options.h"

namespace {

using namespace tavor::cli;

struct TCommand {
  const char* Name;
  int (*Run)(const TArgs&);
  const char* Usage;
  const char* Summary;
  std::vector<TOptionSpec> Options;
  const char* OptionHelp;
};

const TOptionSpec kPassword{"password", 'p', true};
const TOptionSpec kPayload{"payload", 0, false};
const TOptionSpec kFilePassword{"file-password", 0, true};
const TOptionSpec kQuiet{"quiet", 'q', false};
const TOptionSpec kVerbose{"verbose", 'v', false};
const TOptionSpec kMethod{"method", 'm', true};
const TOptionSpec kHelp{"help", 'h', false};

const char kPasswordHelp[] =
    "  -p, --password PASSWORD  the container password (or set TAVOR_PASSWORD; a protected\n"
    "                           container asks on the terminal when neither is given)\n"
    "      --payload            use the payload password of this build (installers from pack)\n"
    "      --file-password PW   password of files that have their own (or TAVOR_FILE_PASSWORD)\n";

const std::vector<TCommand>& Commands() {
  static const std::vector<TCommand> cmds = {
      {"create",
       CmdCreate,
       "create ARCHIVE [SRC...]",
       "Create a new container (replacing one of that name) holding each SRC file or folder tree.",
       {kPassword, kFilePassword, kMethod, {"part-size", 0, true}, kQuiet, kVerbose, kHelp},
       "  -m, --method N           compression method 0-9 (default 1: zlib)\n"
       "  -p, --password PASSWORD  protect the container (or set TAVOR_PASSWORD)\n"
       "      --file-password PW   give every new file its own password\n"
       "      --part-size BYTES    split the container into part files of at most BYTES\n"},
      {"add",
       CmdAdd,
       "add ARCHIVE [--to FOLDER] SRC...",
       "Add or replace files and folder trees inside an existing container.",
       {kPassword, kPayload, kFilePassword, kMethod, {"to", 0, true}, kQuiet, kVerbose, kHelp},
       "      --to FOLDER          container folder to add to (created when missing)\n"
       "  -m, --method N           compression method 0-9 (default: the container's)\n"},
      {"list",
       CmdList,
       "list ARCHIVE [FOLDER]",
       "List every entry below FOLDER (default the root), folders ending in a backslash.",
       {kPassword, kPayload, {"long", 'l', false}, kHelp},
       "  -l, --long               add size, attributes (drhsa) and modification time\n"},
      {"cat",
       CmdCat,
       "cat ARCHIVE PATH",
       "Write a file's content to standard output.",
       {kPassword, kPayload, kFilePassword, kHelp},
       ""},
      {"extract",
       CmdExtract,
       "extract ARCHIVE [-C DIR] [FOLDER]",
       "Copy FOLDER (default the root) with everything below it into DIR.",
       {kPassword,
        kPayload,
        kFilePassword,
        {"directory", 'C', true},
        {"overwrite", 0, true},
        kQuiet,
        kVerbose,
        kHelp},
       "  -C, --directory DIR      where to extract (default: the current folder)\n"
       "      --overwrite MODE     replace (default) or skip files that exist\n"},
      {"rm",
       CmdRm,
       "rm ARCHIVE [-r] PATH...",
       "Delete files (and, with -r, folders with their content).",
       {kPassword, kPayload, {"recursive", 'r', false}, kVerbose, kHelp},
       "  -r, --recursive          remove folders with everything in them\n"},
      {"info",
       CmdInfo,
       "info ARCHIVE",
       "Show the container's layout, size and settings.",
       {kPassword, kPayload, kFilePassword, kHelp},
       ""},
      {"check",
       CmdCheck,
       "check ARCHIVE",
       "Read the whole container and report every damaged page or block with its file.",
       {kPassword, kPayload, kFilePassword, kQuiet, kHelp},
       ""},
      {"pack",
       CmdPack,
       "pack PAYLOAD_DIR -o OUT [--stub STUB]",
       "Build an installer: the payload folder in a protected container behind the installer stub.",
       {{"output", 'o', true}, {"stub", 0, true}, kMethod, kQuiet, kVerbose, kHelp},
       "  -o, --output OUT         the installer to write\n"
       "      --stub STUB          the installer stub (default: SFXStub.exe of this build)\n"
       "  -m, --method N           compression method 0-9 (default 1)\n"},
  };
  return cmds;
}

void PrintHelp(FILE* to) {
  std::fprintf(to,
               "usage: tavor COMMAND [options] ARGS\n\n"
               "Create, read and check Tavor containers, and pack installers.\n\n"
               "Commands:\n");
  for (const auto& c : Commands()) std::fprintf(to, "  %-40s %s\n", c.Usage, c.Summary);
  std::fprintf(to,
               "\nContainer paths take backslashes or slashes; the root is \\ (or /).\n"
               "Common options: -q quiet (no progress bar), -v list each file, -h help.\n"
               "Run 'tavor COMMAND --help' for a command's options.\n");
}

void PrintCommandHelp(const TCommand& c) {
  std::printf("usage: tavor %s\n\n%s\n\nOptions:\n%s", c.Usage, c.Summary, c.OptionHelp);
  bool pw = false, q = false;
  for (const auto& o : c.Options) {
    if (o.Long == "payload") pw = true;
    if (o.Long == "quiet") q = true;
  }
  if (pw) std::printf("%s", kPasswordHelp);
  if (q)
    std::printf(
        "  -q, --quiet              no progress bar\n  -v, --verbose            list each file\n");
  std::printf("  -h, --help               this text\n");
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) {
    PrintHelp(stderr);
    return 2;
  }
  if (args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
    PrintHelp(stdout);
    return 0;
  }
  const TCommand* cmd = nullptr;
  for (const auto& c : Commands())
    if (args[0] == c.Name) cmd = &c;
  if (!cmd) {
    std::fprintf(stderr, "tavor: unknown command '%s' (see tavor --help)\n", args[0].c_str());
    return 2;
  }
  try {
    TArgs parsed =
        ParseArgs(cmd->Name, std::vector<std::string>(args.begin() + 1, args.end()), cmd->Options);
    if (parsed.Has("help")) {
      PrintCommandHelp(*cmd);
      return 0;
    }
    return cmd->Run(parsed);
  } catch (const UsageError& e) {
    std::fprintf(stderr, "tavor: %s\n", e.what());
    return 2;
  } catch (const ToolError& e) {
    std::fprintf(stderr, "tavor: %s\n", e.what());
    return 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tavor: %s: %s\n", cmd->Name, e.what());
    return 1;
  }
}
