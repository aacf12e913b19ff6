// The command line of orvelune: its options, its help, and the run (a
// split, or the listing) that they ask for.
#ifndef ORVELUNE_SPLIT_COMMAND_H_
#define ORVELUNE_SPLIT_COMMAND_H_

#include <string>
#include <vector>

#include "sys/platform.h"

namespace orvelune {

// The whole program for the command-line arguments `args` (without the
// program's name). Returns the exit status: 0 when every track was written
// (or, with --list, the table shown; or help or the version), 1 after a
// reported error or one outside the split, 2 for a wrong command line.
int RunProgram(Platform& platform, const std::vector<std::string>& args);

}  // namespace orvelune

#endif  // ORVELUNE_SPLIT_COMMAND_H_
