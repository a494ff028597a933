/*
 * Exercises append and the readers it relies on against the log directory dir_ from AuditDirTest,
 * whose helpers append receipts and read or write day files. The tests fix how a record chains to
 * the previous hash, which day file a receipt's timestamp selects, the permissions new files get,
 * and how the previous hash is found behind blank lines, CRLF breaks and long records. Others pin
 * the refusals that leave the log as it was, the name order in which log files are listed, and the
 * error text each failure reports.
 */
#include <sys/stat.h>
#include <unistd.h>

#include "audit_fixture.hpp"
#include "tovrin/canonical.hpp"
#include "tovrin/crypto.hpp"

namespace tovrin::audit::testing {
namespace {

// The hash by its definition: SHA-256 of the canonical wrapper object.
std::string hash_by_definition(const json::JsonValue& receipt, const std::string& prev) {
  // Builds the wrapper object and canonicalizes it whole, apart from the spliced text
  // compute_record_hash hashes, so equality here checks that splicing.
  json::Object wrapper;
  wrapper.insert_or_assign("prev_hash", json::JsonValue(prev));
  wrapper.insert_or_assign("receipt", receipt);
  return crypto::sha256_text(*canonical::canonicalize(json::JsonValue(std::move(wrapper))));
}

using AppendTest = AuditDirTest;

TEST_F(AppendTest, FirstAppendCreatesLogAndSecondChainsToIt) {
  const auto first = must_append(receipt_json("2024-05-01T10:00:00.000Z", "b", "z"));
  EXPECT_EQ(first.prev_hash, kGenesisHash);
  EXPECT_EQ(first.record_hash, hash_by_definition(receipt_of(first), first.prev_hash));
  // The lock file sits beside the day file and stays empty.
  EXPECT_TRUE(fs::is_regular_file(day("2024-05-01.jsonl.lock")));
  EXPECT_EQ(fs::file_size(day("2024-05-01.jsonl.lock")), 0u);

  // An earlier time on the same day still chains to the last appended record: the order of
  // appending counts, not the order of timestamps.
  const auto second = must_append(receipt_json("2024-05-01T09:00:00.000Z"));
  EXPECT_EQ(second.prev_hash, first.record_hash);

  // Compact, members receipt / prev_hash / record_hash, receipt keys sorted.
  const auto lines = lines_of(read_file("2024-05-01.jsonl"));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(
      lines[0],
      R"({"receipt":{"action":{"params":{"path":"/tmp/x"},"tool":"b"},"id":"rec_1",)"
      R"("signer":{"name":"z","pubkey":"ed25519:AAAA"},"ts":"2024-05-01T10:00:00.000Z","v":1},)"
      R"("prev_hash":")" +
          std::string(kGenesisHash) + R"(","record_hash":")" + first.record_hash + R"("})");
  EXPECT_NE(lines[1].find(second.record_hash), std::string::npos);
  EXPECT_EQ(*last_record_hash(dir_), second.record_hash);
}

TEST_F(AppendTest, FilesCreatedWithOpenPermissionsUnderUmask) {
  // Open requests masked by 022 give 0755 for the directory and 0644 for files; the old mask is
  // restored before checking so later tests see it unchanged.
  const mode_t old = ::umask(022);
  must_append(receipt_json("2024-05-01T10:00:00Z"));
  ::umask(old);
  EXPECT_EQ(fs::status(audit_dir()).permissions(), fs::perms(0755));
  EXPECT_EQ(fs::status(day("2024-05-01.jsonl")).permissions(), fs::perms(0644));
  EXPECT_EQ(fs::status(day("2024-05-01.jsonl.lock")).permissions(), fs::perms(0644));
}

