// Fuzz target: one input is a format file and a small data file; the split
// runs on them in a fresh folder. Beyond what the sanitizers catch, it
// checks that the inputs are unchanged afterwards and that nothing was
// written outside that folder.
//
// Input: a little-endian u16 n, then n bytes of format file, then the data
// file (n is cut to what the input holds).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <new>
#include <string>

#include "errors.h"
#include "fuzz_util.h"
#include "split.h"
#include "sys/platform.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace orvelune;        // NOLINT: the fuzzer's entry point is C
  using namespace orvelune::fuzz;  // NOLINT
  if (size < 2) return 0;
  const size_t fmt_size = std::min<size_t>(data[0] | data[1] << 8, size - 2);
  const std::string fmt(reinterpret_cast<const char*>(data) + 2, fmt_size);
  const std::string dat(reinterpret_cast<const char*>(data) + 2 + fmt_size, size - 2 - fmt_size);

  const fs::path run = Base() / "run";
  fs::create_directory(run);
  Put(run / "qvbgm_95.fmt", fmt);
  Put(run / "qvbgm.dat", dat);

  QuietPlatform platform("split_fuzz");
  platform.files.ChangeDir(run.string());
  try {
    SplitBgm(platform, "qvbgm.dat", (run / "qvbgm_95.fmt").string(), ".");
  } catch (const Exception&) {
    // A report, as the program would print it: fine.
  } catch (const std::bad_alloc&) {
  }
  if (Slurp(run / "qvbgm_95.fmt") != fmt) Fail("the format file changed");
  if (Slurp(run / "qvbgm.dat") != dat) Fail("the data file changed");
  for (const auto& entry : fs::directory_iterator(Base())) {
    if (entry.path() != run) Fail("a file was written outside the split's folder");
  }
  platform.files.ChangeDir(Base().string());
  fs::remove_all(run);
  return 0;
}
