// Day files are read in pieces: lines of any length across the pieces, and
// checks that cover the whole file wherever a scan stops.
#include <unistd.h>

#include "../src/audit_internal.hpp"
#include "audit_fixture.hpp"

namespace tovrin::audit::testing {
namespace {

class LinesTest : public AuditDirTest {
 protected:
  // Receipts of many sizes in one day file; three-byte characters make some
  // pieces end inside one. Returns the ids in append order.
  std::vector<std::string> fill_day() {
    std::vector<std::string> ids;
    for (int i = 0; i < 400; ++i) {
      const std::size_t pad = i % 50 == 7 ? 150'000 + i : static_cast<std::size_t>(i * 37 % 900);
      std::string text;
      for (std::size_t k = 0; k < pad; ++k) text += k % 3 ? "x" : "\xE2\x82\xAC";
      ids.push_back("r" + std::to_string(i));
      must_append(R"({"ts":"2024-09-01T10:00:00Z","id":")" + ids.back() + R"(","pad":")" + text +
                  "\"}");
    }
    return ids;
  }
};

std::vector<std::string> ids_of(const std::vector<AuditRecord>& records) {
  std::vector<std::string> out;
  for (const auto& r : records) out.push_back(receipt_of(r).get("id")->as_string());
  return out;
}

TEST_F(LinesTest, LinesOfAnyLengthReadWholeBothWays) {
  auto ids = fill_day();
  // Line breaks as CR LF and blank lines read as before.
  std::string text = read_file("2024-09-01.jsonl");
  for (std::size_t at = 0; (at = text.find('\n', at)) != std::string::npos; at += 4) {
    text.replace(at, 1, "\r\n\n");
  }
  write_file("2024-09-01.jsonl", text);
  auto status = verify_chain(dir_);
  ASSERT_TRUE(status.has_value()) << status.error().message();
  EXPECT_TRUE(status->valid);
  EXPECT_EQ(status->total_records, ids.size());
  auto all = query(dir_, {});
  ASSERT_TRUE(all.has_value()) << all.error().message();
  EXPECT_EQ(ids_of(*all), ids);
  auto newest = query(dir_, {.limit = 3});
  ASSERT_TRUE(newest.has_value());
  EXPECT_EQ(ids_of(*newest), std::vector<std::string>(ids.end() - 3, ids.end()));
}

TEST_F(LinesTest, FaultsAnywhereInAFileAreFoundWhereverTheScanStops) {
  fill_day();
  const std::string good = read_file("2024-09-01.jsonl");
  const std::string bad_utf8 = "{\"receipt\":\"\xC0\x80\"}\n";
  const std::string io = "IO error: stream did not contain valid UTF-8";
  struct Case {
    const char* what;
    std::string text;
  };
  const Case cases[] = {
      // The scans stop at the newest records, the walk at its first line.
      {"not UTF-8 far before the newest record", bad_utf8 + good},
      {"not UTF-8 far after a broken first line", "not json\n" + good + bad_utf8},
      {"not UTF-8 far after a break in the chain", good.substr(good.find('\n') + 1) + bad_utf8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write_file("2024-09-01.jsonl", c.text);
    EXPECT_EQ(verify_chain(dir_).error().message(), io);
    EXPECT_EQ(query(dir_, {.limit = 1}).error().message(), io);
    EXPECT_EQ(
        query(dir_, {.since = rfc3339::parse("2024-09-02T00:00:00Z")->instant}).error().message(),
        io);
  }
}

// A file that shrinks under a backward reader (an append cutting off an
// unfinished append, or taking back a failed one) fails the read, which
// tells that the file changed: its readers read it again.
TEST_F(LinesTest, BackwardReaderOverAShrinkingFile) {
  must_append(R"({"ts":"2024-09-01T00:00:00Z"})");
  const std::string line = read_file("2024-09-01.jsonl");
  struct Case {
    const char* what;
    std::string text;
    std::uint64_t cut;
    int lines_first;  // handed out before the cut
  };
  const Case cases[] = {
      {"before the first piece", line + line.substr(0, 30), line.size(), 0},
      // A first line longer than a piece: reaching it takes another read.
      {"after a line was handed out",
       line.substr(0, line.size() - 1) + std::string(100'000, ' ') + "\n" + line, 10, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write_file("2024-09-01.jsonl", c.text);
    auto lines = detail::BackwardLines::open(day("2024-09-01.jsonl"));
    ASSERT_TRUE(lines.has_value());
    std::string_view got;
    for (int i = 0; i < c.lines_first; ++i) ASSERT_TRUE(lines->next(got).value());
    EXPECT_FALSE(lines->changed());
    ASSERT_EQ(::truncate(day("2024-09-01.jsonl").c_str(), static_cast<off_t>(c.cut)), 0);
    auto more = lines->next(got);
    ASSERT_FALSE(more.has_value());
    EXPECT_EQ(more.error().message(), "IO error: file shrank while it was read");
    EXPECT_TRUE(lines->changed());
  }
}

}  // namespace
}  // namespace tovrin::audit::testing