TEST_F(AppendTest, DayFileFollowsTheTimestampThatDatesTheReceipt) {
  struct Case {
    const char* receipt;
    const char* day_file;
  };
  // The timestamp's own date names the file, offset included, so 23:30-05:00 stays on May 1. A v
  // of 1 picks ts, 2 picks ts_request, any other unsigned value such as 7 picks ts_response, and a
  // v that is no unsigned integer ("2", 2.0, -2) leaves ts.
  const Case cases[] = {
      {R"({"ts":"2024-05-01T23:30:00-05:00"})", "2024-05-01.jsonl"},  // own offset, not UTC
      {R"({"v":1,"ts":"2024-05-02T00:00:00Z"})", "2024-05-02.jsonl"},
      {R"({"v":2,"ts":"2024-01-01T00:00:00Z","ts_request":"2024-05-03T00:00:00Z"})",
       "2024-05-03.jsonl"},
      {R"({"v":3,"ts":"2024-01-01T00:00:00Z","ts_response":"2024-05-04T00:00:00Z"})",
       "2024-05-04.jsonl"},
      {R"({"v":7,"ts_response":"2024-05-05T00:00:00Z"})", "2024-05-05.jsonl"},
      {R"({"v":"2","ts":"2024-05-06T00:00:00Z","ts_request":"2024-01-01T00:00:00Z"})",
       "2024-05-06.jsonl"},
      {R"({"v":2.0,"ts":"2024-05-07T00:00:00Z"})", "2024-05-07.jsonl"},
      {R"({"v":-2,"ts":"2024-05-08T00:00:00+14:00"})", "2024-05-08.jsonl"},
  };
  for (const auto& c : cases) {
    must_append(c.receipt);
    EXPECT_TRUE(fs::exists(day(c.day_file))) << c.receipt;
  }
}

TEST_F(AppendTest, ReceiptWithoutUsableTimestampLeavesOnlyTheDirectory) {
  struct Case {
    const char* receipt;
    const char* detail;
  };
  // Each fails before any day file or lock is made: a v of 2 without ts_request, a non-string ts
  // and non-object receipts all report a missing field.
  const Case cases[] = {
      {R"({"v":2,"ts":"2024-05-01T00:00:00Z"})", "missing timestamp field"},
      {R"({"ts":5})", "missing timestamp field"},
      {R"(["2024-05-01T00:00:00Z"])", "missing timestamp field"},
      {R"("2024-05-01T00:00:00Z")", "missing timestamp field"},
      {R"({"ts":""})", "invalid timestamp: premature end of input"},
      {R"({"ts":"yesterday"})", "invalid timestamp: input contains invalid characters"},
  };
  for (const auto& c : cases) {
    auto r = append(dir_, *json::parse(c.receipt));
    ASSERT_FALSE(r.has_value()) << c.receipt;
    EXPECT_EQ(r.error().kind(), ErrorKind::CorruptedRecord);
    EXPECT_EQ(r.error().detail(), c.detail) << c.receipt;
  }
  EXPECT_TRUE(fs::is_directory(audit_dir()));
  EXPECT_TRUE(fs::is_empty(audit_dir()));
}

