// A process forked while an append holds its day, as another thread or a
// pool of worker processes may do at any moment: the child shares the
// append's open files, and with them their locks, for as long as it lives.
// The append must release its locks itself when it ends, or every later
// append to that day waits for the child to die, and the child's own append
// waits forever on the lock its copy holds.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <thread>
#include <utility>

#include "audit_fixture.hpp"
#include "child_process.hpp"
#include "held_calls.hpp"

namespace tovrin::audit::testing {
namespace {

using tovrin::testing::in_child;
using tovrin::testing::message_of;

constexpr const char* kDay = "2024-09-01.jsonl";

// How long any one step may wait for another. A step that finds its lock
// held by the child waits as long as the child lives, so the child gives
// up after this.
constexpr int kBoundSeconds = 5;

std::string receipt_at(int second) {
  return receipt_json("2024-09-01T00:00:0" + std::to_string(second) + "Z", "read_file", "alice",
                      "rec_" + std::to_string(second));
}

// One signal from one thread or process to another, by a pipe.
class Signal {
 public:
  Signal() {
    if (::pipe2(fds_, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  }
  Signal(const Signal&) = delete;
  Signal& operator=(const Signal&) = delete;
  ~Signal() {
    ::close(fds_[0]);
    ::close(fds_[1]);
  }
  void give() const { (void)!::write(fds_[1], "!", 1); }
  // Whether it was given within kBoundSeconds.
  bool wait() const {
    pollfd ready{fds_[0], POLLIN, 0};
    char byte;
    return ::poll(&ready, 1, kBoundSeconds * 1000) == 1 && ::read(fds_[0], &byte, 1) == 1;
  }

 private:
  int fds_[2];
};

// Where the fork lands: each way an append ends, with the locks it holds
// then.
struct ForkCase {
  const char* name;
  bool write_fails;  // part-way: the take-back cuts through the append's own file
  bool close_fails;  // the take-back cuts through the file opened again, under its lock
  Call forks_at;
  std::string message;  // the held append's, or "ok"
};

void PrintTo(const ForkCase& c, std::ostream* out) { *out << c.name; }

class AForkDuringAnAppend : public AuditDirTest, public ::testing::WithParamInterface<ForkCase> {
 protected:
  void SetUp() override { first_ = must_append(receipt_at(1)); }
  AuditRecord first_;
};

TEST_P(AForkDuringAnAppend, KeepsNoLockOfTheDayOnceTheAppendEnds) {
  const ForkCase& c = GetParam();
  Signal inside, forked, returned;
  Result<AuditRecord> held = std::unexpected(TovrinError::io(0));
  Result<AuditRecord> next = std::unexpected(TovrinError::io(0));
  std::thread appender([&] {
    {
      Armed armed(day(kDay), [&, writes = 0, closed = false, fork_done = false](
                                 Call call, int, std::size_t& len) mutable {
        if (call == c.forks_at && !std::exchange(fork_done, true)) {
          inside.give();
          forked.wait();
        }
        if (call == Call::write && c.write_fails && ++writes > 1) return ENOSPC;
        if (call == Call::write && c.write_fails) len = 10;
        if (call == Call::close && c.close_fails && !std::exchange(closed, true)) return EIO;
        return 0;
      });
      held = append(dir_, *json::parse(receipt_at(2)));
    }
    // Another open file of the day, while the child still holds its copies.
    next = append(dir_, *json::parse(receipt_at(3)));
    returned.give();
  });
  std::string child = "not forked: the append never reached the moment";
  if (inside.wait()) {
    child = in_child(
        [&] {
          forked.give();
          if (!returned.wait()) return std::string("the parent's appends waited for this child");
          return message_of(append(dir_, *json::parse(receipt_at(4))));
        },
        2 * kBoundSeconds);
  }
  appender.join();

  EXPECT_EQ(message_of(held), c.message);
  ASSERT_TRUE(next) << next.error().message();
  EXPECT_EQ(next->prev_hash, held ? held->record_hash : first_.record_hash);
  EXPECT_EQ(child, "ok");
  auto status = verify_chain(dir_);
  ASSERT_TRUE(status) << status.error().message();
  EXPECT_TRUE(status->valid);
  EXPECT_EQ(status->total_records, held ? 4u : 3u);
}

INSTANTIATE_TEST_SUITE_P(
    Moments, AForkDuringAnAppend,
    ::testing::Values(ForkCase{"Write", false, false, Call::write, "ok"},
                      ForkCase{"FailedWritesTakeBack", true, false, Call::ftruncate,
                               TovrinError::io(ENOSPC).message()},
                      ForkCase{"FailedClosesTakeBack", false, true, Call::ftruncate,
                               TovrinError::io(EIO).message()}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tovrin::audit::testing
