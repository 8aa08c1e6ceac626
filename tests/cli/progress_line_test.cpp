// The install's progress line at every terminal width: never wider than the
// terminal, parts given up in order, names shortened on character boundaries.

#include "cli/progress_line.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "base/text.hpp"

namespace ta::cli {
namespace {
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Checks how a download's name, percentage, speed and phase are fitted into one terminal line.
// This helper fixes everything but the name, so a test varies only the name and the width. Exact
// lines pin the layout at chosen widths, while a sweep over awkward names checks the limits that
// hold at any width. Widths are measured with text_columns, not in bytes, and the line normally
// stays one column short of the terminal.
ProgressLine downloading(std::string_view name) {
  return {.name = name, .percent = 46, .speed = "17.9 MB/s", .phase = "downloading"};
}

TEST(ProgressLineTest, AWideTerminalShowsEveryPart) {
  EXPECT_EQ(fit_progress_line(downloading("Drift Delay"), 120),
            "Drift Delay [###########-------------]  46%  17.9 MB/s  downloading");
  // With no speed given, its gap goes as well. The percentage is padded to four columns, so 46%
  // and 100% end at the same place.
  EXPECT_EQ(fit_progress_line({.name = "Halo Verb", .percent = 100, .phase = "installing"}, 120),
            "Halo Verb [########################] 100%  installing");
}

TEST(ProgressLineTest, ANarrowTerminalNarrowsTheBarThenGivesUpTheSpeedTheBarAndThePhase) {
  struct Case {
    int columns;
    std::string line;
  };
  // The full line takes 67 columns with a bar of 24 cells. At 60 the limit is 59, so the bar loses
  // 8 cells and 46% of 16 rounds to 7 marks. At 50 dropping the speed leaves room for 17 cells,
  // where 7.82 rounds to 8. At 40 only 7 cells would remain, so the bar goes. At 8 the name is cut
  // to fill exactly 7 columns.
  const std::vector<Case> cases = {
      {80, "Drift Delay [###########-------------]  46%  17.9 MB/s  downloading"},
      {60, "Drift Delay [#######---------]  46%  17.9 MB/s  downloading"},
      {50, "Drift Delay [########---------]  46%  downloading"},
      {40, "Drift Delay  46%  downloading"},
      {20, "Drift Delay  46%"},
      {8, "D…  46%"},
      {4, "46%"},
      {3, "4…"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.columns);
    const std::string line = fit_progress_line(downloading("Drift Delay"), c.columns);
    EXPECT_LE(text_columns(line), static_cast<std::size_t>(c.columns - 1));
    EXPECT_EQ(line, c.line);
  }
}

// Whatever the name, at whatever width: within the terminal, valid UTF-8 cut
// at a character, and no control character that would move the cursor.
TEST(ProgressLineTest, ColumnsFromTheEnvironmentAreAWholeNumberThatFitsElseEighty) {
  // Zero, a sign, a space, trailing letters or an overflow gives 80, while the largest int is
  // accepted.
  const std::pair<std::string_view, int> cases[] = {
      {"50", 50},  {"1", 1},    {"", 80},    {"0", 80},           {"-3", 80},
      {"abc", 80}, {"50x", 80}, {" 50", 80}, {"99999999999", 80}, {"2147483647", 2147483647}};
  for (const auto& [text, columns] : cases) EXPECT_EQ(columns_from_text(text), columns) << text;
}

// A terminal draws an East Asian letter or a pictograph in two columns and a
// combining mark in none, so the line is measured the way it is drawn.
TEST(ProgressLineTest, WideLettersTakeTwoColumnsAndCombiningMarksNone) {
  const std::pair<std::string, std::size_t> cases[] = {{"Delay", 5},  {"残響", 4}, {"e\xcc\x81", 1}, {"🎛", 2},
                                                       {"한국어", 6}, {"Ａ", 2},   {"", 0}};
  for (const auto& [text, columns] : cases) EXPECT_EQ(text_columns(text), columns) << text;
  // The name takes 36 columns and the limit is 39. Percentage and phase with their gaps need 18,
  // leaving 21: ten letters of two columns and the ellipsis.
  const std::string line = fit_progress_line(downloading("残響音残響音残響音残響音残響音残響音"), 40);
  EXPECT_LE(text_columns(line), 39u) << line;
  EXPECT_THAT(line, StartsWith("残響音残響音残響音残…  46%"));
}

TEST(ProgressLineTest, AnyNameStaysWithinTheTerminalAndPrintable) {
  // The literal holding \x9b is split because a hex escape would otherwise swallow the digits 31
  // after it.
  const std::vector<std::string> names = {"",
                                          "Drift Delay",
                                          "音響" + std::string(60, 'x'),
                                          "残響音残響音残響音残響音残響音残響音残響音残響音",
                                          "Ve\xcc\x81rb 🎛️ Deluxe Ünïcödé",
                                          std::string(60, 'X'),
                                          "Écho Spatial Ünïcödé Réverbération Étendue",
                                          "\x1b[2J\rEvil\x07 \xc2\x9b"
                                          "31m Name",
                                          "\xff\xfe not UTF-8"};
  for (const std::string& name : names) {
    for (int columns = 1; columns <= 130; ++columns) {
      SCOPED_TRACE(::testing::PrintToString(name) + " at " + std::to_string(columns));
      const std::string line = fit_progress_line(downloading(name), columns);
      // At one column the usual spare column cannot be kept, so a width of 1 is allowed.
      ASSERT_LE(text_columns(line), static_cast<std::size_t>(std::max(columns - 1, 1)));
      ASSERT_TRUE(is_valid_utf8(line));
      // The cast matters where char is signed: bytes of UTF-8 letters would be negative and count
      // as control characters.
      ASSERT_TRUE(std::none_of(line.begin(), line.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; }));
      // This control character is encoded in two bytes above 0x20, so the check before it cannot
      // catch it.
      ASSERT_THAT(line, Not(HasSubstr("\xc2\x9b")));
    }
  }
  // Beside a bar, even with room to spare, a long name is held to 24 columns, the ellipsis
  // included.
  EXPECT_THAT(fit_progress_line(downloading(std::string(60, 'X')), 120), StartsWith(std::string(23, 'X') + "… ["));
  EXPECT_EQ(fit_progress_line(downloading("Écho Spatial Ünïcödé Réverbération"), 40),
            "Écho Spatial Ünïcödé…  46%  downloading");
  EXPECT_THAT(fit_progress_line(downloading("\x1b[2JEvil"), 120), StartsWith("[2JEvil ["));
  EXPECT_THAT(fit_progress_line(downloading("Drift Delay"), 120), EndsWith("downloading"));
}

}  // namespace
}  // namespace ta::cli
