/*
 * The system-independent half of Rules: delimiters, name checks and shell quoting chosen by
 * windows_, plus FoldedPosixPath, which joins a relative path to the working folder and folds "."
 * and ".." by name alone.
 */
#include "sys/rules.h"

#include <vector>

#include "sys/win32_paths.h"

namespace orvelune {

// On Windows "\" counts too: "a/b\c" gives {1} on POSIX, {1, 3} on Windows.
std::vector<size_t> Rules::Delimiters(const std::string& path) const {
  std::vector<size_t> found;
  for (size_t i = 0; i < path.size(); ++i) {
    if (path[i] == '/' || (windows_ && path[i] == '\\')) found.push_back(i);
  }
  return found;
}

// Any name is a file name on POSIX.
std::string Rules::NameProblem(const std::string& name) const {
  return windows_ ? Win32NameProblem(name) : "";
}

// A file name cannot hold '"' on Windows; inside the quotes cmd.exe takes
// the rest as it is.
std::string Rules::ShellQuoted(const std::string& text) const {
  if (windows_) return '"' + text + '"';
  std::string quoted = "'";
  // Each single quote closes the quoting, adds an escaped quote and reopens, so it's becomes
  // 'it'\''s'.
  for (const char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

std::string FoldedPosixPath(const std::string& path, const std::string& working_folder) {
  const std::string joined = !path.empty() && path[0] == '/' ? path : working_folder + "/" + path;
  std::vector<std::string> steps;
  bool ends_in_folder = false;
  size_t start = 0;
  // "<=" lets the step after the last "/" be read even when empty, as for "/a/".
  while (start <= joined.size()) {
    size_t end = joined.find('/', start);
    if (end == std::string::npos) end = joined.size();
    const std::string step = joined.substr(start, end - start);
    // Only the last step's value survives: "/a/b/.." keeps {a} and ends in a folder, giving "/a/".
    ends_in_folder = step.empty() || step == "." || step == "..";
    if (step == "..") {
      if (!steps.empty()) steps.pop_back();
    } else if (!step.empty() && step != ".") {
      steps.push_back(step);
    }
    start = end + 1;
  }
  std::string full;
  for (const std::string& step : steps) full += "/" + step;
  if (full.empty() || ends_in_folder) full += "/";
  return full;
}

}  // namespace orvelune
