// The console's lines and the one report of an error, shared by the
// programs.
#ifndef ORVELUNE_REPORT_H_
#define ORVELUNE_REPORT_H_

#include <cstdint>
#include <string>

#include "errors.h"
#include "platform.h"

namespace orvelune {

// A count with its thousands grouped, as the console shows it: "48,000".
std::string Grouped(uint64_t n);

// Prints `text` and the console's line break. EInOutError on failure.
void WriteLine(Platform& platform, const std::string& text);

// The one report of an error that stopped the work, on standard output:
// "Exception <CLASS>:", a bare line feed on every system, the message.
// The packer gives it on standard error (`on_stderr`).
void ReportError(Platform& platform, const Exception& error, bool on_stderr = false);

// What --version shows: "PROGRAM VERSION" and the licence.
void WriteVersion(Platform& platform, const std::string& program);

// A wrong command line, said as GNU programs say it on standard error:
// "PROGRAM: WHAT" and where to find help. Returns its exit status, 2.
int WrongCommandLine(Platform& platform, const std::string& program, const std::string& what);

// What the run-time library prints on standard error for an error that
// nobody caught; the program then ends with status 1.
void ReportUncaught(Platform& platform, const Exception& error);

}  // namespace orvelune

#endif  // ORVELUNE_REPORT_H_
