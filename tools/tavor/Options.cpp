/*
 * Turns a command's argument strings into a TArgs in one left-to-right pass and lays out the help
 * text from the same option table. Whatever spelling was typed, results are filed under the
 * option's long name, so commands look up one key. An argument the table does not accept ends the
 * parse with a UsageError, and the caller then gets no partial result.
 */
#include "tools/tavor/Options.h"

namespace tavor::cli {

TArgs ParseArgs(const std::string& Command, const std::vector<std::string>& Argv,
                const std::vector<TOptionDef>& Known) {
  TArgs a;
  a.Command = Command;
  auto byLong = [&](const std::string& n) -> const TOptionDef* {
    for (const auto& s : Known)
      if (s.Long == n) return &s;
    return nullptr;
  };
  auto byShort = [&](char c) -> const TOptionDef* {
    for (const auto& s : Known)
      if (s.Short == c) return &s;
    return nullptr;
  };
  bool optionsEnded = false;
  for (size_t i = 0; i < Argv.size(); ++i) {
    const std::string& arg = Argv[i];
    // Operands and options may be mixed. The size test also makes an empty argument an operand and
    // keeps arg[1] below in range.
    if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
      a.Operands.push_back(arg);
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
      continue;
    }
    if (arg[1] == '-') {
      std::string name = arg.substr(2), value;
      bool hasValue = false;
      // Splits at the first '=' only: "--exclude=a=b" gives the value "a=b". hasValue tells
      // "--name=" (an empty value) from "--name".
      if (size_t eq = name.find('='); eq != std::string::npos) {
        value = name.substr(eq + 1);
        name = name.substr(0, eq);
        hasValue = true;
      }
      const TOptionDef* s = byLong(name);
      if (!s) throw UsageError("unknown option --" + name + " for '" + Command + "'");
      switch (s->Value) {
        case TValueKind::Required:
          if (!hasValue) {
            if (i + 1 >= Argv.size()) throw UsageError("option --" + name + " needs a value");
            // Takes the next argument whatever it looks like, even "--"; advancing i keeps it from
            // being parsed again.
            value = Argv[++i];
          }
          // A repeated option overwrites its earlier value here, while Lists keeps both.
          a.Values[s->Long] = value;
          a.Lists.emplace_back(s->Long, value);
          break;
        case TValueKind::Attached:
          if (hasValue) {
            a.Values[s->Long] = value;
          } else {
            a.Flags.insert(s->Long);
          }
          break;
        case TValueKind::None:
          if (hasValue) throw UsageError("option --" + name + " takes no value");
          a.Flags.insert(s->Long);
          break;
      }
      continue;
    }
    // Short options, possibly grouped (-qv) or with an attached value (-m5).
    for (size_t k = 1; k < arg.size(); ++k) {
      const TOptionDef* s = byShort(arg[k]);
      if (!s) throw UsageError(std::string("unknown option -") + arg[k] + " for '" + Command + "'");
      if (s->Value == TValueKind::None) {
        a.Flags.insert(s->Long);
        continue;
      }
      // The rest of the group is the value: in "-qm5", q is set as a flag, then m takes "5" and
      // the group ends.
      std::string value = arg.substr(k + 1);
      if (value.empty() && s->Value == TValueKind::Attached) {
        a.Flags.insert(s->Long);
        break;
      }
      if (value.empty()) {
        if (i + 1 >= Argv.size())
          throw UsageError(std::string("option -") + arg[k] + " needs a value");
        value = Argv[++i];
      }
      a.Values[s->Long] = value;
      a.Lists.emplace_back(s->Long, value);
      break;
    }
  }
  return a;
}

std::string OptionHelp(const std::vector<TOptionDef>& Known) {
  constexpr size_t kColumn = 27;  // where the help texts start
  std::string out;
  for (const auto& o : Known) {
    // Both forms are eight characters wide, so the long names line up.
    std::string head = o.Short ? std::string("  -") + o.Short + ", --" : std::string("      --");
    head += o.Long;
    if (!o.ValueName.empty())
      head += o.Value == TValueKind::Attached ? "[=" + o.ValueName + "]" : " " + o.ValueName;
    // "  -m, --method N" is 16 characters and gets 11 spaces; a head of 26 or more gets two and
    // pushes its text right.
    head += head.size() + 1 < kColumn ? std::string(kColumn - head.size(), ' ') : "  ";
    out += head;
    for (char c : o.Help) {
      out += c;
      if (c == '\n') out += std::string(kColumn, ' ');
    }
    out += '\n';
  }
  return out;
}

}  // namespace tavor::cli
