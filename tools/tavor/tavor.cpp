// tavor: create, read and check Tavor containers, and pack payloads into installers.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <initializer_list>
#include <string>
#include <vector>

#include "base/WorkerPool.h"
#include "container/AdvancedFileStream.h"
#include "platform/Process.h"
#include "tools/tavor/Archive.h"
#include "tools/tavor/Commands.h"
#include "tools/tavor/Options.h"

namespace {

using namespace tavor::cli;

// One command: its entry point, its usage line, the operands it needs at least, and the table of
// its options (which gives both the parser and the help text).
struct TCommandDef {
  // Matched exactly against the first argument, with no abbreviations. It is also handed to
  // ParseArgs and put in front of the text of unexpected exceptions, as in "tavor: extract: ...".
  const char* Name;
  // The returned number becomes the exit code of the process. A command can also fail by throwing,
  // and RunTool then picks the code.
  int (*Run)(const TArgs&);
  // Written without "usage: tavor ", which the callers put in front. The general help pads this
  // text to 40 columns, so a longer one would push its summary out of line.
  const char* Usage;
  // The container counts as an operand: create needs 2 (ARCHIVE and at least one SRC), while list
  // is content with 1. RunTool checks only this minimum, and further operands reach Run.
  size_t MinOperands;
  const char* Summary;
  std::vector<TOptionDef> Options;
};

const TOptionDef kPassword{"password", 'p', TValueKind::Attached, "TEXT",
                           "ask for the container password (without echo); scripts give\n"
                           "--password=TEXT or set TAVOR_PASSWORD. A protected container\n"
                           "asks on the terminal when no password is given"};
// Has the same long name, letter and value kind as kPassword and differs only in its help text. A
// command's table must hold just one of the two: create takes this one, and the commands that open
// a container take kPassword.
const TOptionDef kNewPassword{"password", 'p', TValueKind::Attached, "TEXT",
                              "protect the container: asks twice for the password (without\n"
                              "echo); scripts give --password=TEXT or set TAVOR_PASSWORD"};
const TOptionDef kPayload{"payload", 0, TValueKind::None, "",
                          "use the payload password of this build (installers from pack)"};
const TOptionDef kFilePassword{"file-password", 0, TValueKind::Required, "PW",
                               "password of files that have their own (or TAVOR_FILE_PASSWORD)"};
// The counterpart of kFilePassword for create, under the same option name, so these two must not
// meet in one table either.
const TOptionDef kNewFilePassword{"file-password", 0, TValueKind::Required, "PW",
                                  "give every new file its own password"};
const TOptionDef kQuiet{"quiet", 'q', TValueKind::None, "",
                        "no progress bar and no closing summary"};
const TOptionDef kVerbose{"verbose", 'v', TValueKind::None, "", "list each file"};
const TOptionDef kHelp{"help", 'h', TValueKind::None, "", "this text"};
// RunTool reads this option itself, before the command runs. The tables of create and pack leave
// it out although RunTool asks for "wait" whatever the command, so the lookup has to cope with a
// name outside the table.
const TOptionDef kWait{"wait", 0, TValueKind::None, "",
                       "wait while another process uses the container (else fail at once)"};

// The options of a command that stores disk files.
const std::vector<TOptionDef> kStoreOptions = {
    {"exclude", 0, TValueKind::Required, "PATTERN",
     "leave out files and folders whose name or path matches\nPATTERN (may be repeated)"},
    {"dereference", 'L', TValueKind::None, "",
     "store what symbolic links point to (default: the links)"},
    {"name", 0, TValueKind::Required, "NAME", "the container name of '-' (standard input)"},
};

// The options of a command that opens an existing container, and of one that reports progress.
const std::vector<TOptionDef> kOpenOptions = {kPassword, kPayload, kFilePassword, kWait};
// The groups copy the single options while the file's globals are initialised, which happens from
// top to bottom. The options they name must therefore stay defined above them.
const std::vector<TOptionDef> kProgressOptions = {kQuiet, kVerbose};

// A command's own options followed by shared groups, and --help last.
std::vector<TOptionDef> Table(std::vector<TOptionDef> Own,
                              std::initializer_list<std::vector<TOptionDef>> Groups = {}) {
  // Own is a copy belonging to this call, so appending to it leaves the shared groups unchanged.
  // Groups follow in the order given: an empty Own with kOpenOptions and kProgressOptions gives 4
  // + 2 options, and --help makes 7.
  for (const auto& g : Groups) Own.insert(Own.end(), g.begin(), g.end());
  Own.push_back(kHelp);
  return Own;
}

const std::vector<TCommandDef>& Commands() {
  // Built once, on the first call, when the option constants above are already initialised. The
  // vector then stays in place until the program ends, so RunTool may keep a pointer to one of its
  // elements.
  static const std::vector<TCommandDef> cmds = {
      {"create", CmdCreate, "create ARCHIVE SRC...", 2,
       "Create a container holding each SRC file or folder tree ('.': a folder's content;\n"
       "'-': standard input, named with --name).",
       Table({{"method", 'm', TValueKind::Required, "N",
               "compression method 0-9 or its name (default 1: zlib-1)"},
              kNewPassword,
              kNewFilePassword,
              {"part-size", 0, TValueKind::Required, "SIZE",
               "split the container into part files of at most SIZE bytes (100M, 2G)"},
              {"force", 0, TValueKind::None, "",
               "replace ARCHIVE even when it is not a Tavor container"}},
             {kStoreOptions, kProgressOptions})},
      {"add", CmdAdd, "add ARCHIVE [--to FOLDER] SRC...", 2,
       "Add or replace files and folder trees inside an existing container.",
       Table({{"to", 0, TValueKind::Required, "FOLDER",
               "container folder to add to (created when missing)"},
              {"method", 'm', TValueKind::Required, "N",
               "compression method 0-9 or its name (default: the container's)"},
              {"update", 'u', TValueKind::None, "",
               "add only files newer than their copy in the container"}},
             {kStoreOptions, kOpenOptions, kProgressOptions})},
      {"list", CmdList, "list ARCHIVE [MEMBER...]", 1,
       "List the entries named (a folder: its content; default: everything).",
       Table({{"long", 'l', TValueKind::None, "",
               "add size, stored size, attributes (drhsa), modification time\nand totals"},
              kPassword,
              kPayload,
              kFilePassword,
              kWait},
             {kProgressOptions})},
      {"cat", CmdCat, "cat ARCHIVE MEMBER...", 2,
       "Write the content of each file named (or matched) to standard output.",
       Table({}, {kOpenOptions, kProgressOptions})},
      {"extract", CmdExtract, "extract ARCHIVE [-C DIR] [MEMBER...]", 1,
       "Copy the entries named (default everything) into DIR under their container paths.",
       Table({{"directory", 'C', TValueKind::Required, "DIR",
               "where to extract (default: the current folder)"},
              {"overwrite", 0, TValueKind::Required, "MODE",
               "replace (default) or skip files that exist"},
              {"map-names", 0, TValueKind::None, "",
               "extract names this system cannot hold under a changed name\n"
               "(characters it refuses become _) instead of skipping them"}},
             {kOpenOptions, kProgressOptions})},
      {"rm", CmdRm, "rm ARCHIVE [-r] PATH...", 2,
       "Delete files (and, with -r, folders with their content).",
       Table({{"recursive", 'r', TValueKind::None, "", "remove folders with everything in them"},
              kPassword,
              kPayload,
              kWait},
             {kProgressOptions})},
      {"info", CmdInfo, "info ARCHIVE", 1, "Show the container's layout, size and settings.",
       Table({}, {kOpenOptions, kProgressOptions})},
      {"check", CmdCheck, "check ARCHIVE", 1,
       "Read the whole container and report every damaged page or block with its file.",
       Table({}, {kOpenOptions, kProgressOptions})},
      {"repair", CmdRepair, "repair ARCHIVE", 1,
       "Undo a change cut short, remove entries left half-written, give leaked pages back\n"
       "(one step: a repair cut short is undone in turn).",
       Table({}, {kOpenOptions, kProgressOptions})},
      {"compact", CmdCompact, "compact ARCHIVE", 1,
       "Rewrite the container without its free pages (replaced in one step when done).",
       Table({}, {kOpenOptions, kProgressOptions})},
      {"pack", CmdPack, "pack PAYLOAD_DIR -o OUT [--stub STUB]", 1,
       "Build an installer: the payload folder in a protected container behind the installer stub.",
       Table({{"output", 'o', TValueKind::Required, "OUT", "the installer to write"},
              {"stub", 0, TValueKind::Required, "STUB",
               "the installer stub (default: SFXStub.exe of this build)"},
              {"method", 'm', TValueKind::Required, "N",
               "compression method 0-9 or its name (default 1: zlib-1)"}},
             {kProgressOptions})},
  };
  return cmds;
}

// The caller picks the stream: stdout when help was asked for, stderr when the command is missing,
// so that piped output is not mixed with a usage error.
void PrintHelp(FILE* to) {
  std::fprintf(to,
               "usage: tavor COMMAND [options] ARGS\n\n"
               "Create, read and check Tavor containers, and pack installers.\n\n"
               "Commands:\n");
  for (const auto& c : Commands()) std::fprintf(to, "  %-40s %s\n", c.Usage, c.Summary);
  std::fprintf(to,
               "\nContainer paths take backslashes or slashes; the root is \\ (or /). A MEMBER\n"
               "with * or ? is a pattern matched against whole container paths ('*.h', 'docs/*').\n"
               "Common options: -q quiet (no progress bar), -v list each file, -h help.\n"
               "Compression methods (-m): %s.\n"
               "Run 'tavor COMMAND --help' for a command's options, 'tavor --version' for\n"
               "the version.\n",
               MethodList().c_str());
}

void PrintCommandHelp(const TCommandDef& c) {
  // The string from OptionHelp is a temporary that lives until the end of this statement, long
  // enough for printf to read it. Nothing is printed after it, so it has to bring its own final
  // line break.
  std::printf("usage: tavor %s\n\n%s\n\nOptions:\n%s", c.Usage, c.Summary,
              OptionHelp(c.Options).c_str());
}

}  // namespace

