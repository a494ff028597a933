// Runs a piece of a test in a forked child, so that what it changes about
// its process (resource limits, user id, signals) cannot disturb other tests.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

namespace tovrin::testing {

// What `body` returned in the child, or a text saying how the child ended
// otherwise. A child still running after `seconds` (when not 0) is ended by
// SIGALRM, so that a call that hangs fails the test instead of stopping it.
inline std::string in_child(const std::function<std::string()>& body, unsigned seconds = 0) {
  int fds[2];
  if (::pipe(fds) != 0) return "pipe failed";
  const pid_t pid = ::fork();
  if (pid < 0) return "fork failed";
  if (pid == 0) {
    if (seconds != 0) ::alarm(seconds);
    ::close(fds[0]);
    const std::string out = body();
    (void)!::write(fds[1], out.data(), out.size());
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string got;
  char buf[256];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;)
    got.append(buf, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return "child ended with status " + std::to_string(status);
  return got;
}

// The message of a failed result, or "ok".
template <class R>
std::string message_of(const R& result) {
  return result ? std::string("ok") : result.error().message();
}

}  // namespace tovrin::testing
