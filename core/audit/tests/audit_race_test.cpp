// Races with appends and cut-backs, each hit on purpose: the test binary's
// stand-ins for the file calls (held_calls.hpp) let one call of an append or
// a reader wait while something lands on the day file.
//
// What must hold: a cut takes only bytes that the append itself wrote or
// read as a killed writer's, from the very file it read; and a reader
// reports only what the file held at some moment, never the front part of a
// line that was cut away joined to the line written after it.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>
#include <utility>

#include "../src/audit_internal.hpp"
#include "audit_fixture.hpp"
#include "held_calls.hpp"

namespace tovrin::audit::testing {
namespace {

constexpr const char* kDay = "2024-09-01.jsonl";
constexpr const char* kNextDay = "2024-09-02.jsonl";

std::string receipt_at(int second, std::string_view rest = "") {
  return R"({"ts":"2024-09-01T00:00:0)" + std::to_string(second) + R"(Z")" + std::string(rest) +
         "}";
}

// The error of an append that failed with `failure` after writing `bytes`,
// when it could not take them back.
std::string left_in_it(const std::string& failure, std::size_t bytes) {
  return failure + "; the file changed meanwhile, so the " + std::to_string(bytes) +
         " bytes this append wrote were left in it";
}

// Appends `text` as a writer that takes no lock would.
void raw_append(const fs::path& file, std::string_view text) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  ::close(fd);
}

class RaceTest : public AuditDirTest {
 protected:
  void SetUp() override {
    first_ = must_append(receipt_at(1));
    second_ = must_append(receipt_at(2));
    two_ = read_file(kDay);
  }

  // The line that appending `receipt` to the day as it stands would write to
  // day file `name`, found by appending it to a copy.
  std::string next_line(std::string_view receipt, const char* name = kDay) const {
    tovrin::testing::TempDir scratch("tovrin-audit-copy");
    const fs::path copy = scratch.path() / "audit";
    fs::create_directories(copy);
    tovrin::testing::write_file(copy / kDay, read_file(kDay));
    const std::size_t before = tovrin::testing::read_file(copy / name).size();
    EXPECT_TRUE(append(scratch.path(), *json::parse(receipt)));
    return tovrin::testing::read_file(copy / name).substr(before);
  }

  // The day with the two records afresh, also named as the next day: one
  // file under two day names (a hard link), each with a lock file of its own.
  void link_next_day() const {
    fs::remove(day(kDay));
    fs::remove(day(kNextDay));
    write_file(kDay, two_);
    fs::create_hard_link(day(kDay), day(kNextDay));
  }

