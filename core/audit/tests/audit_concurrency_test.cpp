/*
 * Checks that appends from several forked processes, each running several threads, keep every day
 * file's hash chain whole. hammer builds receipts with uneven padding and appends them from a pool
 * of threads. run_everywhere forks children that each run hammer under their own tag while the
 * parent runs it too, then reaps them and checks their exit codes. check_day_file walks a day file
 * and checks that each record's prev_hash is the hash before it and that its record_hash is
 * recomputed from its receipt. The tests then hold the counts against verify_chain and query.
 */
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "audit_fixture.hpp"

namespace tovrin::audit::testing {
namespace {

using ConcurrencyTest = AuditDirTest;

// `threads` threads each append `per_thread` receipts for the given days in
// turn; false if any append failed.
bool hammer(const fs::path& dir, const std::vector<std::string>& days, int threads, int per_thread,
            int tag) {
  std::atomic<bool> ok = true;
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) {
    pool.emplace_back([&, t] {
      for (int i = 0; i < per_thread; ++i) {
        // Threads take days in turn by index, so with two days the even i go to the first and the
        // odd i to the second; kPerThread = 20 gives each thread 10 appends per day. An empty days
        // list would divide by zero.
        const std::string& date = days[static_cast<std::size_t>(i) % days.size()];
        // Uneven sizes make torn or interleaved writes visible.
        const std::string pad(static_cast<std::size_t>((t * 131 + i * 17) % 3000), 'p');
        auto receipt =
            json::parse(R"({"ts":")" + date + R"(T12:00:00Z","who":")" + std::to_string(tag) + "/" +
                        std::to_string(t) + "/" + std::to_string(i) + R"(","pad":")" + pad + "\"}");
        // A failure only clears the shared flag; the thread goes on, so every other append still
        // runs and competes for the lock.
        if (!receipt || !append(dir, *receipt)) ok = false;
      }
    });
  }
  for (auto& th : pool) th.join();
  return ok;
}

// Forks `procs` children that hammer alongside this process's own threads.
void run_everywhere(const fs::path& dir, const std::vector<std::string>& days, int procs,
                    int threads, int per_thread) {
  std::vector<pid_t> children;
  for (int p = 0; p < procs; ++p) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // _exit skips the inherited atexit handlers and stdio flushing; the exit status carries
    // hammer's result, and the tag p + 1 keeps each child's who strings apart from the parent's
    // tag 0.
    if (pid == 0) ::_exit(hammer(dir, days, threads, per_thread, p + 1) ? 0 : 1);
    children.push_back(pid);
  }
  // The parent appends before it waits, so it contends with its children for the same day files.
  EXPECT_TRUE(hammer(dir, days, threads, per_thread, 0));
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
}

// Every line whole and chained to the line before it.
std::size_t check_day_file(const std::string& text, const std::string& first_prev) {
  std::string prev = first_prev;
  std::size_t n = 0;
  for (const auto& line : lines_of(text)) {
    auto record = json::from_text<AuditRecord>(line);
    EXPECT_TRUE(record.has_value()) << line.substr(0, 200);
    // A line that does not parse stops the count there, so the returned count falls short of the
    // expected total.
    if (!record) return n;
    EXPECT_EQ(record->prev_hash, prev) << "line " << n + 1;
    // The hash is recomputed from the receipt rebuilt from the record's own text, so a line
    // spliced from two writes fails here even when it still parses as JSON.
    EXPECT_EQ(*compute_record_hash(receipt_of(*record), record->prev_hash), record->record_hash);
    prev = record->record_hash;
    ++n;
  }
  return n;
}

TEST_F(ConcurrencyTest, ProcessesAndThreadsAppendingToOneDayKeepTheChain) {
  constexpr int kProcs = 3, kThreads = 4, kPerThread = 25;
  run_everywhere(dir_, {"2024-07-01"}, kProcs, kThreads, kPerThread);
  // (3 + 1) processes × 4 threads × 25 = 400 records, all in one day file chained from the genesis
  // hash.
  constexpr std::size_t kTotal = (kProcs + 1) * kThreads * kPerThread;
  EXPECT_EQ(check_day_file(read_file("2024-07-01.jsonl"), std::string(kGenesisHash)), kTotal);
  const auto status = verify_chain(dir_);
  ASSERT_TRUE(status.has_value()) << status.error().message();
  EXPECT_TRUE(status->valid);
  EXPECT_EQ(status->total_records, kTotal);
  EXPECT_EQ(query(dir_, {})->size(), kTotal);
}

TEST_F(ConcurrencyTest, AppendsForDifferentDaysEachKeepTheirOwnChain) {
  // Seed each day so no append borrows a hash from another day's file.
  const auto a = must_append(R"({"ts":"2024-07-01T00:00:00Z"})");
  const auto b = must_append(R"({"ts":"2024-07-02T00:00:00Z"})");
  constexpr int kProcs = 2, kThreads = 3, kPerThread = 20;
  run_everywhere(dir_, {"2024-07-01", "2024-07-02"}, kProcs, kThreads, kPerThread);
  // (2 + 1) × 3 × 20 = 180 appends, split evenly into 90 per day, plus each day's seed gives 91.
  constexpr std::size_t kPerDay = (kProcs + 1) * kThreads * kPerThread / 2 + 1;
  // The seed is the file's first line, so its prev_hash is where the check of that file starts.
  EXPECT_EQ(check_day_file(read_file("2024-07-01.jsonl"), a.prev_hash), kPerDay);
  EXPECT_EQ(check_day_file(read_file("2024-07-02.jsonl"), b.prev_hash), kPerDay);
}

}  // namespace
}  // namespace tovrin::audit::testing
