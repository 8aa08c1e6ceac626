/*
 * Turns the argument list into one subcommand's run and an exit code. `run` binds the options to
 * local variables or to the report, lets CLI11 fill them, and answers help, completions and the
 * like while no engine exists yet. After refusing option combinations CLI11 was not told of, it
 * opens the engine and finds the chosen command in a table of closures, which read the same locals
 * by reference. run_guarded turns what a closure throws into a failure, so that the report still
 * gives the exit code. The helpers word the usage errors, the help and the command to repeat.
 */
#include "cli/cli.hpp"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <csignal>
#include <exception>
#include <functional>
#include <numeric>
#include <optional>
#include <sstream>
#include <string_view>
#include <tuple>

#include "base/app_info.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "cli/commands.hpp"
#include "cli/shell_files.hpp"
#include "engine/engine.hpp"

namespace ta::cli {
namespace {

// Runs one subcommand so that whatever it throws (a library's exception, no
// memory) still ends the program with its exit code and the result line.
void run_guarded(Report& report, std::string_view subcommand, const std::function<void()>& action) {
  std::string reason;
  try {
    action();
    return;
  } catch (const std::exception& exception) {
    reason = exception.what();
  } catch (...) {
    reason = "an exception that is not a std::exception";
  }
  report.failure(subcommand, error(ErrorKind::Io, "failed unexpectedly: " + reason));
}

// The insertions, deletions and substitutions that turn `from` into `to`.
std::size_t edit_distance(std::string_view from, std::string_view to) {
  // One row of the Levenshtein table, reused: after round i, row[j] is the cost of turning the
  // first i characters of `from` into the first j of `to`. From "lst" to "list" the row starts as
  // 0 1 2 3 4 and its last cell ends at 1.
  std::vector<std::size_t> row(to.size() + 1);
  std::iota(row.begin(), row.end(), std::size_t{0});
  for (std::size_t i = 1; i <= from.size(); ++i) {
    // The cell up and to the left, saved because row[j - 1] already holds this round's value when
    // it is needed.
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= to.size(); ++j) {
      const std::size_t above = row[j];
      // In order: drop from[i - 1], insert to[j - 1], or replace one with the other, which is free
      // when they are equal.
      row[j] = std::min({above + 1, row[j - 1] + 1, diagonal + (from[i - 1] == to[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row.back();
}

// The command among `commands` closest to `typed`, when it is near enough to
// be what was meant, else nullptr.
const CLI::App* closest_command(const std::vector<CLI::App*>& commands, std::string_view typed) {
  // One more than the greatest distance allowed, as the test below is strict. The limit is 2 up to
  // eight characters typed and a third of the length beyond: 12 characters allow 4.
  std::size_t best = std::max<std::size_t>(2, typed.size() / 3) + 1;
  const CLI::App* closest = nullptr;
  for (const CLI::App* command : commands) {
    const std::size_t distance = edit_distance(typed, command->get_name());
    if (distance < best) {
      best = distance;
      closest = command;
    }
  }
  return closest;
}

// Follows the words of `args` that are not options from `app` down as far as
// commands nest ("pack export"): the command they name, or the usage error
// for a word that names none.
Result<CLI::App*> named_command(CLI::App& app, const std::vector<std::string>& args) {
  CLI::App* command = &app;
  std::string words;  // the commands followed so far, each with a space after it
  for (const std::string& word : args) {
    // The program's own options are flags without a value, so passing over the one word is enough.
    if (word.starts_with('-')) continue;
    // With a filter CLI11 lists the declared subcommands; without one, only those the parse met,
    // which after a failed parse may be none.
    const std::vector<CLI::App*> below = command->get_subcommands([](const CLI::App*) { return true; });
    if (below.empty()) break;  // the rest are the command's own arguments
    const auto named =
        std::find_if(below.begin(), below.end(), [&](const CLI::App* sub) { return sub->get_name() == word; });
    if (named == below.end()) {
      const std::string unknown = "unknown command '" + words + word + "'";
      // The "exprot" in "pack exprot" is two edits from "export", within the limit, so the answer
      // asks "did you mean 'pack export'?".
      if (const CLI::App* guess = closest_command(below, word))
        return error(ErrorKind::InvalidInput, unknown + " (did you mean '" + words + guess->get_name() + "'?)");
      return error(ErrorKind::InvalidInput,
                   unknown + "\nRun '" + app.get_name() + " " + words + "--help' to see the commands.");
    }
    command = *named;
    words += word + " ";
  }
  // With no words at all this is `app` itself, so a bare `help` shows the program's help.
  return command;
}

// `args` as a shell takes them back: a word of other characters than these in single quotes.
std::string shell_words(const std::vector<std::string>& args) {
  std::string words;
  for (const std::string& arg : args) {
    // An empty argument needs quotes too, or the shell would drop it.
    const bool plain = !arg.empty() && arg.find_first_not_of(
                                           "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                           "0123456789-_./=:@+,") == std::string::npos;
    std::string word = "'";
    // Nothing can be escaped inside single quotes, so a quote closes them, stands escaped, and
    // opens them again: it's becomes 'it'\''s'.
    for (char c : arg) word += c == '\'' ? std::string("'\\''") : std::string(1, c);
    // Each word brings its own leading space, so the caller adds the result straight after the
    // program's name.
    words += " " + (plain ? arg : word + "'");
  }
  return words;
}

// What `--help` prints for `command`, its usage line led by the commands above it.
std::string help_text(const CLI::App& command) {
  std::string words = command.get_name();
  // Climbing to the root puts each parent in front: "export", "pack export", "tarnvale pack
  // export".
  for (const CLI::App* above = command.get_parent(); above != nullptr; above = above->get_parent())
    words = above->get_name() + " " + words;
  return command.get_formatter()->make_help(&command, words, CLI::AppFormatMode::Normal);
}

// The words of the command that runs, as in "pack import".
std::string command_words(const CLI::App& app) {
  std::string words;
  // Here the unfiltered list is wanted: the subcommands the parse met. `app` and `pack` each
  // require exactly one, so the front is the whole choice.
  for (const CLI::App* command = &app; !command->get_subcommands().empty();) {
    command = command->get_subcommands().front();
    words += (words.empty() ? "" : " ") + command->get_name();
  }
  return words;
}

// The most changes `history -n` shows: far more than the bounded file holds.
constexpr std::size_t history_most = 100'000;

// Refuses a count that is not a whole number from 1 to history_most in words
// people read, before the number is converted.
CLI::Validator history_count_check() {
  const std::string range = "1 to " + std::to_string(history_most);
  return CLI::Validator(
      [range](const std::string& value) -> std::string {
        // Six digits are enough for 100000 and keep stoul from overflowing: 1000000 is refused by
        // its length, 999999 by the range, and a sign or a letter by the digit test.
        const bool digits = !value.empty() && value.size() <= 6 &&
                            std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; });
        const std::size_t count = digits ? std::stoul(value) : 0;
        return count >= 1 && count <= history_most ? "" : "-n takes a whole number from " + range;
      },
      range);
}

}  // namespace

int run(const std::vector<std::string>& args, const Console& console, const trust::ReleaseKeys& release_keys) {
  Report report(console.out, console.err, console.terminal_columns);
  CLI::App app("Installs, checks and removes Tarnvale Audio plug-ins without the window.", "tarnvale");
  // Exactly one, so the bare program name is a usage error and the table further down runs one
  // entry.
  app.require_subcommand(1);
  app.add_flag("--json", report.json, "One JSON object per line for every event, then the result");
  bool quiet = false, verbose = false;
  CLI::Option* quiet_flag =
      app.add_flag("-q,--quiet", quiet, "Only errors, answers asked for and the final line: no progress, no steps");
  app.add_flag("-v,--verbose", verbose, "Also each phase and path, on standard error")->excludes(quiet_flag);
  app.set_version_flag("--version", app.get_name() + " " + std::string(app_info::version), "Show the version and exit");
  app.footer(
      "Exit codes: 0 all done, 1 some failed, 2 usage, 3 sign-in needed or refused, 4 no connection,\n"
      "5 release refused (not vouched for by the maker's signature, or older than the one installed),\n"
      "130 or 143 interrupted (Ctrl-C or SIGTERM pause the installs; the same command continues them).\n"
      "The window and this program share the settings, the installed plug-ins and their locks.");

  std::string email;
  CLI::App* login_command = app.add_subcommand("login", "Sign in and keep the sign-in for later runs");
  login_command->add_option("--email", email, "The account's e-mail address")->required();
  login_command->footer("The password comes from $TARNVALE_PASSWORD, else from standard input; never an argument.");
  CLI::App* logout_command = app.add_subcommand("logout", "Forget the kept sign-in");
  CLI::App* status_command =
      app.add_subcommand("status", "Show the signed-in user, the platform, the plug-in folders and the version");

  CLI::App* list_command = app.add_subcommand("list", "Show the plug-ins of the account and what is installed");

  InstallChoice choice;
  CLI::App* install_command = app.add_subcommand("install", "Install or update plug-ins");
  install_command->add_option("SLUG", choice.slugs, "The plug-ins to install, as `list` names them");
  install_command->add_flag("--all", choice.all,
                            "Every plug-in not installed or out of date, beta builds too, as Install All takes them");
  install_command->add_flag("--updates", choice.updates, "Every installed plug-in with a newer release");
  install_command->add_flag("--beta", choice.beta, "With SLUGs, their beta builds");
  install_command->add_flag("--allow-downgrade", choice.allow_downgrade,
                            "With SLUGs, install a release older than the installed one");

  std::optional<std::string> vst3, au;
  CLI::App* folders_command = app.add_subcommand("folders", "Show the plug-in folders, or set the custom ones");
  folders_command
      ->add_option("--vst3", vst3, "The folder VST3 bundles go to (an absolute path; \"\" for the standard one)")
      ->type_name("DIR");
  folders_command->add_option("--au", au, "The folder Audio Units go to (an absolute path; \"\" for the standard one)")
      ->type_name("DIR");

  CLI::App* pack_command = app.add_subcommand("pack", "Offline packs: plug-in packages to install without the network");
  pack_command->require_subcommand(1);
  // Export and import share this variable, as just one of them is parsed in a run.
  std::string pack_folder;
  InstallChoice pack_choice;
  // Set here because default_str below changes only what the help shows, not the variable.
  std::string pack_platform(app_info::platform);
  CLI::App* export_command =
      pack_command->add_subcommand("export", "Download plug-ins' packages into a folder, with its pack.json");
  export_command->add_option("DIR", pack_folder, "The pack's folder (made when missing)")->required();
  export_command->add_option("SLUG", pack_choice.slugs, "The plug-ins to put in the pack, as `list` names them");
  export_command->add_flag("--all", pack_choice.all, "Every plug-in with a release for the platform");
  export_command->add_flag("--beta", pack_choice.beta, "With --all, beta builds too; with SLUGs, their beta builds");
  export_command->add_option("--platform", pack_platform, "The platform the pack is for")
      ->default_str(std::string(app_info::platform));
  CLI::App* import_command = pack_command->add_subcommand(
      "import", "Install every plug-in of a pack, checked against its SHA-256, without the network or a sign-in");
  import_command->add_option("DIR", pack_folder, "The pack's folder")->required();
  bool pack_downgrade = false;
  import_command->add_flag("--allow-downgrade", pack_downgrade,
                           "Install a package older than the installed version of its plug-in too");

  std::vector<std::string> verify_slugs;
  bool deep = false;
  CLI::App* verify_command =
      app.add_subcommand("verify", "Check installed plug-ins' files against what their install put in place");
  verify_command->add_option("SLUG", verify_slugs, "The plug-ins to check (all installed ones when none)");
  verify_command->add_flag("--deep", deep, "Read every file and compare its SHA-256 too");

  std::vector<std::string> repair_slugs;
  bool repair_deep = false;
  CLI::App* repair_command = app.add_subcommand(
      "repair", "Install again plug-ins whose files are missing or changed, offline when the package is kept");
  repair_command->add_option("SLUG", repair_slugs, "The plug-ins to repair (every damaged one when none)");
  repair_command->add_flag("--deep", repair_deep, "Find the damage as verify --deep does, by each file's SHA-256 too");

  std::vector<std::string> uninstall_slugs;
  CLI::App* uninstall_command = app.add_subcommand("uninstall", "Remove installed plug-ins and their records");
  uninstall_command->add_option("SLUG", uninstall_slugs, "The plug-ins to remove, as `list` names them")->required();

  // capture_default_str reads this value when it is called, so the 50 has to be in place before
  // the option is declared.
  std::size_t history_count = 50;
  CLI::App* history_command =
      app.add_subcommand("history", "Show the changes the window and this program made to plug-ins, newest last");
  history_command->add_option("-n,--limit", history_count, "How many of the newest changes to show")
      ->capture_default_str()
      ->check(history_count_check());

  std::vector<std::string> help_topic;
  CLI::App* help_command = app.add_subcommand("help", "Show this help, or a command's, as --help does");
  help_command->add_option("COMMAND", help_topic, "The command, as in `help pack export`");

  std::string shell;
  CLI::App* completion_command = app.add_subcommand(
      "completion", "Print the completion script for a shell, as in `source <(tarnvale completion bash)`");
  completion_command->add_option("SHELL", shell, "bash, zsh or fish")
      ->required()
      ->check(CLI::IsMember(std::vector<std::string>(completion_shells.begin(), completion_shells.end())));
  // For the completion scripts and the build, not for people.
  CLI::App* slugs_command =
      app.add_subcommand("installed-slugs", "Print the installed plug-ins' slugs, one a line")->group("");
  CLI::App* manual_command = app.add_subcommand("manual", "Print the manual page in man(7) form")->group("");

  // Lets the program's own options follow a subcommand: `list --json` works like `--json list`.
  // The loop comes after the last add_subcommand, since it reaches only those already there.
  for (CLI::App* command : app.get_subcommands({})) command->fallthrough();
  // The loop above covers direct subcommands only. These two hand an option they do not know to
  // `pack`, which hands it on to the program.
  for (CLI::App* command : {export_command, import_command}) command->fallthrough();

  // A copy, because named_command and shell_words still need `args` in the order typed.
  std::vector<std::string> reversed(args.rbegin(), args.rend());  // CLI11 takes them last first
  try {
    app.parse(reversed);
  } catch (const CLI::ParseError& failure) {
    // CLI11 throws for these two as well, with exit code 0, which tells them from a real usage
    // error.
    if (failure.get_exit_code() == 0) return app.exit(failure, console.out, console.err);  // --help, --version
    // Both texts echo the words given, which must not act on the terminal.
    std::ostringstream refusal;
    // A word that names no command is looked for first, as its message can suggest the right one;
    // otherwise CLI11's own message is used. Both of exit's streams are the buffer, so the whole
    // text passes through to_terminal_text.
    if (auto named = named_command(app, args); !named)
      refusal << named.error().message << '\n';
    else
      app.exit(failure, refusal, refusal);
    console.err << to_terminal_text(refusal.str(), true);
    return report.finish_usage_error();
  }

  report.verbosity = quiet ? Verbosity::quiet : verbose ? Verbosity::verbose : Verbosity::normal;
  // A CLI::App tests true once the parse has met it. This branch and the two after it return
  // without report.finish, so that the output holds only what a script or a man page reader takes
  // in.
  if (*completion_command) {
    console.out << completion_script(app, shell);
    return all_done;
  }
  if (*manual_command) {
    console.out << manual_page(app, app_info::version);
    return all_done;
  }
  if (*slugs_command) {
    installed_slugs(Places::from_environment(), console.out);
    return all_done;
  }
  if (*help_command) {
    // Words after a command without subcommands are not looked at: `help list foo` shows the help
    // of `list`.
    auto named = named_command(app, help_topic);
    if (!named) {
      console.err << to_terminal_text(named.error().message, true) << '\n';
      return report.finish_usage_error();
    }
    console.out << help_text(*named.value());
    return all_done;
  }

  // Naming nothing is refused here rather than taken as everything, while `verify` and `repair` do
  // run without a SLUG.
  if (*install_command && choice.slugs.empty() && !choice.all && !choice.updates) {
    console.err << "install: name the plug-ins, or give --all or --updates\n" << install_command->help();
    return report.finish_usage_error();
  }
  // `pack export` has no such rule: there --beta also goes with --all.
  if (*install_command && choice.beta && (choice.all || choice.updates)) {
    console.err << "install: --all and --updates take beta builds as the window's Install All does; --beta goes with "
                   "SLUGs\n";
    return report.finish_usage_error();
  }
  if (*install_command && choice.allow_downgrade && (choice.all || choice.updates)) {
    console.err << "install: updates never go back to an older version; --allow-downgrade goes with SLUGs\n";
    return report.finish_usage_error();
  }
  if (*export_command && pack_choice.slugs.empty() && !pack_choice.all) {
    console.err << "pack export: name the plug-ins, or give --all\n" << export_command->help();
    return report.finish_usage_error();
  }

  // Only a command that runs opens the engine: a usage error or --help writes nothing.
  engine::Engine engine(engine::Places::from_environment(), release_keys);
  // A log that cannot be written is no reason to stop: it is told on standard error and the
  // command runs on.
  if (auto started = engine.start({.log_target = log::cli_target, .log_to_stdout = false}); !started)
    console.err << "tarnvale: the log is not written: " << started.error().message << '\n';
  engine.log_start("tarnvale " + command_words(app) + " starting");

  // Built after the engine, which each closure uses. The name is what run_guarded reports an
  // exception under, so nested commands carry both words. `pack` itself needs no entry, as the
  // parse demands one of its two subcommands with it.
  const std::vector<std::tuple<CLI::App*, std::string_view, std::function<void()>>> commands = {
      {login_command, "login", [&] { login(report, engine.places(), email, console.in); }},
      {logout_command, "logout", [&] { logout(report, engine.places()); }},
      {status_command, "status", [&] { status(report, engine.places()); }},
      {list_command, "list", [&] { list(report, engine.places()); }},
      {install_command, "install", [&] { install(report, engine, choice); }},
      {repair_command, "repair", [&] { repair(report, engine, repair_slugs, repair_deep); }},
      {export_command, "pack export",
       [&] { pack_export(report, engine.places(), engine.release_keys(), pack_folder, pack_choice, pack_platform); }},
      {import_command, "pack import", [&] { pack_import(report, engine, pack_folder, pack_downgrade); }},
      {folders_command, "folders", [&] { folders(report, engine.places(), vst3, au); }},
      {verify_command, "verify", [&] { verify(report, engine.places(), verify_slugs, deep); }},
      {uninstall_command, "uninstall", [&] { uninstall(report, engine, uninstall_slugs); }},
      {history_command, "history", [&] { history(report, engine, history_count); }},
  };
  // Where installs run, a signal pauses them; where a change that cannot pause
  // runs, it is finished first. Elsewhere (a command that only reads, a
  // password asked for) Ctrl-C ends the program at once.
  const bool pauses = *install_command || *repair_command || *import_command;
  // `folders` without an option only shows them, so it counts as a change just when one is given.
  const bool finishes_first = *uninstall_command || (*folders_command && (vst3 || au));
  // Chosen before the watch below starts, so that no watched signal arrives while the manner of
  // stopping is still open.
  if (finishes_first) report.interruption().finish_first();
  // Optional, so that signals are left alone for commands that need no watch; once made, it lasts
  // to the end of `run`, past the action and the last report.
  std::optional<SignalWatch> signals;
  if (console.watch_signals && (pauses || finishes_first)) signals.emplace(report.interruption());
  for (const auto& [command, name, action] : commands)
    if (*command) run_guarded(report, name, action);
  // Comes before report.finish so that the result stays last. After an interrupted `install --all`
  // the text ends in "tarnvale install --all".
  if (const auto signal_number = report.interruption().signal_number())
    report.event("interrupted", {{"signal", signal_number == SIGTERM ? "SIGTERM" : "SIGINT"}},
                 finishes_first ? "Interrupted: what had started was finished first."
                                : "Paused. The same command continues: tarnvale" + shell_words(args));
  return report.finish();
}

}  // namespace ta::cli
