// The rules of names and text of one system, and the habits in which the
// programs differ by system: a plain value, made once for the system the
// program was built for (Rules::System()), or with POSIX's rules on any
// system for stand-ins whose paths are POSIX's (Rules::Posix()). What needs
// no look at the system is in rules.cc, the same in every build; case
// folding and character sets ask the system, in src/sys/posix/names.cc or
// src/sys/win32/names.cc.
#ifndef ORVELUNE_SYS_RULES_H_
#define ORVELUNE_SYS_RULES_H_

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace orvelune {

class Rules {
 public:
  // The rules of the system the program was built for.
  static Rules System();
  // POSIX's rules of names, with the system's character sets.
  static Rules Posix();

  // The positions of the path delimiters in `path`, in order ("/", and on
  // Windows "\" too).
  std::vector<size_t> Delimiters(const std::string& path) const;
  // The delimiter that joins a folder and a name.
  char Delimiter() const { return windows_ ? '\\' : '/'; }
  // A full path in a form in which names of one file by their spelling are
  // equal: on Windows with its letters in one case, by the system's table.
  std::string FoldedName(const std::string& full_path) const;
  // Whether two full paths name the same file by their spelling (Windows
  // ignores the case of letters).
  bool SameName(const std::string& a, const std::string& b) const {
    return FoldedName(a) == FoldedName(b);
  }
  // Whether `name`, a track's file name, is one that the system would take
  // for something else than a file in the output folder (a device, another
  // drive, a hidden stream of another file): the reason, or "" when it is
  // an ordinary name.
  std::string NameProblem(const std::string& name) const;
  // `text` quoted for the user's shell (a POSIX shell; cmd.exe on Windows),
  // so that a pasted command takes it as one word and runs nothing in it.
  std::string ShellQuoted(const std::string& text) const;

  // A track's name as its record holds it, bytes of the ANSI code page on
  // Windows, in the platform's form for text: converted on Windows exactly
  // as the system's "A" functions would convert it, unchanged elsewhere.
  std::string FromCodePage(const std::string& bytes) const;
  // Whether names can be read as `charset` (-O): "CP932", "SHIFT_JIS",
  // "CP1252", "ISO-8859-1", "UTF-8", ...
  bool KnowsCharset(const std::string& charset) const;
  // A track's name, bytes of `charset`, in the platform's form for text: on
  // POSIX in the locale's encoding (UTF-8 where the locale has none), on
  // Windows as UTF-8 whatever the system's code page. A character set that
  // is a Windows code page reads as Windows' own table for it on every
  // system. Where a byte begins no character of `charset` (or a character
  // of two bytes that the name cuts off), "" and its 0-based position in
  // `*bad`; where the name reads but the locale's encoding cannot hold it,
  // "" and the name's length in `*bad`.
  std::string FromCharset(const std::string& bytes, const std::string& charset, size_t* bad) const;

  // Whether "/?" asks for help, as it does on Windows.
  bool SlashHelp() const { return windows_; }
  // Whether a console program waits for Enter at its end so that its last
  // lines can be read: on Windows, where a window opened for a program
  // closes with it; not on POSIX, where the terminal keeps them.
  bool WaitsAtEnd() const { return windows_; }
  // The console's line break.
  const char* LineBreak() const { return windows_ ? "\r\n" : "\n"; }
  // The system's text for a file that is in use, for an output refused
  // because it is one of the inputs.
  const std::string& InUseText() const { return in_use_text_; }

 private:
  Rules(bool windows, std::string in_use_text)
      : windows_(windows), in_use_text_(std::move(in_use_text)) {}

  bool windows_;
  std::string in_use_text_;
};

// `path` as a full POSIX path: taken from `working_folder` (a full path)
// where it is relative, "." and ".." folded by name as the shell does,
// without following links, and repeated "/" made one. A path that ends in
// "/", "." or ".." names a folder and keeps a "/" at its end; ".." at the
// root stays at the root.
std::string FoldedPosixPath(const std::string& path, const std::string& working_folder);

}  // namespace orvelune

#endif  // ORVELUNE_SYS_RULES_H_
