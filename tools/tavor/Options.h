#pragma once
// Command-line parsing of the tavor tool. Each command is described by one table of option
// definitions; the same table drives the parser and the command's --help text.

#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace tavor::cli {

// A usage error: reported with exit status 2.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A failure of the work itself: reported with exit status 1.
class ToolError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// How an option takes its value.
enum class TValueKind {
  None,      // a flag: --quiet, -q
  Required,  // --method 5, --method=5, -m 5, -m5
  Attached,  // only --password=TEXT or -pTEXT; alone (--password, -p) it is a flag
};

// One option of a command: its names, its value and its line in the command's help.
struct TOptionDef {
  std::string Long;  // "method"
  char Short = 0;    // 'm', or 0
  TValueKind Value = TValueKind::None;
  std::string ValueName;  // "N" in "-m, --method N"
  std::string Help;       // the help text; may hold "\n" for continuation lines
};

// The parsed command line of one command.
struct TArgs {
  std::string Command;
  std::vector<std::string> Operands;
  std::map<std::string, std::string> Values;  // options with a value, by long name
  std::set<std::string> Flags;                // options given without a value, by long name
  // Every value given, in order, by long name: repeatable options (--exclude) read this.
  std::vector<std::pair<std::string, std::string>> Lists;

  bool Has(const std::string& Long) const { return Flags.count(Long) || Values.count(Long); }
  std::string Value(const std::string& Long, const std::string& Default = std::string()) const {
    auto it = Values.find(Long);
    return it == Values.end() ? Default : it->second;
  }
};

// Parses argv after the command name against Known. Raises UsageError for an unknown option or
// a missing value. "--" ends the options; "-" alone is an operand.
TArgs ParseArgs(const std::string& Command, const std::vector<std::string>& Argv,
                const std::vector<TOptionDef>& Known);

// The "Options:" lines of a command's help, one option a line in the table's order.
std::string OptionHelp(const std::vector<TOptionDef>& Known);

}  // namespace tavor::cli
