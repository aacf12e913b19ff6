// The command line of orvelune-pack: its options, its help, and the run
// that they ask for.
#ifndef ORVELUNE_PACK_COMMAND_H_
#define ORVELUNE_PACK_COMMAND_H_

#include <string>
#include <vector>

#include "sys/platform.h"

namespace orvelune {

// The packer program for its arguments (without the program's name):
// [OPTION]... FORMAT-FILE [OUT-FOLDER]. Returns the exit status: 0 when every
// track was packed (or checked; or help or the version), 1 after a reported
// error, 2 for a wrong command line.
int RunPack(Platform& platform, const std::vector<std::string>& args);

}  // namespace orvelune

#endif  // ORVELUNE_PACK_COMMAND_H_
