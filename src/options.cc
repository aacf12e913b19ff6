#include "options.h"

namespace orvelune {
namespace {

using tgiven = std::vector<std::pair<int, std::string>>;

// The long option that `name` (without "--" and "=VALUE") names: itself, or
// the only option that begins so. nullptr with `*error` set otherwise.
const toption* FindLong(const std::string& name, const std::string& arg,
                        const std::vector<toption>& options, std::string* error) {
  std::vector<const toption*> begun;
  for (const toption& option : options) {
    if (option.long_name == nullptr) continue;
    const std::string long_name = option.long_name;
    if (long_name == name) return &option;
    if (long_name.compare(0, name.size(), name) == 0) begun.push_back(&option);
  }
  if (begun.size() == 1) return begun[0];
  if (begun.empty()) {
    *error = "unrecognized option '" + arg + "'";
  } else {
    *error = "option '--" + name + "' is ambiguous; possibilities:";
    for (const toption* option : begun) *error += std::string(" '--") + option->long_name + "'";
  }
  return nullptr;
}

// Adds `option` with `value` to `given`; false with `*error` set where
// the option's value names something (a folder, a suffix) and is empty.
bool TakeValue(const toption& option, const std::string& value, tgiven* given, std::string* error) {
  if (value.empty() && option.value_kind != nullptr) {
    *error =
        std::string("an empty name is no ") + option.value_kind + " (--" + option.long_name + ")";
    return false;
  }
  given->emplace_back(option.id, value);
  return true;
}

// Reads the option argument `args[*i]` (a long option, or bundled short
// ones) into `given`, and its value where that is the next argument, leaving
// `*i` on the last argument read. False with `*error` set where it is wrong.
bool ReadOption(const std::vector<std::string>& args, size_t* i,
                const std::vector<toption>& options, tgiven* given, std::string* error) {
  const std::string& arg = args[*i];
  if (arg[1] == '-') {
    const size_t equals = arg.find('=');
    const std::string name = arg.substr(2, equals == std::string::npos ? equals : equals - 2);
    const toption* option = FindLong(name, arg, options, error);
    if (option == nullptr) return false;
    const std::string shown = std::string("--") + option->long_name;
    if (equals != std::string::npos) {
      if (!option->takes_value) {
        *error = "option '" + shown + "' doesn't allow an argument";
        return false;
      }
      return TakeValue(*option, arg.substr(equals + 1), given, error);
    }
    if (!option->takes_value || option->value_optional) {
      given->emplace_back(option->id, "");
      return true;
    }
    if (*i + 1 == args.size()) {
      *error = "option '" + shown + "' requires an argument";
      return false;
    }
    return TakeValue(*option, args[++*i], given, error);
  }
  // Short options, bundled: "-ln", "-oDIR", "-o DIR".
  for (size_t k = 1; k < arg.size(); ++k) {
    const toption* option = nullptr;
    for (const toption& candidate : options) {
      if (candidate.short_name != 0 && candidate.short_name == arg[k]) option = &candidate;
    }
    if (option == nullptr) {
      *error = std::string("invalid option -- '") + arg[k] + "'";
      return false;
    }
    if (!option->takes_value) {
      given->emplace_back(option->id, "");
      continue;
    }
    if (k + 1 < arg.size()) return TakeValue(*option, arg.substr(k + 1), given, error);
    if (*i + 1 < args.size()) return TakeValue(*option, args[++*i], given, error);
    *error = std::string("option requires an argument -- '") + arg[k] + "'";
    return false;
  }
  return true;
}

}  // namespace

std::vector<toption> OptionTable(std::initializer_list<std::vector<toption>> parts) {
  std::vector<toption> table;
  for (const std::vector<toption>& part : parts)
    table.insert(table.end(), part.begin(), part.end());
  return table;
}

std::vector<toption> HelpAndVersion(int help, int version) {
  return {{help, 'h', "help", false}, {version, 'V', "version", false}};
}

treadrules ReadRules(Platform& platform, int help, bool lenient) {
  treadrules rules;
  rules.slash_help = platform.rules.SlashHelp() ? help : 0;
  std::string unused;
  rules.permute = !platform.console.GetEnv("POSIXLY_CORRECT", &unused);
  rules.lenient = lenient;
  return rules;
}

tcommandline ReadCommandLine(const std::vector<std::string>& args,
                             const std::vector<toption>& options, const treadrules& rules) {
  tcommandline line;
  const auto add_operand = [&](const std::string& operand) {
    if (rules.lenient && !line.operands.empty()) {
      line.ignored.push_back(operand);
    } else {
      line.operands.push_back(operand);
    }
  };
  // An argument that looks like an option where the options have ended
  // (POSIXLY_CORRECT) after the operand: a slip the program must not pass
  // over, as the option it names would have changed what it writes.
  const auto option_after_operand = [&](const std::string& arg) {
    if (!rules.lenient || line.operands.empty() || arg.size() < 2 || arg[0] != '-') return false;
    line.error = "'" + arg + "' stands after the operand, where POSIXLY_CORRECT ends the options";
    return true;
  };
  size_t i = 0;
  if (rules.slash_help != 0 && !args.empty() && args[0] == "/?") {
    line.given.emplace_back(rules.slash_help, "");
    i = 1;
  }
  for (; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--") {
      for (++i; i < args.size(); ++i) add_operand(args[i]);
      break;
    }
    if (arg.size() < 2 || arg[0] != '-') {
      if (!rules.permute) {
        for (; i < args.size() && args[i] != "--"; ++i) {
          if (option_after_operand(args[i])) return line;
          add_operand(args[i]);
        }
        // After a "--" of their own, what follows is plain operands.
        for (++i; i < args.size(); ++i) add_operand(args[i]);
        break;
      }
      add_operand(arg);
      continue;
    }
    // The options of one argument count only where all of it is right.
    // A wrong one is wrong wherever it stands: passed over, a mistyped
    // "--no-clobber" would let the run replace what it was to keep.
    tgiven given;
    std::string error;
    if (ReadOption(args, &i, options, &given, &error)) {
      line.given.insert(line.given.end(), given.begin(), given.end());
    } else {
      line.error = error;
      line.given.insert(line.given.end(), given.begin(), given.end());
      return line;
    }
  }
  return line;
}

}  // namespace orvelune
