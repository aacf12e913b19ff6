// Path rules of Windows that the Win32 platform applies, as functions of the
// code page, so that they can be tested with any code page.
#ifndef ORVELUNE_WIN32_PATHS_H_
#define ORVELUNE_WIN32_PATHS_H_

#include <cstddef>
#include <string>
#include <vector>

namespace orvelune {

// The positions of "\" and "/" in `path`, read in the code page `code_page`:
// the byte after a lead byte of a double-byte character is part of that
// character, whatever its value (in Shift-JIS, 0x5C is the second byte of
// many characters, such as 表 = 95 5C).
std::vector<size_t> Win32Delimiters(const std::string& path, unsigned code_page);

// Why a track name cannot be written as a file of its own in the output
// folder on Windows: a ":" (another drive, or a hidden stream of a file), or
// a step that is a device name (CON, PRN, AUX, NUL, COM1-COM9, LPT1-LPT9,
// with any extension). "" for an ordinary name.
std::string Win32NameProblem(const std::string& name, unsigned code_page);

}  // namespace orvelune

#endif  // ORVELUNE_WIN32_PATHS_H_
