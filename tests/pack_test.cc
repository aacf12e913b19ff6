// The packer where end-to-end runs cannot take it: a drive that tells no
// file identities.
#include <gtest/gtest.h>

#include <string>

#include "errors.h"
#include "fat.h"
#include "forwarding_platform.h"
#include "pack.h"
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

}  // namespace
}  // namespace orvelune