  AuditRecord first_, second_;
  std::string two_;  // the day file with the two records
};

// ---- cuts ------------------------------------------------------------------

// A day file renamed over while an append holds it: the append reads, cuts
// and writes the file it opened, and the file renamed in keeps every byte.
TEST_F(RaceTest, AFileRenamedInIsNeverCut) {
  const std::string unfinished = next_line(receipt_at(3)).substr(0, 100);
  // Six records of another log, under a name that is no part of this one.
  tovrin::testing::TempDir other("tovrin-audit-other");
  for (int i = 0; i < 6; ++i) {
    ASSERT_TRUE(append(other.path(), *json::parse(receipt_at(i, R"(,"other":true)"))));
  }
  const std::string theirs = tovrin::testing::read_file(other.path() / "audit" / kDay);
  for (const Call moment : {Call::pread, Call::ftruncate}) {
    SCOPED_TRACE(moment == Call::pread ? "renamed before the read" : "renamed before the cut");
    fs::remove(day(kDay));
    write_file(kDay, two_ + unfinished);
    fs::remove(day("kept"));
    fs::create_hard_link(day(kDay), day("kept"));  // the file the append opened, kept
    write_file("incoming", theirs);
    Result<AuditRecord> record = std::unexpected(TovrinError::io(0));
    {
      Armed armed(day(kDay), at(moment, 1, [&] { fs::rename(day("incoming"), day(kDay)); }));
      record = append(dir_, *json::parse(receipt_at(4)));
    }
    ASSERT_TRUE(record) << record.error().message();
    EXPECT_EQ(read_file(kDay), theirs);
    EXPECT_EQ(record->prev_hash, second_.record_hash);
    EXPECT_EQ(read_file("kept"), two_ + detail::line_of(*record, false));
  }
}

// A failed write whose file another writer appended to meanwhile: nothing of
// the other writer's is cut. Another append reaching the file through a
// second name (a hard link from another day) waits for the failed one, whose
// bytes then go; where the file system has no lock for that, or the writer
// takes no lock, the failed append's bytes stay and its error says so.
TEST_F(RaceTest, AFailedWriteNeverCutsAnotherWritersBytes) {
  const std::string full = "No space left on device (os error 28)";
  const std::string left = left_in_it(full, 10);
  const std::string someone = "someone's line\n";
  enum class Other { linked_day_append, linked_day_append_unlocked, raw_writer };
  struct Case {
    const char* what;
    Other other;
    std::string message;
  };
  const Case cases[] = {
      {"an append to a hard-linked day", Other::linked_day_append, full},
      {"an append to a hard-linked day, without file locks", Other::linked_day_append_unlocked,
       left},
      {"a writer that takes no lock", Other::raw_writer, left},
  };
  const std::string failing = next_line(receipt_at(3));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    link_next_day();
    const bool linked = c.other != Other::raw_writer;
    const bool unlocked = c.other == Other::linked_day_append_unlocked;

    std::thread other;
    std::atomic<bool> other_done = false;
    Result<AuditRecord> theirs = std::unexpected(TovrinError::io(0));
    int writes = 0;
    Result<AuditRecord> ours = std::unexpected(TovrinError::io(0));
    {
      Armed armed(day(kDay), [&](Call call, int, std::size_t& len) {
        if (call == Call::lock) return unlocked ? EINVAL : 0;
        if (call != Call::write) return 0;
        if (++writes == 1) {
          len = 10;  // the disk fills up part-way
          return 0;
        }
        if (linked) {
          other = std::thread([&] {
            theirs = append(dir_, *json::parse(R"({"ts":"2024-09-02T00:00:00Z"})"));
            other_done = true;
          });
          if (unlocked) {
            other.join();
          } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            EXPECT_FALSE(other_done) << "the other append did not wait";
          }
        } else {
          raw_append(day(kDay), someone);
        }
        return ENOSPC;
      });
      ours = append(dir_, *json::parse(receipt_at(3)));
    }
    if (other.joinable()) other.join();
    ASSERT_FALSE(ours);
    EXPECT_EQ(ours.error().detail(), c.message);
    if (!linked) {
      EXPECT_EQ(read_file(kDay), two_ + failing.substr(0, 10) + someone);
      continue;
    }
    // The other append's record is there whole, chained to the last record;
    // the failed append's front part went, by its own cut or by the other's.
    ASSERT_TRUE(theirs) << theirs.error().message();
    EXPECT_EQ(theirs->prev_hash, second_.record_hash);
    EXPECT_EQ(read_file(kDay), two_ + detail::line_of(*theirs, false));
  }
}

// As many bytes as a failed append wrote, where it wrote them, need not be
// its own: without file locks, an append to a hard-linked day takes its front
// part for a killed writer's, cuts it, and may write a line just as long; a
// writer that takes no lock may put anything there. The take-back reads the
// bytes back, and cuts only its own.
TEST_F(RaceTest, BytesAsManyAsAFailedAppendWroteAreCutOnlyIfTheyAreItsOwn) {
  // Ours is the longer line, so that its front part can be as long as theirs.
  const std::string our_receipt = receipt_at(3, R"(,"pad":"0123456789")");
  const std::string their_receipt = R"({"ts":"2024-09-02T00:00:00Z"})";
  const std::string our_line = next_line(our_receipt);
  const std::string their_line = next_line(their_receipt, kNextDay);
  ASSERT_LT(their_line.size(), our_line.size());
  const std::string someone = std::string(our_line.size() - 1, 's') + "\n";
  struct Case {
    const char* what;
    bool close_fails;  // else the write fails once it wrote as much as their line
    std::string message;
  };
  const Case cases[] = {
      {"a write that fails part-way; an append to a hard-linked day replaces its front part", false,
       left_in_it(TovrinError::io(ENOSPC).detail(), their_line.size())},
      {"a close that fails; a writer that takes no lock replaces the whole line", true,
       left_in_it(TovrinError::io(EIO).detail(), our_line.size())},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    link_next_day();
    Result<AuditRecord> theirs = std::unexpected(TovrinError::io(0));
    Result<AuditRecord> ours = std::unexpected(TovrinError::io(0));
    {
      Armed armed(
          day(kDay), [&, writes = 0, closed = false](Call call, int, std::size_t& len) mutable {
            if (call == Call::lock) return EINVAL;
            if (call == Call::write && !c.close_fails && ++writes == 1) {
              len = their_line.size();
            } else if (call == Call::write && !c.close_fails) {
              theirs = append(dir_, *json::parse(their_receipt));
              return ENOSPC;
            } else if (call == Call::close && c.close_fails && !std::exchange(closed, true)) {
              fs::resize_file(day(kDay), two_.size());
              raw_append(day(kDay), someone);
              return EIO;
            }
            return 0;
          });
      ours = append(dir_, *json::parse(our_receipt));
    }
    ASSERT_FALSE(ours);
    EXPECT_EQ(ours.error().detail(), c.message);
    if (c.close_fails) {
      EXPECT_EQ(read_file(kDay), two_ + someone);
      continue;
    }
    ASSERT_TRUE(theirs) << theirs.error().message();
    EXPECT_EQ(theirs->prev_hash, second_.record_hash);
    EXPECT_EQ(read_file(kDay), two_ + their_line);
  }
}

