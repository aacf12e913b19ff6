#include "split_list.h"

#include <algorithm>
#include <array>
#include <map>
#include <vector>

#include "errors.h"
#include "fat.h"
#include "json.h"
#include "report.h"
#include "split.h"
#include "track_path.h"
#include "wave.h"

namespace orvelune {
namespace {

// Whether the character `c` takes two columns on a console: the wide and
// full-width characters of East Asian scripts.
bool Wide(uint32_t c) {
  return (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0xA4CF && c != 0x303F) ||
         (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) ||
         (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) ||
         (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x20000 && c <= 0x3FFFD);
}

// The width of `text` on a console, read as UTF-8: one column a character,
// two for a wide one; a byte that begins no character of UTF-8 (a name
// in another character set) takes one, as a terminal shows it.
size_t Width(const std::string& text) {
  size_t width = 0;
  for (size_t i = 0; i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i]);
    size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
    uint32_t c = length == 1 ? byte : byte & (0x7F >> length);
    for (size_t k = 1; k < length; ++k) {
      const auto next = i + k < text.size() ? static_cast<unsigned char>(text[i + k]) : 0;
      if ((next & 0xC0) != 0x80) {
        length = 1;  // not UTF-8: the byte alone
        break;
      }
      c = c << 6 | (next & 0x3F);
    }
    width += length > 1 && Wide(c) ? 2 : 1;
    i += length;
  }
  return width;
}

using tnote = tjsonnote;

// A listed record.
struct trow {
  size_t index;
  tbgmrec record;
  std::string name;  // as the platform reads it
  std::vector<tnote> notes;
};

// What the listing sums up.
struct tsummary {
  size_t count = 0, listed = 0;
  size_t unused = 0;  // of the listed records, unused slots
  uint64_t audio = 0;
  bool have_data = false;
  uint64_t after_last = 0;
  size_t trailing = 0;  // bytes at the format file's end, too few for a record
  std::string no_data;  // why the data file could not be read
  bool goes_through = false;
};

std::string Join(const std::vector<tnote>& notes) {
  std::string joined;
  for (const tnote& note : notes) joined += (joined.empty() ? "" : "; ") + note.text;
  return joined;
}

void WriteTable(Platform& platform, const std::vector<trow>& listed, const tsummary& sum,
                bool selected) {
  // Names that are no UTF-8 never reach the output raw: escaped where a
  // script or a file takes it, as "?" on a terminal.
  const bool escape = !platform.console.OutIsTerminal();
  std::vector<std::array<std::string, 6>> rows = {
      {"#", "Name", "Offset", "Length", "Duration", "Note"}};
  for (const trow& row : listed) {
    rows.push_back({std::to_string(row.index + 1), EscapedText(Printable(row.name), escape),
                    Grouped(row.record.offset), Grouped(row.record.length),
                    Duration(row.record.length), EscapedText(Printable(Join(row.notes)), escape)});
  }
  // Numbers to the right, names and notes to the left; two blanks between.
  std::array<size_t, 6> widths{};
  for (const auto& row : rows) {
    for (size_t c = 0; c < row.size(); ++c) widths[c] = std::max(widths[c], Width(row[c]));
  }
  for (const auto& row : rows) {
    std::string line;
    for (size_t c = 0; c < row.size(); ++c) {
      const std::string pad(widths[c] - Width(row[c]), ' ');
      const bool left = c == 1 || c == 5;
      line += (c == 0 ? "" : "  ") + (left ? row[c] + pad : pad + row[c]);
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    WriteLine(platform, line);
  }
  std::string summary = (selected ? Grouped(sum.listed) + " of " : std::string()) +
                        Grouped(sum.count) + (sum.count == 1 ? " track" : " tracks") +
                        (sum.unused == 0 ? std::string()
                                         : " (" + Grouped(sum.unused) +
                                               (sum.unused == 1 ? " of them an unused slot)"
                                                                : " of them unused slots)")) +
                        ", " + Grouped(sum.audio) + " bytes of audio (" + Duration(sum.audio) + ")";
  if (sum.have_data) {
    summary += "; " + Grouped(sum.after_last) + " bytes in the data file after the last track";
  }
  if (sum.trailing != 0) {
    summary +=
        "; " + Grouped(sum.trailing) + " bytes at the format file's end, too few for a record";
  }
  WriteLine(platform, summary + ".");
  if (!sum.have_data) {
    WriteLine(platform, EscapedText(sum.no_data, escape) +
                            "; the notes of tracks past the data file's end, and the bytes "
                            "after the last track, need it.");
  }
}

void WriteJson(Platform& platform, const std::string& FmtName, const std::string& DatName,
               const ttable& table, const std::vector<trow>& listed, const tsummary& sum) {
  // One line a record, so that a person can read it too.
  WriteLine(platform, "{\"format_file\": " + JsonString(FmtName) +
                          ", \"data_file\": " + JsonString(DatName) + ", \"tracks\": [");
  for (size_t k = 0; k < listed.size(); ++k) {
    const trow& row = listed[k];
    WriteLine(platform, "  {" + JsonRecordFields(table, row.index, row.name) + ", \"notes\": " +
                            JsonNotes(row.notes) + "}" + (k + 1 < listed.size() ? "," : ""));
  }
  WriteLine(platform,
            "], \"summary\": {\"tracks\": " + std::to_string(sum.count) + ", \"listed\": " +
                std::to_string(sum.listed) + ", \"audio_bytes\": " + std::to_string(sum.audio) +
                ", \"duration\": \"" + Duration(sum.audio) +
                "\", \"seconds\": " + JsonSeconds(sum.audio) + ", \"after_last_track\": " +
                (sum.have_data ? std::to_string(sum.after_last) : std::string("null")) +
                ", \"trailing_bytes\": " + std::to_string(sum.trailing) +
                ", \"data_file_error\": " +
                (sum.have_data ? std::string("null") : JsonString(sum.no_data)) +
                ", \"split_goes_through\": " + (sum.goes_through ? "true" : "false") + "}}");
}

}  // namespace

