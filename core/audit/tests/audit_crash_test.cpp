// Writers killed with SIGKILL in the middle of appending: the log must stay
// readable, chained, and hold every append that returned.
//
// A write() to a regular file is NOT atomic against SIGKILL: the kernel copies
// page by page and gives up between pages once a fatal signal is pending, so a
// killed writer can leave the first part of its line without the line feed.
// The log treats such an unterminated tail as an unfinished append: readers
// leave it out, and the next append (under the day's lock, so no live writer
// can own it) cuts it off before writing.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <set>
#include <thread>

#include "audit_fixture.hpp"

namespace tovrin::audit::testing {
namespace {

using CrashTest = AuditDirTest;

constexpr const char* kDay = "2024-08-01";

// Appends forever; after each append returns, reports its record hash on a
// line of `report`. Lines up to ~12 KiB span several pages, so kills often
// land inside a write.
[[noreturn]] void append_until_killed(const fs::path& dir, const fs::path& report, int who) {
  const int fd = ::open(report.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) ::_exit(2);
  for (int i = 0;; ++i) {
    const std::string pad(static_cast<std::size_t>((i * 7919 + who * 3001) % 12'000), 'p');
    auto receipt =
        json::parse(std::string(R"({"ts":")") + kDay + R"(T12:00:00Z","who":")" +
                    std::to_string(who) + "/" + std::to_string(i) + R"(","pad":")" + pad + "\"}");
    auto record = append(dir, *receipt);
    const std::string line =
        record ? record->record_hash + "\n" : "FAIL " + record.error().message() + "\n";
    if (::write(fd, line.data(), line.size()) < 0 || !record) ::_exit(1);
  }
}

// Hashes reported by one writer; an unterminated last report line is itself
// a torn write and is not counted.
std::vector<std::string> reported(const std::string& text) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  for (std::size_t lf; (lf = text.find('\n', pos)) != std::string::npos; pos = lf + 1) {
    out.push_back(text.substr(pos, lf - pos));
  }
  return out;
}

struct Tally {
  std::size_t unterminated_tails = 0;  // torn appends seen between rounds
  std::vector<std::string> acked;
};

// One round: `writers` children append side by side until all are killed.
void kill_round(const fs::path& dir, int round, int writers, std::chrono::milliseconds after,
                Tally& tally) {
  std::vector<std::pair<pid_t, fs::path>> kids;
  for (int w = 0; w < writers; ++w) {
    const fs::path report = dir / ("acked-" + std::to_string(round) + "-" + std::to_string(w));
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) append_until_killed(dir, report, round * 100 + w);
    kids.emplace_back(pid, report);
  }
  std::this_thread::sleep_for(after);
  for (const auto& [pid, report] : kids) ::kill(pid, SIGKILL);
  for (const auto& [pid, report] : kids) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // Anything but the kill means an append failed: the report says why.
    std::ifstream in(report, std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(in), {}};
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
        << text.substr(text.rfind("FAIL") == std::string::npos ? 0 : text.rfind("FAIL"), 300);
    for (auto& hash : reported(text)) tally.acked.push_back(std::move(hash));
  }
}

TEST_F(CrashTest, KilledWritersLeaveAReadableChainHoldingEveryReturnedAppend) {
  constexpr int kRounds = 12, kWriters = 4;
  Tally tally;
  const fs::path day_file = day(std::string(kDay) + ".jsonl");
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    kill_round(dir_, round, kWriters, std::chrono::milliseconds(15 + 4 * round), tally);
    if (::testing::Test::HasFatalFailure()) return;
    const std::string text = read_file(std::string(kDay) + ".jsonl");
    if (!text.empty() && text.back() != '\n') ++tally.unterminated_tails;

    // Readable right after the kill, torn tail or not.
    auto status = verify_chain(dir_);
    ASSERT_TRUE(status.has_value()) << status.error().message();
    EXPECT_TRUE(status->valid);
    auto records = query(dir_, {});
    ASSERT_TRUE(records.has_value()) << records.error().message();
    EXPECT_EQ(records->size(), status->total_records);
  }
  // The next append takes the torn tail away, so every line is whole.
  must_append(std::string(R"({"ts":")") + kDay + R"(T13:00:00Z"})");
  const std::string text = read_file(std::string(kDay) + ".jsonl");
  ASSERT_EQ(text.back(), '\n');
  std::set<std::string> logged;
  std::string prev(kGenesisHash);
  for (const auto& line : lines_of(text)) {
    auto record = json::from_text<AuditRecord>(line);
    ASSERT_TRUE(record.has_value()) << line.substr(0, 120);
    EXPECT_EQ(record->prev_hash, prev);
    prev = record->record_hash;
    logged.insert(record->record_hash);
  }
  auto status = verify_chain(dir_);
  ASSERT_TRUE(status.has_value()) << status.error().message();
  EXPECT_TRUE(status->valid);
  EXPECT_EQ(status->total_records, logged.size());

  ASSERT_GT(tally.acked.size(), 0u);
  for (const auto& hash : tally.acked) EXPECT_TRUE(logged.contains(hash)) << hash;
  std::cout << "[          ] " << tally.acked.size() << " returned appends, " << logged.size()
            << " records, " << tally.unterminated_tails << " rounds ended in a torn line\n";
}

// Another day's append, reading without that day's lock, passes over a torn
// tail to the last whole record.
TEST_F(CrashTest, TornTailOfTheNewestDayIsPassedOverWhenChainingANewDay) {
  const auto whole = must_append(R"({"ts":"2024-08-03T00:00:00Z"})");
  must_append(R"({"ts":"2024-08-03T01:00:00Z","pad":"xxxxxxxxxxxx"})");
  std::string text = read_file("2024-08-03.jsonl");
  write_file("2024-08-03.jsonl", text.substr(0, text.size() - 20));
  const auto next = must_append(R"({"ts":"2024-08-04T00:00:00Z"})");
  EXPECT_EQ(next.prev_hash, whole.record_hash);
}

}  // namespace
}  // namespace tovrin::audit::testing
