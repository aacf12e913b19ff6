// Command lines as GNU programs read theirs: short options ("-l", bundled as
// "-ln", with a value as "-o DIR" or "-oDIR"), long options ("--list",
// "--output=DIR" or "--output DIR", a unique beginning such as "--out"
// enough), "--" ending the options. Options count wherever they stand: the
// operands are gathered from between them, as getopt_long permutes them by
// default; where POSIXLY_CORRECT is in the environment, the first operand
// ends the options, and it and all after it are operands whatever they look
// like (as getopt_long does then). "" and "-" are no options.
//
// The program reads its own options rather than calling getopt_long: the
// MinGW build's getopt_long prints its complaints itself, past the console's
// conversion of text, and keeps global state that the tests, which run the
// programs many times in one process, would trip over.
#ifndef ORVELUNE_OPTIONS_H_
#define ORVELUNE_OPTIONS_H_

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "sys/platform.h"

namespace orvelune {

struct toption {
  int id;
  char short_name;        // 0: none
  const char* long_name;  // without its "--"
  bool takes_value;
  // What the value names ("folder"), where an empty one is wrong.
  const char* value_kind = nullptr;
  // A value that may be left out: given only as "--name=VALUE" (the option
  // then comes with "" where it is left out).
  bool value_optional = false;
};

struct tcommandline {
  std::vector<std::pair<int, std::string>> given;  // each option met, with its value
  std::vector<std::string> operands;               // the arguments that are no options, in order
  // Where the reading is `lenient`: the further operands after the first,
  // which were passed over, in order.
  std::vector<std::string> ignored;
  // What is wrong, as GNU programs say it ("unrecognized option '--x'"), or
  // "" for a command line that is fine.
  std::string error;
};

struct treadrules {
  // Where given, a first argument "/?" (Windows' own way to ask for help)
  // counts as the option of this id.
  int slash_help = 0;
  // Whether options stand anywhere (false: they end at the first operand,
  // as POSIXLY_CORRECT asks).
  bool permute = true;
  // Whether the program takes one operand and passes over further operands
  // (into `ignored`) rather than making the command line wrong. An option
  // that is wrong is wrong after the operand too, and so is an argument that
  // looks like an option after it where the options have ended there
  // (`permute` false): either may be a slip that would change what the
  // run writes.
  bool lenient = false;
};

// A program's option table made of parts, in order: its own options around
// those it shares with the other program.
std::vector<toption> OptionTable(std::initializer_list<std::vector<toption>> parts);

// -h, --help and -V, --version, as GNU programs take them, with a program's
// ids for them.
std::vector<toption> HelpAndVersion(int help, int version);

// The rules for a program on `platform`: "/?" as the option `help` where the
// system takes it so, the options' place as POSIXLY_CORRECT says, and
// `lenient` as given.
treadrules ReadRules(Platform& platform, int help, bool lenient);

// Reads `args` (without the program's name) against `options`.
tcommandline ReadCommandLine(const std::vector<std::string>& args,
                             const std::vector<toption>& options, const treadrules& rules = {});

}  // namespace orvelune

#endif  // ORVELUNE_OPTIONS_H_
