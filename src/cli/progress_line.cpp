#include "cli/progress_line.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>

#include "base/text.hpp"

namespace ta::cli {
namespace {

constexpr int widest_name = 24, widest_bar = 24, narrowest_name = 10, narrowest_bar = 10;

bool is_continuation(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

// The first `columns` characters of `text`, the last of them "…" when some were left out.
std::string shortened(const std::string& text, std::size_t columns) {
  if (text_columns(text) <= columns) return text;
  if (columns == 0) return "";
  std::size_t end = 0;
  for (std::size_t kept = 0; kept + 1 < columns; ++kept) do
      ++end;
    while (end < text.size() && is_continuation(text[end]));
  return text.substr(0, end) + "…";
}

}  // namespace

std::size_t text_columns(std::string_view text) {
  return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) { return !is_continuation(c); }));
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
