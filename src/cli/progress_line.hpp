#pragma once
// The line an install redraws in place on a terminal, fitted to the
// terminal's width so that it never wraps onto a second line.

#include <string>
#include <string_view>

namespace ta::cli {

struct ProgressLine {
  std::string_view name = {};   // the plug-in's name, as the catalogue gives it
  double percent = 0;           // of the phase, 0 to 100
  std::string_view speed = {};  // "18.4 MB/s" while downloading, else ""
  std::string_view phase = {};  // "downloading", "unpacking" …
};

// "Drift Delay [#####-----]  46%  17.9 MB/s  downloading", at most
// `columns` - 1 characters wide (a terminal that autowraps moves to the next
// line when the last column is written). Where it does not fit, the bar
// narrows, then the speed goes, then the bar, then the phase, and the name is
// shortened with "…". Control characters in the name are shown as "?", so that a name
// cannot move the cursor or change the terminal.
std::string fit_progress_line(const ProgressLine& line, int columns);

// The width a value of COLUMNS gives: a whole number above 0 that fits,
// else the classic 80.
int columns_from_text(std::string_view text);

// The width `text` (valid UTF-8) takes on a terminal: one column a
// character, two for a wide one, none for a combining mark.
std::size_t text_columns(std::string_view text);

}  // namespace ta::cli