TEST_F(AppendTest, ExtractTimestampPicksOneMemberWithoutFallBack) {
  struct Case {
    const char* receipt;
    std::optional<std::string> ts;
  };
  // Traces timestamp_of: v 0 is neither 1 nor 2, so ts_response is read; 1e0 and null are not
  // unsigned integers, so ts is; a missing or null chosen member gives nullopt with no second
  // choice.
  const Case cases[] = {
      {R"({"ts":"a"})", "a"},
      {R"({"v":1,"ts":"a","ts_request":"b"})", "a"},
      {R"({"v":2,"ts":"a","ts_request":"b"})", "b"},
      {R"({"v":2,"ts":"a"})", std::nullopt},
      {R"({"v":0,"ts":"a","ts_response":"c"})", "c"},
      {R"({"v":1e0,"ts":"a","ts_response":"c"})", "a"},
      {R"({"v":null,"ts":"a"})", "a"},
      {R"({"ts":null})", std::nullopt},
      {R"([1])", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(extract_timestamp(*json::parse(c.receipt)), c.ts) << c.receipt;
  }
}

// Lines the previous hash is found behind: blank ones of every kind, CRLF
// breaks, and a record longer than one read block.
TEST_F(AppendTest, PreviousHashFoundBehindBlankLinesAndLongRecords) {
  // 100 000 bytes, so the first record is longer than one read block.
  const std::string big(100'000, 'x');
  const std::string tails[] = {
      "\n",
      "\r\n\r\n",
      "\r\n \t \n\xC2\xA0\xE3\x80\x80\xE2\x80\xA8\n\r\n",  // NBSP, ideographic space, U+2028
      std::string(70'000, '\n'),
      "\n" + std::string(50'000, ' '),
      "",
  };
  int n = 0;
  for (const auto& tail : tails) {
    SCOPED_TRACE(n);
    // Each tail gets its own day, so six days of two records make the 12 counted at the end.
    const std::string date = "2024-06-" + std::to_string(10 + n++);
    const auto first = must_append(R"({"ts":")" + date + R"(T00:00:00Z","pad":")" + big + R"("})");
    std::string text = read_file(date + ".jsonl");
    // Dropping the record's own line feed means the empty tail leaves the last record
    // unterminated.
    text.pop_back();
    write_file(date + ".jsonl", text + tail);
    const auto second = must_append(R"({"ts":")" + date + R"(T01:00:00Z"})");
    EXPECT_EQ(second.prev_hash, first.record_hash);
    // A last record without its line feed gets one before the next record.
    auto status = verify_chain(dir_);
    ASSERT_TRUE(status.has_value()) << status.error().message();
    EXPECT_TRUE(status->valid);
  }
  EXPECT_EQ(verify_chain(dir_)->total_records, 12u);
}

TEST_F(AppendTest, BlankDayFileTakesTheNewestRecordOfTheLog) {
  const auto older = must_append(receipt_json("2024-05-01T00:00:00Z"));
  // A day file of blank lines holds no previous record, so the newest record in the log is used;
  // the three blank lines are kept ahead of the new one.
  write_file("2024-05-09.jsonl", "\n  \n\n");
  const auto record = must_append(receipt_json("2024-05-09T00:00:00Z"));
  EXPECT_EQ(record.prev_hash, older.record_hash);
  EXPECT_EQ(lines_of(read_file("2024-05-09.jsonl")).size(), 4u);
}

TEST_F(AppendTest, BrokenLastLineStopsAppendsForThatDayAndDaysAfterIt) {
  must_append(receipt_json("2024-05-01T00:00:00Z"));
  // The last non-blank line of May 2 lacks prev_hash, and column 14 is the end of its 14
  // characters. May 3 is refused too, since May 2 holds the newest line of the log.
  write_file("2024-05-02.jsonl", "{\"receipt\":{}}\n\n");
  for (const char* ts : {"2024-05-02T00:00:00Z", "2024-05-03T00:00:00Z"}) {
    auto r = append(dir_, *json::parse(receipt_json(ts)));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(
        r.error().message(),
        "corrupted audit record: 2024-05-02.jsonl: missing field `prev_hash` at line 1 column 14");
  }
  // The log was left as it was.
  EXPECT_EQ(read_file("2024-05-02.jsonl"), "{\"receipt\":{}}\n\n");
  EXPECT_FALSE(fs::exists(day("2024-05-03.jsonl")));
  // A day with its own records does not look at other days.
  must_append(receipt_json("2024-05-01T01:00:00Z"));
}

// A line nested deeper than its readers read would leave the whole log
// unreadable: such a receipt is refused before its day is touched.
TEST_F(AppendTest, ReceiptsNestedBeyondWhatReadersReadAreRefused) {
  // Puts depth - 1 bracket pairs inside the receipt object: 126 reads back and verifies, while 127
  // is refused with Serialize before its day file or lock is created or changed.
  auto nested = [](std::string_view date, int depth) {  // the receipt's own object is level 1
    return R"({"ts":")" + std::string(date) + R"(T00:00:00Z","p":)" +
           std::string(static_cast<std::size_t>(depth - 1), '[') +
           std::string(static_cast<std::size_t>(depth - 1), ']') + "}";
  };
  must_append(nested("2024-05-02", 126));
  auto read = query(dir_, {});
  ASSERT_TRUE(read.has_value()) << read.error().message();
  ASSERT_EQ(read->size(), 1u);
  EXPECT_EQ(receipt_of(read->front()), *json::parse(nested("2024-05-02", 126)));
  EXPECT_TRUE(verify_chain(dir_)->valid);

  const std::string before = read_file("2024-05-02.jsonl");
  for (const char* date : {"2024-05-02", "2024-05-03"}) {
    auto r = append(dir_, *json::parse(nested(date, 127)));
    ASSERT_FALSE(r.has_value()) << date;
    EXPECT_EQ(r.error().kind(), ErrorKind::Serialize);
    EXPECT_EQ(r.error().detail(), "recursion limit exceeded");
  }
  EXPECT_EQ(read_file("2024-05-02.jsonl"), before);
  EXPECT_FALSE(fs::exists(day("2024-05-03.jsonl")));
  EXPECT_FALSE(fs::exists(day("2024-05-03.jsonl.lock")));
}

TEST_F(AppendTest, CarriageReturnBeforeLineFeedIsPartOfTheBreak) {
  // The column shows that the CR was not read as part of the line.
  write_file("2024-05-02.jsonl", "{\"receipt\":1\r\n");
  auto r = append(dir_, *json::parse(receipt_json("2024-05-02T00:00:00Z")));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().detail(),
            "2024-05-02.jsonl: EOF while parsing an object at line 1 column 12");
}

TEST_F(AppendTest, NonUtf8LastLineIsAnIoError) {
  // Invalid UTF-8 in the last line is an Io error rather than a corrupted record.
  write_file("2024-05-02.jsonl", "{\"x\":\"\xFF\"}\n");
  auto r = append(dir_, *json::parse(receipt_json("2024-05-02T00:00:00Z")));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "IO error: stream did not contain valid UTF-8");
}

TEST_F(AppendTest, UnusableDirectoryIsAnIoError) {
  // A file named audit where the directory belongs gives EEXIST; a directory in the day file's
  // place gives EISDIR.
  std::ofstream(dir_ / "audit") << "a file";
  auto r = append(dir_, *json::parse(receipt_json("2024-05-02T00:00:00Z")));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), ErrorKind::Io);
  EXPECT_EQ(r.error().detail(), os_error_text(EEXIST));

  fs::remove(dir_ / "audit");
  fs::create_directories(day("2024-05-02.jsonl"));  // a directory in the day file's place
  r = append(dir_, *json::parse(receipt_json("2024-05-02T00:00:00Z")));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().detail(), os_error_text(EISDIR));
}

