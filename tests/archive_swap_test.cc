// The packer's replace of an archive under a power loss at every point of a
// pack, on a disk in memory (crash_platform.h), under the ordered and the
// weak model of a disk: after each state that the loss may leave, the next
// run's recovery leaves the whole old or the whole new archive, as its line
// says, and its pack ends with exactly the new archive and its backups. The
// same again with a second power loss inside that recovery.
#include "archive_swap.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "backup.h"
#include "crash_platform.h"
#include "errors.h"
#include "fat.h"
#include "kit.h"
#include "pack.h"
#include "wave.h"

namespace orvelune {
namespace {

const std::string kOut = "/w/out/";
const std::string kF = "/w/out/qvbgm_95.fmt";
const std::string kD = "/w/out/qvbgm.dat";

// The old archive: one track, its table fitting its data file.
const std::string kOldF = Table({Record("a.wav", 16, 4)});
const std::string kOldD = "old lead-in 0123oldA";

struct tscenario {
  bool has_old;  // the output folder holds an archive; else it is made
  bool links;    // the drive has hard links
  tbackupkind backup;
  CrashPlatform::Model model;
  // The pack goes into the template's own folder: the archive there is the
  // template (the wave files stay in their own folder).
  bool in_place = false;
};

std::string Name(const tscenario& s) {
  std::ostringstream name;
  name << (s.model == CrashPlatform::Model::kOrdered ? "Ordered" : "Weak")
       << (s.in_place  ? "InPlace"
           : s.has_old ? "OverAnArchive"
                       : "IntoANewFolder")
       << (s.links ? "" : "NoLinks")
       << (s.backup == tbackupkind::kFirst  ? "FirstOriginal"
           : s.backup == tbackupkind::kNone ? "NoBackups"
                                            : "NumberedBackups");
  return name.str();
}

std::string Shown(const tdisk& disk) {
  std::string text;
  for (const auto& [path, entry] : disk) {
    if (path.compare(0, kOut.size(), kOut) != 0) continue;
    text += "\n  " + path.substr(kOut.size()) + " (" + std::to_string(entry.data.size()) +
            " bytes, file " + std::to_string(entry.file) + ")";
  }
  return text;
}

class CrashModelTest : public testing::TestWithParam<tscenario> {
 protected:
  void SetUp() override {
    const tscenario& s = GetParam();
    auto put = [this](const std::string& path, const std::string& data) {
      tdiskentry entry;
      entry.file = static_cast<int>(start_.size()) + 1;
      entry.data = data;
      start_[path] = entry;
    };
    tdiskentry folder;
    folder.folder = true;
    start_["/w"] = start_["/w/t"] = folder;
    const std::string template_f =
        Table({Record("a.wav", 16, 8), Record("b.wav", 24, 12)}) + "trail";
    // Bytes after the last track, which the new archive carries over.
    const std::string template_d = "new lead-in 4567aaaaaaaabbbbbbbbbbbbTAIL";
    put("/w/t/a.wav", Wave("AAAAAAAAAAAAAAAAAAAA"));
    put("/w/t/b.wav", Wave("BBBBBBBBBBBBBBBB"));
    if (s.in_place) {
      old_f_ = template_f, old_d_ = template_d;
    } else {
      put("/w/t/qvbgm_95.fmt", template_f);
      put("/w/t/qvbgm.dat", template_d);
    }
    if (s.has_old) {
      start_["/w/out"] = folder;
      put(kF, old_f_);
      put(kD, old_d_);
    }
    // The new archive: what a run without a power loss makes.
    CrashPlatform clean(start_, s.links);
    Pack(clean);
    const tdisk after = clean.Now();
    new_f_ = after.at(kF).data;
    new_d_ = after.at(kD).data;
    ASSERT_NE(new_f_, old_f_);
    points_ = clean.Calls();
    // A power loss right after it leaves the new archive too.
    for (const tdisk& state : clean.Remains(s.model)) {
      EXPECT_EQ(Held(state), "new") << "a power loss after the run leaves" << Shown(state);
    }
  }

  void Pack(CrashPlatform& platform) {
    tpackoptions options;
    options.backup = {GetParam().backup, "~"};
    if (GetParam().in_place) options.waves = "/w/t";
    PackBgm(platform, GetParam().in_place ? kF : "/w/t/qvbgm_95.fmt", "/w/out", options);
  }

