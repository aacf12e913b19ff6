// The packer where end-to-end runs cannot take it: a drive that tells no
// file identities.
#include "pack.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "errors.h"
#include "fat.h"
#include "forwarding_platform.h"
#include "temp_dir.h"
#include "wave.h"

namespace orvelune {
namespace {

// Some network drives give every file the identity 0.
class NoIdentities final : public ForwardingPlatform {
 public:
  bool Identify(const std::string& path, FileId* id) override {
    const bool found = ForwardingPlatform::Identify(path, id);
    *id = FileId{};
    return found;
  }
};

// The template's own folder as the output folder would replace the
// template: without identities, its name tells, however it is spelled.
TEST(PackTest, TemplateFolderIsRefusedByNameWithoutIdentities) {
  TempDir dir;
  std::string table(tbgmrec::kSize, '\0');
  table.replace(0, 5, "a.wav");
  PutPlace(reinterpret_cast<unsigned char*>(&table[0]), 16, 4);
  const std::string fmt = dir.Put("qvbgm_95.fmt", table);
  dir.Put("qvbgm.dat", "lead-in of 16 b.abcd");
  const auto header = WaveHeader(4);
  dir.Put("a.wav", std::string(header.begin(), header.end()) + "abcd");
  NoIdentities platform;
  for (const std::string& out : {dir.Path(""), dir.Path("."), dir.Path("sub/..")}) {
    try {
      PackBgm(platform, fmt, out);
      ADD_FAILURE() << out << ": packed";
    } catch (const EFCreateError& error) {
      EXPECT_NE(error.Message().find("template's own folder"), std::string::npos)
          << error.Message();
    }
  }
  EXPECT_EQ(dir.Get("qvbgm_95.fmt"), table);
  EXPECT_EQ(dir.Get("qvbgm.dat"), "lead-in of 16 b.abcd");
}

// A console window that opened for the packer alone (a double-click, a
// drop on Windows) waits for Enter once the result is shown; any other
// console does not wait.
class OwnWindow final : public ForwardingPlatform {
 public:
  explicit OwnWindow(bool own) : own_(own) {}
  bool OwnConsole() override { return own_; }
  void ReadLine() override { ++reads; }
  void WriteOut(std::string_view text) override { out.append(text); }
  void WriteErr(std::string_view text) noexcept override { err.append(text); }
  int reads = 0;
  std::string out, err;

 private:
  bool own_;
};

TEST(PackTest, WaitsForEnterOnlyInAWindowOfItsOwn) {
  TempDir dir;
  for (const bool own : {true, false}) {
    OwnWindow platform(own);
    EXPECT_EQ(RunPack(platform, {dir.Path("missing.fmt")}), 1);
    EXPECT_NE(platform.err.find("missing.fmt"), std::string::npos);
    EXPECT_EQ(platform.reads, own ? 1 : 0);
    EXPECT_EQ(platform.out,
              own ? std::string("Press Enter to close this window.") + platform.LineBreak() : "");
  }
  OwnWindow help(true);  // what only shows something never waits
  EXPECT_EQ(RunPack(help, {"--help"}), 0);
  EXPECT_EQ(help.reads, 0);
}

}  // namespace
}  // namespace orvelune
