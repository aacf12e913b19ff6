/*
 * Builds the texts of the error classes declared in errors.h, and the program's own words for
 * refusals the system would explain poorly. Each constructor composes its message once; read and
 * write errors keep the system's reason apart, so NameRead can later add the file and that reason
 * to the same message. RaiseInOutError records its caller's code address before throwing.
 * TrimSystemText tidies a system's text before it joins a message.
 */
#include "errors.h"

#include <utility>

namespace orvelune {

Exception::Exception(std::string message) : message_(std::move(message)) {}

EFOpenError::EFOpenError(const std::string& full_path, const std::string& system_text)
    : Exception("Cannot open file \"" + full_path + "\". " + system_text) {}

EFCreateError::EFCreateError(const std::string& full_path, const std::string& system_text)
    : Exception("Cannot create file \"" + full_path + "\". " + system_text), reason_(system_text) {}

EReadError::EReadError() : Exception("Stream read error") {}
EReadError::EReadError(std::string reason)
    : Exception("Stream read error"), reason_(std::move(reason)) {}

void NameRead(EReadError& error, const std::string& path) {
  // Edits the message in place; the caller rethrows this same object, so the report prints the
  // appended text. An empty reason adds only the quoted path.
  error.Append(" while reading \"" + path + "\"" +
               (error.Reason().empty() ? std::string() : ": " + error.Reason()));
}

EWriteError::EWriteError() : Exception("Stream write error") {}
EWriteError::EWriteError(std::string reason)
    : Exception("Stream write error"), reason_(std::move(reason)) {}

namespace {

std::string OSErrorMessage(unsigned long code, const std::string& system_text,
                           const std::string& line_break) {
  // With no error number, the system text and line break are dropped entirely.
  if (code == 0) return "A call to an OS function failed";
  return "System Error.  Code: " + std::to_string(code) + "." + line_break + system_text;
}

}  // namespace

EOSError::EOSError(unsigned long code, const std::string& system_text,
                   const std::string& line_break)
    : Exception(OSErrorMessage(code, system_text, line_break)) {}

EOutOfMemory::EOutOfMemory() : Exception("Out of memory") {}

EInOutError::EInOutError(int code) : Exception(InOutErrorText(code)), code_(code) {}

// Not inlined, so that the return address is the raising call's own.
[[noreturn]] __attribute__((noinline)) void RaiseInOutError(int code) {
  EInOutError error(code);
  // Return address 0 of this never-inlined function is a point inside the caller, which is the
  // address the last-resort report shows.
  error.SetAddress(__builtin_extract_return_addr(__builtin_return_address(0)));
  throw error;
}

std::string InOutErrorText(int code) {
  switch (code) {
    case 2:
      return "File not found";
    case 3:
      return "Invalid filename";
    case 4:
      return "Too many open files";
    case 5:
      return "File access denied";
    case 100:
      return "Read beyond end of file";
    case 101:
      return "Disk full";
    case 106:
      return "Invalid numeric input";
    default:
      // An unlisted code such as 103 gives "I/O error 103".
      return "I/O error " + std::to_string(code);
  }
}

std::string TrimSystemText(std::string text) {
  constexpr size_t kMaxBytes = 256;
  // Cut first, then trimmed, so the result never exceeds 256 bytes.
  if (text.size() > kMaxBytes) text.resize(kMaxBytes);
  while (!text.empty()) {
    const unsigned char last = static_cast<unsigned char>(text.back());
    // Stops at the first kept byte from the end, so "Access is denied.\r\n" becomes "Access is
    // denied"; bytes of 0x80 and above are kept.
    if (last > ' ' && last != '.' && last != 0x7f) break;
    text.pop_back();
  }
  return text;
}

std::string ReadOnlyWords() {
  return "It is read-only, and Windows does not replace a read-only file; clear its read-only "
         "attribute (attrib -r) if it may be replaced";
}

std::string HeldWords() {
  return "Another program has it open (a game or a player?) and does not let it be replaced; "
         "close that program";
}

std::string OwnerReadOnlyWords() {
  return "It is read-only (its owner may not write it), and orvelune-pack does not replace a "
         "read-only file; allow writing it (chmod u+w) if it may be replaced";
}

std::string OpenElsewhereWords(const std::string& program, unsigned long long process) {
  // An empty program gives "Another program has it open..."; otherwise, for example, "Another
  // program, foo (process 42), has it open...".
  return (program.empty()
              ? std::string("Another program")
              : "Another program, " + program + " (process " + std::to_string(process) + "),") +
         " has it open (a game or a player?) and would go on reading the old file; close "
         "that program";
}

std::string FolderNotFileWords() { return "It is a folder, not a file"; }

std::string LinkNotFolderWords() {
  return "It is a link (a symbolic link or a junction), not a folder: a run writes only into "
         "the folders inside its output folder, never through a link";
}

}  // namespace orvelune
