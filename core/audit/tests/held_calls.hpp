// Stand-ins, in the audit test binary, for the file calls that appends and
// readers make, so that a test can act at any one of them: fail it, shorten
// it, or do something to the file (rename over it, append to it) just before
// it runs. That hits each race on purpose instead of by luck.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>

namespace tovrin::audit::testing {

// The calls that the stand-ins see. `lock` is the lock an append takes on
// the day file itself.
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

}  // namespace tovrin::audit::testing
