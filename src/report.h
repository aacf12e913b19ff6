// The console's lines and the one report of an error, shared by the
// programs.
#ifndef ORVELUNE_REPORT_H_
#define ORVELUNE_REPORT_H_

#include <cstdint>
#include <new>
#include <string>

#include "errors.h"
#include "sys/platform.h"

namespace orvelune {

// A count with its thousands grouped, as the console shows it: "48,000".
std::string Grouped(uint64_t n);

// "m:ss.mmm", the playing time of `bytes` of audio at 176,400 bytes a
// second, to the nearest millisecond.
std::string Duration(uint64_t bytes);

// The run that holds a folder, as a refusal names it: "Another
// orvelune-pack (process 1234)", "Another program, NAME (process 1234),",
// or `unknown` where the system did not tell.
std::string HolderWords(const FileSystem::tholder& holder, const std::string& unknown);

// Prints `text` and the console's line break. EInOutError on failure.
void WriteLine(Platform& platform, const std::string& text);

// The one report of an error that stopped the work, on standard output:
// "Exception <CLASS>:", a bare line feed on every system, the message.
// The packer gives it on standard error (`on_stderr`).
void ReportError(Platform& platform, const Exception& error, bool on_stderr = false);

// Runs `step`; an error that it raises, and memory that runs out (as
// EOutOfMemory), goes to `report(error)`. Returns whether the step went
// through.
template <typename Step, typename Report>
bool RunCatching(Step step, Report report) {
  try {
    step();
    return true;
  } catch (const Exception& error) {
    report(error);
  } catch (const std::bad_alloc&) {
    report(EOutOfMemory());
  }
  return false;
}

// Runs `step`; an error that it raises, and memory that runs out
// (EOutOfMemory), is reported as ReportError() reports it. Returns whether
// the step went through.
template <typename Step>
bool RunReported(Platform& platform, Step step, bool on_stderr = false) {
  return RunCatching(step,
                     [&](const Exception& error) { ReportError(platform, error, on_stderr); });
}

// What --version shows: "PROGRAM VERSION" and the licence.
void WriteVersion(Platform& platform, const std::string& program);

// A wrong command line, said as GNU programs say it on standard error:
// "PROGRAM: WHAT" and where to find help. Returns its exit status, 2.
int WrongCommandLine(Platform& platform, const std::string& program, const std::string& what);

// What the run-time library prints on standard error for an error that
// nobody caught; the program then ends with status 1.
void ReportUncaught(Platform& platform, const Exception& error);

// A program's whole run, `body`, which returns the exit status; where an
// error escapes it (the console itself failed), or memory runs out, it is
// reported by ReportUncaught() and the status is 1.
template <typename Body>
int RunProgramBody(Platform& platform, Body body) {
  int status = 1;
  RunCatching([&] { status = body(); },
              [&](const Exception& error) { ReportUncaught(platform, error); });
  return status;
}

}  // namespace orvelune

#endif  // ORVELUNE_REPORT_H_
