/*
 * Checks verify_chain over a log the fixture fills with three chained records across two days.
 * Tests rewrite day files to show which edits still verify (spacing, member order, array form,
 * CRLF), where a changed or removed record breaks the chain and which hashes the break reports,
 * and the error text for lines that cannot be read. The last tests hold the walk's receipt checks,
 * and its hashing from receipt text, to the same results as reading the record and hashing its
 * parsed value.
 */
#include "audit_fixture.hpp"

namespace tovrin::audit::testing {
namespace {

class ChainTest : public AuditDirTest {
 protected:
  // Three records over two days.
  void SetUp() override {
    AuditDirTest::SetUp();
    records_ = {must_append(receipt_json("2024-05-01T10:00:00Z", "a")),
                must_append(receipt_json("2024-05-01T11:00:00Z", "b")),
                must_append(receipt_json("2024-05-02T09:00:00Z", "c"))};
  }

  ChainStatus must_verify() {
    auto status = verify_chain(dir_);
    EXPECT_TRUE(status.has_value()) << status.error().message();
    // value_or keeps the test going with an empty status after the EXPECT above has recorded the
    // error.
    return status.value_or(ChainStatus{});
  }

  void expect_break(std::string_view file, std::uint64_t line, std::uint64_t total,
                    std::string_view expected, std::string_view actual) {
    const auto status = must_verify();
    EXPECT_FALSE(status.valid);
    EXPECT_EQ(status.total_records, total);
    ASSERT_TRUE(status.break_point);
    EXPECT_EQ(status.break_point->file, file);
    EXPECT_EQ(status.break_point->line, line);
    EXPECT_EQ(status.break_point->expected_hash, expected);
    EXPECT_EQ(status.break_point->actual_hash, actual);
  }

  void expect_error(std::string_view message) {
    auto status = verify_chain(dir_);
    ASSERT_FALSE(status.has_value());
    EXPECT_EQ(status.error().message(), message);
  }

