// The tracks that a run is asked for (-t, --track=WHICH): by number as the
// listing shows them, by a range of numbers, by name, or by a shell pattern
// of names.
#ifndef ORVELUNE_TRACK_SELECT_H_
#define ORVELUNE_TRACK_SELECT_H_

#include <cstddef>
#include <string>
#include <vector>

#include "options.h"
#include "sys/platform.h"

namespace orvelune {

// -t, --track=WHICH, repeatable.
enum { kTrack = 0x300 };
std::vector<toption> TrackOptions();
// Its lines in --help.
std::vector<std::string> TrackHelp();

// What the run is asked for: each WHICH as given; none asks for every
// track.
struct tselection {
  std::vector<std::string> which;
  bool All() const { return which.empty(); }
};

// Checks a WHICH of -t: "" or why it is a wrong command line (a range that
// ends before it starts, an unclosed "[" of a pattern).
std::string ReadTrackChoice(const std::string& which);

// Which of the records, whose names are `names` (as the listing shows them,
// in the platform's form for text), `selection` takes: true for each taken.
// A WHICH of digits is a number, counted from 1; two numbers joined by "-"
// a range; anything else a name, or a pattern where it holds "*", "?" or
// "[". Names are compared as the system compares them (without case on
// Windows). Where a WHICH takes no record, it is named in `*unmatched`
// (the first such) and the result takes none.
std::vector<bool> SelectTracks(const Platform& platform, const tselection& selection,
                               const std::vector<std::string>& names, std::string* unmatched);

// The error that the unmatched WHICH `which` is reported with.
std::string NoTrackMatches(const std::string& which);

// Whether `name` matches the shell pattern `pattern`: "*" any run of
// characters, "?" one, "[...]" one of a set (with ranges "a-z", "!" or "^"
// first for the others); "\" takes the next character as it is, where it
// is no delimiter of the system's. Characters of UTF-8 count as one.
bool MatchesPattern(const std::string& pattern, const std::string& name, bool backslash_escapes);

}  // namespace orvelune

#endif  // ORVELUNE_TRACK_SELECT_H_
