// The program's surroundings at the console: its standard output, error and
// input, the files that they are, its environment and its own name. The
// system's implementation is in src/sys/posix/console.cc or
// src/sys/win32/console.cc; tests capture it.
#ifndef ORVELUNE_SYS_CONSOLE_H_
#define ORVELUNE_SYS_CONSOLE_H_

#include <string>
#include <string_view>
#include <vector>

#include "sys/files.h"

namespace orvelune {

class Console {
 public:
  Console() = default;
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;
  virtual ~Console() = default;

  // Writes the bytes to standard output at once, unchanged. EInOutError on
  // failure.
  virtual void WriteOut(std::string_view bytes) = 0;
  // Writes the bytes to standard error; failures are ignored, since there is
  // nowhere left to report them.
  virtual void WriteErr(std::string_view bytes) noexcept = 0;
  // Reads one line from standard input and drops it; returns at once at its
  // end. EInOutError on failure.
  virtual void ReadLine() = 0;
  // The files that standard output and standard error write to, where they
  // are files on disk: a track must not be written over them either.
  virtual std::vector<FileId> ConsoleFiles() = 0;
  // Whether standard output is a terminal (a console window on Windows),
  // where a person reads it, rather than a file or a pipe.
  virtual bool OutIsTerminal() = 0;
  // Whether the program's console window opened for it alone (on Windows:
  // started by a double-click or a drop), and closes when it ends.
  virtual bool OwnConsole() = 0;
  // The value of the environment variable `name`, in the platform's form for
  // text; false where it is not set.
  virtual bool GetEnv(const std::string& name, std::string* value) = 0;
  // The program file's name, for the last-resort report.
  virtual std::string ModuleName() = 0;
};

}  // namespace orvelune

#endif  // ORVELUNE_SYS_CONSOLE_H_