  // Which archive the folder's names hold: "old", "new", "none", or what
  // they hold instead.
  std::string Held(const tdisk& disk) const {
    const auto f = disk.find(kF), d = disk.find(kD);
    if (f == disk.end() && d == disk.end()) return "none";
    if (f != disk.end() && d != disk.end()) {
      if (f->second.data == new_f_ && d->second.data == new_d_) return "new";
      if (f->second.data == old_f_ && d->second.data == old_d_) return "old";
    }
    return "a mix:" + Shown(disk);
  }

  // Whether the old archive's bytes are still somewhere in the folder.
  bool OldSurvives(const tdisk& disk) const {
    bool f = false, d = false;
    for (const auto& [path, entry] : disk) {
      if (path.compare(0, kOut.size(), kOut) != 0 || entry.folder) continue;
      f = f || entry.data == old_f_;
      d = d || entry.data == old_d_;
    }
    return f && d;
  }

  // Checks a state that a power loss left; `where` says how it came about.
  // The next run's recovery leaves a whole archive, and says which; its
  // pack ends with the new archive and the backups asked for. With
  // `second`, also a power loss at each point of that recovery, and the
  // states it leaves checked the same way.
  void Check(const tdisk& state, const std::string& where, bool second) {
    for (const auto& [path, entry] : start_) {
      if (path.compare(0, 5, "/w/t/") == 0) {
        ASSERT_TRUE(state.count(path) && state.at(path).data == entry.data)
            << where << ": " << path;
      }
    }
    const std::string held = Held(state);
    if (GetParam().has_old && held != "new") {
      ASSERT_TRUE(OldSurvives(state)) << where << ": the old archive is gone:" << Shown(state);
    }
    const bool folder = state.count("/w/out") != 0;

    // In place, the pack itself finishes or clears away what it finds
    // before it reads the template there.
    if (GetParam().in_place) {
      CrashPlatform direct(state, GetParam().links);
      ASSERT_NO_THROW(Pack(direct)) << where << direct.Out();
      ExpectFinal(direct.Now(), where + ", packed again at once");
    }

    // The state of the switch that the next run reads, by its name: before
    // the commit point the names hold the old archive, once all is placed
    // the new one, and the recovery finishes exactly the states past the
    // commit point.
    tleftstate left = tleftstate::kClean;
    if (folder) {
      CrashPlatform look(state, GetParam().links);
      left = StateLeft(look, tarchive(kOut));
      const bool none = held == "none" && !GetParam().has_old;
      if (left == tleftstate::kWriting || left == tleftstate::kDataReady) {
        ASSERT_TRUE(held == "old" || none) << where << ": " << StateName(left) << Shown(state);
      }
      if (left == tleftstate::kPlaced) {
        ASSERT_EQ(held, "new") << where << ": " << StateName(left) << Shown(state);
      }
    }

    CrashPlatform next(state, GetParam().links);
    if (folder) {
      tbackups backups(next, {GetParam().backup, "~"});
      ASSERT_NO_THROW(Recover(next, tarchive(kOut), backups)) << where << next.Out();
    }
    const std::string line = next.Out();
    ASSERT_EQ(FinishesNew(left), line.find("that archive is in place now") != std::string::npos)
        << where << ": " << StateName(left) << ": " << line;
    const std::string now = Held(next.Now());
    if (line.find("that archive is in place now") != std::string::npos) {
      ASSERT_EQ(now, "new") << where << ": " << line;
    } else {
      ASSERT_TRUE(now == "old" || now == "new" || (now == "none" && !GetParam().has_old))
          << where << ": after the recovery (" << line << ") the folder holds " << now;
      ASSERT_EQ(now, held) << where << ": " << line;
    }
    // The words tell which archive the recovery left in place.
    if (line.find("Recovered: removed") != std::string::npos && now != "none") {
      ASSERT_EQ(now, "old") << where << ": " << line;
      ASSERT_NE(line.find("the old archive in it is whole"), std::string::npos) << where << line;
    }
    if (now == "new" && !line.empty()) {
      ASSERT_TRUE(line.find("that archive is in place now") != std::string::npos ||
                  line.find("the new archive is in place") != std::string::npos)
          << where << ": " << line;
    }
    ASSERT_NO_THROW(Pack(next)) << where << next.Out();
    ExpectFinal(next.Now(), where);

    CheckHandRestores(state, where);
    if (HasFatalFailure()) return;

    if (!second || !folder) return;
    for (int m = 1;; ++m) {
      CrashPlatform cut(state, GetParam().links);
      cut.CrashAt(m);
      tbackups backups(cut, {GetParam().backup, "~"});
      try {
        Recover(cut, tarchive(kOut), backups);
      } catch (const tpowerloss&) {
      } catch (const Exception&) {
        // a removal that the power loss cut off, taken for a failure
      }
      if (!cut.Crashed()) break;
      for (const tdisk& again : cut.Remains(GetParam().model)) {
        if (!seen_.insert(Shown(again) + Key(again)).second) continue;
        Check(again, where + ", then in its recovery at point " + std::to_string(m), false);
        if (HasFatalFailure()) return;
      }
    }
  }

