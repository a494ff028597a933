/*
 * Tests the log's query filters, the tool, signer and timestamp rules behind them, and
 * parse_since. QueryTest::ids runs query on the test directory and maps each returned record to
 * its receipt's id, and at turns an RFC 3339 text into an instant. The cases show the scan going
 * newest first: the limit keeps the newest matches, the results come back oldest first, and a
 * since bound stops the scan at the first older record. Broken lines fail a query only when its
 * scan reaches them.
 */
#include "audit_fixture.hpp"

namespace tovrin::audit::testing {
namespace {

class QueryTest : public AuditDirTest {
 protected:
  // A failed query records a failure and gives an empty list, so the comparison that follows fails
  // too instead of crashing.
  std::vector<std::string> ids(const AuditFilter& filter) {
    auto records = query(dir_, filter);
    EXPECT_TRUE(records.has_value()) << records.error().message();
    std::vector<std::string> out;
    for (const auto& r : records.value_or(std::vector<AuditRecord>{})) {
      const auto receipt = receipt_of(r);
      const auto* id = receipt.get("id");
      // A receipt without a string id shows as "-", so it still takes its place in the list.
      out.push_back(id && id->is_string() ? id->as_string() : "-");
    }
    return out;
  }
  // Dereferences the parse result unchecked, so it takes only well-formed timestamps.
  static rfc3339::Instant at(const char* ts) { return rfc3339::parse(ts)->instant; }
};

using Ids = std::vector<std::string>;

// Having no day file and having an empty one both give an empty result, not an error.
TEST_F(QueryTest, MissingOrEmptyLogGivesNothing) {
  EXPECT_EQ(ids({}), Ids{});
  write_file("2024-05-01.jsonl", "");
  EXPECT_EQ(ids({}), Ids{});
}

TEST_F(QueryTest, FiltersAndLimitSelectTheNewestMatchesOldestFirst) {
  must_append(receipt_json("2024-05-01T10:00:00Z", "read_file", "alice", "r1"));
  must_append(receipt_json("2024-05-01T11:00:00Z", "file_read", "Alice", "r2"));
  must_append(receipt_json("2024-05-02T09:00:00Z", "Read", "alice2", "r3"));
  // r4 has neither action nor signer, so any tool or signer filter drops it.
  must_append(R"({"v":1,"id":"r4","ts":"2024-05-02T10:00:00Z"})");  // no tool, no signer
  // r5 is v 3: its tool and signer come from agent_receipt and its time from ts_response, where
  // 10:00+02:00 is 08:00Z.
  must_append(R"({"v":3,"id":"r5","ts_response":"2024-05-03T10:00:00+02:00",)"
              R"("agent_receipt":{"action":{"tool":"bread"},"signer":{"name":"alice"}}})");
  must_append(receipt_json("2024-05-03T12:00:00Z", "write", "alice", "r6"));

  struct Case {
    AuditFilter filter;
    Ids want;
  };
  // The tool matches as a case-sensitive substring: "read" matches read_file, file_read and bread
  // but not Read. The signer must match exactly, so Alice and alice2 fail. An empty tool matches
  // every record that has any tool. With a limit, the newest matches are kept: tool read with
  // limit 2 gives r2 and r5.
  const Case cases[] = {
      {{}, {"r1", "r2", "r3", "r4", "r5", "r6"}},
      {{.tool = "read"}, {"r1", "r2", "r5"}},
      {{.tool = ""}, {"r1", "r2", "r3", "r5", "r6"}},
      {{.signer = "alice"}, {"r1", "r5", "r6"}},
      {{.tool = "read", .signer = "alice"}, {"r1", "r5"}},
      {{.limit = 1}, {"r6"}},
      {{.limit = 3}, {"r4", "r5", "r6"}},
      {{.tool = "read", .limit = 2}, {"r2", "r5"}},
      {{.limit = 0}, {}},
      {{.tool = "read", .limit = 0}, {}},
      {{.limit = 100}, {"r1", "r2", "r3", "r4", "r5", "r6"}},
      // Equal instants pass, whatever the offset; r4 lacks a tool.
      {{.since = at("2024-05-03T08:00:00Z")}, {"r5", "r6"}},
      {{.since = at("2024-05-02T10:00:00Z")}, {"r4", "r5", "r6"}},
      {{.since = at("2024-05-02T10:00:00.000000001Z")}, {"r5", "r6"}},
      {{.since = at("2024-05-01T00:00:00Z"), .tool = "read", .limit = 1}, {"r5"}},
      {{.since = at("2030-01-01T00:00:00Z")}, {}},
  };
  int n = 0;
  // n numbers the cases, so a failure names the one that failed.
  for (const auto& c : cases) EXPECT_EQ(ids(c.filter), c.want) << "case " << n++;
}

TEST_F(QueryTest, SinceStopsAtTheFirstOlderRecordInScanOrder) {
  // late is appended before early, so the newest-first scan meets early first. With since 10:00,
  // early (08:00) is older and stops the scan before late is reached, giving nothing. With since
  // 07:00 neither record stops it.
  must_append(receipt_json("2024-05-01T12:00:00Z", "t", "s", "late"));
  must_append(receipt_json("2024-05-01T08:00:00Z", "t", "s", "early"));
  EXPECT_EQ(ids({.since = at("2024-05-01T10:00:00Z")}), Ids{});
  EXPECT_EQ(ids({.since = at("2024-05-01T07:00:00Z")}), (Ids{"late", "early"}));
}

TEST_F(QueryTest, RecordsWithoutUsableTimestampAreLeftOutOnlyUnderSince) {
  const auto a = must_append(receipt_json("2024-05-01T10:00:00Z", "t", "s", "a"));
  // Records a day file may hold although append would refuse them.
  auto line = [&](std::string receipt, const std::string& prev) {
    auto value = *json::parse(receipt);
    return R"({"receipt":)" + receipt + R"(,"prev_hash":")" + prev + R"(","record_hash":")" +
           *compute_record_hash(value, prev) + "\"}\n";
  };
  std::string text = read_file("2024-05-01.jsonl");
  text += line(R"({"id":"no-ts"})", a.record_hash);
  text += line(R"({"id":"bad-ts","ts":"noon"})", "x");
  write_file("2024-05-01.jsonl", text);
  // Without since, records with a missing or unparsable ts come back like any other.
  EXPECT_EQ(ids({}), (Ids{"a", "no-ts", "bad-ts"}));
  // Under since, a record whose timestamp does not parse is skipped, not taken as older, so the
  // scan goes on past bad-ts and no-ts and reaches a.
  EXPECT_EQ(ids({.since = at("2024-01-01T00:00:00Z")}), Ids{"a"});
}

// Filters read only a few members out of each logged receipt's text; they
// must decide as the rules do on the whole value, whatever its shape.
TEST_F(QueryTest, FiltersDecideAsTheRulesDoOnTheWholeReceipt) {
  // Receipts of awkward shapes: members of the wrong type, a member repeated, roots that are not
  // objects, and v given as a string, a negative number or a float.
  const std::vector<std::string> receipts = {
      R"({"action":{"tool":"a","params":{"tool":"x"}},"signer":{"name":"s"},"ts":"2024-05-01T00:00:00Z"})",
      R"({"action":{"tool":5},"agent_receipt":{"action":{"tool":"ab"},"signer":{"name":"t"}},)"
      R"("v":3,"ts_response":"2024-05-01T00:00:01+01:00","ts":"2024-05-02T00:00:00Z"})",
      R"({"action":"x","signer":[],"agent_receipt":7,"ts":{"t":"2024-05-01T00:00:00Z"}})",
      R"([{"action":{"tool":"a"}},"2024-05-01T00:00:00Z"])",
      R"({"action":{"tool":"a"},"signer":{"name":"s"},"action":{"tool":"c"},"signer":{"name":"u"}})",
      R"({"action":{"tool":"ad"},"v":2,"ts_request":"2024-05-01T00:00:02Z","ts":"x"})",
      R"({"v":"2","ts":"2024-05-01T00:00:03Z","ts_request":"x","signer":{"name":{"n":"s"}}})",
      R"({"v":-1,"ts":"2024-05-01T00:00:04Z","agent_receipt":{"signer":{"name":"s"}}})",
      R"({"v":1.0,"ts":"2024-05-01T00:00:05Z","ts_response":"x","action":{"tool":null}})",
      R"(null)",
  };
  std::string text;
  for (const auto& receipt : receipts) {
    // record_hash is only the text length so far, which makes each line different; the prev_hash
    // "p" forms no chain, and the query below must list these records all the same.
    text += R"({"receipt":)" + receipt + R"(,"prev_hash":"p","record_hash":")" +
            std::to_string(text.size()) + "\"}\n";
  }
  write_file("2024-05-01.jsonl", text);
  const AuditFilter filters[] = {
      {.tool = "a"},
      {.tool = ""},
      {.signer = "s"},
      {.signer = "u"},
      {.since = at("2024-05-01T00:00:00Z")},
      {.since = at("2024-05-01T00:00:03Z")},
  };
  for (const auto& filter : filters) {
    // The scan, newest first, with the rules applied to the built receipts.
    std::vector<std::string> want;
    // The expected list applies the rules in scan order: skip a record whose timestamp does not
    // parse, stop at the first older one, then test the tool as a substring and the signer
    // exactly. Inserting at the front makes the result oldest first.
    for (auto it = receipts.rbegin(); it != receipts.rend(); ++it) {
      const auto value = *json::parse(*it);
      if (filter.since) {
        const auto ts = extract_timestamp(value);
        const auto when = rfc3339::parse(ts.value_or(""));
        if (!when) continue;
        if (when->instant < *filter.since) break;
      }
      const auto tool = extract_tool(value);
      if (filter.tool && !(tool && tool->contains(*filter.tool))) continue;
      if (filter.signer && extract_signer_name(value) != filter.signer) continue;
      want.insert(want.begin(), *it);
    }
    auto got = query(dir_, filter);
    ASSERT_TRUE(got.has_value()) << got.error().message();
    std::vector<std::string> texts;
    for (const auto& r : *got) texts.push_back(r.receipt.text);
    EXPECT_EQ(texts, want);
  }
}

