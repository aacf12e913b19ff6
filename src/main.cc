#include <string>
#include <vector>

#include "split_command.h"
#include "sys/platform.h"

#ifdef _WIN32
// The command line as the system holds it, in UTF-16 (built with -municode):
// a folder's name reaches the program whatever the code page.
int wmain(int argc, wchar_t** argv) {
  return orvelune::RunProgram(*orvelune::MakeSystemPlatform(), orvelune::WideArguments(argc, argv));
}
#else
int main(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  return orvelune::RunProgram(*orvelune::MakeSystemPlatform(), args);
}
#endif