  // Where a state keeps both old files: the README's hand restore, as
  // printed (the ready files removed, then the kept files renamed back) and
  // with its removal forgotten, each line typed whatever the one before
  // answered or stopped at the first that fails, with `mv`'s refusal of
  // two names of one file. It leaves the old archive in place; the next
  // run's recovery keeps it, or finishes the new one where both ready
  // files are left, and never mixes the two.
  void CheckHandRestores(const tdisk& state, const std::string& where) {
    const std::string kept_f = kF + ".orvelune-old", kept_d = kD + ".orvelune-old";
    if (!state.count(kept_f) || !state.count(kept_d)) return;
    for (bool rm : {true, false}) {
      for (bool stop_at_failure : {true, false}) {
        tdisk disk = state;
        const auto mv = [&disk](const std::string& from, const std::string& to) {
          const auto source = disk.find(from), target = disk.find(to);
          if (source == disk.end()) return false;
          if (target != disk.end() && target->second.file == source->second.file) return false;
          disk[to] = source->second;
          disk.erase(from);
          return true;
        };
        if (rm) disk.erase(kF + ".orvelune-new"), disk.erase(kD + ".orvelune-new");
        if (mv(kept_f, kF) || !stop_at_failure) mv(kept_d, kD);
        const std::string how = where + ", then the hand restore" + (rm ? "" : " without its rm") +
                                (stop_at_failure ? " under set -e" : "");
        ASSERT_EQ(Held(disk), "old") << how;
        const bool both_ready =
            disk.count(kF + ".orvelune-new") && disk.count(kD + ".orvelune-new");
        CrashPlatform next(disk, GetParam().links);
        tbackups backups(next, {GetParam().backup, "~"});
        ASSERT_NO_THROW(Recover(next, tarchive(kOut), backups)) << how << next.Out();
        ASSERT_EQ(Held(next.Now()), both_ready ? "new" : "old") << how << ": " << next.Out();
        ASSERT_NO_THROW(Pack(next)) << how << next.Out();
        ExpectFinal(next.Now(), how);
      }
    }
  }

  // The folder after the last run: the new archive, backups of the old or
  // the new one as the option asks, and nothing else.
  void ExpectFinal(const tdisk& disk, const std::string& where) {
    EXPECT_EQ(Held(disk), "new") << where;
    const tbackupkind kind = GetParam().backup;
    bool old_f = false, old_d = false;
    for (const auto& [path, entry] : disk) {
      if (path.compare(0, kOut.size(), kOut) != 0 || path == kF || path == kD) continue;
      const std::string name = path.substr(kOut.size());
      const bool of_f = name.compare(0, 12, "qvbgm_95.fmt") == 0;
      const std::string suffix = name.substr(of_f ? 12 : 9);
      const bool backup_name =
          name.compare(0, 9, of_f ? "qvbgm_95." : "qvbgm.dat") == 0 &&
          (suffix == "~" || (suffix.size() > 3 && suffix.compare(0, 2, ".~") == 0));
      EXPECT_TRUE(kind != tbackupkind::kNone && backup_name)
          << where << ": " << name << Shown(disk);
      EXPECT_TRUE(entry.data == (of_f ? old_f_ : old_d_) || entry.data == (of_f ? new_f_ : new_d_))
          << where << ": " << name;
      (of_f ? old_f : old_d) |= entry.data == (of_f ? old_f_ : old_d_);
    }
    if (GetParam().has_old && kind != tbackupkind::kNone) {
      EXPECT_TRUE(old_f && old_d) << where << ": no backup of the old archive" << Shown(disk);
    }
  }

  static std::string Key(const tdisk& disk) {
    std::string key;
    for (const auto& [path, entry] : disk) key += path + '\0' + entry.data + '\0';
    return key;
  }

