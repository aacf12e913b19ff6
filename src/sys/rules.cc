#include "sys/rules.h"

#include <vector>

namespace orvelune {

std::string FoldedPosixPath(const std::string& path, const std::string& working_folder) {
  const std::string joined = !path.empty() && path[0] == '/' ? path : working_folder + "/" + path;
  std::vector<std::string> steps;
  bool ends_in_folder = false;
  size_t start = 0;
  while (start <= joined.size()) {
    size_t end = joined.find('/', start);
    if (end == std::string::npos) end = joined.size();
    const std::string step = joined.substr(start, end - start);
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
