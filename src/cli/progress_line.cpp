#include "cli/progress_line.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <system_error>

#include "base/text.hpp"

namespace ta::cli {
namespace {

constexpr int widest_name = 24, widest_bar = 24, narrowest_name = 10, narrowest_bar = 10;

// The code point of the UTF-8 character that starts at `text[at]`, and the
// position after it. `text` is valid UTF-8.
std::pair<char32_t, std::size_t> code_point_at(std::string_view text, std::size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  const int length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  char32_t point = length == 1 ? lead : lead & (0x7F >> length);
  for (std::size_t i = 1; i < static_cast<std::size_t>(length) && at + i < text.size(); ++i)
    point = (point << 6) | (static_cast<unsigned char>(text[at + i]) & 0x3F);
  return {point, std::min(at + length, text.size())};
}

// The columns a terminal gives a code point: none for a combining mark or a
// zero-width one, two for the wide East Asian letters and pictographs, else
// one. A table of the common ranges rather than the C library's, which
// depends on the locale the program was started in.
int columns_of(char32_t point) {
  const auto within = [point](char32_t first, char32_t last) { return point >= first && point <= last; };
  if (within(0x0300, 0x036F) || within(0x1AB0, 0x1AFF) || within(0x1DC0, 0x1DFF) || within(0x200B, 0x200F) ||
      within(0x20D0, 0x20FF) || within(0xFE00, 0xFE0F) || within(0xFE20, 0xFE2F))
    return 0;
  if (within(0x1100, 0x115F) || within(0x2E80, 0x303E) || within(0x3041, 0x33FF) || within(0x3400, 0x4DBF) ||
      within(0x4E00, 0x9FFF) || within(0xA000, 0xA4CF) || within(0xAC00, 0xD7A3) || within(0xF900, 0xFAFF) ||
      within(0xFE30, 0xFE4F) || within(0xFF00, 0xFF60) || within(0xFFE0, 0xFFE6) || within(0x1F300, 0x1F64F) ||
      within(0x1F900, 0x1F9FF) || within(0x20000, 0x3FFFD))
    return 2;
  return 1;
}

// As much of `text` as fits in `columns`, its last column "…" when some was left out.
std::string shortened(const std::string& text, std::size_t columns) {
  if (text_columns(text) <= columns) return text;
  if (columns == 0) return "";
  std::size_t end = 0, used = 0;
  while (end < text.size()) {
    const auto [point, next] = code_point_at(text, end);
    if (used + columns_of(point) + 1 > columns) break;
    used += columns_of(point);
    end = next;
  }
  return text.substr(0, end) + "…";
}

}  // namespace

int columns_from_text(std::string_view text) {
  int columns = 0;
  const auto [end, failed] = std::from_chars(text.data(), text.data() + text.size(), columns);
  return failed == std::errc() && end == text.data() + text.size() && columns > 0 ? columns : 80;
}

std::size_t text_columns(std::string_view text) {
  std::size_t columns = 0;
  for (std::size_t at = 0; at < text.size();) {
    const auto [point, next] = code_point_at(text, at);
    columns += columns_of(point);
    at = next;
  }
  return columns;
}

std::string fit_progress_line(const ProgressLine& line, int columns) {
  const int room = std::max(columns - 1, 1);
  const std::string name = to_terminal_text(line.name, false);
  const int name_columns = static_cast<int>(text_columns(name));
  const double percent = std::clamp(line.percent, 0.0, 100.0);
  const std::string percent_text = [&] {
    char text[8];
    std::snprintf(text, sizeof text, " %3d%%", static_cast<int>(percent));
    return std::string(text);
  }();
  const std::string speed_text = line.speed.empty() ? "" : "  " + std::string(line.speed);
  const std::string phase_text = line.phase.empty() ? "" : "  " + to_terminal_text(line.phase, false);

  // The parts beside the name and the percent, richest first; the last one always fits.
  struct Layout {
    bool speed, bar, phase;
  };
  constexpr Layout layouts[] = {{true, true, true}, {false, true, true}, {false, false, true}, {false, false, false}};
  const auto fixed_columns = [&](const Layout& layout) {
    return static_cast<int>(text_columns(percent_text) + (layout.speed ? speed_text.size() : 0) +
                            (layout.phase ? text_columns(phase_text) : 0) + (layout.bar ? 3 : 0));  // " [" "]"
  };
  const auto least_bar = [](const Layout& layout) { return layout.bar ? narrowest_bar : 0; };
  const Layout& layout = *std::find_if(std::begin(layouts), std::end(layouts) - 1, [&](const Layout& candidate) {
    return fixed_columns(candidate) + least_bar(candidate) + std::min(name_columns, narrowest_name) <= room;
  });

  const int free_columns = room - fixed_columns(layout);
  const int name_width = std::clamp(free_columns - least_bar(layout), 0, std::min(name_columns, widest_name));
  const int bar = std::min(widest_bar, free_columns - name_width);
  std::string text = shortened(name, static_cast<std::size_t>(name_width));
  if (layout.bar) {
    const int filled = static_cast<int>(std::lround(percent * bar / 100));
    text += " [" + std::string(filled, '#') + std::string(bar - filled, '-') + "]";
  }
  text += percent_text;
  if (layout.speed) text += speed_text;
  if (layout.phase) text += phase_text;
  // Only a terminal narrower than the percent itself needs the cut.
  text.erase(0, text.find_first_not_of(' '));
  return shortened(text, static_cast<std::size_t>(room));
}

}  // namespace ta::cli
