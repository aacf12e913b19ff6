// Started under Wine when a Windows build is configured: tests that run
// Windows programs are registered only where this one runs, and quickly.
#include <cstdio>

int main() {
  std::printf("%d-bit\n", static_cast<int>(8 * sizeof(void*)));
  return 7;
}
