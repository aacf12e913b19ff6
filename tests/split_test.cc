// The split where end-to-end runs cannot see it: which wave files it asks
// the system to flush.
#include "split.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fat.h"
#include "temp_dir.h"
#include "test_platform.h"
#include "wave.h"

namespace orvelune {
namespace {

// A file that a later track of the run replaces is not flushed: its audio
// is lost anyway. Where existing files are kept, no track replaces one.
TEST(SplitTest, OnlyFilesThatStayAreFlushed) {
  const std::vector<std::string> names = {"a.wav", "b.wav", "a.wav", "c.wav", "b.wav", "a.wav"};
  const struct {
    bool no_clobber;
    std::vector<bool> flushed;  // of each file placed, in order
    std::string a;              // the audio that a.wav holds at the end
  } cases[] = {{false, {false, false, false, true, true, true}, "ffff"},
               {true, {true, true, true}, "aaaa"}};
  for (const auto& c : cases) {
    TempDir dir;
    std::string table, audio;
    for (size_t i = 0; i < names.size(); ++i) {
      std::string record(tbgmrec::kSize, '\0');
      record.replace(0, names[i].size(), names[i]);
      PutPlace(reinterpret_cast<unsigned char*>(&record[0]), static_cast<uint32_t>(16 + 4 * i), 4);
      table += record;
      audio += std::string(4, static_cast<char>('a' + i));
    }
    TestPlatform platform;
    tsplitoptions options;
    options.no_clobber = c.no_clobber;
    SplitBgm(platform, dir.Put("qvbgm.dat", "lead-in of 16 b." + audio),
             dir.Put("qvbgm_95.fmt", table), dir.Path("out"), options);
    EXPECT_EQ(platform.PlaceFlushes(), c.flushed) << c.no_clobber;
    const auto header = WaveHeader(4);
    EXPECT_EQ(dir.Get("out/a.wav"), std::string(header.begin(), header.end()) + c.a)
        << c.no_clobber;
  }
}

}  // namespace
}  // namespace orvelune
