// The split where end-to-end runs cannot see it: which wave files it asks
// the system to flush, and what a power loss at any point of a split over
// the user's edited files leaves, on a disk in memory (crash_platform.h).
#include "split.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "backup.h"
#include "crash_platform.h"
#include "fat.h"
#include "kit.h"
#include "split_list.h"
#include "temp_dir.h"
#include "test_platform.h"
#include "wave.h"

namespace orvelune {
namespace {

// A table of one record per name, each of 4 bytes, back to back; the audio
// of record i is four bytes of 'a' + i.
void MakeArchive(const std::vector<std::string>& names, std::string* table, std::string* audio) {
  for (size_t i = 0; i < names.size(); ++i) {
    *table += Table({Record(names[i], static_cast<uint32_t>(16 + 4 * i), 4)});
    *audio += std::string(4, static_cast<char>('a' + i));
  }
}

// How each file is to reach the disk, as the split asks the system: a file
// that a later track of the run replaces is not flushed where it replaces
// nothing or a file of this run (on Windows, which flushes each file as it
// takes its name, it is not flushed at all). A file that replaces one is
// flushed before it takes the name (where no backups are made, with the
// others that do, by one flush of the file system); where backups are made,
// every file is flushed by the end. Where existing files are kept, no track
// replaces one.
TEST(SplitTest, EachFileIsPlacedWithTheFlushItNeeds) {
  const std::vector<std::string> names = {"a.wav", "b.wav", "a.wav", "c.wav", "b.wav", "a.wav"};
  constexpr auto kNone = tplaceflush::kNone, kEnd = tplaceflush::kByTheEnd,
                 kFirst = tplaceflush::kFirst;
  const struct {
    bool no_clobber;
    tbackupkind backup;
    std::vector<tplaceflush> flushed;  // of each file placed, in order
    std::string a;                     // the audio that a.wav holds at the end
  } cases[] = {
      {false, tbackupkind::kNone, {kNone, kNone, kNone, kEnd, kFirst, kFirst}, "ffff"},
      {true, tbackupkind::kNone, {kEnd, kEnd, kEnd}, "aaaa"},
      {false, tbackupkind::kSimple, {kEnd, kEnd, kFirst, kEnd, kFirst, kFirst}, "ffff"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    std::string table, audio;
    MakeArchive(names, &table, &audio);
    TestPlatform platform;
    tsplitoptions options;
    options.no_clobber = c.no_clobber;
    options.backup.kind = c.backup;
    SplitBgm(platform, dir.Put("qvbgm.dat", "lead-in of 16 b." + audio),
             dir.Put("qvbgm_95.fmt", table), dir.Path("out"), options);
    EXPECT_EQ(platform.PlaceFlushes(), c.flushed) << c.no_clobber;
    EXPECT_EQ(dir.Get("out/a.wav"), Wave(c.a)) << c.no_clobber;
  }
}

// A rerun over a thousand existing files: they wait, and take their names
// 512 at a time after one flush of the file system each time (on Windows,
// which flushes file by file, each is flushed by itself), and every file
// holds its track at the end.
TEST(SplitTest, FilesThatReplaceOthersTakeTheirNamesInBatches) {
  std::vector<std::string> names;
  for (int i = 0; i < 1100; ++i) names.push_back("t" + std::to_string(i) + ".wav");
  TempDir dir;
  std::string table, audio;
  MakeArchive(names, &table, &audio);
  ASSERT_TRUE(SystemFileSystem().MakeDirs(dir.Path("out"), nullptr));
  for (const std::string& name : names) dir.Put("out/" + name, "the old file");
  TestPlatform platform;
  SplitBgm(platform, dir.Put("qvbgm.dat", "lead-in of 16 b." + audio),
           dir.Put("qvbgm_95.fmt", table), dir.Path("out"), {});
  const bool batches = SystemFileSystem().SyncsWaitingFiles();
  EXPECT_EQ(platform.Files().Syncs(), batches ? 3 + 1 : 1) << "512 + 512 + 76, and the closing one";
  EXPECT_EQ(platform.PlaceFlushes(), std::vector<tplaceflush>(names.size(), tplaceflush::kFirst));
  for (const int i : {0, 511, 512, 1099}) {
    EXPECT_EQ(dir.Get("out/" + names[i]), Wave(audio.substr(4 * i, 4))) << i;
  }
}

// A name that differs from a waiting file's only in case (one file on FAT,
// also on Linux) takes its file after the waiting ones have taken theirs,
// never beside them: on such a drive its work file would be theirs.
TEST(SplitTest, ANameInAnotherCaseComesAfterTheFilesThatWait) {
  TempDir dir;
  std::string table, audio;
  MakeArchive({"Song.wav", "x.wav", "song.wav"}, &table, &audio);
  ASSERT_TRUE(SystemFileSystem().MakeDirs(dir.Path("out"), nullptr));
  for (const char* name : {"out/Song.wav", "out/x.wav", "out/song.wav"}) dir.Put(name, "old");
  TestPlatform platform;
  SplitBgm(platform, dir.Put("qvbgm.dat", "lead-in of 16 b." + audio),
           dir.Put("qvbgm_95.fmt", table), dir.Path("out"), {});
  const bool batches = SystemFileSystem().SyncsWaitingFiles();
  EXPECT_EQ(platform.Files().Syncs(), batches ? 2 + 1 : 1) << "Song.wav and x.wav, song.wav";
  EXPECT_EQ(dir.Get("out/Song.wav"), batches ? Wave("aaaa") : Wave("cccc"));
  EXPECT_EQ(dir.Get("out/song.wav"), Wave("cccc"));
}

// A track that fails after others whose files wait: those take their names
// before the failure is told, as each did before the next was written.
TEST(SplitTest, FilesThatWaitTakeTheirNamesWhenALaterTrackFails) {
  TempDir dir;
  std::string table, audio;
  MakeArchive({"a.wav", "b.wav", "c.wav"}, &table, &audio);
  ASSERT_TRUE(SystemFileSystem().MakeDirs(dir.Path("out"), nullptr));
  dir.Put("out/a.wav", "old a");
  dir.Put("out/b.wav", "old b");
  ASSERT_TRUE(SystemFileSystem().MakeDirs(dir.Path("out/c.wav"), nullptr));
  TestPlatform platform;
  EXPECT_THROW(SplitBgm(platform, dir.Put("qvbgm.dat", "lead-in of 16 b." + audio),
                        dir.Put("qvbgm_95.fmt", table), dir.Path("out"), {}),
               EFCreateError);
  EXPECT_EQ(dir.Get("out/a.wav"), Wave("aaaa"));
  EXPECT_EQ(dir.Get("out/b.wav"), Wave("bbbb"));
  EXPECT_EQ(platform.Files().Syncs(), SystemFileSystem().SyncsWaitingFiles() ? 1 : 0);
  EXPECT_EQ(SystemFileSystem().KindOf(dir.Path("out/a.wav.orvelune-partial")),
            FileSystem::Kind::kNone);
}

// The same, told from what a power loss keeps: a file that a later track of
// the run replaces is not flushed where it replaces nothing or a file of
// this run: its audio is lost anyway. A file that replaces one is flushed
// before it takes the name: where backups are made, each by itself; else
// together, by one flush of the file system before they take their names.
// Where existing files are kept, no track replaces one. Told from what a
// power loss just before the run's closing flush leaves of each file, on a
// disk in memory, and from how many files were flushed by themselves.
TEST(SplitTest, APowerLossBeforeTheClosingFlushKeepsWhatWasFlushed) {
  const std::vector<std::string> names = {"a.wav", "b.wav", "a.wav", "c.wav", "b.wav", "a.wav"};
  const struct {
    bool no_clobber;
    tbackupkind backup;
    int flushes;            // of files by themselves, before the closing flush
    std::string a, b;       // the audio that a.wav and b.wav hold at the end
    bool whole_a, whole_b;  // what the power loss keeps of them: all, or nothing
    bool whole_c;           // new, kept by the closing flush, or by an earlier one
  } cases[] = {
      {false, tbackupkind::kNone, 0, "ffff", "eeee", true, true, true},
      {true, tbackupkind::kNone, 0, "aaaa", "bbbb", false, false, false},
      {false, tbackupkind::kSimple, 3, "ffff", "eeee", true, true, false},
  };
  for (const auto& c : cases) {
    std::string table, audio;
    MakeArchive(names, &table, &audio);
    tdisk disk;
    disk["/w"].folder = disk["/w/m"].folder = true;
    disk["/w/m/qvbgm_95.fmt"] = tdiskentry{false, 1, table};
    disk["/w/m/qvbgm.dat"] = tdiskentry{false, 2, "lead-in of 16 b." + audio};
    tsplitoptions options;
    options.no_clobber = c.no_clobber;
    options.backup.kind = c.backup;
    const auto split = [&](CrashPlatform& platform) {
      SplitBgm(platform, "/w/m/qvbgm.dat", "/w/m/qvbgm_95.fmt", "/w/out", options);
    };
    CrashPlatform clean(disk, /*links=*/true);
    split(clean);
    EXPECT_EQ(clean.Now().at("/w/out/a.wav").data, Wave(c.a)) << c.no_clobber;
    for (const char* name : {"/w/out/a.wav", "/w/out/b.wav", "/w/out/c.wav"}) {
      EXPECT_EQ(clean.FlushedAt(name), clean.Now().at(name).data) << name << " after the run";
    }
    // The power goes as the closing flush begins: the last two write-side
    // calls are its flush of the files and of the folder.
    CrashPlatform cut(disk, /*links=*/true);
    cut.CrashAt(clean.Calls() - 1);
    EXPECT_THROW(split(cut), tpowerloss);
    EXPECT_EQ(cut.FileFlushes(), c.flushes) << c.no_clobber << " " << static_cast<int>(c.backup);
    EXPECT_EQ(cut.FlushedAt("/w/out/a.wav"), c.whole_a ? Wave(c.a) : "") << c.no_clobber;
    EXPECT_EQ(cut.FlushedAt("/w/out/b.wav"), c.whole_b ? Wave(c.b) : "") << c.no_clobber;
    EXPECT_EQ(cut.FlushedAt("/w/out/c.wav"), c.whole_c ? Wave("dddd") : "") << c.no_clobber;
  }
}

// A split over the user's edits (a.wav and b.wav; c.wav is new), cut off by
// a power loss at every point of it, on a disk that keeps the folder's
// changes in order and on one that does not, with and without backups and
// links: each edited name holds the edit or its whole track, never an empty
// or a partial file; every edit survives, in place or (with backups) in a
// backup; and the same split run again after it, and once more, ends with
// every track written and, with backups, every edit in a backup.
struct tsplitcrash {
  CrashPlatform::Model model;
  tbackupkind backup;
  bool links;
};

class SplitCrashTest : public testing::TestWithParam<tsplitcrash> {
 protected:
  void SetUp() override {
    MakeArchive({"a.wav", "b.wav", "c.wav"}, &table_, &audio_);
    tdiskentry folder;
    folder.folder = true;
    start_["/w"] = start_["/w/m"] = folder;
    int file = 0;
    for (const auto& [name, data] : {std::pair<std::string, std::string>{"qvbgm_95.fmt", table_},
                                     {"qvbgm.dat", "lead-in of 16 b." + audio_},
                                     {"a.wav", kEditA},
                                     {"b.wav", kEditB}}) {
      tdiskentry entry;
      entry.file = ++file;
      entry.data = data;
      start_["/w/m/" + name] = entry;
    }
  }

  void Split(CrashPlatform& platform) {
    tsplitoptions options;
    options.backup = {GetParam().backup, "~"};
    SplitBgm(platform, "/w/m/qvbgm.dat", "/w/m/qvbgm_95.fmt", "/w/m", options);
  }

  std::string Track(int i) const { return Wave(audio_.substr(4 * i, 4)); }

  // Where the edit `edit` of `name` is: its name, or a backup name of it.
  static bool Survives(const tdisk& disk, const std::string& name, const std::string& edit) {
    const std::string prefix = "/w/m/" + name;
    for (const auto& [path, entry] : disk) {
      if (path.compare(0, prefix.size(), prefix) == 0 && entry.data == edit) return true;
    }
    return false;
  }

  // What is wrong with the state `disk` that a power loss left. (Where a
  // backup is made on a drive without links, the edit is renamed to its
  // backup name first, and its name may be left empty.)
  std::string Problems(const tdisk& disk) const {
    std::string problems;
    const std::string edits[] = {kEditA, kEditB};
    const bool may_be_empty = GetParam().backup != tbackupkind::kNone && !GetParam().links;
    for (int i = 0; i < 2; ++i) {
      const std::string name = i == 0 ? "a.wav" : "b.wav";
      const auto at = disk.find("/w/m/" + name);
      if (at == disk.end() && may_be_empty) {
        // the edit is checked below
      } else if (at == disk.end() || (at->second.data != edits[i] && at->second.data != Track(i))) {
        problems +=
            " " + name + " holds " +
            (at == disk.end() ? "nothing"
                              : std::to_string(at->second.data.size()) + " bytes of neither");
      }
      if (GetParam().backup != tbackupkind::kNone && !Survives(disk, name, edits[i])) {
        problems += " the edit of " + name + " is gone";
      }
    }
    return problems;
  }

  // The state after a run that went through: every track in place, and
  // with backups every edit kept.
  std::string FinalProblems(const tdisk& disk) const {
    std::string problems;
    const char* names[] = {"a.wav", "b.wav", "c.wav"};
    for (int i = 0; i < 3; ++i) {
      const auto at = disk.find(std::string("/w/m/") + names[i]);
      if (at == disk.end() || at->second.data != Track(i)) problems += std::string(" ") + names[i];
    }
    if (GetParam().backup != tbackupkind::kNone &&
        (!Survives(disk, "a.wav", kEditA) || !Survives(disk, "b.wav", kEditB))) {
      problems += " an edit is gone";
    }
    return problems;
  }

  const std::string kEditA = Wave("my edit of a, longer"), kEditB = "my b";
  std::string table_, audio_;
  tdisk start_;
};

TEST_P(SplitCrashTest, APowerLossAnywhereKeepsEveryEditAndTheRunAgainFinishes) {
  CrashPlatform clean(start_, GetParam().links);
  Split(clean);
  ASSERT_EQ(FinalProblems(clean.Now()), "") << clean.Out();
  const int points = clean.Calls();
  std::set<std::string> seen;
  for (int n = 1; n <= points; ++n) {
    CrashPlatform run(start_, GetParam().links);
    run.CrashAt(n);
    try {
      Split(run);
    } catch (const tpowerloss&) {
    }
    ASSERT_TRUE(run.Crashed()) << n;
    for (const tdisk& state : run.Remains(GetParam().model)) {
      std::string key;
      for (const auto& [path, entry] : state) {
        key += path + '\0' + entry.data + '\0' + std::to_string(entry.file) + '\0';
      }
      if (!seen.insert(key).second) continue;
      const std::string where = "power lost at point " + std::to_string(n) + ":";
      ASSERT_EQ(Problems(state), "") << where;
      // Run again, twice: the second finds every track in place.
      tdisk now = state;
      for (int again = 1; again <= 2; ++again) {
        CrashPlatform next(now, GetParam().links);
        ASSERT_NO_THROW(Split(next)) << where << next.Out();
        now = next.Now();
        ASSERT_EQ(FinalProblems(now), "") << where << " run " << again << ":\n" << next.Out();
      }
    }
  }
  EXPECT_GT(seen.size(), 1u);
}

// A failing call at any point of the split (a full disk, a drive turned
// read-only): the split reports it; each edited name holds the edit or its
// whole track; with backups every edit is still there, and where the
// track's name lost its file (a backup renamed away on a drive without
// links), the report says where it is kept.
TEST_P(SplitCrashTest, AFailureAnywhereLosesNoEditAndSaysWhereItIs) {
  CrashPlatform clean(start_, GetParam().links);
  Split(clean);
  for (int n = 1; n <= clean.Calls(); ++n) {
    CrashPlatform failed(start_, GetParam().links);
    failed.FailAt(n);
    bool reported = false;
    try {
      Split(failed);
    } catch (const Exception&) {
      reported = true;
    }
    const tdisk now = failed.Now();
    const std::string where = "a failure at point " + std::to_string(n) + ":\n" + failed.Out();
    EXPECT_TRUE(reported) << where;
    for (const auto& [i, name, edit] :
         {std::tuple<int, std::string, std::string>{0, "a.wav", kEditA}, {1, "b.wav", kEditB}}) {
      const auto at = now.find("/w/m/" + name);
      if (GetParam().backup == tbackupkind::kNone) {
        ASSERT_TRUE(at != now.end() && (at->second.data == edit || at->second.data == Track(i)))
            << where;
        continue;
      }
      ASSERT_TRUE(Survives(now, name, edit)) << where;
      if (at == now.end()) {
        EXPECT_NE(failed.Out().find("The old " + name + " is kept as " + name + "~"),
                  std::string::npos)
            << where;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    PowerLoss, SplitCrashTest,
    testing::Values(tsplitcrash{CrashPlatform::Model::kOrdered, tbackupkind::kNone, true},
                    tsplitcrash{CrashPlatform::Model::kOrdered, tbackupkind::kSimple, true},
                    tsplitcrash{CrashPlatform::Model::kOrdered, tbackupkind::kSimple, false},
                    tsplitcrash{CrashPlatform::Model::kOrdered, tbackupkind::kNumbered, true},
                    tsplitcrash{CrashPlatform::Model::kWeak, tbackupkind::kNone, true},
                    tsplitcrash{CrashPlatform::Model::kWeak, tbackupkind::kSimple, true},
                    tsplitcrash{CrashPlatform::Model::kWeak, tbackupkind::kSimple, false}),
    [](const testing::TestParamInfo<tsplitcrash>& param) {
      const tsplitcrash& c = param.param;
      return std::string(c.model == CrashPlatform::Model::kOrdered ? "Ordered" : "Weak") +
             (c.backup == tbackupkind::kNone     ? "NoBackups"
              : c.backup == tbackupkind::kSimple ? "SimpleBackups"
                                                 : "NumberedBackups") +
             (c.links ? "" : "NoLinks");
    });

#ifndef _WIN32
// A name that is no UTF-8 never reaches the console raw: on a terminal
// each such byte is "?", as ls shows it there (on a pipe "\xNN": the
// end-to-end tables). Windows reads every name in a code page, to UTF-8.
TEST(ListFatTest, ShowsBytesThatAreNoUtf8AsQuestionMarksOnATerminal) {
  TempDir dir;
  TestPlatform platform;
  platform.Captured().terminal = true;
  const std::string fmt = dir.Put("qvbgm_95.fmt", Table({Record("ab\xe9.wav", 16, 4)}));
  dir.Put("qvbgm.dat", std::string(20, 'x'));
  EXPECT_TRUE(ListFat(platform, fmt, dir.Path("qvbgm.dat"), {}));
  EXPECT_EQ(platform.Out(),
            "#  Name     Offset  Length  Duration  Note\n"
            "1  ab?.wav      16       4  0:00.000\n"
            "1 track, 4 bytes of audio (0:00.000); 0 bytes in the data file after the last "
            "track.\n");
}
#endif

}  // namespace
}  // namespace orvelune
