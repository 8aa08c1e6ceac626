// The completion scripts as each shell runs them, and the manual page as man
// formats it: both written from the program's command table.

#include "cli/shell_files.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

#include "base/process.hpp"
#include "cli/cli.hpp"
#include "support/temp_env.hpp"

namespace ta::cli {
namespace {
namespace fs = std::filesystem;
using ::testing::AllOf;
using ::testing::Contains;
using ::testing::IsEmpty;
using ::testing::IsSupersetOf;
using ::testing::Not;

std::string program_output(const std::vector<std::string>& args) {
  std::ostringstream out, err;
  std::istringstream in;
  EXPECT_EQ(run(args, {out, err, in}), 0) << err.str();
  return out.str();
}

// Each shell's driver: in the folder $1, loads the script $2, asks it to
// complete the words after them (the last one being typed) and prints each
// answer on a line. zsh's completion widgets exist only inside the line
// editor: the driver stands in for those the script calls, each printing what
// it was given.
const std::vector<std::pair<std::string, std::string>> drivers = {
    {"bash", R"(cd "$1"; source "$2"; shift 2
COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); COMPREPLY=()
_tarnvale
printf '%s\n' "${COMPREPLY[@]}")"},
    {"zsh", R"(cd $1
compdef() { : }
_describe() { local item; for item in "${(@P)${@[-1]}}"; do print -r -- "${item%%:*}"; done }
compadd() { if [[ $1 == -a ]]; then print -rl -- "${(@P)2}"; else print -rl -- "$@"; fi }
_directories() { local d; for d in *(/N); do print -r -- "$d/"; done }
source $2; shift 2
words=("$@"); CURRENT=$#
_tarnvale)"},
    {"fish", R"(cd $argv[1]; source $argv[2]
for answer in (complete -C (string join ' ' -- $argv[3..-1]))
    string split -f1 \t -- $answer
end
true)"},
};

class CompletionTest : public testing::IsolatedTest {
 protected:
  // The answers of `shell` for `typed`, whose first word is the program.
  std::vector<std::string> complete(const std::string& shell, const std::string& driver,
                                    std::vector<std::string> typed) {
    const fs::path script = tmp() / ("tarnvale." + shell), driver_file = tmp() / ("driver." + shell);
    testing::write_file(script, program_output({"completion", shell}));
    testing::write_file(driver_file, driver);
    typed.front() = fake_program.string();
    std::vector<std::string> args = {driver_file.string(), folder.string(), script.string()};
    args.insert(args.end(), typed.begin(), typed.end());
    auto ran = process::run(shell, args);
    EXPECT_TRUE(ran && ran.value().success()) << (ran ? ran.value().standard_error : ran.error().message);
    std::vector<std::string> answers;
    std::istringstream lines(ran ? ran.value().standard_output : "");
    // A folder is "kits/" but for bash, which adds the "/" as it shows it.
    for (std::string line; std::getline(lines, line);)
      if (!line.empty())
        answers.push_back(line.ends_with('/') ? line : fs::is_directory(folder / line) ? line + "/" : line);
    return answers;
  }

