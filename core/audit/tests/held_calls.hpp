// Stand-ins, in the audit test binary, for the file calls that appends and
// readers make, so that a test can act at any one of them: fail it, shorten
// it, or do something to the file (rename over it, append to it) just before
// it runs. That hits each race on purpose instead of by luck.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <utility>

namespace tovrin::audit::testing {

// The calls that the stand-ins see. `lock` is the lock an append takes on
// the day file itself, and its release.
enum class Call { pread, write, ftruncate, close, lock };

// What a hook says of a call: 0 lets it run; an error number fails it (close
// closes first, as a file system that reports a lost write there does). For
// a write it may also shorten `len`.
using Hook = std::function<int(Call call, int fd, std::size_t& len)>;

// Runs `hook` before each call above made on `file` (by device and inode,
// whatever name or descriptor reached it) from this thread, until disarm().
// The hook's own calls, and calls from other threads, run as they are.
void arm(const std::filesystem::path& file, Hook hook);
void disarm();

// Disarms the stand-ins however the test ends.
struct Armed {
  Armed(const std::filesystem::path& file, Hook hook) { arm(file, std::move(hook)); }
  ~Armed() { disarm(); }
};

// A hook that runs `act` once, before the `nth` call of kind `call`.
Hook at(Call call, int nth, std::function<void()> act);

}  // namespace tovrin::audit::testing
