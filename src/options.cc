#include "options.h"

namespace orvelune {
namespace {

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

// The value `value` of `option`, or "" with `*error` set where it is an
// empty name.
bool TakeValue(const toption& option, const std::string& value, tcommandline* line) {
  if (value.empty() && option.value_kind != nullptr) {
    line->error = std::string("an empty name is no ") + option.value_kind + " (--" +
                  option.long_name + ")";
    return false;
  }
  line->given.emplace_back(option.id, value);
  return true;
}

}  // namespace

tcommandline ReadCommandLine(const std::vector<std::string>& args,
                             const std::vector<toption>& options, int slash_help) {
  tcommandline line;
  size_t i = 0;
  if (slash_help != 0 && !args.empty() && args[0] == "/?") {
    line.given.emplace_back(slash_help, "");
    i = 1;
  }
  for (; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--") {
      ++i;
      break;
    }
    if (arg.size() < 2 || arg[0] != '-') break;  // the first operand
    if (arg[1] == '-') {
      const size_t equals = arg.find('=');
      const std::string name = arg.substr(2, equals == std::string::npos ? equals : equals - 2);
      const toption* option = FindLong(name, arg, options, &line.error);
      if (option == nullptr) return line;
      const std::string shown = std::string("--") + option->long_name;
      if (equals != std::string::npos) {
        if (!option->takes_value) {
          line.error = "option '" + shown + "' doesn't allow an argument";
          return line;
        }
        if (!TakeValue(*option, arg.substr(equals + 1), &line)) return line;
      } else if (option->takes_value) {
        if (i + 1 == args.size()) {
          line.error = "option '" + shown + "' requires an argument";
          return line;
        }
        if (!TakeValue(*option, args[++i], &line)) return line;
      } else {
        line.given.emplace_back(option->id, "");
      }
      continue;
    }
    // Short options, bundled: "-ln", "-oDIR", "-o DIR".
    for (size_t k = 1; k < arg.size(); ++k) {
      const toption* option = nullptr;
      for (const toption& candidate : options) {
        if (candidate.short_name != 0 && candidate.short_name == arg[k]) option = &candidate;
      }
      if (option == nullptr) {
        line.error = std::string("invalid option -- '") + arg[k] + "'";
        return line;
      }
      if (!option->takes_value) {
        line.given.emplace_back(option->id, "");
        continue;
      }
      if (k + 1 < arg.size()) {
        if (!TakeValue(*option, arg.substr(k + 1), &line)) return line;
      } else if (i + 1 < args.size()) {
        if (!TakeValue(*option, args[++i], &line)) return line;
      } else {
        line.error = std::string("option requires an argument -- '") + arg[k] + "'";
        return line;
      }
      break;
    }
  }
  line.operands.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
  return line;
}

}  // namespace orvelune