  // Where the answers for folders come from, and the program the scripts ask
  // for installed slugs: one of them a word a shell would expand if it ever
  // evaluated one.
  const fs::path folder = tmp() / "work";
  const fs::path fake_program = tmp() / "tarnvale";
  const std::string hostile = "$(touch${IFS}evaluated)";
  void SetUp() override {
    fs::create_directories(folder / "kits");
    testing::write_executable(fake_program,
                              "#!/bin/sh\n[ \"$1\" = installed-slugs ] && printf '%s\\n' delay '" + hostile + "'\n");
  }
};

TEST_F(CompletionTest, EachShellCompletesCommandsOptionsSlugsAndFolders) {
  struct Case {
    std::vector<std::string> typed;
    std::vector<std::string> offered, not_offered;
  };
  const std::vector<Case> cases = {
      {{"tarnvale", "ins"}, {"install"}, {"export", "--all"}},
      {{"tarnvale", "pack", ""}, {"export", "import"}, {"install", "delay"}},
      {{"tarnvale", "install", "--"},
       {"--all", "--updates", "--beta", "--allow-downgrade", "--json", "--quiet"},
       {"--deep", "install"}},
      {{"tarnvale", "pack", "import", "--a"}, {"--allow-downgrade"}, {"--all"}},
      {{"tarnvale", "--json", "repair", "--d"}, {"--deep"}, {"--all"}},
      {{"tarnvale", "uninstall", ""}, {"delay"}, {"install", "--all", "kits/"}},
      {{"tarnvale", "verify", "delay", ""}, {"delay"}, {"verify"}},
      {{"tarnvale", "pack", "export", ""}, {"kits/"}, {"delay"}},
      {{"tarnvale", "pack", "export", "kits", ""}, {"delay"}, {"kits/"}},
      {{"tarnvale", "folders", "--vst3", ""}, {"kits/"}, {"--au", "delay"}},
      {{"tarnvale", "completion", ""}, {"bash", "zsh", "fish"}, {"install"}},
      {{"tarnvale", "help", ""}, {"install", "pack", "uninstall"}, {"--all"}},
      {{"tarnvale", "login", "--email", ""}, {}, {"install", "--email", "kits/", "delay"}},
  };
  for (const auto& [shell, driver] : drivers) {
    for (const Case& c : cases) {
      SCOPED_TRACE(shell + ": " + ::testing::PrintToString(c.typed));
      const std::vector<std::string> answers = complete(shell, driver, c.typed);
      EXPECT_THAT(answers, IsSupersetOf(c.offered));
      for (const std::string& word : c.not_offered) EXPECT_THAT(answers, Not(Contains(word)));
      if (c.offered.empty()) {
        EXPECT_THAT(answers, IsEmpty());
      }
    }
    EXPECT_THAT(complete(shell, driver, {"tarnvale", "uninstall", ""}), Contains(hostile)) << shell;
    EXPECT_FALSE(fs::exists(folder / "evaluated")) << shell << " evaluated a slug";
  }
}

TEST_F(CompletionTest, ShowsNoHiddenCommandAndRefusesAnotherShell) {
  for (const auto& [shell, driver] : drivers)
    EXPECT_THAT(complete(shell, driver, {"tarnvale", ""}),
                AllOf(Contains("repair"), Not(Contains("installed-slugs")), Not(Contains("manual"))))
        << shell;
  std::ostringstream out, err;
  std::istringstream in;
  EXPECT_EQ(run({"completion", "tcsh"}, {out, err, in}), usage_error);
}

// man formats the page without a warning, and it names every command and option.
TEST_F(CompletionTest, TheManualPageFormatsCleanlyAndNamesEveryCommand) {
  const fs::path page = tmp() / "tarnvale.1";
  testing::write_file(page, program_output({"manual"}));
  auto checked = process::run("groff", {"-man", "-ww", "-z", page.string()});
  ASSERT_TRUE(checked && checked.value().success());
  EXPECT_EQ(checked.value().standard_error, "");
  auto shown = process::run("groff", {"-man", "-Tutf8", "-P-cbou", page.string()});
  ASSERT_TRUE(shown && shown.value().success());
  // Words as they read, whatever the line breaks and the spaces between them.
  std::string text;
  std::istringstream words(shown.value().standard_output);
  for (std::string word; words >> word;) text += (text.empty() ? "" : " ") + word;
  for (const char* expected : {"tarnvale pack export [OPTIONS] DIR [SLUG...]", "tarnvale repair [OPTIONS] [SLUG...]",
                               "--deep", "--quiet", "--vst3 DIR", "--allow-downgrade", "Exit codes: 0 all done",
                               "5 release refused", "The password comes from $TARNVALE_PASSWORD"})
    EXPECT_THAT(text, ::testing::HasSubstr(expected));
  EXPECT_THAT(text, Not(::testing::HasSubstr("installed-slugs")));
  EXPECT_EQ(text.find("Exit codes"), text.rfind("Exit codes")) << "the program's footer, once";
}

}  // namespace
}  // namespace ta::cli