  std::vector<AuditRecord> records_;
};

TEST_F(ChainTest, IntactLogIsValidAcrossDays) {
  const auto status = must_verify();
  EXPECT_TRUE(status.valid);
  EXPECT_EQ(status.total_records, 3u);
  EXPECT_FALSE(status.break_point);
}

TEST_F(ChainTest, EmptyOrMissingLogIsValidWithNoRecords) {
  fs::remove_all(audit_dir());
  EXPECT_EQ(must_verify().total_records, 0u);
  EXPECT_TRUE(must_verify().valid);
  write_file("2024-05-01.jsonl", "\n\n");
  write_file("2024-05-01.jsonl.lock", "garbage");
  EXPECT_TRUE(must_verify().valid);
}

TEST_F(ChainTest, SpacingMemberOrderArrayFormAndCrlfLeaveTheChainValid) {
  const auto lines = lines_of(read_file("2024-05-01.jsonl"));
  auto first = *json::parse(lines[0]);
  // Members reordered, spaced and joined by an unknown member still read as the same record.
  const std::string reordered =
      "  { \"record_hash\" : \"" + records_[0].record_hash +
      "\", \"unknown\": [1,2], \"prev_hash\": \"" + std::string(kGenesisHash) +
      "\",\n\"receipt\":" + *json::to_compact_string(*first.get("receipt")) + " }  ";
  // \n inside the text would split it; keep the record on one line.
  std::string one_line = reordered;
  std::replace(one_line.begin(), one_line.end(), '\n', ' ');
  // The three members may also come as an array, in receipt, prev_hash, record_hash order.
  const std::string array_form = "[" + records_[1].receipt.text + ",\"" + records_[1].prev_hash +
                                 "\",\"" + records_[1].record_hash + "\"]";
  // Blank lines, CRLF breaks and a tab-only line are skipped without affecting the chain.
  write_file("2024-05-01.jsonl", "\r\n" + one_line + "\r\n\t\r\n" + array_form + "\r\n");
  const auto status = must_verify();
  EXPECT_TRUE(status.valid);
  EXPECT_EQ(status.total_records, 3u);
}

TEST_F(ChainTest, ChangedValueBreaksAtThatLine) {
  std::string text = read_file("2024-05-01.jsonl");
  text.replace(text.find("\"tool\":\"b\""), 10, "\"tool\":\"B\"");
  write_file("2024-05-01.jsonl", text);
  auto changed = receipt_of(records_[1]);
  changed.as_object().find("action")->as_object().insert_or_assign("tool", "B");
  expect_break("2024-05-01.jsonl", 2, 2, *compute_record_hash(changed, records_[1].prev_hash),
               records_[1].record_hash);
}

TEST_F(ChainTest, RemovedLineBreaksAtTheNextRecord) {
  const auto lines = lines_of(read_file("2024-05-01.jsonl"));
  write_file("2024-05-01.jsonl", lines[0] + "\n");
  expect_break("2024-05-02.jsonl", 1, 2, records_[0].record_hash, records_[1].record_hash);

  write_file("2024-05-01.jsonl", "\n" + lines[1] + "\n");
  expect_break("2024-05-01.jsonl", 2, 1, kGenesisHash, records_[0].record_hash);
}

TEST_F(ChainTest, UnreadableLinesEndTheWalkWithAnError) {
  const std::string good = read_file("2024-05-01.jsonl");
  struct Case {
    std::string text;
    const char* message;
  };
  const Case cases[] = {
      {good + "\n\nnot json\n",
       "corrupted audit record: 2024-05-01.jsonl:5: expected ident at line 1 column 2"},
      {good + "{\"receipt\":{},\"prev_hash\":\"x\"}\n",
       "corrupted audit record: 2024-05-01.jsonl:3: missing field `record_hash` at line 1 column "
       "30"},
      {"[1,\"a\"]\n",
       "corrupted audit record: 2024-05-01.jsonl:1: invalid length 2, expected struct AuditRecord "
       "with 3 elements at line 1 column 7"},
      {"\"text\"\n",
       "corrupted audit record: 2024-05-01.jsonl:1: invalid type: string \"text\", expected struct "
       "AuditRecord at line 1 column 6"},
      {"{\"receipt\":1,\"receipt\":2}\n",
       "corrupted audit record: 2024-05-01.jsonl:1: duplicate field `receipt` at line 1 column 22"},
      {good + "\xFF\n", "IO error: stream did not contain valid UTF-8"},
  };
  for (const auto& c : cases) {
    write_file("2024-05-01.jsonl", c.text);
    expect_error(c.message);
  }
}

TEST_F(ChainTest, FileNamesInResultsAreLossyUtf8) {
  // Each invalid subpart of the name, the byte FF and the cut E2 82, becomes one U+FFFD in the
  // message.
  fs::rename(day("2024-05-02.jsonl"), day("\xFF\xE2\x82.jsonl"));
  const auto status = must_verify();
  ASSERT_TRUE(status.valid);
  write_file("\xFF\xE2\x82.jsonl", "not json\n");
  expect_error(
      "corrupted audit record: \xEF\xBF\xBD\xEF\xBF\xBD.jsonl:1: expected ident at line 1 column "
      "2");
}

TEST_F(ChainTest, FirstRecordNotChainedToGenesisBreaksAtLineOne) {
  fs::remove(day("2024-05-01.jsonl"));
  // Without May 1, the first record left points at records_[1] instead of genesis.
  expect_break("2024-05-02.jsonl", 1, 1, kGenesisHash, records_[2].prev_hash);
}

TEST_F(ChainTest, ReceiptWithoutCanonicalFormIsAnError) {
  // Append refuses this receipt with Canonicalize; written to the log directly, it makes the walk
  // fail with the same kind rather than report a break, so its record_hash "x" never decides
  // anything.
  const std::string receipt = R"({"n":9007199254740992,"ts":"2024-05-03T00:00:00Z"})";
  auto r = append(dir_, *json::parse(receipt));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), ErrorKind::Canonicalize);
  write_file("2024-05-03.jsonl", R"({"receipt":)" + receipt + R"(,"prev_hash":")" +
                                     records_[2].record_hash + R"(","record_hash":"x"})" + "\n");
  auto status = verify_chain(dir_);
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error().kind(), ErrorKind::Canonicalize);
}

