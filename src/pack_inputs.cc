#include "pack_inputs.h"

#include <algorithm>
#include <map>
#include <utility>

#include "backup.h"
#include "convert.h"
#include "errors.h"
#include "report.h"
#include "wave.h"

namespace orvelune {
namespace {

// The most wave files held open at once: about 100 bytes each, at most
// 2 MiB in all, within the 4 MiB that the packer may take beside its
// records.
constexpr size_t kKeptMost = (size_t{2} << 20) / 100;

// The kind of `from` in `kinds`, from 1, added where it is new.
uint16_t KindIndex(std::vector<std::string>* kinds, const std::string& from) {
  const auto found = std::find(kinds->begin(), kinds->end(), from);
  if (found != kinds->end()) return static_cast<uint16_t>(found - kinds->begin() + 1);
  if (kinds->size() == UINT16_MAX - 1) return UINT16_MAX;  // twaves::From() tells
  kinds->push_back(from);
  return static_cast<uint16_t>(kinds->size());
}

// `text` with the letters A to Z in small letters: names that differ only
// so are one name to a user, whatever the system tells apart.
std::string Small(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// The files of a folder of wave files that may hold the edit of a record
// beside (or in place of) its own wave file: those of another audio
// extension, in any case (bgm_02.flac, BGM_12.opus for BGM_12.WAV), by their
// stem in small letters, read in one listing of each folder when a record
// of it first asks; where the system tells case apart, the name of a
// missing wave file in small letters or in capitals.
class tedits {
 public:
  tedits(Platform& platform, bool other_extensions)
      : platform_(platform), other_extensions_(other_extensions) {}

  // The full paths of the files other than `file` that may hold its
  // record's audio; `own_there`: `file` itself is there.
  std::vector<std::string> Others(const ttrackfile& file, bool own_there) {
    std::vector<std::string> others;
    const std::string folder = FolderOf(platform_, file.full_path);
    const std::string name = file.full_path.substr(folder.size());
    const size_t dot = name.rfind('.');
    const std::string stem = Small(dot == std::string::npos ? name : name.substr(0, dot));
    if (other_extensions_) {
      const auto listed = Listing(folder).find(stem);
      if (listed != Listing(folder).end()) {
        for (const std::string& other : listed->second) others.push_back(folder + other);
      }
      std::sort(others.begin(), others.end());  // in the same order, whatever the listing's
    }
    if (!own_there && !platform_.rules.SameName("A", "a")) {
      std::string capitals = name;
      for (char& c : capitals) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      }
      for (const std::string& other : {Small(name), capitals}) {
        if (other != name && platform_.files.KindOf(folder + other) == FileSystem::Kind::kFile &&
            std::find(others.begin(), others.end(), folder + other) == others.end()) {
          others.push_back(folder + other);
        }
      }
    }
    return others;
  }

 private:
  // The files of another audio extension in `folder`, by stem.
  const std::map<std::string, std::vector<std::string>>& Listing(const std::string& folder) {
    const std::string key = platform_.rules.FoldedName(folder);
    const auto known = listings_.find(key);
    if (known != listings_.end()) return known->second;
    std::map<std::string, std::vector<std::string>>& listing = listings_[key];
    try {
      platform_.files.EachName(folder, [&](const std::string& entry) {
        const size_t dot = entry.rfind('.');
        if (dot == std::string::npos || dot == 0) return;
        const std::string extension = Small(entry.substr(dot + 1));
        for (size_t k = 0; kOtherAudioExtensions[k] != nullptr; ++k) {
          if (extension == kOtherAudioExtensions[k]) {
            listing[Small(entry.substr(0, dot))].push_back(entry);
            return;
          }
        }
      });
    } catch (const Exception&) {
      // A folder that cannot be read holds no file that can.
    }
    return listing;
  }

  Platform& platform_;
  bool other_extensions_;
  std::map<std::string, std::map<std::string, std::vector<std::string>>> listings_;
};

// Whether the file `path` holds the audio that the template's data file
// has at `record`'s place: the same bytes, or converted to them. False
// where the template has none there, or the file cannot be read.
bool HoldsTemplateAudio(Platform& platform, const ttemplate& tmpl, const tbgmrec& record,
                        const std::string& path) {
  try {
    const std::unique_ptr<InputFile> file = platform.files.OpenRead(path);
    const std::string shown = Printable(path);
    const twavedata found = FindWaveAudio(platform, *file, shown);
    std::unique_ptr<tconversion> converted;
    if (!found.other.empty()) {
      if (!ConversionBuiltIn()) return false;
      file->Seek(0);
      converted = OpenConversion(*file, shown, found.other);
      if (converted->Length() != record.length) return false;
    } else {
      if (found.length != record.length) return false;
      file->Seek(found.offset);
    }
    return CompareWithTemplate(platform, tmpl, record, [&](char* to, size_t count) {
             return converted ? converted->Read(to, count) : file->Read(to, count);
           }) == tcompared::kSame;
  } catch (const Exception&) {
    return false;
  }
}

// "a", "a and b", "a, b and c", each quoted.
std::string Listed(const std::vector<std::string>& names) {
  std::string text;
  for (size_t i = 0; i < names.size(); ++i) {
    text += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + ("\"" + names[i] + "\"");
  }
  return text;
}

}  // namespace

tcompared CompareWithTemplate(Platform& platform, const ttemplate& tmpl, const tbgmrec& record,
                              const std::function<size_t(char* to, size_t count)>& read) {
  if (!tmpl.have_data || uint64_t{record.offset} + record.length > tmpl.data_size) {
    return tcompared::kUnread;
  }
  try {
    const std::unique_ptr<InputFile> data = platform.files.OpenRead(tmpl.DatPath());
    data->Seek(record.offset);
    constexpr size_t kBlock = 64 << 10;
    std::string ours(kBlock, '\0'), theirs(kBlock, '\0');
    for (uint64_t left = record.length; left > 0;) {
      const size_t n = static_cast<size_t>(std::min<uint64_t>(kBlock, left));
      if (read(&ours[0], n) != n || data->Read(&theirs[0], n) != n) return tcompared::kUnread;
      if (ours.compare(0, n, theirs, 0, n) != 0) return tcompared::kDiffers;
      left -= n;
    }
  } catch (const Exception&) {
    return tcompared::kUnread;
  }
  return tcompared::kSame;
}

EPackError Changed(const std::string& path) {
  return EPackError("The file \"" + path + "\" changed while the archive was packed");
}

ttrackfile AudioFile(const Platform& /*platform*/, const twaves& waves, const ttemplate& tmpl,
                     size_t i) {
  ttrackfile file = waves.files.File(tmpl.table.Record(i));
  if (waves.tracks[i].elsewhere) {
    const auto other = waves.sources.find(static_cast<uint32_t>(i));
    if (other != waves.sources.end()) file.path = file.full_path = other->second;
  }
  return file;
}

size_t taudio::Read(void* to, size_t count) {
  return converted != nullptr ? converted->Read(to, count) : file->Read(to, count);
}

taudio OpenAudio(Platform& platform, const twaves& waves, const ttemplate& tmpl, size_t i,
                 std::unique_ptr<InputFile> file, uint64_t offset) {
  const ttrackfile source = AudioFile(platform, waves, tmpl, i);
  const std::string shown = Printable(source.full_path);
  taudio audio;
  if (file == nullptr) {
    file = platform.files.OpenRead(source.path);
    const twavedata found = FindWaveAudio(platform, *file, shown);
    if ((waves.tracks[i].converted != 0) != !found.other.empty()) throw Changed(shown);
    offset = found.offset;
    if (waves.tracks[i].converted == 0 && found.length != waves.tracks[i].length)
      throw Changed(shown);
  }
  audio.file = std::move(file);
  audio.offset = offset;
  if (waves.tracks[i].converted != 0) {
    audio.file->Seek(0);
    audio.converted = OpenConversion(*audio.file, shown, Changed(shown).what());
    if (audio.converted->Length() != waves.tracks[i].length) throw Changed(shown);
  } else {
    audio.file->Seek(offset);
  }
  return audio;
}

std::string RecordWord(size_t index) { return "record " + Grouped(index + 1); }

ttemplate ReadTemplate(Platform& platform, const std::string& fmt_name, const trecordformat& format,
                       const std::string& backup_suffix, const tstandsat& stands_at) {
  ttemplate tmpl;
  tmpl.path = platform.files.FullPath(fmt_name);
  tmpl.folder = FolderOf(platform, tmpl.path);
  const tdatafile data = DataFileOf(platform, tmpl.path, backup_suffix);
  tmpl.dat_path = data.path;
  if (stands_at) {
    tmpl.path = stands_at(tmpl.path);
    tmpl.dat_path = stands_at(tmpl.dat_path);
  }
  NamingReads(Printable(tmpl.path),
              [&] { tmpl.table = ttable(ReadTableFile(platform, tmpl.path, &tmpl.id), format); });
  RequirePairedDataFile(platform, tmpl.path, data);
  tmpl.dat_found = platform.files.Identify(tmpl.DatPath(), &tmpl.dat_id);
  if (tmpl.dat_found) {
    const std::unique_ptr<InputFile> dat = OpenDataFile(platform, tmpl.DatPath());
    tmpl.dat_id = dat->Id();
    // A shorter file leaves zero bytes.
    NamingReads(Printable(tmpl.DatPath()), [&] { dat->Read(&tmpl.lead_in[0], kLeadIn); });
    tmpl.have_data = true;
    tmpl.data_size = dat->Size();
  }
  return tmpl;
}

FileId IdOfWave(Platform& platform, const twaves& waves, const ttemplate& tmpl, uint32_t record) {
  FileId id;
  try {
    platform.files.Identify(AudioFile(platform, waves, tmpl, record).path, &id);
  } catch (const Exception&) {
    return FileId{};
  }
  return id;
}

twaves CheckWaves(Platform& platform, const ttemplate& tmpl, const std::string& folder,
                  const std::string& encoding, bool require_all, bool convert) {
  twaves waves(ttrackfolder(platform, folder, encoding));
  const ttrackfolder& wave_files = waves.files;
  // A name with a control character is no name: the format file is more
  // likely another file. That alone is said, before any wave file is
  // looked for.
  for (size_t i = 0; i < tmpl.table.Count(); ++i) {
    const tbgmrec record = tmpl.table.Record(i);
    if (HoldsControl(record.Name())) {
      const ttrackfile file = wave_files.File(record);
      throw EFOpenError(Printable(file.full_path), file.problem);
    }
  }
  waves.tracks.resize(tmpl.table.Count());
  convert = convert && ConversionBuiltIn();
  if (tmpl.table.Count() > 0)
    waves.kept.resize(std::min({tmpl.table.Count(), kKeptMost, platform.files.SpareOpenFiles()}));
  waves.seen.reserve(tmpl.table.Count());
  std::map<std::string, uint32_t> seen_names;  // where the drive gives no identities
  tedits edits(platform, convert);
  for (size_t i = 0; i < tmpl.table.Count(); ++i) {
    const tbgmrec record = tmpl.table.Record(i);
    if (record.Unused()) {
      waves.tracks[i].unused = true;
      ++waves.unused_count;
      continue;
    }
    ttrackfile file = wave_files.File(record);
    std::string shown = Printable(file.full_path);
    twavedata audio;
    try {
      if (!file.problem.empty()) throw EFOpenError(shown, file.problem);
      // Its wave file, opened first: a file that is there costs one call.
      std::unique_ptr<InputFile> wave;
      std::unique_ptr<EFOpenError> missing;
      try {
        wave = platform.files.OpenRead(file.path);
      } catch (const EFOpenError& error) {
        if (platform.files.KindOf(file.path) != FileSystem::Kind::kNone) throw;
        missing = std::make_unique<EFOpenError>(error);
      }
      // Other files that may hold its edit (bgm_02.flac beside bgm_02.wav,
      // another case of its name): where there is one and no wave file, it
      // is taken; where there are several, the one that holds other audio
      // than the template's, and two such stop the pack.
      std::vector<std::string> candidates = edits.Others(file, wave != nullptr);
      if (wave != nullptr && !candidates.empty()) candidates.insert(candidates.begin(), file.path);
      std::string taken = candidates.size() == 1 ? candidates[0] : std::string();
      if (candidates.size() > 1) {
        std::vector<std::string> edited;
        for (const std::string& candidate : candidates) {
          if (!HoldsTemplateAudio(platform, tmpl, record, candidate)) {
            edited.push_back(candidate);
          }
        }
        if (edited.size() > 1) {
          std::vector<std::string> names(edited.size());
          std::transform(edited.begin(), edited.end(), names.begin(), Printable);
          throw EPackError(Listed(names) + (edited.size() == 2 ? " both" : " all") +
                           " hold an edit of " + Printable(file.name) + "; remove all but one");
        }
        taken = edited.empty() ? candidates[0] : edited[0];
      }
      if (!taken.empty() && taken != file.path) {
        wave = platform.files.OpenRead(taken);
        waves.tracks[i].elsewhere = true;
        waves.sources[static_cast<uint32_t>(i)] = taken;
        file.path = file.full_path = taken;
        shown = Printable(taken);
      }
      if (wave == nullptr) {
        // No file at all: the template's own audio, where its data file
        // holds it; else the missing file is reported as such.
        if (require_all || !tmpl.have_data ||
            uint64_t{record.offset} + record.length > tmpl.data_size) {
          throw EFOpenError(*missing);
        }
        waves.tracks[i].from_template = true;
        ++waves.from_template_count;
        waves.tracks[i].length = record.length;
        continue;
      }
      if (!wave->Regular()) {
        throw EPackError("The file \"" + shown +
                         "\" is not a regular file (a pipe, FIFO or device): a wave file is read "
                         "twice, to check it and to copy it");
      }
      if (wave->Id().Known()) {
        waves.seen.emplace_back(wave->Id(), static_cast<uint32_t>(i));
      } else {
        const auto found = seen_names.emplace(shown, static_cast<uint32_t>(i));
        if (!found.second) waves.tracks[i].same_as = found.first->second;
      }
      audio = FindWaveAudio(platform, *wave, shown);
      waves.tracks[i].loops = audio.loops;
      waves.tracks[i].labelled_cues = audio.labelled_cues;
      if (!audio.other.empty()) {
        if (!convert) throw EPackError(audio.other);
        wave->Seek(0);
        const std::unique_ptr<tconversion> converted = OpenConversion(*wave, shown, audio.other);
        waves.tracks[i].converted = KindIndex(&waves.kinds, converted->From());
        audio.length = converted->Length();
      }
      if (i < waves.kept.size()) waves.kept[i] = {std::move(wave), audio.offset};
    } catch (EReadError& error) {
      NameRead(error, shown);
      waves.problems.Add(error, i);
      waves.tracks[i].failed = true;
      continue;
    } catch (const Exception& error) {
      waves.problems.Add(error, i);
      waves.tracks[i].failed = true;
      continue;
    }
    // A track of 4 GiB or more ends past what any offset reaches: the
    // layout finds it.
    waves.tracks[i].length = static_cast<uint32_t>(std::min<uint64_t>(audio.length, UINT32_MAX));
  }
  // A split made with -O CP932 names the files as that code page reads the
  // records' names: a pack without it would find none of them and take
  // every such track from the template, passing the edits over.
  if (encoding.empty()) {
    const ttrackfolder japanese(platform, folder, "CP932");
    size_t found = 0;
    std::string first;
    for (size_t i = 0; i < tmpl.table.Count(); ++i) {
      if (!waves.tracks[i].from_template) continue;
      const tbgmrec record = tmpl.table.Record(i);
      if (std::none_of(record.name.begin(), record.name.end(),
                       [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) {
        continue;
      }
      const ttrackfile other = japanese.File(record);
      if (other.problem.empty() && other.path != wave_files.File(record).path &&
          platform.files.KindOf(other.path) == FileSystem::Kind::kFile) {
        if (found++ == 0) first = other.name;
      }
    }
    if (found > 0) {
      waves.problems.Add(EPackError(
          found == 1 ? "The wave file of 1 record is missing under its name as this system reads "
                       "it, but there under its name read as code page 932 (\"" +
                           Printable(first) + "\"): pack with -O CP932"
                     : "The wave files of " + Grouped(found) +
                           " records are missing under their names as this system reads them, "
                           "but there under their names read as code page 932 (\"" +
                           Printable(first) + "\" and more): pack with -O CP932"));
    }
  }
  // Records that name one file: by its identity, which also sees the names
  // that the system takes for one (case on Windows, links). Records of one
  // key are rare: their identities are asked for again to tell them apart.
  std::sort(waves.seen.begin(), waves.seen.end(), [](const tseen& a, const tseen& b) {
    return std::make_pair(a.Key(), a.record) < std::make_pair(b.Key(), b.record);
  });
  for (size_t first = 0, next; first < waves.seen.size(); first = next) {
    next = first + 1;
    while (next < waves.seen.size() && waves.seen[next].Key() == waves.seen[first].Key()) ++next;
    if (next - first == 1) continue;
    std::vector<FileId> ids;
    for (size_t j = first; j < next; ++j)
      ids.push_back(IdOfWave(platform, waves, tmpl, waves.seen[j].record));
    for (size_t j = first + 1; j < next; ++j) {
      for (size_t k = first; k < j && ids[j - first].Known(); ++k) {
        if (ids[k - first] == ids[j - first]) {
          waves.tracks[waves.seen[j].record].same_as = waves.seen[k].record;
          break;
        }
      }
    }
  }
  return waves;
}

}  // namespace orvelune
