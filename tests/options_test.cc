#include "options.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace orvelune {
namespace {

enum { kOutput = 1, kList, kNoA, kNoB, kHelp };
const std::vector<toption> kTable = {{kOutput, 'o', "output", true, "folder"},
                                     {kList, 'l', "list", false},
                                     {kNoA, 0, "no-clobber", false},
                                     {kNoB, 'n', "no-wait", false},
                                     {kHelp, 'h', "help", false}};

using Given = std::vector<std::pair<int, std::string>>;
using Words = std::vector<std::string>;

// The forms that GNU programs take, where the options end, and the errors
// in their words; options anywhere unless the rules keep them first.
TEST(ReadCommandLineTest, ReadsAsGnuProgramsRead) {
  treadrules posix;
  posix.permute = false;
  const struct {
    Words args;
    Given given;
    Words operands;
    std::string error;
    treadrules rules = {};
  } cases[] = {
      {{"--output=d", "x.fmt"}, {{kOutput, "d"}}, {"x.fmt"}, ""},
      {{"--output", "d"}, {{kOutput, "d"}}, {}, ""},
      {{"--out", "-d"}, {{kOutput, "-d"}}, {}, ""},  // a unique beginning; a value may start with -
      {{"-ln", "-od", "-o", "e"},
       {{kList, ""}, {kNoB, ""}, {kOutput, "d"}, {kOutput, "e"}},
       {},
       ""},
      {{"-lod"}, {{kList, ""}, {kOutput, "d"}}, {}, ""},
      {{"--", "-x.fmt", "-l"}, {}, {"-x.fmt", "-l"}, ""},
      {{"x.fmt", "-l", "y", "-o", "d"}, {{kList, ""}, {kOutput, "d"}}, {"x.fmt", "y"}, ""},
      {{"x.fmt", "--", "-l"}, {}, {"x.fmt", "-l"}, ""},
      {{"-", "-l"}, {{kList, ""}}, {"-"}, ""},
      {{"", "-l"}, {{kList, ""}}, {""}, ""},
      {{"x.fmt", "-l"}, {}, {"x.fmt", "-l"}, "", posix},  // POSIXLY_CORRECT
      {{"-l", "", "--verbose"}, {{kList, ""}}, {"", "--verbose"}, "", posix},
      {{"/?"}, {}, {"/?"}, ""},  // only where asked for
      {{"--verbose"}, {}, {}, "unrecognized option '--verbose'"},
      {{"x.fmt", "--verbose"}, {}, {}, "unrecognized option '--verbose'"},
      {{"--verbose=1"}, {}, {}, "unrecognized option '--verbose=1'"},
      {{"-lx"}, {{kList, ""}}, {}, "invalid option -- 'x'"},
      {{"-o"}, {}, {}, "option requires an argument -- 'o'"},
      {{"--output"}, {}, {}, "option '--output' requires an argument"},
      {{"--li=1"}, {}, {}, "option '--list' doesn't allow an argument"},
      {{"--no"}, {}, {}, "option '--no' is ambiguous; possibilities: '--no-clobber' '--no-wait'"},
      {{"-o", ""}, {}, {}, "an empty name is no folder (--output)"},
      {{"-l", "--output="}, {{kList, ""}}, {}, "an empty name is no folder (--output)"},
  };
  for (const auto& c : cases) {
    const tcommandline line = ReadCommandLine(c.args, kTable, c.rules);
    EXPECT_EQ(line.error, c.error) << c.args[0];
    EXPECT_EQ(line.given, c.given) << c.args[0];
    EXPECT_TRUE(line.ignored.empty()) << c.args[0];
    if (c.error.empty()) {
      EXPECT_EQ(line.operands, c.operands) << c.args[0];
    }
  }
}

// A program of one operand passes over further operands, in their order;
// the options it can take count wherever they stand. An option it cannot
// take, or one without its value, is wrong after the operand as before it,
// and so is an argument that looks like an option where POSIXLY_CORRECT has
// ended the options at the operand; after "--" they are plain operands.
TEST(ReadCommandLineTest, LenientReadingPassesOverFurtherOperandsOnly) {
  treadrules lenient;
  lenient.lenient = true;
  treadrules lenient_posix = lenient;
  lenient_posix.permute = false;
  const struct {
    Words args;
    Given given;
    Words operands;
    Words ignored;
    std::string error;
    treadrules rules;
  } cases[] = {
      {{"x.fmt", "-n", "extra", "more"}, {{kNoB, ""}}, {"x.fmt"}, {"extra", "more"}, "", lenient},
      {{"x.fmt", "--no-clober"}, {}, {}, {}, "unrecognized option '--no-clober'", lenient},
      {{"x.fmt", "-N"}, {}, {}, {}, "invalid option -- 'N'", lenient},
      {{"x.fmt", "-o"}, {}, {}, {}, "option requires an argument -- 'o'", lenient},
      {{"x.fmt", "-o", ""}, {}, {}, {}, "an empty name is no folder (--output)", lenient},
      {{"", "--verbose", "x"}, {}, {}, {}, "unrecognized option '--verbose'", lenient},
      {{"--verbose", "x.fmt"}, {}, {}, {}, "unrecognized option '--verbose'", lenient},
      {{"x.fmt", "y", "-"}, {}, {"x.fmt"}, {"y", "-"}, "", lenient_posix},
      {{"x.fmt", "-n"},
       {},
       {},
       {},
       "'-n' stands after the operand, where POSIXLY_CORRECT ends the options",
       lenient_posix},
      {{"x.fmt", "--", "-n"}, {}, {"x.fmt"}, {"-n"}, "", lenient_posix},
      {{"--", "x.fmt", "-n"}, {}, {"x.fmt"}, {"-n"}, "", lenient},
  };
  for (const auto& c : cases) {
    const tcommandline line = ReadCommandLine(c.args, kTable, c.rules);
    EXPECT_EQ(line.error, c.error) << c.args[1];
    if (!c.error.empty()) continue;
    EXPECT_EQ(line.given, c.given) << c.args[1];
    EXPECT_EQ(line.operands, c.operands) << c.args[1];
    EXPECT_EQ(line.ignored, c.ignored) << c.args[1];
  }
}

TEST(ReadCommandLineTest, SlashQuestionMarkAsksForHelpWhereTold) {
  treadrules rules;
  rules.slash_help = kHelp;
  const tcommandline line = ReadCommandLine({"/?", "x"}, kTable, rules);
  EXPECT_EQ(line.given, (Given{{kHelp, ""}}));
  EXPECT_EQ(line.operands, Words{"x"});
}

}  // namespace
}  // namespace orvelune
