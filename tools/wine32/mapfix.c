/*
 * mapfix.c: an LD_PRELOAD library for 32-bit (i386) programs run by
 * qemu-i386 7.2, which makes 32-bit Wine start in a fraction of a second.
 *
 * Why: qemu-user 7.2 does not honour MAP_FIXED_NOREPLACE. It takes the
 * address as a mere hint and, when that range is taken, searches the guest's
 * address space page by page for another place (about 0.7 ms a call), then
 * returns that other place. Wine's ntdll reserves its address space with the
 * flag and, on a wrong answer, halves its request down to 64 KiB pieces: some
 * 65,000 calls, about 50 s of CPU per Wine process.
 *
 * What: mmap with MAP_FIXED_NOREPLACE gets its kernel meaning back.
 *   - The range overlaps a mapping in /proc/self/maps (which qemu builds from
 *     the guest's own mappings): fail at once with EEXIST, asking qemu
 *     nothing.
 *   - Else map with the address as a plain hint; the range is free, so qemu
 *     answers with it at once. Any other answer is unmapped again, EEXIST.
 * MAP_FIXED alone is never used here, so no existing mapping is replaced.
 *
 * Built with -DMAPFIX_EMPTY it is an empty 64-bit twin (see
 * qemu-i386-mapfix.c for why it exists).
 */
#ifndef MAPFIX_EMPTY
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#ifndef MAP_FIXED_NOREPLACE
#define MAP_FIXED_NOREPLACE 0x100000
#endif

#define PAGE 4096u

/* qemu-i386 gives the guest 0xfffff000 bytes unless QEMU_RESERVED_VA says
 * otherwise. A range beyond it cannot be had at its address, and asking
 * qemu would start the slow search. */
static uint64_t guest_end = 0xfffff000u;

__attribute__((constructor)) static void mapfix_init(void) {
  /* The interpreter kept the caller's LD_PRELOAD here ("" for none). Put it
   * back, so that no child inherits this library through the environment. */
  const char *saved = getenv("WINE32_MAPFIX_PRELOAD");
  if (saved) {
    if (*saved)
      setenv("LD_PRELOAD", saved, 1);
    else
      unsetenv("LD_PRELOAD");
    unsetenv("WINE32_MAPFIX_PRELOAD");
  }
  /* qemu's syntax: a number, optionally followed by k, M or G. */
  const char *reserved = getenv("QEMU_RESERVED_VA");
  if (reserved && *reserved) {
    char *end;
    uint64_t size = strtoull(reserved, &end, 0);
    if (*end == 'k' || *end == 'K') size <<= 10;
    else if (*end == 'M') size <<= 20;
    else if (*end == 'G') size <<= 30;
    if (size) guest_end = size & ~(uint64_t)(PAGE - 1);
  }
}

static uint64_t hex(const char **p) {
  uint64_t v = 0;
  for (;; (*p)++) {
    char c = **p;
    if (c >= '0' && c <= '9') v = v * 16 + (uint64_t)(c - '0');
    else if (c >= 'a' && c <= 'f') v = v * 16 + (uint64_t)(c - 'a' + 10);
    else return v;
  }
}

/* Whether [lo, hi) overlaps a mapping: 1 yes, 0 no, -1 cannot tell. Raw
 * system calls only: this runs inside mmap, possibly inside malloc. */
static int taken(uint64_t lo, uint64_t hi) {
  char buf[8192];
  size_t have = 0;
  int result = 0;
  int fd = (int)syscall(SYS_open, "/proc/self/maps", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  for (;;) {
    ssize_t n = (ssize_t)syscall(SYS_read, fd, buf + have, sizeof buf - 1 - have);
    if (n < 0) { result = -1; break; }
    have += (size_t)n;
    buf[have] = '\0';
    /* Each line starts "start-end ": look at the complete lines (and at the
     * rest too once the file has ended). */
    size_t line = 0;
    for (;;) {
      char *nl = memchr(buf + line, '\n', have - line);
      if (!nl && (n > 0 || line == have)) break;
      const char *p = buf + line;
      uint64_t start = hex(&p);
      if (*p == '-') {
        p++;
        uint64_t end = hex(&p);
        if (end == 0) end = 1ull << 32; /* a mapping up to the top of 4 GiB */
        if (start < hi && lo < end) { result = 1; goto done; }
      }
      line = nl ? (size_t)(nl - buf) + 1 : have;
    }
    if (n == 0) break;
    memmove(buf, buf + line, have - line);
    have -= line;
    if (have >= sizeof buf - 1) { result = -1; break; } /* a line longer than the buffer */
  }
done:
  syscall(SYS_close, fd);
  return result;
}

void *mmap64(void *addr, size_t len, int prot, int flags, int fd, off64_t off) {
  if (off & (PAGE - 1)) {
    errno = EINVAL;
    return MAP_FAILED;
  }
  unsigned long pages = (unsigned long)((uint64_t)off / PAGE);
  if (!(flags & MAP_FIXED_NOREPLACE) || (flags & MAP_FIXED))
    return (void *)syscall(SYS_mmap2, addr, len, prot, flags, fd, pages);

  uint64_t lo = (uintptr_t)addr;
  uint64_t hi = lo + (((uint64_t)len + PAGE - 1) & ~(uint64_t)(PAGE - 1));
  if (len == 0 || (lo & (PAGE - 1))) {
    errno = EINVAL;
    return MAP_FAILED;
  }
  if (hi > guest_end) {
    errno = ENOMEM;
    return MAP_FAILED;
  }
  if (taken(lo, hi) == 1) {
    errno = EEXIST;
    return MAP_FAILED;
  }
  void *got = (void *)syscall(SYS_mmap2, addr, len, prot, flags & ~MAP_FIXED_NOREPLACE, fd, pages);
  if (got == MAP_FAILED || got == addr) return got;
  syscall(SYS_munmap, got, len);
  errno = EEXIST;
  return MAP_FAILED;
}

void *mmap(void *addr, size_t len, int prot, int flags, int fd, off_t off) {
  return mmap64(addr, len, prot, flags, fd, (off64_t)off);
}
#else
int mapfix_empty_twin;
#endif
