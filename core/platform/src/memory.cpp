/*
 * Gathers the memory limits that bind this process: physical memory, the current address-space and
 * data-segment rlimits, and the tightest cgroup memory limit. The cgroup limit comes from matching
 * the mounts listed in mountinfo against this process's lines in /proc/self/cgroup. It then reads
 * the limit file of each cgroup from the mount's top down to the process's own. A file that cannot
 * be read or parsed is skipped, so a bound that cannot be found is missing from the result rather
 * than an error.
 */
#include "tovrin/memory.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <string>

#include "tovrin/fs_util.hpp"

namespace tovrin::memory {

namespace {

namespace fs = std::filesystem;

// mountinfo grows with the mounts; the other files are a line or a few.
constexpr std::size_t kProcFileMaxBytes = 1 << 20;

// Each separator ends a piece, so "a,,b" gives three pieces with an empty middle one, and an empty
// text gives one empty piece.
std::vector<std::string_view> split(std::string_view text, char sep) {
  std::vector<std::string_view> out;
  for (std::size_t at; (at = text.find(sep)) != std::string_view::npos;
       text.remove_prefix(at + 1)) {
    out.push_back(text.substr(0, at));
  }
  out.push_back(text);
  return out;
}

bool has_item(std::string_view list, std::string_view item) {
  const auto items = split(list, ',');
  return std::find(items.begin(), items.end(), item) != items.end();
}

// Trailing newlines and spaces are dropped. Anything else that is not all digits gives nothing,
// such as "max" in memory.max, so an unlimited cgroup sets no bound.
std::optional<std::uint64_t> number(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
  std::uint64_t n = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return n;
}

std::optional<std::uint64_t> physical_memory() {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long page_size = sysconf(_SC_PAGESIZE);
  if (pages <= 0 || page_size <= 0) return std::nullopt;
  return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page_size);
}

// A mounted cgroup hierarchy that can limit memory.
struct Hierarchy {
  std::string_view root;  // the cgroup the mount shows at its top
  std::string_view mount_point;
  bool v2;
};

std::vector<Hierarchy> memory_hierarchies(std::string_view mountinfo) {
  std::vector<Hierarchy> out;
  for (std::string_view line : split(mountinfo, '\n')) {
    // id parent dev root mount-point options [optional fields] - type source super-options
    const auto f = split(line, ' ');
    const auto dash = std::find(f.begin(), f.end(), "-");
    // The dash must have at least the six fixed fields before it, and type, source and
    // super-options after it. Shorter lines are skipped.
    if (dash - f.begin() < 6 || f.end() - dash < 4) continue;
    const std::string_view type = dash[1];
    if (type == "cgroup2") out.push_back({f[3], f[4], true});
    if (type == "cgroup" && has_item(dash[3], "memory")) out.push_back({f[3], f[4], false});
  }
  return out;
}

// This process's cgroup in the v2 hierarchy or the v1 memory hierarchy.
std::optional<std::string_view> own_cgroup(std::string_view cgroups, bool v2) {
  for (std::string_view line : split(cgroups, '\n')) {
    // id:controllers:path (the path may hold colons)
    const auto first = line.find(':');
    const auto second = first == std::string_view::npos ? first : line.find(':', first + 1);
    if (second == std::string_view::npos) continue;
    const std::string_view controllers = line.substr(first + 1, second - first - 1);
    // In v2 the line is hierarchy 0 with an empty controller list, as in "0::/a/b". In v1 the
    // controller list must include memory.
    if (v2 ? line.substr(0, first) == "0" && controllers.empty()
           : has_item(controllers, "memory")) {
      return line.substr(second + 1);
    }
  }
  return std::nullopt;
}

// A limit file that cannot be read or parsed leaves the bound as it was.
void tighten(std::optional<std::uint64_t>& tightest, const fs::path& limit_file) {
  auto text = fsutil::read_text(limit_file, kProcFileMaxBytes);
  if (!text) return;
  if (auto limit = number(*text)) tightest = std::min(tightest.value_or(*limit), *limit);
}

}  // namespace

std::optional<std::uint64_t> cgroup_memory_limit(std::string_view mountinfo,
                                                 std::string_view cgroups, const fs::path& root) {
  std::optional<std::uint64_t> tightest;
  for (const Hierarchy& h : memory_hierarchies(mountinfo)) {
    auto path = own_cgroup(cgroups, h.v2);
    if (!path || !path->starts_with(h.root)) continue;
    // For root "/a" and path "/a/b", below is "/b". With root "/" the whole path stays.
    std::string_view below = h.root == "/" ? *path : path->substr(h.root.size());
    if (!below.empty() && below.front() != '/') continue;  // a sibling that shares a prefix
    const char* file = h.v2 ? "memory.max" : "memory.limit_in_bytes";
    // Every cgroup from the mount's top down to this process's own can set a
    // limit; the tightest holds.
    fs::path dir = root / fs::path(h.mount_point).relative_path();
    tighten(tightest, dir / file);
    for (std::string_view part : split(below, '/')) {
      if (part.empty()) continue;
      // Stops at "." or ".." rather than walking out of the mount's directory.
      if (part == "." || part == "..") break;
      dir /= part;
      tighten(tightest, dir / file);
    }
  }
  return tightest;
}

std::vector<MemoryBound> memory_bounds() {
  std::vector<MemoryBound> out;
  if (auto physical = physical_memory()) out.push_back({*physical, "physical memory"});
  for (const auto& [resource, what] : {std::pair{RLIMIT_AS, "the address-space limit"},
                                       std::pair{RLIMIT_DATA, "the data-segment limit"}}) {
    rlimit limit{};
    // RLIM_INFINITY means no limit, so only a finite soft limit becomes a bound.
    if (getrlimit(resource, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
      out.push_back({static_cast<std::uint64_t>(limit.rlim_cur), what});
    }
  }
  auto mountinfo = fsutil::read_text("/proc/self/mountinfo", kProcFileMaxBytes);
  auto cgroups = fsutil::read_text("/proc/self/cgroup", kProcFileMaxBytes);
  if (mountinfo && cgroups) {
    if (auto limit = cgroup_memory_limit(*mountinfo, *cgroups, "/")) {
      out.push_back({*limit, "the cgroup memory limit"});
    }
  }
  return out;
}

}  // namespace tovrin::memory
