#include "options.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace orvelune {
namespace {

enum { kOut = 1, kList, kNoA, kNoB, kHelp };
const std::vector<toption> kTable = {{kOut, 'o', "output", true, "folder"},
                                     {kList, 'l', "list", false},
                                     {kNoA, 0, "no-clobber", false},
                                     {kNoB, 'n', "no-wait", false},
                                     {kHelp, 'h', "help", false}};

using Given = std::vector<std::pair<int, std::string>>;
using Words = std::vector<std::string>;

// The forms that GNU programs take, where the options end, and the errors
// in their words.
TEST(ReadCommandLineTest, ReadsAsGnuProgramsRead) {
  const struct {
    Words args;
    Given given;
    Words operands;
    std::string error;
  } cases[] = {
      {{"--output=d", "x.fmt"}, {{kOut, "d"}}, {"x.fmt"}, ""},
      {{"--output", "d"}, {{kOut, "d"}}, {}, ""},
      {{"--out", "-d"}, {{kOut, "-d"}}, {}, ""},  // a unique beginning; a value may start with -
      {{"-ln", "-od", "-o", "e"}, {{kList, ""}, {kNoB, ""}, {kOut, "d"}, {kOut, "e"}}, {}, ""},
      {{"-lod"}, {{kList, ""}, {kOut, "d"}}, {}, ""},
      {{"--", "-x.fmt", "-l"}, {}, {"-x.fmt", "-l"}, ""},
      {{"", "--verbose"}, {}, {"", "--verbose"}, ""},  // options end at the first operand
      {{"-", "-l"}, {}, {"-", "-l"}, ""},
      {{"x.fmt", "-l"}, {}, {"x.fmt", "-l"}, ""},
      {{"/?"}, {}, {"/?"}, ""},  // only where asked for
      {{"--verbose"}, {}, {}, "unrecognized option '--verbose'"},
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
    const tcommandline line = ReadCommandLine(c.args, kTable);
    EXPECT_EQ(line.error, c.error) << c.args[0];
    EXPECT_EQ(line.given, c.given) << c.args[0];
    if (c.error.empty()) {
      EXPECT_EQ(line.operands, c.operands) << c.args[0];
    }
  }
}

TEST(ReadCommandLineTest, SlashQuestionMarkAsksForHelpWhereTold) {
  const tcommandline line = ReadCommandLine({"/?", "x"}, kTable, kHelp);
  EXPECT_EQ(line.given, (Given{{kHelp, ""}}));
  EXPECT_EQ(line.operands, Words{"x"});
}

}  // namespace
}  // namespace orvelune
