// How much memory this process can have, for refusing a key derivation that
// asks for more before it allocates anything.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace tovrin::memory {

// One bound on the memory available, and its name in a refusal.
struct MemoryBound {
  std::uint64_t bytes;
  std::string_view what;
};

// The bounds that hold now, physical memory first: the machine's memory,
// the soft address-space and data-segment limits, and the memory limit of
// the process's cgroup (the tightest along its ancestors). Unset limits are
// left out.
std::vector<MemoryBound> memory_bounds();

// The tightest memory limit on the cgroup a process is in, from the texts of
// its /proc/self/mountinfo and /proc/self/cgroup, covering cgroup v2
// (memory.max) and the v1 memory controller (memory.limit_in_bytes); the
// mount points are looked up below `root`. None when no limit is found.
std::optional<std::uint64_t> cgroup_memory_limit(std::string_view mountinfo,
                                                 std::string_view cgroups,
                                                 const std::filesystem::path& root);

}  // namespace tovrin::memory