// A fault inside a receipt, which the walk checks without building it, is
// reported exactly as reading the record reports it.
TEST_F(ChainTest, FaultsInsideAReceiptReadAsTheRecordReaderReportsThem) {
  // Each line is written twice around a blank line and judged by from_text: depths 126 and 127
  // straddle the reading limit, and the rest hold number, escape, control-character and syntax
  // faults.
  const std::string tail = R"(,"prev_hash":"p","record_hash":"h"})";
  const std::vector<std::string> lines = {
      R"({"receipt":)" + std::string(126, '[') + std::string(126, ']') + tail,
      R"({"receipt":)" + std::string(127, '[') + std::string(127, ']') + tail,
      R"({"receipt":{"a":{"b":[1e999]}})" + tail,
      R"({"receipt":{"a":1e-999,"b":-0,"c":123456789012345678901234})" + tail,
      R"({"receipt":{"a":"\x"})" + tail,
      R"({"receipt":{"a":"\ud800"})" + tail,
      "{\"receipt\":{\"a\":\"\x01\"}" + tail,
      R"({"receipt":{"a":[1,]})" + tail,
      R"({"receipt":{"a":1,})" + tail,
      R"({"receipt":{"a" 1})" + tail,
      R"({"receipt":{1:1})" + tail,
      R"({"receipt":{"a":tru})" + tail,
      R"({"receipt":{"a":01})" + tail,
      R"({"receipt":[{"a":1}],"receipt":2})",
      R"({"receipt":{"a":1}})",
      R"([{"a":[nul]},"p","h"])",
      R"({"receipt":{"a":[1,2)",
  };
  for (const auto& line : lines) {
    auto read = json::from_text<AuditRecord>(line);
    write_file("2024-05-01.jsonl", line + "\n\n" + line + "\n");
    auto status = verify_chain(dir_);
    if (read) {
      // Readable: the walk goes on to the chain (here: not to genesis).
      ASSERT_TRUE(status.has_value()) << line;
      EXPECT_FALSE(status->valid) << line;
      continue;
    }
    ASSERT_FALSE(status.has_value()) << line;
    EXPECT_EQ(status.error().message(),
              "corrupted audit record: 2024-05-01.jsonl:1: " + read.error().message);
  }
}

// Lines are hashed from their own receipt text when that text is canonical;
// every text here must hash as its parsed value does, whether or not it is.
TEST_F(ChainTest, ReceiptTextHashesAsItsParsedValue) {
  // Mixes canonical texts with ones that are not: spacing, unsorted or duplicate keys, escapes,
  // exponents, -0 and integers past 64 bits.
  const std::vector<std::string> receipts = {
      R"({"a":[1,-2,{"b":false,"c":null}],"e":{},"m":-9007199254740991,"n":9007199254740991,"s":"é","t":true,"z":[]})",
      R"("just a string")",
      R"([])",
      R"({"a": 1})",
      R"({"a":1 })",
      R"({"a":[1, 2]})",
      R"({"a":"x\/y","b":"\u0041","c":"\n"})",
      R"({"a":1.0})",
      R"({"a":1e2})",
      R"({"a":-0})",
      R"({"a":[0.5]})",
      R"([-1.5E-3])",
      R"({"a":123456789012345678901})",
      R"([-123456789012345678901])",
      R"({"b":1,"a":2})",
      R"({"a":1,"a":2})",
      R"({"a":{"y":1,"x":2}})",
      "{\"\xEE\x80\x80\":1,\"\xF0\x9F\x98\x80\":2}",
      R"({"\u00e9":1,"é":2})",
  };
  std::string text;
  std::string prev(kGenesisHash);
  for (const auto& receipt : receipts) {
    auto value = json::parse(receipt);
    ASSERT_TRUE(value.has_value()) << receipt;
    // Each hash comes from the parsed value; the walk must reach it from the line's text,
    // whichever way it hashes.
    auto hash = compute_record_hash(*value, prev);
    ASSERT_TRUE(hash.has_value()) << receipt;
    text += R"({"receipt":)" + receipt + R"(,"prev_hash":")" + prev + R"(","record_hash":")" +
            *hash + "\"}\n";
    prev = *hash;
  }
  // Clears the fixture's records so this file is the whole log, chained from genesis.
  fs::remove_all(audit_dir());
  fs::create_directories(audit_dir());
  write_file("2024-05-01.jsonl", text);
  const auto status = must_verify();
  // On failure the break's line shows which receipt hashed differently.
  EXPECT_TRUE(status.valid) << status.break_point.value_or(ChainBreak{}).line;
  EXPECT_EQ(status.total_records, receipts.size());
}

}  // namespace
}  // namespace tovrin::audit::testing
