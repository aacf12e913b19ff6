// The contract of the file and folder calls, held against the system's own
// platform (the real file system of the build) and the in-memory crash
// model alike: the same cases on each, so that the model, on which the
// power-loss tests of both programs rest, cannot drift from what it stands
// in for.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "crash_platform.h"
#include "errors.h"
#include "sys/platform.h"
#include "temp_dir.h"

namespace orvelune {
namespace {

// A file system and a folder of its own to work in.
class tbed {
 public:
  virtual ~tbed() = default;
  virtual FileSystem& Get() = 0;
  virtual char Delimiter() const = 0;
  // The folder, full, with its delimiter.
  virtual std::string Root() = 0;
  // Whether full paths are Windows': the model's are POSIX-like everywhere.
  virtual bool WindowsPaths() const = 0;

  // `rel`, written with "/", in the folder, with the platform's delimiter.
  std::string At(const std::string& rel) {
    std::string path = Root() + rel;
    for (char& c : path) {
      if (c == '/') c = Delimiter();
    }
    return path;
  }
  void Put(const std::string& rel, const std::string& bytes) {
    auto file = Get().CreateNewFile(At(rel), "");
    file->WriteAt(0, bytes.data(), bytes.size());
    file->Close();
  }
  std::string Read(const std::string& rel) {
    const std::unique_ptr<InputFile> file = Get().OpenRead(At(rel));
    std::string bytes(static_cast<size_t>(file->Size()), '\0');
    if (!bytes.empty()) bytes.resize(file->Read(&bytes[0], bytes.size()));
    return bytes;
  }
  FileId Id(const std::string& rel) {
    FileId id;
    EXPECT_TRUE(Get().Identify(At(rel), &id)) << rel;
    return id;
  }
};

class tsystembed final : public tbed {
 public:
  tsystembed() : platform_(MakeSystemPlatform()) {
    root_ = platform_->files.FullPath(dir_.Path(""));
    if (root_.back() != platform_->rules.Delimiter()) root_ += platform_->rules.Delimiter();
  }
  ~tsystembed() override {
    std::error_code ignored;
    std::filesystem::current_path(std::filesystem::temp_directory_path(), ignored);
  }
  FileSystem& Get() override { return platform_->files; }
  char Delimiter() const override { return platform_->rules.Delimiter(); }
  std::string Root() override { return root_; }
#ifdef _WIN32
  bool WindowsPaths() const override { return true; }
#else
  bool WindowsPaths() const override { return false; }
#endif

 private:
  TempDir dir_;
  std::unique_ptr<Platform> platform_;
  std::string root_;
};

class tmodelbed final : public tbed {
 public:
  tmodelbed() : platform_(tdisk{{"/w", tdiskentry{true, 0, ""}}}, /*links=*/true) {}
  FileSystem& Get() override { return platform_.files; }
  char Delimiter() const override { return '/'; }
  std::string Root() override { return "/w/"; }
  bool WindowsPaths() const override { return false; }

 private:
  CrashPlatform platform_;
};

struct tsubject {
  const char* label;
  std::function<std::unique_ptr<tbed>()> make;
};
void PrintTo(const tsubject& subject, std::ostream* os) { *os << subject.label; }

class PlatformContractTest : public testing::TestWithParam<tsubject> {
 protected:
  void SetUp() override { bed_ = GetParam().make(); }
  FileSystem& P() { return bed_->Get(); }
  tbed& B() { return *bed_; }