// A killed writer's front part is cut only while the file still ends where
// the read saw it end.
TEST_F(RaceTest, AnUnfinishedLineIsCutOnlyWhileTheFileIsAsRead) {
  const std::string unfinished = next_line(receipt_at(3)).substr(0, 100);
  write_file(kDay, two_ + unfinished);
  const std::string someone = "... and the rest of someone's line\n";
  Result<AuditRecord> record = std::unexpected(TovrinError::io(0));
  {
    Armed armed(day(kDay), at(Call::pread, 1, [&] { raw_append(day(kDay), someone); }));
    record = append(dir_, *json::parse(receipt_at(4)));
  }
  ASSERT_FALSE(record);
  EXPECT_EQ(record.error().message(), "IO error: file changed while in use");
  EXPECT_EQ(read_file(kDay), two_ + unfinished + someone);
}

// ---- readers ---------------------------------------------------------------

// A day file ends in the front part of a large failed or killed append when
// a reader opens it; between two of the reader's pieces, the next append
// cuts that front part off and writes its own line, so the reader's pieces
// join two lines that never stood together. The front part of a line holding
// an array joined to the back of one holding a string reads as no JSON; two
// lines holding strings join to a record whose hash breaks the chain.
class ReaderRaceTest : public RaceTest {
 protected:
  // The day as the reader opens it, and the append that lands meanwhile.
  void lay_out(bool strings) {
    const std::string big(100'000, 'p');
    std::string array = R"(,"a":[0)";
    for (int i = 0; i < 50'000; ++i) array += ",0";
    array += "]";
    const std::string front = next_line(receipt_at(3, strings ? R"(,"b":")" + big + "\"" : array));
    write_file(kDay, two_ + front.substr(0, front.size() - 5));
    landing_ = receipt_at(4, R"(,"b":")" + std::string(90'000, 'x') + "\"");
  }

  // `Lines` open on a day file laid out afresh.
  template <class Lines>
  Result<Lines> open_laid_out(bool strings) {
    fs::remove(day(kDay));
    lay_out(strings);
    return Lines::open(day(kDay));
  }

  // The landing append, once, before the reader's second piece; or, with
  // `cut_only`, only the cut that takes the front part back off, as a failed
  // append does.
  Hook landing(bool cut_only = false) {
    return at(Call::pread, 2, [this, cut_only] {
      if (cut_only) {
        fs::resize_file(day(kDay), two_.size());
        landed_ = second_;
      } else {
        landed_ = *append(dir_, *json::parse(landing_));
      }
    });
  }

  std::string landing_;
  AuditRecord landed_;
};

// What readers that read once would report: the race is hit.
TEST_F(ReaderRaceTest, PiecesFromTwoMomentsJoinIntoDamage) {
  for (const bool strings : {false, true}) {
    SCOPED_TRACE(strings ? "strings" : "array");
    auto lines = open_laid_out<detail::ForwardLines>(strings);
    ASSERT_TRUE(lines);
    Armed armed(day(kDay), landing());
    std::string_view line;
    AuditRecord record;
    std::size_t records = 0;
    bool damaged = false;
    while (lines->next(line).value_or(false)) {
      damaged =
          !detail::read_line(line, record) || *detail::record_hash_of(record) != record.record_hash;
      if (damaged) break;
      ++records;
    }
    EXPECT_TRUE(damaged);
    EXPECT_EQ(records, 2u);
  }
  auto lines = open_laid_out<detail::BackwardLines>(false);
  ASSERT_TRUE(lines);
  Armed armed(day(kDay), landing());
  std::string_view line;
  ASSERT_TRUE(lines->next(line).value());
  AuditRecord record;
  EXPECT_FALSE(detail::read_line(line, record));
}

// The readers themselves read such a file again and report what it holds.
enum class Reader { verify_chain, query, append_to_the_next_day };

struct ReaderCase {
  const char* name;
  Reader reader;
  bool strings;
  bool cut_only = false;
};

void PrintTo(const ReaderCase& c, std::ostream* out) { *out << c.name; }

