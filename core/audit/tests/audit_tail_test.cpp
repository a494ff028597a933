// Text after a day file's last line feed: the front part of an append that a
// killed writer left is passed over by readers and cut off by the next
// append; anything else there is damage, reported and never cut off.
#include "../src/audit_internal.hpp"
#include "audit_fixture.hpp"

namespace tovrin::audit::testing {
namespace {

using TailTest = AuditDirTest;

// Each kind sets the expected outcome: unfinished is a killed writer's front part, skipped by
// readers and cut by the next append; blank and record tails stay, and the next append first ends
// them with a line feed; damage fails both readers and the append, and the file keeps its bytes.
enum class Tail { unfinished, blank, record, damage };

// Each case runs verify_chain, then query, then append on the same file, so the append meets the
// tail the readers just reported on.
TEST_F(TailTest, WhatReadersReportAndWhatTheNextAppendDoes) {
  const auto first = must_append(R"({"ts":"2024-08-02T00:00:00Z","n":1})");
  // The second record holds é (two bytes in UTF-8) and an emoji (four bytes, written as a
  // surrogate pair escape), so a tail can stop inside a multi-byte character.
  const auto second = must_append(R"({"ts":"2024-08-02T01:00:00Z","n":"\u00e9\ud83d\ude00"})");
  const std::string two = read_file("2024-08-02.jsonl");
  const std::string first_line = two.substr(0, two.find('\n') + 1);
  const std::string full = two.substr(first_line.size());  // second line, with its line feed
  // These are byte offsets of each character's first byte in the second line: e_acute + 1 keeps
  // one of é's two bytes, and emoji + 3 keeps three of the emoji's four.
  const std::size_t e_acute = full.find("\xC3\xA9");
  const std::size_t emoji = full.find("\xF0\x9F\x98\x80");
  // Invalid UTF-8 is reported with this whole message, with no file name or position, so message()
  // returns it unchanged.
  const std::string io = "IO error: stream did not contain valid UTF-8";
  struct Case {
    const char* what;
    std::string tail;
    Tail kind;
    std::string fault;  // damage: the reader's message, or the whole Io message
  };
  const Case cases[] = {
      {"an append cut after one byte", full.substr(0, 1), Tail::unfinished, ""},
      {"cut inside a two-byte character", full.substr(0, e_acute + 1), Tail::unfinished, ""},
      {"cut inside a four-byte character", full.substr(0, emoji + 3), Tail::unfinished, ""},
      {"all but the closing brace", full.substr(0, full.size() - 2), Tail::unfinished, ""},
      {"all but the line feed", full.substr(0, full.size() - 1), Tail::record, ""},
      {"blank text", " \t\r", Tail::blank, ""},
      {"garbage", "garbage", Tail::damage, "expected value at line 1 column 1"},
      {"bytes that are no UTF-8", "\xFF\xFE", Tail::damage, io},
      {"an append's front part ending in a byte no character starts with",
       full.substr(0, e_acute) + "\xFF", Tail::damage, io},
      {"zero bytes, as a crashed machine can leave", std::string(4, '\0'), Tail::damage,
       "expected value at line 1 column 1"},
      {"a whole line that is no record", R"({"receipt":1})", Tail::damage,
       "missing field `prev_hash` at line 1 column 13"},
      {"the front part of no appended line", R"({"receipt":x)", Tail::damage,
       "expected value at line 1 column 12"},
      {"the front part of a record written otherwise", R"({"prev_hash":")", Tail::damage,
       "EOF while parsing a string at line 1 column 14"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Removing the file first means each case starts from a new file that holds only the first
    // line and that case's tail.
    fs::remove(day("2024-08-02.jsonl"));
    write_file("2024-08-02.jsonl", first_line + c.tail);
    auto message = [&](std::string_view where) {
      return c.fault == io
                 ? io
                 : "corrupted audit record: 2024-08-02.jsonl" + std::string(where) + c.fault;
    };
    // Only a complete line that lacks its line feed counts as a record; "all but the line feed"
    // gives 2 records, and every other kept tail gives 1.
    const std::size_t records = c.kind == Tail::record ? 2 : 1;

    auto status = verify_chain(dir_);
    auto found = query(dir_, {});
    auto next = append(dir_, *json::parse(R"({"ts":"2024-08-02T02:00:00Z"})"));
    if (c.kind == Tail::damage) {
      ASSERT_FALSE(status.has_value());
      // verify_chain also names the line, 2, because the tail follows the first line; query and
      // append name only the file.
      EXPECT_EQ(status.error().message(), message(":2: "));
      ASSERT_FALSE(found.has_value());
      EXPECT_EQ(found.error().message(), message(": "));
      ASSERT_FALSE(next.has_value());
      EXPECT_EQ(next.error().message(), message(": "));
      // The failed append left the damaged tail exactly as it was written.
      EXPECT_EQ(read_file("2024-08-02.jsonl"), first_line + c.tail);
      continue;
    }
    ASSERT_TRUE(status.has_value()) << status.error().message();
    EXPECT_TRUE(status->valid);
    EXPECT_EQ(status->total_records, records);
    ASSERT_TRUE(found.has_value()) << found.error().message();
    EXPECT_EQ(found->size(), records);

    ASSERT_TRUE(next.has_value()) << next.error().message();
    // The new record chains to the tail's record when the tail counts as one, and to the first
    // record otherwise.
    EXPECT_EQ(next->prev_hash, c.kind == Tail::record ? second.record_hash : first.record_hash);
    // Cut off, or kept and ended with a line feed before the new line.
    const std::string kept = c.kind == Tail::unfinished ? "" : c.tail + "\n";
    // An unfinished tail is gone, while any other tail stays ahead of the new line, ended with a
    // line feed.
    EXPECT_EQ(read_file("2024-08-02.jsonl"), first_line + kept + detail::line_of(*next, false));
    status = verify_chain(dir_);
    ASSERT_TRUE(status.has_value()) << status.error().message();
    EXPECT_TRUE(status->valid);
    // A second walk sees one more record, so the kept tail and the new line chain correctly.
    EXPECT_EQ(status->total_records, records + 1);
  }
}

}  // namespace
}  // namespace tovrin::audit::testing
