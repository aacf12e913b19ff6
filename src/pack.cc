#include "pack.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <new>

#include "errors.h"
#include "fat.h"
#include "report.h"
#include "split.h"
#include "wave.h"

namespace orvelune {
namespace {

const char kFmtName[] = "qvbgm_95.fmt";
const char kDatName[] = "qvbgm.dat";
// The new files are written under these names first, and the old ones are
// moved aside under these while the new ones take their place.
const char kUnfinished[] = ".orvelune-pack";
const char kOld[] = ".orvelune-old";

constexpr size_t kLeadIn = 16;
// The split sums the tracks from the lead-in on in 32 bits: the archive ends
// at 2^32 - 1 at the latest, so that the sum does not wrap.
constexpr uint64_t kLastEnd = UINT32_MAX;

// One record of the template and the audio of its wave file.
struct ttrack {
  std::string name;
  std::string path;
  std::string shown;  // the full path, as errors name it
  twavedata audio;
};

// All the bytes of the file `path`; its identity goes to `id`.
std::string ReadAll(Platform& platform, const std::string& path, FileId* id) {
  const std::unique_ptr<File> file = platform.OpenRead(path);
  *id = file->Id();
  std::string bytes(file->Size(), '\0');
  if (file->Read(&bytes[0], bytes.size()) != bytes.size()) throw EReadError();
  return bytes;
}

// Gives the two new files of an archive their names, replacing the old
// archive. The old files are moved aside first, so that a failure on the way
// can bring them back: the folder then holds the old archive, never half of
// each.
void PutInPlace(Platform& platform, const std::string (&fresh)[2],
                const std::string (&targets)[2]) {
  std::string aside[2];
  bool moved[2] = {false, false}, placed[2] = {false, false};
  try {
    for (int i = 0; i < 2; ++i) {
      FileId ignored;
      if (!platform.Identify(targets[i], &ignored)) continue;
      aside[i] = targets[i] + kOld;
      platform.Rename(targets[i], aside[i]);
      moved[i] = true;
    }
    for (int i = 0; i < 2; ++i) {
      platform.Rename(fresh[i], targets[i]);
      placed[i] = true;
    }
  } catch (...) {
    for (int i = 0; i < 2; ++i) {
      if (moved[i]) {
        platform.Rename(aside[i], targets[i]);  // over the new one, if it is there
      } else if (placed[i]) {
        platform.Remove(targets[i]);
      }
    }
    throw;
  }
  for (int i = 0; i < 2; ++i) {
    if (moved[i]) platform.Remove(aside[i]);
  }
}

}  // namespace

void PackBgm(Platform& platform, const std::string& FmtName, const std::string& OutDir) {
  const std::string fmt_path = platform.FullPath(FmtName);
  const std::string folder = FolderOf(platform, fmt_path);

  // The template: its records, and whatever follows the last whole one.
  FileId fmt_id;
  std::string table = ReadAll(platform, fmt_path, &fmt_id);
  const size_t count = table.size() / tbgmrec::kSize;
  std::vector<FileId> inputs = {fmt_id};

  // The lead-in, from the data file beside the template where there is one.
  std::string lead_in(kLeadIn, '\0');
  FileId dat_id;
  if (platform.Identify(folder + kDatName, &dat_id)) {
    const std::unique_ptr<File> dat = platform.OpenRead(folder + kDatName);
    inputs.push_back(dat->Id());
    dat->Read(&lead_in[0], kLeadIn);  // a shorter file leaves zero bytes
  }

  // Every wave file, checked before anything is written; each is opened
  // again to be copied, so that a large table does not hold thousands open.
  std::vector<ttrack> tracks(count);
  uint64_t end = kLeadIn;
  for (size_t i = 0; i < count; ++i) {
    ttrack& track = tracks[i];
    const auto* raw = reinterpret_cast<const unsigned char*>(table.data()) + i * tbgmrec::kSize;
    track.name = tbgmrec::Decode(raw).Name();
    track.path = folder + track.name;
    track.shown = platform.FullPath(track.path);
    const std::string problem = TrackNameProblem(platform, folder, track.shown, track.name);
    if (!problem.empty()) throw EFOpenError(track.shown, problem);
    const std::unique_ptr<File> wave = platform.OpenRead(track.path);
    inputs.push_back(wave->Id());
    track.audio = FindWaveAudio(*wave, track.shown);
    end += track.audio.length;
    if (end > kLastEnd) {
      throw EPackError("The tracks up to " + track.name + " hold " + Grouped(end - kLeadIn) +
                       " bytes of audio; an archive holds at most " +
                       Grouped(kLastEnd - kLeadIn) + " (its offsets are 32 bits wide)");
    }
  }

  // The output folder, never the template's own, and its two files, never
  // one of the inputs by any name or link.
  const std::string out = WithDelimiter(platform, platform.FullPath(OutDir));
  platform.MakeDirs(out);
  FileId out_id, folder_id;
  if (platform.Identify(out, &out_id) && platform.Identify(folder, &folder_id) &&
      IsOneOf(out_id, {folder_id})) {
    throw EFCreateError(out + kFmtName,
                        "The output folder is the template's own folder; pack into another one");
  }
  const std::string targets[] = {out + kDatName, out + kFmtName};
  for (const std::string& target : targets) {
    FileId id;
    if (platform.Identify(target, &id) && IsOneOf(id, inputs)) {
      throw EFCreateError(target, platform.InUseText());
    }
  }

  const std::string unfinished[] = {targets[0] + kUnfinished, targets[1] + kUnfinished};
  try {
    const std::unique_ptr<File> dat = platform.Create(unfinished[0], inputs);
    dat->WriteAt(0, lead_in.data(), kLeadIn);
    uint64_t offset = kLeadIn;
    for (size_t i = 0; i < count; ++i) {
      const ttrack& track = tracks[i];
      WriteLine(platform, track.name + "...");
      const std::unique_ptr<File> wave = platform.OpenRead(track.path);
      const twavedata audio = FindWaveAudio(*wave, track.shown);
      if (audio.offset != track.audio.offset || audio.length != track.audio.length) {
        throw EPackError("The file \"" + track.shown + "\" changed while the archive was packed");
      }
      CopyBytes(*wave, audio.offset, *dat, offset, audio.length);
      // The disk writes while the next track is copied, not all at the end.
      dat->StartFlush();
      auto* raw = reinterpret_cast<unsigned char*>(&table[i * tbgmrec::kSize]);
      PutPlace(raw, static_cast<uint32_t>(offset), audio.length);
      offset += audio.length;
    }
    dat->Flush();
    dat->Close();

    const std::unique_ptr<File> fmt = platform.Create(unfinished[1], inputs);
    fmt->WriteAt(0, table.data(), table.size());
    fmt->Flush();
    fmt->Close();

    PutInPlace(platform, unfinished, targets);
    WriteLine(platform, "Packed " + Grouped(count) + (count == 1 ? " track" : " tracks") + " (" +
                            Grouped(offset - kLeadIn) + " bytes of audio) into " + targets[1] +
                            " and " + targets[0] + ".");
  } catch (...) {
    // The files are closed by now; what was written goes.
    platform.Remove(unfinished[0]);
    platform.Remove(unfinished[1]);
    throw;
  }
}

int RunPack(Platform& platform, const std::vector<std::string>& args) {
  try {
    if (args.size() != 2 || args[0].empty() || args[1].empty()) {
      platform.WriteErr(std::string("usage: orvelune-pack FORMAT-FILE OUT-FOLDER") +
                        platform.LineBreak());
      return 2;
    }
    try {
      PackBgm(platform, args[0], args[1]);
      return 0;
    } catch (const Exception& error) {
      ReportError(platform, error);
    } catch (const std::bad_alloc&) {
      ReportError(platform, EOutOfMemory());
    }
  } catch (const Exception& error) {
    ReportUncaught(platform, error);  // the console itself failed
  } catch (const std::bad_alloc&) {
    ReportUncaught(platform, EOutOfMemory());
  }
  return 1;
}

}  // namespace orvelune