  tdisk start_;
  std::string old_f_ = kOldF, old_d_ = kOldD;
  std::string new_f_, new_d_;
  int points_ = 0;
  std::set<std::string> seen_;
};

TEST_P(CrashModelTest, EveryPowerLossLeavesAWholeArchiveAndTheNextRunFinishes) {
  ASSERT_GT(points_, 10);
  int states = 0;
  for (int n = 1; n <= points_; ++n) {
    CrashPlatform run(start_, GetParam().links);
    run.CrashAt(n);
    try {
      Pack(run);
    } catch (const tpowerloss&) {
    } catch (const Exception&) {
      // a switch whose undo the power loss cut off reports the first error
    }
    ASSERT_TRUE(run.Crashed()) << n;
    for (const tdisk& state : run.Remains(GetParam().model)) {
      if (!seen_.insert(Shown(state) + Key(state)).second) continue;
      ++states;
      Check(state, "power lost at point " + std::to_string(n) + " of " + std::to_string(points_),
            /*second=*/true);
      if (HasFatalFailure()) return;
    }
  }
  EXPECT_GT(states, 0);
  std::printf("%d points, %d states after the first power loss, %zu in all\n", points_, states,
              seen_.size());
}

// A failing call at any point (a full disk, a drive turned read-only): the
// run reports it, or warns where the new archive is in place; the folder
// holds a whole archive, and the next run finishes. Then a second failure,
// or a power loss, at each point after the first failure, in the undo and
// the cleanup that follow it.
TEST_P(CrashModelTest, AFailureAnywhereThenASecondOrAPowerLossInWhatFollowsIt) {
  int states = 0;
  for (int e = 1; e <= points_; ++e) {
    const std::string failed_at = "a failure at point " + std::to_string(e);
    CrashPlatform failed(start_, GetParam().links);
    failed.FailAt(e);
    bool reported = false;
    try {
      Pack(failed);
    } catch (const Exception&) {
      reported = true;
    }
    EXPECT_TRUE(reported || failed.Out().find("Warning: ") != std::string::npos)
        << failed_at << " went unsaid: " << failed.Out();
    Check(failed.Now(), failed_at, /*second=*/false);
    if (HasFatalFailure()) return;
    // A second failure in what follows the first (its undo, its cleanup).
    for (int f = e + 1; f <= points_; ++f) {
      CrashPlatform twice(start_, GetParam().links);
      twice.FailAt(e);
      twice.FailAt(f);
      try {
        Pack(twice);
      } catch (const Exception&) {
      }
      const tdisk now = twice.Now();
      if (!seen_.insert(Shown(now) + Key(now)).second) continue;
      ++states;
      Check(now, failed_at + " and at point " + std::to_string(f), false);
      if (HasFatalFailure()) return;
    }
    for (int m = e + 1;; ++m) {
      CrashPlatform run(start_, GetParam().links);
      run.FailAt(e);
      run.CrashAt(m);
      try {
        Pack(run);
      } catch (const tpowerloss&) {
      } catch (const Exception&) {
      }
      if (!run.Crashed()) break;
      for (const tdisk& state : run.Remains(GetParam().model)) {
        if (!seen_.insert(Shown(state) + Key(state)).second) continue;
        ++states;
        Check(state, failed_at + ", power lost at point " + std::to_string(m), false);
        if (HasFatalFailure()) return;
      }
    }
  }
  EXPECT_GT(states, 0);
  std::printf("%d points, %d states after two failures, or a failure and a power loss\n", points_,
              states);
}

std::vector<tscenario> Scenarios() {
  std::vector<tscenario> all;
  for (auto model : {CrashPlatform::Model::kOrdered, CrashPlatform::Model::kWeak}) {
    for (bool has_old : {true, false}) {
      for (bool links : {true, false}) {
        for (auto backup : {tbackupkind::kFirst, tbackupkind::kNone, tbackupkind::kNumbered}) {
          all.push_back({has_old, links, backup, model});
          if (has_old) all.push_back({has_old, links, backup, model, /*in_place=*/true});
        }
      }
    }
  }
  return all;
}

INSTANTIATE_TEST_SUITE_P(PowerLoss, CrashModelTest, testing::ValuesIn(Scenarios()),
                         [](const testing::TestParamInfo<tscenario>& param) {
                           return Name(param.param);
                         });

}  // namespace
}  // namespace orvelune
