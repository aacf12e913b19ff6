#include "split.h"

#include <array>
#include <memory>
#include <new>
#include <set>

#include "errors.h"
#include "fat.h"
#include "report.h"
#include "track_path.h"
#include "wave.h"

namespace orvelune {
namespace {

const char kDefaultFmtName[] = "qvbgm_95.fmt";
const char kDatName[] = "qvbgm.dat";
const char kOutDir[] = ".";

// The data file's lead-in, before the first track; never read.
constexpr uint32_t kLeadIn = 16;

std::array<uint64_t, 3> Key(const FileId& id) { return {id.volume, id.index, id.index_high}; }

}  // namespace

void SplitBgm(Platform& platform, const std::string& DatName, const std::string& FmtName,
              const std::string& OutDir) {
  // A folder that cannot be made shows up as the first track that cannot be
  // created.
  platform.MakeDirs(OutDir);
  const std::string prefix = OutDir.empty() ? OutDir : WithDelimiter(platform, OutDir);

  tbgmfat table;
  FileId fmt_id;
  ReadFat(platform, FmtName, table, &fmt_id);

  // Other programs may read the data file while the split holds it, but not
  // write it.
  const std::unique_ptr<File> data = platform.OpenRead(DatName);
  // Files that no track may be written over: the inputs, and the console's
  // own file when its output is redirected to one.
  std::vector<FileId> inputs = {fmt_id, data->Id()};
  for (const FileId& console : platform.ConsoleFiles()) inputs.push_back(console);
  const std::string folder = platform.FullPath(prefix);
  // The inputs by name as well, for file systems that give no identity.
  const std::string input_names[] = {platform.FullPath(FmtName), platform.FullPath(DatName)};

  // Where the next track should start if the tracks lie back to back after
  // the lead-in. A running sum: after one track out of place every later
  // track warns too. Wraps at 2^32, as the record fields do.
  uint32_t LastOffset = kLeadIn;
  std::set<std::array<uint64_t, 3>> written_ids;
  std::set<std::string> written_names;  // where the drive gives no identities
  for (const tbgmrec& record : table) {
    const std::string name = platform.FromCodePage(record.Name());
    WriteLine(platform, name + "...");
    const std::string path = prefix + name;
    const std::string full_path = platform.FullPath(path);
    const std::string problem = TrackNameProblem(platform, folder, full_path, name);
    if (!problem.empty()) throw EFCreateError(full_path, problem);
    for (const std::string& input : input_names) {
      if (platform.SameName(full_path, input)) {
        throw EFCreateError(full_path, platform.InUseText());
      }
    }
    // A name that leads to a file this run wrote already (the same name
    // again, or one that the system takes for it: another case on
    // Windows): that track's audio is lost, and the user hears of it.
    const FileId written = WriteWave(
        platform, path, *data, record.offset, record.length, inputs, [&](const FileId& replaced) {
          if (replaced.Known() ? written_ids.count(Key(replaced)) > 0
                               : written_names.count(full_path) > 0) {
            WriteLine(platform, "Warning: an earlier track's file is replaced.");
          }
        });
    if (written.Known()) {
      written_ids.insert(Key(written));
    } else {
      written_names.insert(full_path);
    }
    if (record.offset != LastOffset) WriteLine(platform, "Warning: LastOffset differs.");
    LastOffset += record.length;
  }
  if (data->Size() != LastOffset) {
    WriteLine(platform, "Warning: LastOffset doesn't point to the end of the BGM DAT file.");
  }
}

int RunProgram(Platform& platform, const std::vector<std::string>& args) {
  try {
    WriteLine(platform,
              "~ Orvelune ~\tby the Orvelune authors\torvelune@example.org"
              "\thttps://orvelune.example.org/");
    WriteLine(platform, "\t11 Feb 10");
    WriteLine(platform, "");

    std::string FmtName = kDefaultFmtName;
    if (!args.empty() && !args[0].empty()) FmtName = args[0];
    // The split runs in the format file's folder, so that the data file is
    // found and the wave files land beside it. The full path still names the
    // format file there, also when it was given relative to the old folder.
    FmtName = platform.FullPath(FmtName);
    platform.ChangeDir(FolderOf(platform, FmtName));

    bool failed = false;
    try {
      SplitBgm(platform, kDatName, FmtName, kOutDir);
    } catch (const Exception& error) {
      failed = true;
      ReportError(platform, error);
    } catch (const std::bad_alloc&) {
      failed = true;
      ReportError(platform, EOutOfMemory());
    }
    WriteLine(platform, "Spliting finished.");
    platform.ReadLine();  // wait for Enter, so a console window stays open
    return failed ? 1 : 0;
  } catch (const Exception& error) {
    ReportUncaught(platform, error);
  } catch (const std::bad_alloc&) {
    ReportUncaught(platform, EOutOfMemory());
  }
  return 1;
}

}  // namespace orvelune
