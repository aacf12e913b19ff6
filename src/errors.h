// The errors that stop a split or a pack. Each carries the text that the one
// report in the entry point prints, and the name of its class, which the
// report prints too ("Exception <EReadError>:").
#ifndef ORVELUNE_ERRORS_H_
#define ORVELUNE_ERRORS_H_

#include <exception>
#include <string>

namespace orvelune {

class Exception : public std::exception {
 public:
  explicit Exception(std::string message);

  const char* what() const noexcept override { return message_.c_str(); }
  const std::string& Message() const { return message_; }
  // Adds `more` to the end of the message.
  void Append(const std::string& more) { message_ += more; }
  virtual const char* ClassName() const = 0;

  // Code address at which the error was raised, for the last-resort report;
  // null where nobody recorded one.
  const void* Address() const { return address_; }
  void SetAddress(const void* address) { address_ = address; }

 private:
  std::string message_;
  const void* address_ = nullptr;
};

// An existing file cannot be opened for reading.
class EFOpenError final : public Exception {
 public:
  EFOpenError(const std::string& full_path, const std::string& system_text);
  const char* ClassName() const override { return "EFOpenError"; }
};

// A file cannot be created (or is refused as an output).
class EFCreateError final : public Exception {
 public:
  EFCreateError(const std::string& full_path, const std::string& system_text);
  const char* ClassName() const override { return "EFCreateError"; }
  // The reason alone, without the file's name.
  const std::string& Reason() const { return reason_; }

 private:
  std::string reason_;
};

// A read finds fewer bytes than it needs, or the system fails it. As with
// EWriteError, the system's text is kept apart, for a caller that names
// the file.
class EReadError final : public Exception {
 public:
  EReadError();
  explicit EReadError(std::string reason);
  const char* ClassName() const override { return "EReadError"; }
  const std::string& Reason() const { return reason_; }

 private:
  std::string reason_;
};

// Runs `step`; a read error on the way is told as one of the file `path`,
// with the system's reason where it gave one ("Stream read error while
// reading "/music/edit/bgm_05.wav": Input/output error").
void NameRead(EReadError& error, const std::string& path);
template <typename Step>
void NamingReads(const std::string& path, Step step) {
  try {
    step();
  } catch (EReadError& error) {
    NameRead(error, path);
    throw;
  }
}

// A write is taken short, or the system fails it. Its message is the same
// for every cause; the system's text for it, where there is one, is kept
// apart for a caller that names the file ("No space left on device").
class EWriteError final : public Exception {
 public:
  EWriteError();
  explicit EWriteError(std::string reason);
  const char* ClassName() const override { return "EWriteError"; }
  const std::string& Reason() const { return reason_; }

 private:
  std::string reason_;
};

// Runs `step`; a write error on the way is told as one of the file `path`,
// with the system's reason where it gave one ("Stream write error while
// writing "/music/new/qvbgm.dat": No space left on device").
template <typename Step>
void NamingWrites(const std::string& path, Step step) {
  try {
    step();
  } catch (EWriteError& error) {
    error.Append(" while writing \"" + path + "\"" +
                 (error.Reason().empty() ? std::string() : ": " + error.Reason()));
    throw;
  }
}

// Another system call failed (setting a file's size, moving its position).
class EOSError final : public Exception {
 public:
  // `code` 0 means the system gave no error number.
  EOSError(unsigned long code, const std::string& system_text, const std::string& line_break);
  const char* ClassName() const override { return "EOSError"; }
};

// The packer cannot use a wave file (not a wave file, not the archive's
// audio format, cut short) or the tracks do not fit in an archive.
class EPackError final : public Exception {
 public:
  explicit EPackError(const std::string& message) : Exception(message) {}
  const char* ClassName() const override { return "EPackError"; }
};

// The tracks asked for (-t) are not all in the table: a WHICH takes none.
class ESelectError final : public Exception {
 public:
  explicit ESelectError(const std::string& message) : Exception(message) {}
  const char* ClassName() const override { return "ESelectError"; }
};

class EOutOfMemory final : public Exception {
 public:
  EOutOfMemory();
  const char* ClassName() const override { return "EOutOfMemory"; }
};

// The I/O result code of a write to a pipe whose reader is gone (| head):
// 109; on Windows also 232 (the pipe is being closed) and 233 (no process
// at its other end).
inline constexpr int kBrokenPipe = 109;
inline bool ReaderGone(int code) { return code == kBrokenPipe || code == 232 || code == 233; }

// A console write or read, or the change of working directory, failed. The
// code is the run-time library's I/O result code (see InOutErrorText).
class EInOutError final : public Exception {
 public:
  explicit EInOutError(int code);
  const char* ClassName() const override { return "EInOutError"; }
  int Code() const { return code_; }

 private:
  int code_;
};

// Raises EInOutError(code), recording the caller's code address for the
// last-resort report.
[[noreturn]] void RaiseInOutError(int code);

// "File not found" for 2, ..., "I/O error <code>" for codes without a text.
std::string InOutErrorText(int code);

// Cuts trailing control characters, blanks and full stops from a system
// error text and keeps at most 256 bytes of it.
std::string TrimSystemText(std::string text);

// The program's own words for what the system layer refuses, where the
// system's text would not tell the user what to do: a file that cannot be
// replaced because it is read-only, or because another program holds it
// (Windows; the caller adds that the user then runs it again), and a folder
// given where a file was wanted.
std::string ReadOnlyWords();
std::string HeldWords();
// The same on POSIX, which would replace such files: one whose owner may
// not write it, and one that another program has open (`program` and its
// `process` where known, else "").
std::string OwnerReadOnlyWords();
std::string OpenElsewhereWords(const std::string& program, unsigned long long process);
std::string FolderNotFileWords();
// Why a folder on a track's way that is a link is refused.
std::string LinkNotFolderWords();

}  // namespace orvelune

#endif  // ORVELUNE_ERRORS_H_
