// The Windows code pages that -O offers, as Windows reads them: which bytes
// begin a character of two, and the byte sequences that Windows' own table
// reads as a character where the C library's iconv table for the same code
// page reads none (the user-defined areas of the Asian code pages, read as
// private-use characters; bytes 0x80 to 0x9F of some single-byte ones, read
// as the control characters of those numbers). Every other sequence reads
// alike in both, so that iconv with these additions is Windows' table on
// Linux. The table is made by tools/code_pages/make.py.
#ifndef ORVELUNE_CODE_PAGES_H_
#define ORVELUNE_CODE_PAGES_H_

#include <cstddef>
#include <cstdint>

namespace orvelune {

// A run of byte sequences of one length, `first` to `last` (a single byte,
// or two bytes as lead * 256 + trail), that Windows reads as the
// characters from `code` on, one each.
struct tcodepagerun {
  unsigned code_page;
  uint32_t first, last;
  uint32_t code;
};
extern const tcodepagerun kCodePageRuns[];
extern const size_t kCodePageRunCount;

// Whether `byte` begins a character of two bytes in the code page (932,
// 936, 949, 950; no other).
bool CodePageLeadByte(unsigned code_page, unsigned char byte);

// The character that Windows reads the `length` bytes at `bytes` as, where
// the C library's table reads none: true with it in `*code`.
bool CodePageAddition(unsigned code_page, const unsigned char* bytes, size_t length,
                      uint32_t* code);

}  // namespace orvelune

#endif  // ORVELUNE_CODE_PAGES_H_