TEST_F(AppendTest, AppendToAnEarlierDayBreaksTheChainWhereDocumented) {
  // Earlier day already holding records: the break is at the next later file.
  const auto d1 = must_append(receipt_json("2024-05-01T00:00:00Z"));
  const auto d2 = must_append(receipt_json("2024-05-02T00:00:00Z"));
  // The late record chains to the last of May 1, so May 2's first record, still chained to d1, no
  // longer matches.
  const auto late = must_append(receipt_json("2024-05-01T05:00:00Z"));
  EXPECT_EQ(late.prev_hash, d1.record_hash);
  auto status = *verify_chain(dir_);
  EXPECT_FALSE(status.valid);
  EXPECT_EQ(status.total_records, 3u);
  ASSERT_TRUE(status.break_point);
  EXPECT_EQ(status.break_point->file, "2024-05-02.jsonl");
  EXPECT_EQ(status.break_point->line, 1u);
  EXPECT_EQ(status.break_point->expected_hash, late.record_hash);
  EXPECT_EQ(status.break_point->actual_hash, d2.prev_hash);
}

TEST_F(AppendTest, AppendToAnEmptyEarlierDayChainsToTheNewestRecord) {
  // May 3 is empty when written, so it chains to May 5; the walk reads May 3 first, expects
  // genesis, and stops there after one record.
  const auto d5 = must_append(receipt_json("2024-05-05T00:00:00Z"));
  const auto d3 = must_append(receipt_json("2024-05-03T00:00:00Z"));
  EXPECT_EQ(d3.prev_hash, d5.record_hash);
  auto status = *verify_chain(dir_);
  EXPECT_FALSE(status.valid);
  EXPECT_EQ(status.total_records, 1u);
  EXPECT_EQ(status.break_point->file, "2024-05-03.jsonl");
  EXPECT_EQ(status.break_point->expected_hash, kGenesisHash);
  EXPECT_EQ(status.break_point->actual_hash, d5.record_hash);
}

