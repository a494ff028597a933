// The memory limits a process is under: its cgroup's, and every bound in
// the order a refusal names them.
#include "tovrin/memory.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <filesystem>
#include <optional>
#include <string>

#include "child_process.hpp"
#include "temp_dir.hpp"

namespace tovrin::memory {
namespace {

// A cgroup tree laid out in a scratch directory, as /sys/fs/cgroup shows it.
class CgroupLimitTest : public ::testing::Test {
 protected:
  void put(const std::string& file, const std::string& text) const {
    const auto path = root_ / file;
    std::filesystem::create_directories(path.parent_path());
    tovrin::testing::write_file(path, text);
  }
  tovrin::testing::TempDir tmp_{"cgroup"};
  std::filesystem::path root_ = tmp_.path();
};

TEST_F(CgroupLimitTest, TightestLimitAlongTheProcessCgroup) {
  const std::string v2_mount =
      "30 24 0:26 / /sys/fs/cgroup rw,nosuid shared:4 - cgroup2 cgroup2 rw\n";
  const std::string v1_mount =
      "40 24 0:35 / /sys/fs/cgroup/memory rw,nosuid shared:9 - cgroup cgroup rw,memory\n"
      "41 24 0:36 / /sys/fs/cgroup/cpu rw,nosuid shared:10 - cgroup cgroup rw,cpu,cpuacct\n";
  put("sys/fs/cgroup/app/memory.max", "4096\n");
  put("sys/fs/cgroup/app/job/memory.max", "max\n");
  put("sys/fs/cgroup/memory/memory.limit_in_bytes", "9223372036854771712\n");
  put("sys/fs/cgroup/memory/batch/memory.limit_in_bytes", "8192\n");
  put("sys/fs/cgroup/cpu/batch/memory.limit_in_bytes", "2\n");  // not the memory controller
  put("sys/fs/cgroup/unified/memory.max", "1\n");
  struct Case {
    const char* what;
    std::string mountinfo, cgroups;
    std::optional<std::uint64_t> limit;
  };
  const Case cases[] = {
      {"v2: a parent's limit holds where the own cgroup has none", v2_mount, "0::/app/job\n", 4096},
      {"v1 memory controller", v1_mount, "5:cpu,cpuacct:/batch\n4:memory:/batch\n", 8192},
      {"both mounted: the tighter", v2_mount + v1_mount, "4:memory:/batch\n0::/app\n", 4096},
      {"mount rooted at an ancestor of the process's cgroup",
       "30 24 0:26 /app /sys/fs/cgroup/memory rw - cgroup cgroup rw,memory\n",
       "4:memory:/app/batch\n", 8192},
      {"no memory hierarchy", v1_mount.substr(v1_mount.find('\n') + 1), "5:cpu,cpuacct:/batch\n",
       std::nullopt},
      {"cgroup outside the mount, sharing a prefix with its root",
       "30 24 0:26 /app /sys/fs/cgroup/unified rw - cgroup2 cgroup2 rw\n", "0::/apple\n",
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(memory::cgroup_memory_limit(c.mountinfo, c.cgroups, root_), c.limit);
  }
}

// Physical memory first, then each soft limit that is set, at its value.
// The limits are far above any use, so that nothing in the child fails.
TEST(MemoryBoundsTest, PhysicalMemoryThenTheLimitsSet) {
  const std::string got = tovrin::testing::in_child([] {
    const rlimit as{rlim_t{1} << 62, RLIM_INFINITY};
    const rlimit data{rlim_t{1} << 61, RLIM_INFINITY};
    if (setrlimit(RLIMIT_AS, &as) != 0 || setrlimit(RLIMIT_DATA, &data) != 0) return std::string();
    std::string out;
    for (const auto& bound : memory_bounds()) {
      if (bound.what == "the cgroup memory limit") continue;  // the machine's, if any
      out += std::string(bound.what) + "=" +
             (bound.what == "physical memory" ? std::string(bound.bytes > 0 ? "some" : "none")
                                              : std::to_string(bound.bytes)) +
             ";";
    }
    return out;
  });
  EXPECT_EQ(got,
            "physical memory=some;the address-space limit=4611686018427387904;"
            "the data-segment limit=2305843009213693952;");
}

}  // namespace
}  // namespace tovrin::memory
