// The digest of a platform's reading of a Windows code page (-O): every
// single byte from 0x80 and, in a code page of two-byte characters, every
// pair of a lead byte 0x81-0xFE and a trail byte 0x40-0xFE, each followed by
// the name it reads as (UTF-8), or by 0xFF and the position of the first
// byte it cannot read. The expected digests are those of Windows' own
// tables (under Wine), made by tools/code_pages/make.py --digests: the POSIX
// platform must read the code pages as the Windows one does.
#ifndef ORVELUNE_TESTS_CODE_PAGE_DIGEST_H_
#define ORVELUNE_TESTS_CODE_PAGE_DIGEST_H_

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "sys/platform.h"

namespace orvelune {

inline const std::vector<std::pair<unsigned, uint64_t>>& WindowsCodePageDigests() {
  static const std::vector<std::pair<unsigned, uint64_t>> digests = {
      {932, 0x12673B570EB2CD5FULL},  {936, 0x303FAF842EE61A41ULL},  {949, 0xC7BC9A43A5048C73ULL},
      {950, 0xC063F428914A6C4FULL},  {1250, 0xF66C24176469D047ULL}, {1251, 0x0913F7F43D95BEC5ULL},
      {1252, 0x55021D129B8D8E18ULL}, {1253, 0x6D4DA26869B7F4EAULL}, {1254, 0xC8427E14B93C219CULL},
      {1255, 0x099BE15EFCE24623ULL}, {1256, 0x66859F9A2BC286B9ULL}, {1257, 0xC1C83D49DE9E4A5AULL},
      {1258, 0x79D206C4998DA1F3ULL},
  };
  return digests;
}

inline uint64_t CodePageDigest(const Platform& platform, unsigned code_page) {
  const std::string charset = "CP" + std::to_string(code_page);
  uint64_t h = 0xCBF29CE484222325ULL;
  const auto feed = [&h](const std::string& bytes) {
    for (const char c : bytes) h = (h ^ static_cast<unsigned char>(c)) * 0x100000001B3ULL;
  };
  std::vector<std::string> sequences;
  for (int b = 0x80; b < 0x100; ++b) sequences.emplace_back(1, static_cast<char>(b));
  if (code_page < 1000) {
    for (int lead = 0x81; lead < 0xFF; ++lead) {
      for (int trail = 0x40; trail < 0xFF; ++trail) {
        sequences.push_back({static_cast<char>(lead), static_cast<char>(trail)});
      }
    }
  }
  for (const std::string& sequence : sequences) {
    feed(sequence);
    size_t bad = 0;
    const std::string name = platform.rules.FromCharset(sequence, charset, &bad);
    feed(name.empty() ? std::string{'\xFF', static_cast<char>(bad)} : name);
  }
  return h;
}

}  // namespace orvelune

#endif  // ORVELUNE_TESTS_CODE_PAGE_DIGEST_H_