bool ListFat(Platform& platform, const std::string& FmtName, const std::string& DatName,
             const tlistoptions& list) {
  FileId fmt_id;
  ttable table;
  // Without the data file the table is shown all the same.
  tsummary sum;
  uint64_t data_size = 0;
  {
    // As one archive, not while a pack replaces it.
    const auto reading = HoldArchiveToRead(platform, FmtName, "list it again");
    table = ttable(ReadTableFile(platform, FmtName, &fmt_id), list.format);
    std::unique_ptr<InputFile> data;
    try {
      data = OpenDataFile(platform, DatName);
      data_size = data->Size();
      sum.have_data = true;
    } catch (const EFOpenError& error) {
      sum.no_data = error.Message();
    }
    RequireSameArchive(platform, FmtName, fmt_id, DatName, data ? data->Id() : FileId{});
  }
  const size_t count = table.Count();
  const std::string folder =
      list.output.empty() ? FolderOf(platform, FmtName) : WithDelimiter(platform, list.output);
  const ttrackfolder wave_files(platform, folder, list.encoding);
  bool stops = !sum.have_data;

  // The listing tells the plan of a split that started now.
  tsplitoptions split;
  split.no_clobber = list.no_clobber;
  split.tracks = list.tracks;
  const tsplitplan plan(platform, table, wave_files, {FmtName, DatName}, split);

  std::vector<trow> listed;
  std::map<std::string, size_t> first_of;  // a name's first record, by its folded full path
  uint64_t last_end = kLeadIn, furthest = kLeadIn;
  for (size_t i = 0; i < count; ++i) {
    const tbgmrec record = table.Record(i);
    const ttrackfile file = wave_files.File(record);
    const uint64_t end = uint64_t{record.offset} + record.length;
    std::vector<tnote> notes;
    // The notes of the place are the table's, whichever tracks are listed.
    std::vector<tnote> place;
    if (record.length > 0 && record.offset > last_end) {
      place.push_back({"gap", "gap of " + Grouped(record.offset - last_end) + " bytes before it"});
    } else if (record.length > 0 && record.offset < last_end) {
      place.push_back({"overlap", "overlap of " + Grouped(last_end - record.offset) + " bytes"});
    }
    // A track of no bytes lies nowhere: no gap, no overlap, and the next
    // track is measured against the one before it.
    if (record.length > 0) last_end = end;
    furthest = std::max(furthest, end);
    if (record.Unused()) {
      // A slot of the table that names no file: a split, which writes a
      // file for every record, finds the folder itself there.
      if (!plan.Taken(i)) continue;
      notes.push_back({"unused-slot", "an unused slot (no name, no bytes)"});
      notes.push_back({"refused", "a split stops here: a track of no name would be the folder \"" +
                                      Printable(folder) + "\" itself"});
      ++sum.unused;
      stops = true;
      listed.push_back({i, record, file.name, notes});
      continue;
    }
    const auto first = first_of.emplace(platform.rules.FoldedName(file.full_path), i);
    if (!plan.Taken(i)) continue;
    // Where a split stops: the reason in its words.
    const ttrackplan decision = plan.Decide(file, true);
    std::string refused = Printable(decision.refusal);
    const char* code = "refused";
    // A folder in the track's name that is not there: the split makes none.
    if (decision.no_folder) {
      refused = "its folder \"" + Printable(FolderOf(platform, file.full_path)) + "\" is not there";
      code = "no-folder";
    }
    if (!refused.empty()) notes.push_back({code, "a split stops here: " + refused});
    if (refused.empty() && decision.there) {
      notes.push_back(list.no_clobber
                          ? tnote{"kept", "a file of that name is there: a split keeps it"}
                          : tnote{"replaced", "a file of that name is there: a split replaces it"});
    }
    stops = stops || !refused.empty();
    notes.insert(notes.end(), place.begin(), place.end());
    if (!first.second) {
      notes.push_back({"same-name", "same name as #" + Grouped(first.first->second + 1)});
    }
    if (sum.have_data && end > data_size) {
      notes.push_back({"past-end", "runs " +
                                       Grouped(end - std::max<uint64_t>(data_size, record.offset)) +
                                       " bytes past the data file's end; a split stops here"});
      stops = true;
    }
    listed.push_back({i, record, file.name, notes});
    sum.audio += record.length;
  }
  sum.count = count;
  sum.listed = listed.size();
  sum.after_last = data_size > furthest ? data_size - furthest : 0;
  sum.trailing = table.Trailing().size();
  sum.goes_through = !stops;
  if (list.json) {
    WriteJson(platform, FmtName, DatName, table, listed, sum);
  } else {
    WriteTable(platform, listed, sum, !list.tracks.All());
  }
  return !stops;
}

}  // namespace orvelune
