#pragma once
// Command-line parsing of the tavor tool: a command, its options and its operands.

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

struct TOptionSpec {
  std::string Long;  // "method"
  char Short = 0;    // 'm', or 0
  bool TakesValue = false;
};

// The parsed command line of one command.
struct TArgs {
  std::string Command;
  std::vector<std::string> Operands;
  std::map<std::string, std::string> Values;  // options with a value, by long name
  std::set<std::string> Flags;                // options without a value, by long name

  bool Has(const std::string& Long) const { return Flags.count(Long) || Values.count(Long); }
  std::string Value(const std::string& Long, const std::string& Default = std::string()) const {
    auto it = Values.find(Long);
    return it == Values.end() ? Default : it->second;
  }
};

// Parses argv after the command name against Known. Raises UsageError for an unknown option or
// a missing value. "--" ends the options.
TArgs ParseArgs(const std::string& Command, const std::vector<std::string>& Argv,
                const std::vector<TOptionSpec>& Known);

}  // namespace tavor::cli
