// Fuzz target: the packer on one template and one wave file that every
// record names, in a fresh folder. Beyond what the sanitizers catch, it
// checks that the inputs are unchanged, that a failed pack leaves the output
// folder empty and a successful one exactly the two archive files, each
// record of the new table giving the wave file's audio (or, where the file
// holds audio of another kind, its conversion: whole frames, the same for
// every record).
//
// Input: a little-endian u16 n, then n bytes of template (each whole
// record's name is set to "t.wav", and its offset kept below 64 KiB, so that
// the new data file stays small), then the wave file.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <new>
#include <string>

#include "errors.h"
#include "fat.h"
#include "fuzz_util.h"
#include "pack.h"
#include "sys/platform.h"
#include "wave.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace orvelune;        // NOLINT: the fuzzer's entry point is C
  using namespace orvelune::fuzz;  // NOLINT
  if (size < 2) return 0;
  const size_t fmt_size = std::min<size_t>(data[0] | data[1] << 8, size - 2);
  std::string fmt(reinterpret_cast<const char*>(data) + 2, fmt_size);
  const std::string wav(reinterpret_cast<const char*>(data) + 2 + fmt_size, size - 2 - fmt_size);
  // Every record names the one wave file, at an offset under 64 KiB.
  const trecordformat& format = kRecordFormat;
  const size_t records = fmt.size() / format.size;
  const std::string wave_name = tbgmrec{"t.wav", 0, 0}.Encode().substr(0, format.name_size);
  for (size_t i = 0; i < records; ++i) {
    fmt.replace(i * format.size, format.name_size, wave_name);
    fmt[i * format.size + format.offset_field + 2] = '\0';
    fmt[i * format.size + format.offset_field + 3] = '\0';
  }

  const fs::path in = Base() / "in", out = Base() / "out";
  fs::create_directory(in);
  Put(in / "qvbgm_95.fmt", fmt);
  Put(in / "t.wav", wav);

  QuietPlatform platform("pack_fuzz");
  bool packed = true;
  try {
    PackBgm(platform, (in / "qvbgm_95.fmt").string(), out.string());
  } catch (const Exception&) {
    packed = false;  // a report, as the program would print it: fine
  } catch (const std::bad_alloc&) {
    packed = false;
  }
  if (Slurp(in / "qvbgm_95.fmt") != fmt) Fail("the template changed");
  if (Slurp(in / "t.wav") != wav) Fail("the wave file changed");
  size_t files = 0;
  if (fs::exists(out)) {
    for (const auto& entry : fs::directory_iterator(out)) {
      const std::string name = entry.path().filename().string();
      if (name != "qvbgm_95.fmt" && name != "qvbgm.dat") Fail("a stray file in the output");
      ++files;
    }
  }
  if (!packed && files != 0) Fail("a failed pack left files behind");
  // Audio of another kind is converted: its bytes are not the wave file's.
  bool converted = false;
  try {
    const auto wave = platform.files.OpenRead((in / "t.wav").string());
    converted = !FindWaveAudio(platform, *wave, "t.wav").other.empty();
  } catch (const Exception&) {
  }
  if (packed) {
    if (files != 2) Fail("a pack without its two files");
    const std::string dat = Slurp(out / "qvbgm.dat");
    const ttable table(Slurp(out / "qvbgm_95.fmt")), old(fmt);
    if (table.Bytes().size() != fmt.size()) Fail("the new table's size differs");
    for (size_t i = 0; i < records; ++i) {
      const tbgmrec record = table.Record(i);
      const tbgmrec first = table.Record(0);
      if (record.length != first.length) Fail("tracks of different lengths");
      if (converted) {
        if (record.length % 4 != 0) Fail("a converted track of no whole frames");
        if (dat.substr(record.offset, record.length) != dat.substr(first.offset, first.length)) {
          Fail("converted tracks of one file that differ");
        }
        continue;
      }
      if (record.length > wav.size()) Fail("more audio than the wave file holds");
      if (record.offset < 16 && old.Offset(i) >= 16) Fail("a track over the lead-in");
      if (uint64_t{record.offset} + record.length > dat.size()) Fail("a track past the end");
      if (wav.find(dat.substr(record.offset, record.length)) == std::string::npos ||
          dat.substr(record.offset, record.length) != dat.substr(first.offset, first.length)) {
        Fail("a track that is not the wave file's");
      }
    }
  }
  for (const auto& entry : fs::directory_iterator(Base())) {
    if (entry.path() != in && entry.path() != out) Fail("a file was written outside");
  }
  fs::remove_all(in);
  fs::remove_all(out);
  return 0;
}