TEST_F(QueryTest, BrokenLinesFailOnlyWhenTheScanReachesThem) {
  must_append(receipt_json("2024-05-01T10:00:00Z", "t", "s", "a"));
  must_append(receipt_json("2024-05-02T10:00:00Z", "t", "s", "b"));
  // The garbage becomes the first line of the oldest day file, so scans ended by a limit or by
  // since stop before it, and only the unbounded query reads it.
  write_file("2024-05-01.jsonl", "garbage\n" + read_file("2024-05-01.jsonl"));
  EXPECT_EQ(ids({.limit = 2}), (Ids{"a", "b"}));
  EXPECT_EQ(ids({.since = at("2024-05-02T00:00:00Z")}), Ids{"b"});
  auto r = query(dir_, {});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(),
            "corrupted audit record: 2024-05-01.jsonl: expected value at line 1 column 1");
  // A non-UTF-8 file that the scan reaches is an I/O error.
  write_file("2024-05-03.jsonl", "\xC0\x80\n");
  // 2024-05-03 is now the newest day, so even a limit of 1 reads its bytes first.
  r = query(dir_, {.limit = 1});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "IO error: stream did not contain valid UTF-8");
}

TEST_F(QueryTest, ToolAndSignerRules) {
  struct Case {
    const char* receipt;
    std::optional<std::string> tool, signer;
  };
  // A string tool at the top level is used, and the signer is then read from the top level too,
  // though agent_receipt holds one (second case). When the top-level tool is not a string, both
  // come from agent_receipt (third case). Members that are not objects, or a root that is not an
  // object, give neither.
  const Case cases[] = {
      {R"({"action":{"tool":"a"},"signer":{"name":"s"}})", "a", "s"},
      {R"({"action":{"tool":"a"},"agent_receipt":{"action":{"tool":"b"}}})", "a", std::nullopt},
      {R"({"action":{"tool":5},"agent_receipt":{"action":{"tool":"b"},"signer":{"name":"t"}}})",
       "b", "t"},
      {R"({"action":"x","signer":[],"agent_receipt":7})", std::nullopt, std::nullopt},
      {R"([{"action":{"tool":"a"}}])", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto value = *json::parse(c.receipt);
    EXPECT_EQ(extract_tool(value), c.tool) << c.receipt;
    EXPECT_EQ(extract_signer_name(value), c.signer) << c.receipt;
  }
}

// Seconds from the bound up to now: a positive duration puts the bound in the past, so 24h gives
// about 86400 and -1h gives -3600.
std::int64_t secs_ago(const rfc3339::Instant& bound) { return rfc3339::now().secs - bound.secs; }

TEST(ParseSinceTest, AcceptedDurations) {
  // Surrounding whitespace, including U+3000 and line feeds, is trimmed, and a single leading + or
  // - is taken as the sign.
  const std::pair<const char*, std::int64_t> cases[] = {
      {"24h", 86400},
      {"+24h", 86400},
      {" \t24h\u3000\n", 86400},
      {"7d", 7 * 86400},
      {"0h", 0},
      {"0d", 0},
      {"-1h", -3600},
      {"-90000000d", -90000000LL * 86400},
  };
  for (const auto& [text, secs] : cases) {
    auto bound = parse_since(text);
    ASSERT_TRUE(bound.has_value()) << text << ": " << bound.error().message();
    // A slack of 2 seconds covers the clock moving between parse_since and the call to now.
    EXPECT_NEAR(static_cast<double>(secs_ago(*bound)), static_cast<double>(secs), 2.0) << text;
  }
}

TEST(ParseSinceTest, RefusedDurations) {
  // The details show which check refused: no number or an empty text (with the hint, judged after
  // trimming, as "  5  " shows), a malformed number, a last character other than h or d taken as
  // the unit ("24" reports '4'), and values out of range.
  const std::pair<const char*, const char*> cases[] = {
      {"h", "invalid duration: 'h' (use e.g. 24h, 7d)"},
      {"", "invalid duration: '' (use e.g. 24h, 7d)"},
      {"  5  ", "invalid duration: '5' (use e.g. 24h, 7d)"},
      {"1.5h", "invalid duration: '1.5h'"},
      {"24 h", "invalid duration: '24 h'"},
      {"xh", "invalid duration: 'xh'"},
      {"+h", "invalid duration: '+h'"},
      {"+-1h", "invalid duration: '+-1h'"},
      {"\xC3\xA9", "invalid duration: '\xC3\xA9'"},
      {"99999999999999999999h", "invalid duration: '99999999999999999999h'"},
      {"24H", "invalid duration unit: 'H' (use h or d)"},
      {"24m", "invalid duration unit: 'm' (use h or d)"},
      {"24", "invalid duration unit: '4' (use h or d)"},
      {"1\xC3\xA9", "invalid duration unit: '\xC3\xA9' (use h or d)"},
      {"2562047788016h", "duration out of range: '2562047788016h'"},
      {"-2562047788016h", "duration out of range: '-2562047788016h'"},
      {"106751991168d", "duration out of range: '106751991168d'"},
      {"9223372036854775807d", "duration out of range: '9223372036854775807d'"},
      {"-9223372036854775808h", "duration out of range: '-9223372036854775808h'"},
      // Within the duration range, but beyond the dates an instant may hold.
      {"2562047788015h", "duration out of range: '2562047788015h'"},
      {"100000000d", "duration out of range: '100000000d'"},
      {"-100000000d", "duration out of range: '-100000000d'"},
  };
  for (const auto& [text, detail] : cases) {
    auto r = parse_since(text);
    ASSERT_FALSE(r.has_value()) << text;
    // Every refusal has the CorruptedRecord kind, and its detail text is compared exactly.
    EXPECT_EQ(r.error().kind(), ErrorKind::CorruptedRecord);
    EXPECT_EQ(r.error().detail(), detail);
  }
}

}  // namespace
}  // namespace tovrin::audit::testing