TEST_F(AppendTest, LogFilesAreTheJsonlEntriesInNameOrder) {
  fs::create_directories(audit_dir());
  // Only names with a .jsonl extension count, case included: ".jsonl" alone is left out while
  // "..jsonl" counts, and neither the lock nor x.JSONL does.
  for (const char* name : {"2024-05-02.jsonl", "notes.jsonl", "2024-05-01.jsonl", "x.JSONL",
                           "2024-05-01.jsonl.lock", ".jsonl", "..jsonl", "a.jsonl.", "jsonl"}) {
    std::ofstream(day(name)) << "";
  }
  fs::create_directories(day("sub.jsonl"));  // the entry's type is not examined
  std::vector<std::string> names;
  const auto asc = sorted_audit_files(dir_, true);
  for (const auto& p : *asc) names.push_back(p.filename());
  // Ascending byte order: '.' sorts before digits and digits before letters.
  EXPECT_EQ(names, (std::vector<std::string>{"..jsonl", "2024-05-01.jsonl", "2024-05-02.jsonl",
                                             "notes.jsonl", "sub.jsonl"}));
  auto desc = *sorted_audit_files(dir_, false);
  ASSERT_EQ(desc.size(), 5u);
  EXPECT_EQ(desc.front(), day("sub.jsonl"));
  EXPECT_EQ(desc.back(), day("..jsonl"));
}

TEST_F(AppendTest, NewestFileByNameWinsEvenWhenItIsNoDate) {
  must_append(receipt_json("2024-05-01T00:00:00Z"));
  const auto other = must_append(receipt_json("2024-05-02T00:00:00Z"));
  std::string line = read_file("2024-05-02.jsonl");
  write_file("notes.jsonl", line);
  // zz.JSONL is no log file, so notes.jsonl is the newest name; once it holds no record its error
  // is reported instead of falling back to an earlier file.
  write_file("zz.JSONL", "not a record\n");
  EXPECT_EQ(*last_record_hash(dir_), other.record_hash);
  write_file("notes.jsonl", "not a record\n");
  auto r = last_record_hash(dir_);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().detail(), "notes.jsonl: expected ident at line 1 column 2");
}

TEST_F(AppendTest, MissingOrUnreadableLogDirectory) {
  // A missing log directory reads as an empty log: genesis and no files.
  EXPECT_EQ(*last_record_hash(dir_), kGenesisHash);
  EXPECT_TRUE(sorted_audit_files(dir_, true)->empty());
  EXPECT_TRUE(sorted_audit_files(dir_ / "nowhere", false)->empty());
  // A log directory that exists but cannot be listed is an error for readers.
  std::ofstream(audit_dir()) << "not a directory";
  EXPECT_EQ(sorted_audit_files(dir_, true).error().detail(), os_error_text(ENOTDIR));
  EXPECT_EQ(verify_chain(dir_).error().detail(), os_error_text(ENOTDIR));
  EXPECT_EQ(query(dir_, {}).error().detail(), os_error_text(ENOTDIR));
  EXPECT_EQ(last_record_hash(dir_).error().detail(), os_error_text(ENOTDIR));
  fs::remove(audit_dir());
  // root ignores permission bits, so the EACCES case cannot be reached.
  if (::geteuid() == 0) GTEST_SKIP() << "permission bits do not bind root";
  fs::create_directories(audit_dir());
  fs::permissions(audit_dir(), fs::perms::none);
  auto r = sorted_audit_files(dir_, true);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().detail(), os_error_text(EACCES));
}

}  // namespace
}  // namespace tovrin::audit::testing
