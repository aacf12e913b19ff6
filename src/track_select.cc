/*
 * Turns each -t WHICH into picks among the listed track names: ReadTrackChoice checks a WHICH on
 * the command line, then SelectTracks reads it as a number or range through ReadNumbers, or else
 * compares it, folded as the system folds names, with each folded name, whole or through
 * MatchesPattern. MatchesPattern steps through pattern and name by UTF-8 characters with NextChar,
 * and through sets with InSet. The folded names are built once, on the first WHICH that is no
 * number, and serve every later one.
 */
#include "track_select.h"

#include <algorithm>
#include <cstdint>

namespace orvelune {
namespace {

bool AllDigits(const std::string& text) {
  // At most nine digits keeps each value below 1,000,000,000, so std::stoul cannot overflow; an
  // empty side makes "-5", "3-" or "-" a name.
  if (text.empty() || text.size() > 9) return false;  // no table holds a milliard records
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// A WHICH as numbers: "7" is 7..7, "3-7" is 3..7; false for a name.
bool ReadNumbers(const std::string& which, size_t* first, size_t* last) {
  // Only the first "-" splits: "3-7-9" leaves "7-9" as its end, which is no number, so the whole
  // WHICH is a name.
  const size_t dash = which.find('-');
  const std::string from = which.substr(0, dash);
  const std::string to = dash == std::string::npos ? from : which.substr(dash + 1);
  if (!AllDigits(from) || !AllDigits(to)) return false;
  *first = std::stoul(from);
  *last = std::stoul(to);
  return true;
}

bool IsPattern(const std::string& which) { return which.find_first_of("*?[") != std::string::npos; }

// The character of UTF-8 at `*at` in `text`, and `*at` past it; a byte
// that begins none is a character of its own.
uint32_t NextChar(const std::string& text, size_t* at) {
  const auto byte = static_cast<unsigned char>(text[*at]);
  // A lead byte of 0xE3 gives 3 bytes, and the mask 0x7F >> 3 = 0x0F keeps its four bits of the
  // character; bytes below 0xC0 are one byte each.
  const size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
  uint32_t c = length == 1 ? byte : byte & (0x7F >> length);
  for (size_t k = 1; k < length; ++k) {
    // A short or broken sequence counts its lead byte alone as the character, and `*at` moves past
    // that byte only.
    if (*at + k >= text.size() || (static_cast<unsigned char>(text[*at + k]) & 0xC0) != 0x80) {
      ++*at;
      return byte;
    }
    c = c << 6 | (static_cast<unsigned char>(text[*at + k]) & 0x3F);
  }
  *at += length;
  return c;
}

// Whether the set "[...]" that begins at `*at` (past its "[") takes `c`;
// `*at` past its "]". False in `*closed` where no "]" ends it.
bool InSet(const std::string& pattern, size_t* at, uint32_t c, bool escapes, bool* closed) {
  bool negated = false, found = false;
  if (*at < pattern.size() && (pattern[*at] == '!' || pattern[*at] == '^')) {
    negated = true;
    ++*at;
  }
  bool first = true;
  // A "]" right after "[" or "[!" is a member, not the end: "[]a]" takes "]" and "a".
  while (*at < pattern.size() && (first || pattern[*at] != ']')) {
    first = false;
    if (escapes && pattern[*at] == '\\' && *at + 1 < pattern.size()) ++*at;
    const uint32_t low = NextChar(pattern, at);
    uint32_t high = low;
    // A "-" before "]" is a member of its own: "[a-]" takes "a" and "-".
    if (*at + 1 < pattern.size() && pattern[*at] == '-' && pattern[*at + 1] != ']') {
      ++*at;
      if (escapes && pattern[*at] == '\\' && *at + 1 < pattern.size()) ++*at;
      high = NextChar(pattern, at);
    }
    if (c >= low && c <= high) found = true;
  }
  *closed = *at < pattern.size();
  if (*closed) ++*at;  // the "]"
  return found != negated;
}

}  // namespace

std::vector<toption> TrackOptions() { return {{kTrack, 't', "track", true, "track"}}; }

std::vector<std::string> TrackHelp() {
  return {"  -t, --track=WHICH    only the tracks WHICH: a number as --list shows it, a",
          "                         range (3-7), a name, or a pattern ('bgm_1*.wav');",
          "                         repeat it for more"};
}

std::string ReadTrackChoice(const std::string& which) {
  size_t first = 0, last = 0;
  if (ReadNumbers(which, &first, &last)) {
    if (last < first) {
      return "invalid argument '" + which + "' for '--track': the range ends before it starts";
    }
    return "";
  }
  // An unclosed set is a slip: no name holds it as a pattern.
  if (IsPattern(which)) {
    for (size_t at = 0; at < which.size(); ++at) {
      if (which[at] != '[') continue;
      // The search starts at `at + 2`, as InSet takes a "]" right after "[" for a member: "[]"
      // alone has no "]" that closes it.
      const size_t close = which.find(']', at + 2);
      if (close == std::string::npos) {
        return "invalid argument '" + which + "' for '--track': its '[' has no ']'";
      }
      at = close;
    }
  }
  return "";
}

bool MatchesPattern(const std::string& pattern, const std::string& name, bool backslash_escapes) {
  // Backtracking to the last "*" only: linear in practice, and never more
  // than the pattern's length times the name's.
  size_t p = 0, n = 0, star_p = std::string::npos, star_n = 0;
  while (n < name.size()) {
    bool matched = false;
    if (p < pattern.size()) {
      if (pattern[p] == '*') {
        star_p = ++p;
        star_n = n;
        continue;
      }
      size_t next_n = n;
      const uint32_t c = NextChar(name, &next_n);
      if (pattern[p] == '?') {
        matched = true;
        ++p;
      } else if (pattern[p] == '[') {
        size_t at = p + 1;
        bool closed = false;
        matched = InSet(pattern, &at, c, backslash_escapes, &closed);
        // The pattern then moves one byte past the "[", which is matched as itself.
        if (!closed) {  // a "[" of its own
          matched = c == '[';
          at = p + 1;
        }
        if (matched) p = at;
      } else {
        size_t at = p;
        if (backslash_escapes && pattern[at] == '\\' && at + 1 < pattern.size()) ++at;
        matched = NextChar(pattern, &at) == c;
        if (matched) p = at;
      }
      if (matched) n = next_n;
    }
    if (matched) continue;
    if (star_p == std::string::npos) return false;
    p = star_p;
    // The "*" takes one more whole UTF-8 character of the name, so a retry never starts inside a
    // character.
    NextChar(name, &star_n);
    n = star_n;
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

std::vector<bool> SelectTracks(const Platform& platform, const tselection& selection,
                               const std::vector<std::string>& names, std::string* unmatched) {
  // With no WHICH every record starts taken; otherwise none does, and each WHICH adds to the taken
  // ones.
  std::vector<bool> taken(names.size(), selection.All());
  // Where "\" is the system's delimiter, it is no escape in patterns.
  const bool escapes = platform.rules.Delimiter() != '\\';
  std::vector<std::string> folded;  // the names as the system compares them
  for (const std::string& which : selection.which) {
    bool any = false;
    size_t first = 0, last = 0;
    if (ReadNumbers(which, &first, &last)) {
      // Numbers count from 1: 0 is skipped and a range past the last record stops at it, so "0" or
      // a number above the count takes nothing.
      for (size_t number = std::max<size_t>(first, 1); number <= last && number <= names.size();
           ++number) {
        taken[number - 1] = any = true;
      }
    } else {
      if (folded.empty()) {
        folded.reserve(names.size());
        for (const std::string& name : names) folded.push_back(platform.rules.FoldedName(name));
      }
      // The WHICH is folded as the names are, so that a compare without case holds for patterns
      // too.
      const std::string wanted = platform.rules.FoldedName(which);
      const bool pattern = IsPattern(which);
      for (size_t i = 0; i < names.size(); ++i) {
        if (pattern ? MatchesPattern(wanted, folded[i], escapes) : folded[i] == wanted) {
          taken[i] = any = true;
        }
      }
    }
    // The first WHICH that takes nothing ends the selection with every record left untaken.
    if (!any) {
      *unmatched = which;
      return std::vector<bool>(names.size(), false);
    }
  }
  return taken;
}

std::string NoTrackMatches(const std::string& which) {
  return "No track of the format file matches --track '" + which + "'";
}

}  // namespace orvelune