 private:
  std::unique_ptr<tbed> bed_;
};

// "." and ".." fold by name, without a look at the disk; a path that ends
// in a delimiter, "." or ".." names a folder and keeps the delimiter
// (Windows drops it, as GetFullPathName does); a relative path is taken
// from the working folder.
TEST_P(PlatformContractTest, FullPathFoldsDotsByName) {
  const struct {
    const char* path;
    const char* posix;
    const char* windows;
  } cases[] = {
      {"a/b/..", "a/", "a"},  {"a/b/.", "a/b/", "a/b"},   {"a/b/../../c", "c", "c"},
      {"a//b", "a/b", "a/b"}, {"a/./b/", "a/b/", "a/b/"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(P().FullPath(B().At(c.path)), B().At(B().WindowsPaths() ? c.windows : c.posix))
        << c.path;
  }
  ASSERT_TRUE(P().MakeDirs(B().At("sub"), nullptr));
  P().ChangeDir(B().At("sub"));
  EXPECT_EQ(P().FullPath("x.wav"), B().At("sub/x.wav"));
  EXPECT_EQ(P().FullPath(std::string("..") + B().Delimiter() + "y.wav"), B().At("y.wav"));
}

// A file made by CreateWorkFile() lives under its work name until it is
// placed (at a free name it may have no name at all until then); what is at
// its name stays until then, and stays for good where it is discarded. A
// work file that a run cut off left is removed first.
TEST_P(PlatformContractTest, CreatedFileTakesItsNameOnlyWhenPlaced) {
  bool stale = false;
  B().Put("new.wav.w", "left by a run cut off");
  auto fresh = P().CreateWorkFile(B().At("new.wav"), B().At("new.wav.w"), {}, &stale);
  EXPECT_TRUE(stale);
  EXPECT_FALSE(fresh->ReplacesFile());
  EXPECT_EQ(P().KindOf(B().At("new.wav")), FileSystem::Kind::kNone);
  fresh->WriteAt(0, "new", 3);
  EXPECT_NE(P().KindOf(B().At("new.wav.w")), FileSystem::Kind::kOther);
  fresh->Place(texisting::kReplace, tplaceflush::kByTheEnd);
  EXPECT_EQ(B().Read("new.wav"), "new");
  EXPECT_EQ(B().Id("new.wav"), fresh->Id());
  EXPECT_EQ(P().KindOf(B().At("new.wav.w")), FileSystem::Kind::kNone);
  // Discarded at a free name: nothing is left, at the name or beside it.
  stale = false;
  auto dropped = P().CreateWorkFile(B().At("gone.wav"), B().At("gone.wav.w"), {}, &stale);
  EXPECT_FALSE(stale);
  dropped->WriteAt(0, "gone", 4);
  dropped->Discard();
  EXPECT_EQ(P().KindOf(B().At("gone.wav")), FileSystem::Kind::kNone);
  EXPECT_EQ(P().KindOf(B().At("gone.wav.w")), FileSystem::Kind::kNone);
  // Kept at a name that another program took meanwhile: refused, and what
  // it put there stays; replaced where it may be.
  auto late = P().CreateWorkFile(B().At("late.wav"), B().At("late.wav.w"), {}, &stale);
  late->WriteAt(0, "mine", 4);
  B().Put("late.wav", "theirs");
  EXPECT_THROW(late->Place(texisting::kKeep, tplaceflush::kByTheEnd), EFCreateError);
  EXPECT_EQ(B().Read("late.wav"), "theirs");
  late->Place(texisting::kReplace, tplaceflush::kByTheEnd);
  EXPECT_EQ(B().Read("late.wav"), "mine");
  EXPECT_EQ(P().KindOf(B().At("late.wav.w")), FileSystem::Kind::kNone);

  B().Put("old.wav", "old");
  B().Put("old.wav.w", "left by a run cut off");
  auto over = P().CreateWorkFile(B().At("old.wav"), B().At("old.wav.w"), {}, &stale);
  EXPECT_TRUE(stale);
  EXPECT_TRUE(over->ReplacesFile());
  EXPECT_EQ(over->Replaced(), B().Id("old.wav"));
  over->WriteAt(0, "newer", 5);
  EXPECT_EQ(B().Read("old.wav"), "old");
  over->Discard();
  EXPECT_EQ(B().Read("old.wav"), "old");
  EXPECT_EQ(P().KindOf(B().At("old.wav.w")), FileSystem::Kind::kNone);

  // Kept where something is at the name: refused, the file left at its
  // work name.
  auto kept = P().CreateWorkFile(B().At("old.wav"), B().At("old.wav.w"), {}, &stale);
  kept->WriteAt(0, "newer", 5);
  EXPECT_THROW(kept->Place(texisting::kKeep, tplaceflush::kFirst), EFCreateError);
  EXPECT_EQ(B().Read("old.wav"), "old");
  EXPECT_EQ(P().KindOf(B().At("old.wav.w")), FileSystem::Kind::kFile);
  kept->Discard();
  auto placed = P().CreateWorkFile(B().At("old.wav"), B().At("old.wav.w"), {}, &stale);
  placed->WriteAt(0, "newest", 6);
  placed->Place(texisting::kReplace, tplaceflush::kFirst);
  EXPECT_EQ(B().Read("old.wav"), "newest");
}

// CreateWorkFile() refuses a name that holds an input, by any name, or a folder,
// before anything is made.
TEST_P(PlatformContractTest, CreateRefusesInputsAndFolders) {
  B().Put("in.dat", "input");
  ASSERT_TRUE(P().Link(B().At("in.dat"), B().At("also.dat")));
  ASSERT_TRUE(P().MakeDirs(B().At("folder"), nullptr));
  bool stale = false;
  for (const char* name : {"in.dat", "also.dat", "folder"}) {
    EXPECT_THROW(P().CreateWorkFile(B().At(name), B().At(std::string(name) + ".w"),
                                    {B().Id("in.dat")}, &stale),
                 EFCreateError)
        << name;
    EXPECT_EQ(P().KindOf(B().At(std::string(name) + ".w")), FileSystem::Kind::kNone) << name;
  }
  EXPECT_EQ(B().Read("in.dat"), "input");
}

// Rename replaces a file at the new name, and a further name of a file
// (a hard link) as a name: the file it shares stays.
TEST_P(PlatformContractTest, RenameReplacesTheNameNotWhatItShares) {
  B().Put("a", "a");
  B().Put("b", "b");
  P().Rename(B().At("a"), B().At("b"));
  EXPECT_EQ(B().Read("b"), "a");
  EXPECT_EQ(P().KindOf(B().At("a")), FileSystem::Kind::kNone);

  B().Put("c", "c");
  B().Put("d", "d");
  ASSERT_TRUE(P().Link(B().At("c"), B().At("c2")));
  P().Rename(B().At("d"), B().At("c2"));
  EXPECT_EQ(B().Read("c2"), "d");
  EXPECT_EQ(B().Read("c"), "c");
  EXPECT_THROW(P().Rename(B().At("missing"), B().At("e")), EFCreateError);
}

// Remove(): true where nothing is left at the name, a missing name too; a
// folder stays.
TEST_P(PlatformContractTest, RemoveSaysWhetherTheNameIsFree) {
  EXPECT_TRUE(P().Remove(B().At("missing")));
  B().Put("f", "f");
  EXPECT_TRUE(P().Remove(B().At("f")));
  EXPECT_EQ(P().KindOf(B().At("f")), FileSystem::Kind::kNone);
  ASSERT_TRUE(P().MakeDirs(B().At("dir"), nullptr));
  EXPECT_FALSE(P().Remove(B().At("dir")));
  EXPECT_EQ(P().KindOf(B().At("dir")), FileSystem::Kind::kOther);
}

// A folder below a held one is held through it: files made at its names
// take them there, as anywhere. A way of real folders holds no link, and a
// reader's hold is given where nobody writes.
TEST_P(PlatformContractTest, FoldersHeldBelowAHeldOne) {
  ASSERT_TRUE(P().MakeDirs(B().At("out/sub/deeper"), nullptr));
  FileSystem::tholder holder;
  const auto out = P().HoldFolder(B().At("out/"), &holder);
  ASSERT_NE(out, nullptr);
  const auto deeper = P().HoldFolder(B().At("out/sub/deeper/"), &holder);
  ASSERT_NE(deeper, nullptr);
  EXPECT_EQ(P().LinkBelow(B().At("out/"), B().At("out/sub/deeper/x.wav")), "");
  bool stale = false;
  auto file =
      P().CreateWorkFile(B().At("out/sub/deeper/x.wav"), B().At("out/sub/deeper/x.w"), {}, &stale);
  file->WriteAt(0, "x", 1);
  file->Place(texisting::kReplace, tplaceflush::kFirst);
  EXPECT_EQ(B().Read("out/sub/deeper/x.wav"), "x");
  EXPECT_NO_THROW(P().SyncFolder(B().At("out/sub/deeper/")));
  EXPECT_NE(P().ShareFolder(B().At("out/sub/"), &holder), nullptr);
}

// Link() gives a file a further name, of the same identity; a taken name
// or a missing file is refused. CreateNewFile() refuses a taken name too.
TEST_P(PlatformContractTest, LinksAndIdentities) {
  B().Put("a", "a");
  B().Put("b", "b");
  ASSERT_TRUE(P().Link(B().At("a"), B().At("a2")));
  EXPECT_EQ(B().Id("a2"), B().Id("a"));
  EXPECT_NE(B().Id("b"), B().Id("a"));
  FileId id;
  EXPECT_FALSE(P().Identify(B().At("missing"), &id));
  EXPECT_THROW(P().Link(B().At("a"), B().At("b")), EFCreateError);
  EXPECT_THROW(P().Link(B().At("missing"), B().At("c")), EFCreateError);
  EXPECT_THROW(P().CreateNewFile(B().At("b"), ""), EFCreateError);
  EXPECT_EQ(B().Read("b"), "b");

  ASSERT_TRUE(P().MakeDirs(B().At("dir/sub"), nullptr));
  EXPECT_EQ(P().KindOf(B().At("a")), FileSystem::Kind::kFile);
  EXPECT_EQ(P().KindOf(B().At("dir")), FileSystem::Kind::kOther);
  EXPECT_EQ(P().KindOf(B().At("missing")), FileSystem::Kind::kNone);
  std::vector<std::string> names = P().Names(B().At(""));
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a", "a2", "b", "dir"}));
  EXPECT_THROW(P().OpenRead(B().At("dir")), EFOpenError);
  EXPECT_THROW(P().OpenRead(B().At("missing")), EFOpenError);
  EXPECT_FALSE(P().MakeDirs(B().At("a/x"), nullptr));
}

// A flush of a folder that is not there fails: what was to last in it
// cannot.
TEST_P(PlatformContractTest, FlushOfAFolderThatIsNotThereFails) {
  EXPECT_NO_THROW(P().SyncFolder(B().At("")));
  EXPECT_THROW(P().SyncFolder(B().At("missing/")), EWriteError);
  EXPECT_THROW(P().SyncFiles(B().At("missing/")), EWriteError);
}

INSTANTIATE_TEST_SUITE_P(
    BothPlatforms, PlatformContractTest,
    testing::Values(tsubject{"system", [] { return std::unique_ptr<tbed>(new tsystembed); }},
                    tsubject{"crash_model", [] { return std::unique_ptr<tbed>(new tmodelbed); }}),
    [](const testing::TestParamInfo<tsubject>& param) { return std::string(param.param.label); });

}  // namespace
}  // namespace orvelune
