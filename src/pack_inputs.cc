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

}  // namespace

EPackError Changed(const std::string& path) {
  return EPackError("The file \"" + path + "\" changed while the archive was packed");
}

std::string WithAudioExtension(const Platform& platform, const std::string& path,
                               uint8_t extension) {
  const std::vector<size_t> delimiters = platform.rules.Delimiters(path);
  const size_t name_at = delimiters.empty() ? 0 : delimiters.back() + 1;
  const size_t dot = path.rfind('.');
  const bool has_one = dot != std::string::npos && dot >= name_at;
  const std::string own = has_one ? path.substr(dot + 1) : "";
  // In capitals where its own has a capital letter and no small one (WAV,
  // MP3); only letters change case (mp3 is MP3).
  const auto small = [](char c) { return c >= 'a' && c <= 'z'; };
  const bool capitals =
      std::any_of(own.begin(), own.end(), [](char c) { return c >= 'A' && c <= 'Z'; }) &&
      std::none_of(own.begin(), own.end(), small);
  std::string other(kOtherAudioExtensions[extension - 1]);
  if (capitals) {
    for (char& c : other) {
      if (small(c)) c = static_cast<char>(c - 'a' + 'A');
    }
  }
  return (has_one ? path.substr(0, dot) : path) + "." + other;
}

ttrackfile AudioFile(const Platform& platform, const twaves& waves, const ttemplate& tmpl,
                     size_t i) {
  ttrackfile file = waves.files.File(tmpl.table.Record(i));
  if (waves.tracks[i].extension != 0) {
    file.path = WithAudioExtension(platform, file.path, waves.tracks[i].extension);
    file.full_path = WithAudioExtension(platform, file.full_path, waves.tracks[i].extension);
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
  tmpl.table = ttable(platform.files.ReadAll(tmpl.path, &tmpl.id), format);
  RequirePairedDataFile(platform, tmpl.path, data);
  tmpl.dat_found = platform.files.Identify(tmpl.DatPath(), &tmpl.dat_id);
  if (tmpl.dat_found) {
    const std::unique_ptr<InputFile> dat = platform.files.OpenRead(tmpl.DatPath());
    tmpl.dat_id = dat->Id();
    dat->Read(&tmpl.lead_in[0], kLeadIn);  // a shorter file leaves zero bytes
    tmpl.have_data = dat->Regular();
    if (tmpl.have_data) tmpl.data_size = dat->Size();
  }
  return tmpl;
}

FileId IdOfWave(Platform& platform, const twaves& waves, const ttemplate& tmpl, uint32_t record) {
  FileId id;
  try {
    platform.files.Identify(waves.files.File(tmpl.table.Record(record)).path, &id);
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
      // No wave file: the file of its name with another audio extension,
      // where there is one (a take kept as FLAC); else the template's own
      // audio, where its data file holds it (else the missing file is
      // reported as such).
      const bool template_has_it = !require_all && tmpl.have_data &&
                                   uint64_t{record.offset} + record.length <= tmpl.data_size;
      // Opened first: a file that is there costs one call.
      std::unique_ptr<InputFile> wave;
      try {
        wave = platform.files.OpenRead(file.path);
      } catch (const EFOpenError&) {
        if (platform.files.KindOf(file.path) != FileSystem::Kind::kNone) throw;
        for (uint8_t k = 0; convert && kOtherAudioExtensions[k] != nullptr; ++k) {
          waves.tracks[i].extension = static_cast<uint8_t>(k + 1);
          const ttrackfile other = AudioFile(platform, waves, tmpl, i);
          if (platform.files.KindOf(other.path) == FileSystem::Kind::kFile) {
            file = other;
            shown = Printable(file.full_path);
            break;
          }
          waves.tracks[i].extension = 0;
        }
        if (waves.tracks[i].extension != 0) {
          wave = platform.files.OpenRead(file.path);
        } else if (template_has_it) {
          waves.tracks[i].from_template = true;
          ++waves.from_template_count;
          waves.tracks[i].length = record.length;
          continue;
        } else {
          throw;
        }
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
    } catch (const Exception& error) {
      waves.problems.Add(error, i);
      waves.tracks[i].failed = true;
      continue;
    }
    // A track of 4 GiB or more ends past what any offset reaches: the
    // layout finds it.
    waves.tracks[i].length = static_cast<uint32_t>(std::min<uint64_t>(audio.length, UINT32_MAX));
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
