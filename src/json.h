// JSON for the listings that scripts read (--json): strings escaped as JSON
// wants them, and text that is not UTF-8 made readable in them.
#ifndef ORVELUNE_JSON_H_
#define ORVELUNE_JSON_H_

#include <cstdint>
#include <string>
#include <vector>

#include "fat.h"

namespace orvelune {

// Whether `text` is UTF-8 throughout.
bool IsUtf8(const std::string& text);

// `text` with each byte that begins no character of UTF-8 written as
// "\xNN" (`escape`), or as "?": a name of another character set, never
// shown raw.
std::string EscapedText(const std::string& text, bool escape);

// `text` as a JSON string, quoted: its bytes that are no UTF-8 as the text
// "\xNN" (EscapedText()), control characters as JSON escapes them.
std::string JsonString(const std::string& text);

// `bytes` in hexadecimal, two lower-case digits a byte.
std::string Hex(const std::string& bytes);

// The seconds that `bytes` of the archive's audio play, to the
// millisecond: "1.006".
std::string JsonSeconds(uint64_t bytes);

// A note of a listing for scripts: a code, and the text a person reads.
struct tjsonnote {
  const char* code;
  std::string text;
};
// "[{"code": ..., "text": ...}, ...]"
std::string JsonNotes(const std::vector<tjsonnote>& notes);

// The fields that both listings give of the record at `index` of `table`,
// whose name reads as `name`: "number", "name", "name_decoded", "name_hex",
// "offset", "length", "duration", "seconds", "uninterpreted_hex"; without
// the braces.
std::string JsonRecordFields(const ttable& table, size_t index, const std::string& name);

}  // namespace orvelune

#endif  // ORVELUNE_JSON_H_
