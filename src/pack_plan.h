// The plan of a pack, made before anything is written: the template, what
// each record's track is and where it comes from (its wave file, its
// conversion, or the template's own audio), where it goes in the new data
// file, the room the new archive takes, and every problem found. A check
// (-c) prints it; a pack reports its problems, or writes it.
#ifndef ORVELUNE_PACK_PLAN_H_
#define ORVELUNE_PACK_PLAN_H_

#include <array>
#include <cstdint>
#include <string>

#include "archive_swap.h"
#include "layout.h"
#include "pack.h"
#include "pack_inputs.h"
#include "pack_output.h"
#include "sys/platform.h"

namespace orvelune {

struct tpackplan {
  ttemplate tmpl;
  // Each record's track (twaves::tracks), as the check of its wave file
  // found it.
  twaves waves;
  // Where each track goes; empty where the wave files have problems.
  tlayout layout;
  // Those of the wave files, of the layout, of the room on the drive, and
  // with a check those of the output folder.
  tproblems problems;
  uint64_t needed = 0;  // bytes of the new archive's two files
  troom room;           // on the output folder's drive, where it is told
  // The template's layout is kept (no --align, no --compact).
  bool keep = true;
  // A check's in a folder that a cut-off pack left: what the recovery that
  // a pack begins with would do (PlanRecovery()); "" for none.
  std::string recovery;
  // The files that stand at the output archive's names when the pack would
  // replace them: a check's after that recovery (by kDat, kFmt).
  std::array<std::string, 2> standing;
};

// The plan for packing the template `FmtName` into `archive`, as `options`
// ask (`in_place`: the archive is the template's own). What only a check
// looks at (the output folder and its files) is looked at where `options`
// ask for one; a pack looks at them as it starts to write. Raises what
// stops the plan itself (a template that cannot be read, a record whose
// name holds a control character); every other problem is in the plan.
// `backups` gives the names of backups that a check tells of.
tpackplan PlanPack(Platform& platform, const std::string& FmtName, const tarchive& archive,
                   const tpackoptions& options, bool in_place, tbackups& backups);

}  // namespace orvelune

#endif  // ORVELUNE_PACK_PLAN_H_
