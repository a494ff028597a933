/* Preloaded into a test's child processes to stage file system trouble.
 *
 * NO_OPEN_FILE_LOCKS set: locks of open files (F_OFD_*) fail with EINVAL, as
 * on file systems that have none.
 *
 * SHORT_WRITE_DEV and SHORT_WRITE_INO set: the first write() to that file
 * writes SHORT_WRITE_BYTES bytes at the most, creates the file
 * SHORT_WRITE_READY, and returns once the file SHORT_WRITE_GO exists (10 s at
 * the most), so that another process can act meanwhile. The next write() to
 * the file fails with ENOSPC, as on a disk that filled up. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

static int is_open_file_lock(int cmd) {
  return cmd == F_OFD_SETLK || cmd == F_OFD_SETLKW || cmd == F_OFD_GETLK;
}

static int no_open_file_locks = 0;

/* Commands whose third argument is an int; the others take a pointer or
 * nothing, and reading a pointer there is what the C library does itself. */
static int takes_int(int cmd) {
  switch (cmd) {
    case F_DUPFD: case F_DUPFD_CLOEXEC: case F_SETFD: case F_SETFL: case F_SETOWN:
    case F_SETSIG: case F_SETLEASE: case F_NOTIFY: case F_SETPIPE_SZ: case F_ADD_SEALS:
      return 1;
    default:
      return 0;
  }
}

typedef int (*fcntl_fn)(int, int, ...);

static int pass_on(fcntl_fn* real, const char* name, int fd, int cmd, va_list ap) {
  if (no_open_file_locks && is_open_file_lock(cmd)) {
    errno = EINVAL;
    return -1;
  }
  if (!*real) *real = (fcntl_fn)dlsym(RTLD_NEXT, name);
  if (takes_int(cmd)) return (*real)(fd, cmd, va_arg(ap, int));
  return (*real)(fd, cmd, va_arg(ap, void*));
}

/* The C library may export both names; each passes on to its own. */
#define PASS_ON_AS(name)                                \
  int name(int fd, int cmd, ...) {                      \
    static fcntl_fn real;                               \
    va_list ap;                                         \
    va_start(ap, cmd);                                  \
    const int r = pass_on(&real, #name, fd, cmd, ap);   \
    va_end(ap);                                         \
    return r;                                           \
  }

PASS_ON_AS(fcntl)
PASS_ON_AS(fcntl64)

enum { ARMED, SHORTENED, DONE };
static int stage = DONE;
static dev_t target_dev;
static ino_t target_ino;
static size_t short_bytes;

__attribute__((constructor)) static void arm(void) {
  no_open_file_locks = getenv("NO_OPEN_FILE_LOCKS") != NULL;
  const char* dev = getenv("SHORT_WRITE_DEV");
  const char* ino = getenv("SHORT_WRITE_INO");
  const char* bytes = getenv("SHORT_WRITE_BYTES");
  if (!dev || !ino || !bytes) return;
  target_dev = (dev_t)strtoull(dev, NULL, 10);
  target_ino = (ino_t)strtoull(ino, NULL, 10);
  short_bytes = (size_t)strtoull(bytes, NULL, 10);
  stage = ARMED;
}

static int is_target(int fd) {
  struct stat st;
  return fstat(fd, &st) == 0 && st.st_dev == target_dev && st.st_ino == target_ino;
}

static void say_ready_and_wait(void) {
  const char* ready = getenv("SHORT_WRITE_READY");
  const char* go = getenv("SHORT_WRITE_GO");
  const int fd = ready ? open(ready, O_WRONLY | O_CREAT | O_CLOEXEC, 0600) : -1;
  if (fd >= 0) close(fd);
  const struct timespec tick = {0, 5 * 1000 * 1000};
  for (int i = 0; go && i < 2000 && access(go, F_OK) != 0; ++i) nanosleep(&tick, NULL);
}

ssize_t write(int fd, const void* buf, size_t count) {
  static ssize_t (*real)(int, const void*, size_t);
  if (!real) real = (ssize_t(*)(int, const void*, size_t))dlsym(RTLD_NEXT, "write");
  if (stage == DONE || !is_target(fd)) return real(fd, buf, count);
  if (stage == SHORTENED) {
    stage = DONE;
    errno = ENOSPC;
    return -1;
  }
  stage = SHORTENED;
  const ssize_t n = real(fd, buf, count < short_bytes ? count : short_bytes);
  const int saved = errno;
  say_ready_and_wait();
  errno = saved;
  return n;
}
