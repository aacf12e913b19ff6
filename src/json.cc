/*
 * Checks UTF-8 one character at a time and builds the JSON pieces that the listings print.
 * CharLength() measures or rejects each character. IsUtf8() and EscapedText() walk the text with
 * it, and JsonString() runs EscapedText() before escaping quotes, backslashes and control bytes,
 * so every string it returns is UTF-8. JsonSeconds(), JsonNotes() and JsonRecordFields() put
 * fragments together from these.
 */
#include "json.h"

#include <cstdio>
#include <cstring>

#include "fat.h"
#include "report.h"
#include "wave.h"

namespace orvelune {
namespace {

// The length of the character of UTF-8 at `at`, or 0 where the byte there
// begins none (a lone continuation, an overlong or cut-off sequence, a
// surrogate or a code point past U+10FFFF).
size_t CharLength(const std::string& text, size_t at) {
  const auto byte = static_cast<unsigned char>(text[at]);
  if (byte < 0x80) return 1;
  // Lead bytes 0x80 to 0xC1 (continuation bytes, and 0xC0 and 0xC1, which only start overlong
  // pairs) and 0xF5 up get 0.
  const size_t length = byte >= 0xC2 && byte <= 0xDF   ? 2
                        : byte >= 0xE0 && byte <= 0xEF ? 3
                        : byte >= 0xF0 && byte <= 0xF4 ? 4
                                                       : 0;
  if (length == 0 || at + length > text.size()) return 0;
  // The mask keeps the lead byte's payload bits: 0x1F for length 2, 0x0F for 3, 0x07 for 4.
  uint32_t c = byte & (0x7F >> length);
  for (size_t k = 1; k < length; ++k) {
    const auto next = static_cast<unsigned char>(text[at + k]);
    if ((next & 0xC0) != 0x80) return 0;
    c = c << 6 | (next & 0x3F);
  }
  // Two-byte overlongs are already shut out by the 0xC2 floor; E0 80 80 decodes to 0, below 0x800,
  // and is refused.
  const bool overlong = (length == 3 && c < 0x800) || (length == 4 && c < 0x10000);
  // F4 90 80 80 decodes to 0x110000, past the last code point, and is refused.
  if (overlong || (c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) return 0;
  return length;
}

}  // namespace

bool IsUtf8(const std::string& text) {
  for (size_t at = 0; at < text.size();) {
    const size_t length = CharLength(text, at);
    if (length == 0) return false;
    at += length;
  }
  return true;
}

std::string EscapedText(const std::string& text, bool escape) {
  std::string shown;
  shown.reserve(text.size());
  for (size_t at = 0; at < text.size();) {
    const size_t length = CharLength(text, at);
    if (length > 0) {
      shown.append(text, at, length);
      at += length;
      continue;
    }
    if (escape) {
      char byte[8];
      // "\x" and two hex digits plus the terminator take 5 of the 8 bytes.
      std::snprintf(byte, sizeof byte, "\\x%02X", static_cast<unsigned char>(text[at]));
      shown += byte;
    } else {
      shown += '?';
    }
    ++at;
  }
  return shown;
}

std::string JsonString(const std::string& text) {
  // The backslash of a "\xNN" is escaped again below, so byte 0xC3 reads in JSON as "\\xC3", which
  // decodes to the text \xC3.
  const std::string readable = EscapedText(text, /*escape=*/true);
  std::string json = "\"";
  for (const char c : readable) {
    const auto byte = static_cast<unsigned char>(c);
    const char* const kShort = "\b\t\n\f\r";
    if (c == '"' || c == '\\') {
      json += '\\';
      json += c;
    } else if (c != 0 && std::strchr(kShort, c) != nullptr) {
      json += '\\';
      // The position in kShort picks the letter: '\t' is at 1, giving "\t".
      json += "btnfr"[std::strchr(kShort, c) - kShort];
    } else if (byte < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
      json += escaped;
    } else {
      json += c;
    }
  }
  return json + "\"";
}

std::string JsonSeconds(uint64_t bytes) {
  // Adding half of kByteRate rounds to the nearest millisecond, halves up.
  const uint64_t ms = (bytes * 1000 + kByteRate / 2) / kByteRate;
  char text[32];
  std::snprintf(text, sizeof text, "%llu.%03u", static_cast<unsigned long long>(ms / 1000),
                static_cast<unsigned>(ms % 1000));
  return text;
}

std::string JsonNotes(const std::vector<tjsonnote>& notes) {
  std::string json = "[";
  for (const tjsonnote& note : notes) {
    // A size past 1 means an entry already follows "[", so a separator goes first.
    json += std::string(json.size() > 1 ? ", " : "") + "{\"code\": \"" + note.code +
            "\", \"text\": " + JsonString(note.text) + "}";
  }
  return json + "]";
}

std::string JsonRecordFields(const ttable& table, size_t index, const std::string& name) {
  const tbgmrec record = table.Record(index);
  return "\"number\": " + std::to_string(index + 1) + ", \"name\": " + JsonString(name) +
         ", \"name_decoded\": " + (IsUtf8(name) ? "true" : "false") + ", \"name_hex\": \"" +
         Hex(record.Name()) + "\", \"offset\": " + std::to_string(record.offset) +
         ", \"length\": " + std::to_string(record.length) + ", \"duration\": \"" +
         Duration(record.length) + "\", \"seconds\": " + JsonSeconds(record.length) +
         ", \"uninterpreted_hex\": \"" + Hex(table.Uninterpreted(index)) + "\"";
}

std::string Hex(const std::string& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(bytes.size() * 2);
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    // High nibble first: byte 0xA5 gives "a5".
    hex += kDigits[byte >> 4];
    hex += kDigits[byte & 15];
  }
  return hex;
}

}  // namespace orvelune
