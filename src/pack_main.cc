/*
 * Collects the command-line arguments after the program name and returns RunPack's result, on the
 * system platform, as the exit status.
 */
#include <string>
#include <vector>

#include "pack.h"
#include "platform.h"

int main(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  return orvelune::RunPack(*orvelune::MakeSystemPlatform(), args);
}
