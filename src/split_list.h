// The listing of the table (orvelune -l): each track's place, length and
// duration in aligned columns, with a note where a split would stop, keep
// or replace a file, or where the table and the data disagree.
#ifndef ORVELUNE_SPLIT_LIST_H_
#define ORVELUNE_SPLIT_LIST_H_

#include <string>

#include "fat.h"
#include "sys/platform.h"
#include "track_select.h"

namespace orvelune {

// The table of the format file `FmtName` beside the data file `DatName`
// (both full paths), as aligned columns and a summary line, with a note for
// each track that a split would refuse or fail on. Returns whether a split
// would go through (as far as the table tells).
// Names that are no UTF-8 show each such byte as "\xNN" where standard
// output is no terminal (as "?" on one); with `json`, one JSON document
// instead. ESelectError where a WHICH of `tracks` takes no track.
struct tlistoptions {
  std::string encoding;  // -O
  std::string output;    // -o, a full path; "" for the format file's folder
  bool no_clobber = false;
  tselection tracks;                     // -t: only these are listed
  bool json = false;                     // --json
  trecordformat format = kRecordFormat;  // of the format file's records
};
bool ListFat(Platform& platform, const std::string& FmtName, const std::string& DatName,
             const tlistoptions& list);

}  // namespace orvelune

#endif  // ORVELUNE_SPLIT_LIST_H_