// Answers the exit code: 0 for help and version, 2 for a wrong command line, 1 for a failure
// reported by exception, otherwise what the command returns. The environment settings are applied
// first, so they hold before any command starts work.
int RunTool(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  // TAVOR_THREADS=N sets the threads that compress, decompress and encipher (1: none besides
  // the main one); the output is the same for every count.
  if (const char* env = std::getenv("TAVOR_THREADS")) sfs::SetWorkerCount(std::atoi(env));
  // For tests: a lower limit for compressed streams than the format's 2 GiB.
  if (const char* env = std::getenv("TAVOR_TEST_STREAM_LIMIT"))
    sfs::SetCompressedStreamLimit(std::atoll(env));
  // Must come before the tests below, which read args[0].
  if (args.empty()) {
    PrintHelp(stderr);
    return 2;
  }
  // Only the first argument is looked at here. In "tavor list --help" it is "list", so the option
  // goes through ParseArgs and prints that command's own help.
  if (args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
    PrintHelp(stdout);
    return 0;
  }
  if (args[0] == "--version" || args[0] == "-V") {
    std::printf("tavor %s\n", TAVOR_VERSION);
    return 0;
  }
  const TCommandDef* cmd = nullptr;
  // The names in the table are distinct, so at most one entry matches and the loop needs no early
  // exit. Without a match cmd stays null, which is tested before its first use.
  for (const auto& c : Commands())
    if (args[0] == c.Name) cmd = &c;
  if (!cmd) {
    std::fprintf(stderr, "tavor: unknown command '%s' (see tavor --help)\n", args[0].c_str());
    return 2;
  }
  try {
    TArgs parsed =
        ParseArgs(cmd->Name, std::vector<std::string>(args.begin() + 1, args.end()), cmd->Options);
    // Asked before the operands are counted, so "tavor create --help" works although create needs
    // two of them.
    if (parsed.Has("help")) {
      PrintCommandHelp(*cmd);
      return 0;
    }
    // "tavor create a" has one operand where two are needed. The throw lands in the UsageError
    // handler below, which prints "tavor: usage: tavor create ARCHIVE SRC..." and returns 2.
    if (parsed.Operands.size() < cmd->MinOperands)
      throw UsageError(std::string("usage: tavor ") + cmd->Usage);
    // Set before Run, because the command opens its container in there.
    SetWaitWhileInUse(parsed.Has("wait"));
    return cmd->Run(parsed);
  } catch (const UsageError& e) {
    std::fprintf(stderr, "tavor: %s\n", e.what());
    return 2;
  } catch (const ToolError& e) {
    std::fprintf(stderr, "tavor: %s\n", e.what());
    return 1;
  } catch (const std::exception& e) {
    // Handlers are tried in order, so this general one has to stay last. Such a message was not
    // worded for the tool's user, hence the command name in front.
    std::fprintf(stderr, "tavor: %s: %s\n", cmd->Name, e.what());
    return 1;
  }
}

int main(int argc, char** argv) {
  // Everything RunTool holds locally is destroyed when it returns, before the process is ended
  // below.
  const int code = RunTool(argc, argv);
  sfs::WaitForWorkerStartup();
  // The exit code reaches the system through this call only: main has no return statement, and
  // running off its end would report 0 even after a failure.
  sfs::platform::EndProcess(code);
}
