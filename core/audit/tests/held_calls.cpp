/*
 * Replaces pread, write, ftruncate, close and fcntl with C-linkage definitions that first ask an
 * armed hook and then make the real system call. arm() stores the file's device and inode, the
 * arming thread and the hook in one shared Target. ask() consults the hook only for a matching
 * descriptor on that thread, and not from inside the hook itself. A nonzero answer makes the call
 * return -1 with errno set to that answer.
 */
#include "held_calls.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <thread>
#include <utility>

namespace tovrin::audit::testing {
namespace {

struct Target {
  dev_t device = 0;
  ino_t inode = 0;
  std::thread::id thread;
  Hook hook;
} armed;

// Per thread, so the hook's own file calls pass straight through instead of calling the hook
// again.
thread_local bool in_hook = false;

// The hook's answer for `call` on `fd`, or 0 when it is not armed for them.
int ask(Call call, int fd, std::size_t& len) {
  if (!armed.hook || in_hook || std::this_thread::get_id() != armed.thread) return 0;
  struct stat st;
  // Any descriptor or name of the armed file matches; a descriptor that fstat cannot read never
  // does.
  if (::fstat(fd, &st) != 0 || st.st_dev != armed.device || st.st_ino != armed.inode) return 0;
  in_hook = true;
  const int answer = armed.hook(call, fd, len);
  in_hook = false;
  return answer;
}

int ask(Call call, int fd) {
  std::size_t len = 0;
  return ask(call, fd, len);
}

long fail(int err) {
  errno = err;
  return -1;
}

}  // namespace

void arm(const std::filesystem::path& file, Hook hook) {
  struct stat st;
  if (::stat(file.c_str(), &st) != 0) std::abort();
  armed = Target{st.st_dev, st.st_ino, std::this_thread::get_id(), std::move(hook)};
}

void disarm() { armed = Target{}; }

Hook at(Call call, int nth, std::function<void()> act) {
  return [=, seen = 0](Call c, int, std::size_t&) mutable {
    if (c == call && ++seen == nth) act();
    return 0;
  };
}

}  // namespace tovrin::audit::testing

using tovrin::audit::testing::ask;
using tovrin::audit::testing::Call;
using tovrin::audit::testing::fail;

extern "C" {

ssize_t pread(int fd, void* buf, size_t len, off_t offset) {
  if (const int err = ask(Call::pread, fd)) return fail(err);
  // syscall() is used because a call to pread here would reach this definition again.
  return ::syscall(SYS_pread64, fd, buf, len, offset);
}

ssize_t pread64(int fd, void* buf, size_t len, off_t offset) { return pread(fd, buf, len, offset); }

ssize_t write(int fd, const void* buf, size_t len) {
  // A hook may shorten len, and the shortened length is what the system call then writes.
  if (const int err = ask(Call::write, fd, len)) return fail(err);
  return ::syscall(SYS_write, fd, buf, len);
}

int ftruncate(int fd, off_t length) noexcept {
  if (const int err = ask(Call::ftruncate, fd)) return static_cast<int>(fail(err));
  return static_cast<int>(::syscall(SYS_ftruncate, fd, length));
}

int close(int fd) {
  const int err = ask(Call::close, fd);
  // The real close runs first, so the descriptor is released even when the hook fails the call; a
  // real failure is returned over the hook's answer.
  const int rc = static_cast<int>(::syscall(SYS_close, fd));
  if (err == 0 || rc != 0) return rc;
  return static_cast<int>(fail(err));
}

int fcntl(int fd, int cmd, ...) {
  va_list args;
  va_start(args, cmd);
  void* arg = va_arg(args, void*);
  va_end(args);
  if (cmd == F_OFD_SETLK || cmd == F_OFD_SETLKW) {
    if (const int err = ask(Call::lock, fd)) return static_cast<int>(fail(err));
  }
  return static_cast<int>(::syscall(SYS_fcntl, fd, cmd, arg));
}

int fcntl64(int fd, int cmd, ...) {
  va_list args;
  va_start(args, cmd);
  void* arg = va_arg(args, void*);
  va_end(args);
  return fcntl(fd, cmd, arg);
}

}  // extern "C"
