#pragma once
// The files that let a shell and man(1) know the program, written from its
// command table (the CLI11 commands, options and their descriptions), so that
// they name exactly what the program takes. `make build` writes them beside
// the program, under build/share.

#include <CLI/CLI.hpp>

#include <array>
#include <string>
#include <string_view>

namespace ta::cli {

// The shells `completion` writes a script for.
inline constexpr std::array<std::string_view, 3> completion_shells = {"bash", "zsh", "fish"};

// The completion script for `shell` (one of completion_shells): commands and
// options at each level; the installed plug-ins' slugs where a SLUG goes
// (asked of the program's hidden `installed-slugs`, which reads only the
// installed manifest: no network); folders where a DIR goes. No word the
// script is given is ever evaluated as shell code.
std::string completion_script(const CLI::App& program, std::string_view shell);

// The manual page, in man(7) macros: the program, its options, then each
// command with its own, their descriptions and footers.
std::string manual_page(const CLI::App& program, std::string_view version);

}  // namespace ta::cli
