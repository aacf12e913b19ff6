/*
 * qemu-i386-mapfix.c: the binfmt_misc interpreter for i386 ELF programs.
 *
 * Registered with flags P (keep argv[0]) and F (open at registration), the
 * kernel starts it as
 *     qemu-i386-mapfix PROGRAM-PATH ARGV0 ARG...
 * It puts the mapfix library first in LD_PRELOAD and runs the program under
 * qemu-i386-static. qemu-i386-static is itself static, so the variable only
 * reaches the guest's dynamic loader; the library puts the caller's own value
 * back as soon as it is loaded, so no child inherits it.
 *
 * The library's path holds ld.so's $LIB token: lib/i386-linux-gnu for the
 * guest, and an empty 64-bit twin in lib/x86_64-linux-gnu for a 64-bit
 * process that sees the variable anyway (one started by a static i386
 * program), so that its loader prints no "wrong ELF class" warning.
 */
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#ifndef QEMU_PATH
#define QEMU_PATH "/usr/bin/qemu-i386-static"
#endif
#ifndef LIBRARY_PATH
#define LIBRARY_PATH "/usr/local/lib/orvelune-wine32/$LIB/libmapfix.so"
#endif

int main(int argc, char **argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: %s PROGRAM ARGV0 [ARG...]\n"
                    "(the binfmt_misc interpreter for i386 programs, flags PF)\n", argv[0]);
    return 127;
  }
  /* The caller's own LD_PRELOAD. A static i386 parent cannot have restored
   * it, so a saved value left in the environment is the caller's. */
  const char *own = getenv("WINE32_MAPFIX_PRELOAD");
  if (!own) own = getenv("LD_PRELOAD");
  if (!own) own = "";
  size_t size = strlen(LIBRARY_PATH) + 1 + strlen(own) + 1;
  char *preload = malloc(size);
  if (!preload) return 127;
  snprintf(preload, size, "%s%s%s", LIBRARY_PATH, *own ? ":" : "", own);
  if (setenv("WINE32_MAPFIX_PRELOAD", own, 1) != 0 || setenv("LD_PRELOAD", preload, 1) != 0)
    return 127;

  /* qemu-i386-static -0 ARGV0 PROGRAM-PATH ARG... */
  char **args = calloc((size_t)argc + 2, sizeof *args);
  if (!args) return 127;
  int n = 0;
  args[n++] = "qemu-i386-static";
  args[n++] = "-0";
  args[n++] = argv[2];
  args[n++] = argv[1];
  for (int i = 3; i < argc; i++) args[n++] = argv[i];
  execv(QEMU_PATH, args);
  fprintf(stderr, "qemu-i386-mapfix: cannot run %s: %s\n", QEMU_PATH, strerror(errno));
  return 127;
}
