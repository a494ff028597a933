// Appends whose write or close fails leave no record: the day file is cut back
// to what it held before, so the failed append is not read, not chained to,
// and not logged twice when retried.
//
// A write is made to fail part-way by RLIMIT_FSIZE in a forked child: write()
// stops short at the limit, and the next write() fails with EFBIG, as on a
// full disk. Failing close() and ftruncate() calls come from the test
// binary's stand-ins for them (held_calls.hpp), armed only in forked
// children.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <optional>
#include <utility>

#include "audit_fixture.hpp"
#include "child_process.hpp"
#include "held_calls.hpp"

namespace tovrin::audit::testing {
namespace {

using tovrin::testing::in_child;
using tovrin::testing::message_of;

constexpr const char* kDay = "2024-09-01.jsonl";

std::string receipt_at(int second) {
  return R"({"ts":"2024-09-01T00:00:0)" + std::to_string(second) + R"(Z","n":"\u00e9"})";
}

// In a child: writes to any file stop at `limit` bytes, without the signal
// that would otherwise end the process.
void limit_file_size(std::uint64_t limit) {
  ::signal(SIGXFSZ, SIG_IGN);
  rlimit r{};
  ::getrlimit(RLIMIT_FSIZE, &r);
  r.rlim_cur = static_cast<rlim_t>(limit);
  ::setrlimit(RLIMIT_FSIZE, &r);
}

class WriteFailureTest : public AuditDirTest {
 protected:
  void SetUp() override {
    first_ = must_append(receipt_at(1));
    second_ = must_append(receipt_at(2));
    const std::string two = read_file(kDay);
    first_line_ = two.substr(0, two.find('\n') + 1);
    second_line_ = two.substr(first_line_.size());
  }

  // The append of a third receipt, in a child that `prepare` sets up.
  std::string failed_append(const std::function<void()>& prepare) const {
    return in_child([&] {
      prepare();
      return message_of(append(dir_, *json::parse(receipt_at(3))));
    });
  }

  AuditRecord first_, second_;
  std::string first_line_, second_line_;
};

TEST_F(WriteFailureTest, WriteCutShortLeavesTheDayAsItWasAndTheNextAppendChains) {
  struct Case {
    const char* what;
    std::string content;  // the day file before the append
    std::string kept;     // all that the failed append may leave
    const AuditRecord* last;
  };
  const std::string both = first_line_ + second_line_;
  const Case cases[] = {
      {"after a whole line", both, both, &second_},
      // The append writes a line feed before its line; that goes too.
      {"after a record without its line feed", both.substr(0, both.size() - 1),
       both.substr(0, both.size() - 1), &second_},
      // A killed writer's front part is cut off before the write, by design;
      // the failed write then goes back to that length.
      {"after an unfinished append", first_line_ + second_line_.substr(0, 40), first_line_,
       &first_},
  };
  for (const auto& c : cases) {
    for (const std::uint64_t room : {0, 7}) {
      SCOPED_TRACE(std::string(c.what) + ", room for " + std::to_string(room));
      fs::remove(day(kDay));
      write_file(kDay, c.content);
      EXPECT_EQ(failed_append([&] { limit_file_size(c.kept.size() + room); }),
                TovrinError::io(EFBIG).message());
      EXPECT_EQ(read_file(kDay), c.kept);

      const std::uint64_t records = c.last == &second_ ? 2 : 1;
      auto status = verify_chain(dir_);
      ASSERT_TRUE(status.has_value()) << status.error().message();
      EXPECT_TRUE(status->valid);
      EXPECT_EQ(status->total_records, records);
      EXPECT_EQ(query(dir_, {})->size(), records);
      const auto next = must_append(receipt_at(3));
      EXPECT_EQ(next.prev_hash, c.last->record_hash);
      status = verify_chain(dir_);
      EXPECT_TRUE(status->valid);
      EXPECT_EQ(status->total_records, records + 1);
    }
  }
}

// A close that fails makes the append fail and takes its line back out; a
// cut-back that fails as well is named in the error after the first failure.
TEST_F(WriteFailureTest, FailedCloseAndFailedCutBackAreReported) {
  const std::string before = read_file(kDay);
  const std::string cut =
      "; cutting the file back to " + std::to_string(before.size()) + " bytes also failed: ";
  struct Case {
    const char* what;
    std::optional<std::uint64_t> room;  // limits the write
    int close_errno;
    int truncate_errno;
    std::string message;
  };
  const Case cases[] = {
      {"close fails", std::nullopt, EIO, 0, TovrinError::io(EIO).message()},
      {"close fails, then the cut-back", std::nullopt, EIO, EPERM,
       TovrinError::io(EIO).message() + cut + os_error_text(EPERM)},
      {"the write stops short, then the cut-back fails", 7, 0, EIO,
       TovrinError::io(EFBIG).message() + cut + os_error_text(EIO)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(day(kDay));
    write_file(kDay, before);
    EXPECT_EQ(failed_append([&] {
                // Readers of the day file close theirs too; only the
                // appending descriptor fails, once.
                arm(day(kDay), [&, closed = false](Call call, int fd, std::size_t&) mutable {
                  if (call == Call::ftruncate) return c.truncate_errno;
                  const bool appending = (::fcntl(fd, F_GETFL) & O_APPEND) != 0;
                  if (call != Call::close || !appending || std::exchange(closed, true)) return 0;
                  return c.close_errno;
                });
                if (c.room) limit_file_size(before.size() + *c.room);
              }),
              c.message);
    const std::string after = read_file(kDay);
    if (c.truncate_errno == 0) {
      EXPECT_EQ(after, before);
    } else {
      // Nothing more can be done about the line, but nothing before it was
      // touched.
      EXPECT_GT(after.size(), before.size());
      EXPECT_EQ(after.substr(0, before.size()), before);
    }
  }
}

}  // namespace
}  // namespace tovrin::audit::testing
