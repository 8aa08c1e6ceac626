// The small base helpers that several layers lean on.

#include <gtest/gtest.h>

#include "base/json.hpp"
#include "base/result.hpp"
#include "base/text.hpp"

namespace ta {
namespace {

TEST(Text, ExtensionsCompareIgnoringAsciiCaseOnly) {
  struct Case {
    std::string_view name, extension;
    bool matches;
  };
  // A match needs something before the last dot: ".zip" is all extension and fails, while "..zip"
  // has "." as its stem and passes.
  const Case cases[] = {
      {"a.zip", "zip", true},         {"a.ZIP", "zip", true}, {"a.tar.Zip", "zip", true}, {"..zip", "zip", true},
      {"Name.APP", "app", true},      {".zip", "zip", false}, {"zip", "zip", false},      {"a.zip.bak", "zip", false},
      {"a.zipx", "zip", false},       {"a.", "zip", false},   {"a_zip", "zip", false},    {"a.dmg", "zip", false},
      {"a.z\xC4\xB0p", "zip", false},  // a dotted capital I is not ASCII
  };
  for (const Case& c : cases) EXPECT_EQ(has_extension(c.name, c.extension), c.matches) << c.name;
  // Only A to Z change; the two bytes of the UTF-8 letter at the end must come through as they
  // are.
  EXPECT_EQ(ascii_lower("ABC-xyz \xC3\x84"), "abc-xyz \xC3\x84");
  // 0x00 and 0x0f show that each byte gives two digits, leading zero included.
  const unsigned char bytes[] = {0x00, 0x0f, 0xa5, 0xff};
  EXPECT_EQ(hex_encode(bytes, sizeof bytes), "000fa5ff");
}

TEST(JsonReader, DuplicateKeysAreRefusedUnlessTheLastMayWin) {
  // Column 12 is the closing quote of the second "a", the first point at which the key is known to
  // be a repeat.
  auto refused = parse_json_text(R"({"a": 1, "a": 2})");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, ErrorKind::Corrupt);
  EXPECT_EQ(refused.error().message, "duplicate key `a` at line 1, column 12");

  auto read = parse_json_text(R"({"a": 1, "a": 2})", {}, DuplicateKeys::LastWins);
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_EQ(read.value().dump(), R"({"a":2})");

  // Letting the last key win does not loosen the syntax. The text has three characters, so column
  // 4 is just past its end.
  auto broken = parse_json_text("[1,", {}, DuplicateKeys::LastWins);
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().message,
            "parse error at line 1, column 4: syntax error while parsing value - unexpected end of "
            "input; expected '[', '{', or a literal");
}

// A service answer or a pack may list a million objects within its size
// bound; each is read once, not once per object before it.
TEST(JsonReader, ReadsALongListOfObjectsInOnePass) {
  // No time limit is set: a reader that went over the earlier objects for each new one would take
  // about 500 billion steps, and the test would seem to hang.
  constexpr std::size_t count = 1'000'000;
  std::string text = R"({"plugins":[)";
  for (std::size_t i = 0; i < count; ++i) text += i == 0 ? "{}" : ",{}";
  text += "]}";
  auto read = parse_json_text(text);
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_EQ(read.value()["plugins"].size(), count);
}

// Callers that branch on the kind must get the same answer however many leads were added on the
// way up.
TEST(ErrorText, WithinAddsTheLeadAndKeepsTheKind) {
  const Error inner = error(ErrorKind::Io, "No space left on device (os error 28)");
  const Error outer = inner.within("failed to write config");
  EXPECT_EQ(outer.kind, ErrorKind::Io);
  EXPECT_EQ(outer.message, "failed to write config: No space left on device (os error 28)");
}

}  // namespace
}  // namespace ta
