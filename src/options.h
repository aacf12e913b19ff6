// Command lines as GNU programs read theirs: short options ("-l", bundled as
// "-ln", with a value as "-o DIR" or "-oDIR"), long options ("--list",
// "--output=DIR" or "--output DIR", a unique beginning such as "--out"
// enough), "--" ending the options. Options come first: the first argument
// that is not one ends them (as getopt_long with "+" does), and it and all
// after it are left to the program, whatever they look like. "" and "-" are
// no options.
#ifndef ORVELUNE_OPTIONS_H_
#define ORVELUNE_OPTIONS_H_

#include <string>
#include <utility>
#include <vector>

namespace orvelune {

struct toption {
  int id;
  char short_name;        // 0: none
  const char* long_name;  // without its "--"
  bool takes_value;
  // What the value names ("folder"), where an empty one is wrong.
  const char* value_kind = nullptr;
};

struct tcommandline {
  std::vector<std::pair<int, std::string>> given;  // each option met, with its value
  std::vector<std::string> operands;  // the arguments from the first non-option on
  // What is wrong, as GNU programs say it ("unrecognized option '--x'"), or
  // "" for a command line that is fine.
  std::string error;
};

// Reads `args` (without the program's name) against `options`. Where
// `slash_help` is given, a first argument "/?" (Windows' own way to ask for
// help) counts as the option of that id.
tcommandline ReadCommandLine(const std::vector<std::string>& args,
                             const std::vector<toption>& options, int slash_help = 0);

}  // namespace orvelune

#endif  // ORVELUNE_OPTIONS_H_
