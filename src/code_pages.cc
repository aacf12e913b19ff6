/*
 * Tells, for the Windows code pages handled here, which bytes begin two-byte characters, and which
 * sequences of one or two bytes kCodePageRuns maps to a character.
 */
#include "code_pages.h"

namespace orvelune {

bool CodePageLeadByte(unsigned code_page, unsigned char byte) {
  switch (code_page) {
    case 932:
      return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC);
    case 936:
    case 949:
    case 950:
      return byte >= 0x81 && byte <= 0xFE;
    default:
      return false;
  }
}

bool CodePageAddition(unsigned code_page, const unsigned char* bytes, size_t length,
                      uint32_t* code) {
  if (length == 0 || length > 2) return false;
  // Two bytes form lead * 256 + trail: 0xF0 0x40 gives 0xF040.
  const uint32_t key = length == 1 ? bytes[0] : uint32_t{bytes[0]} << 8 | bytes[1];
  for (size_t i = 0; i < kCodePageRunCount; ++i) {
    const tcodepagerun& run = kCodePageRuns[i];
    // A run holds two-byte keys when its first exceeds 0xFF, so a single byte never matches a
    // two-byte run.
    const bool same_length = (run.first > 0xFF) == (length == 2);
    if (run.code_page == code_page && same_length && key >= run.first && key <= run.last) {
      *code = run.code + (key - run.first);
      return true;
    }
  }
  return false;
}

}  // namespace orvelune