class ReadersReportOnlyWhatTheFileHeld : public ReaderRaceTest,
                                         public ::testing::WithParamInterface<ReaderCase> {};

TEST_P(ReadersReportOnlyWhatTheFileHeld, EvenWhenTheirPiecesCameFromTwoMoments) {
  lay_out(GetParam().strings);
  Armed armed(day(kDay), landing(GetParam().cut_only));
  const std::size_t records = GetParam().cut_only ? 2 : 3;
  switch (GetParam().reader) {
    case Reader::verify_chain: {
      auto status = verify_chain(dir_);
      ASSERT_TRUE(status) << status.error().message();
      EXPECT_TRUE(status->valid);
      EXPECT_EQ(status->total_records, records);
      break;
    }
    case Reader::query: {
      auto found = query(dir_, {});
      ASSERT_TRUE(found) << found.error().message();
      ASSERT_EQ(found->size(), records);
      EXPECT_EQ(found->back().record_hash, landed_.record_hash);
      break;
    }
    case Reader::append_to_the_next_day: {
      auto record = append(dir_, *json::parse(R"({"ts":"2024-09-02T00:00:00Z"})"));
      ASSERT_TRUE(record) << record.error().message();
      EXPECT_EQ(record->prev_hash, landed_.record_hash);
      break;
    }
  }
  if (!GetParam().cut_only) EXPECT_EQ(landed_.prev_hash, second_.record_hash);
}

INSTANTIATE_TEST_SUITE_P(
    Readers, ReadersReportOnlyWhatTheFileHeld,
    ::testing::Values(ReaderCase{"ChainNoJson", Reader::verify_chain, false},
                      ReaderCase{"ChainBreak", Reader::verify_chain, true},
                      ReaderCase{"QueryNoJson", Reader::query, false},
                      ReaderCase{"PreviousHashOfAnotherDay", Reader::append_to_the_next_day, false},
                      // The file shrinks under the backward reader's pieces.
                      ReaderCase{"QueryCutOnly", Reader::query, false, true},
                      ReaderCase{"PreviousHashCutOnly", Reader::append_to_the_next_day, false,
                                 true},
                      ReaderCase{"ChainCutOnly", Reader::verify_chain, false, true}),
    [](const auto& info) { return std::string(info.param.name); });

// A break at a day's first record may come from the day before gaining a
// record after the walk read it: the walk goes back to that day.
TEST_F(RaceTest, AWalkGoesBackToADayThatGainedRecords) {
  write_file(kNextDay, "");
  AuditRecord late, next;
  Result<ChainStatus> status = std::unexpected(TovrinError::io(0));
  {
    Armed armed(day(kDay), at(Call::pread, 1, [&] {
                  late = *append(dir_, *json::parse(receipt_at(5)));
                  next = *append(dir_, *json::parse(R"({"ts":"2024-09-02T00:00:00Z"})"));
                }));
    status = verify_chain(dir_);
  }
  ASSERT_TRUE(status) << status.error().message();
  EXPECT_EQ(next.prev_hash, late.record_hash);
  EXPECT_TRUE(status->valid);
  EXPECT_EQ(status->total_records, 4u);

  // A break that the files really hold is still found.
  fs::remove(day(kNextDay));
  write_file(kNextDay, read_file(kDay).substr(two_.size()));
  status = verify_chain(dir_);
  ASSERT_TRUE(status) << status.error().message();
  EXPECT_FALSE(status->valid);
  EXPECT_EQ(status->break_point->file, kNextDay);
}

// Where timestamps are too coarse to show a change, the damaged line shows
// it: a line that is no longer there, as read, is a change.
TEST_F(RaceTest, DamageNoLongerThereIsAChange) {
  const std::string line = two_.substr(two_.find('\n') + 1);
  const std::uint64_t at = two_.size() - line.size();
  struct Case {
    const char* what;
    std::string now;
    bool changed;
  };
  const Case cases[] = {
      {"the same", two_, false},
      {"one byte of the line", two_.substr(0, two_.size() - 3) + "X\"}\n", true},
      {"the line feed before it", two_.substr(0, at - 1) + " " + line, true},
      {"cut short", two_.substr(0, two_.size() - 2), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(kDay, c.now);
    const int fd = ::open(day(kDay).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // The state now, as if the change had kept the timestamps.
    detail::DayFile file(fd, *fsutil::state_of(fd));
    file.saw(at, std::string_view(line).substr(0, line.size() - 1), true);
    file.note_damage();
    EXPECT_EQ(file.changed(), c.changed);
    ::close(fd);
  }
}

}  // namespace
}  // namespace tovrin::audit::testing
