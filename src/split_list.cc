#include "split_list.h"

#include <algorithm>
#include <array>
#include <map>
#include <vector>

#include "errors.h"
#include "fat.h"
#include "report.h"
#include "split.h"
#include "track_path.h"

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

}  // namespace

bool ListFat(Platform& platform, const std::string& FmtName, const std::string& DatName,
             const tlistoptions& list) {
  FileId fmt_id;
  const std::string table = platform.files.ReadAll(FmtName, &fmt_id);
  // Without the data file the table is shown all the same.
  std::string no_data;
  uint64_t data_size = 0;
  try {
    data_size = platform.files.OpenRead(DatName)->Size();
  } catch (const EFOpenError& error) {
    no_data = error.Message();
  }
  const size_t count = table.size() / tbgmrec::kSize;
  const std::string folder =
      list.output.empty() ? FolderOf(platform, FmtName) : WithDelimiter(platform, list.output);
  const ttrackfolder wave_files(platform, folder, list.encoding);
  bool stops = !no_data.empty();

  std::vector<std::array<std::string, 6>> rows = {
      {"#", "Name", "Offset", "Length", "Duration", "Note"}};
  std::map<std::string, size_t> first_of;  // a name's first record, by its folded full path
  uint64_t audio = 0, last_end = kLeadIn, furthest = kLeadIn;
  for (size_t i = 0; i < count; ++i) {
    const tbgmrec record = RecordAt(table, i);
    const ttrackfile file = wave_files.File(record);
    const std::string& name = file.name;
    const uint64_t end = uint64_t{record.offset} + record.length;
    std::vector<std::string> notes;
    // Where a split stops: the reason in its words.
    const ttrackplan plan = PlanTrack(platform, wave_files, file, {FmtName, DatName}, true);
    std::string refused = Printable(plan.refusal);
    // A folder in the track's name that is not there: the split makes none.
    if (plan.no_folder) {
      refused = "its folder \"" + Printable(FolderOf(platform, file.full_path)) + "\" is not there";
    }
    if (!refused.empty()) notes.push_back("a split stops here: " + refused);
    if (refused.empty() && plan.there) {
      notes.push_back(list.no_clobber ? "a file of that name is there: a split keeps it"
                                      : "a file of that name is there: a split replaces it");
    }
    stops = stops || !refused.empty();
    // A track of no bytes lies nowhere: no gap, no overlap, and the next
    // track is measured against the one before it.
    if (record.length > 0 && record.offset > last_end) {
      notes.push_back("gap of " + Grouped(record.offset - last_end) + " bytes before it");
    } else if (record.length > 0 && record.offset < last_end) {
      notes.push_back("overlap of " + Grouped(last_end - record.offset) + " bytes");
    }
    const auto first = first_of.emplace(platform.rules.FoldedName(file.full_path), i);
    if (!first.second) notes.push_back("same name as #" + Grouped(first.first->second + 1));
    if (no_data.empty() && end > data_size) {
      notes.push_back("runs " + Grouped(end - std::max<uint64_t>(data_size, record.offset)) +
                      " bytes past the data file's end; a split stops here");
      stops = true;
    }
    std::string note;
    for (const std::string& part : notes) note += (note.empty() ? "" : "; ") + part;
    rows.push_back({std::to_string(i + 1), Printable(name), Grouped(record.offset),
                    Grouped(record.length), Duration(record.length), note});
    audio += record.length;
    if (record.length > 0) last_end = end;
    furthest = std::max(furthest, end);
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
  std::string summary = Grouped(count) + (count == 1 ? " track, " : " tracks, ") + Grouped(audio) +
                        " bytes of audio (" + Duration(audio) + ")";
  if (no_data.empty()) {
    summary += "; " + Grouped(data_size > furthest ? data_size - furthest : 0) +
               " bytes in the data file after the last track";
  }
  if (table.size() % tbgmrec::kSize != 0) {
    summary += "; " + Grouped(table.size() % tbgmrec::kSize) +
               " bytes at the format file's end, too few for a record";
  }
  WriteLine(platform, summary + ".");
  if (!no_data.empty()) {
    WriteLine(platform, no_data +
                            "; the notes of tracks past the data file's end, and the bytes "
                            "after the last track, need it.");
  }
  return !stops;
}

}  // namespace orvelune
