// The command-line program as a user or a deployment script runs it: its
// words, its exit codes and its JSON lines.

#include "cli/cli.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <csignal>
#include <map>
#include <random>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <sstream>
#include <thread>

#include "account/saved_sign_in.hpp"
#include "base/app_info.hpp"
#include "base/files.hpp"
#include "base/json.hpp"
#include "base/path_lock.hpp"
#include "base/sha256.hpp"
#include "plugins/manifest.hpp"
#include "plugins/settings.hpp"
#include "support/child_process.hpp"
#include "support/demo_account.hpp"
#include "support/installed_plugin.hpp"
#include "support/loopback_server.hpp"
#include "support/release_signer.hpp"

namespace ta::cli {
namespace {
namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

// Runs the command-line program inside the test process and checks its exit code, its two output
// streams and the files it leaves. CliTest::tarnvale puts string streams behind a Console, calls
// run and returns a Ran. The fixtures build on each other: VendorServiceTest adds a service on
// loopback, PackTest an exported pack, and SignedReleaseTest signed answers with the key to check
// them. The service answers on threads of its own, so tests change its answers under
// answers_mutex. Tests that send signals or hold the manifest's lock run the program in a forked
// child or on a second thread.
struct Ran {
  int code;
  std::string out, err;

  // The JSON lines written, each parsed.
  std::vector<Json> events() const {
    std::vector<Json> parsed;
    std::istringstream lines(out);
    // Json::parse throws on a line that is not JSON, so each use of events() also checks that
    // nothing else was written to standard output. No output gives an empty list.
    for (std::string line; std::getline(lines, line);) parsed.push_back(Json::parse(line));
    return parsed;
  }
};

// Waits up to 20 s for `condition`; answers whether it came.
bool comes_within_20_s(const std::function<bool()>& condition) {
  // The steady clock is not moved by a change of the system time. The condition is asked at least
  // once, then about every 10 ms.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

class CliTest : public testing::InstalledPluginTest {
 protected:
  // The release keys the program's engine trusts; those it was built with when unset.
  std::optional<trust::ReleaseKeys> release_keys;

  // `terminal_columns`: standard error is a terminal that wide.
  Ran tarnvale(const std::vector<std::string>& args, const std::string& input = "",
               std::optional<int> terminal_columns = std::nullopt) {
    std::ostringstream out, err;
    std::istringstream in(input);
    Console console{out, err, in};
    // Set only when a test asks for a terminal. Tests that leave it out see no progress line on
    // standard error.
    if (terminal_columns) console.terminal_columns = [=] { return *terminal_columns; };
    // Without release_keys the program uses the keys it was built with. An empty ReleaseKeys is
    // still a set value and is passed on, which is how a test gets a program without keys.
    const int code = release_keys ? run(args, console, *release_keys) : run(args, console);
    return {code, out.str(), err.str()};
  }

  // "delay" 1.0 installed and recorded as the window records it.
  void install_and_record() {
    // Installing and recording are two steps, as in the window. Tests use the gap between them to
    // have files on disk that are newer than the manifest says.
    auto installed = install("1.0", release("1.0"));
    ASSERT_TRUE(installed.ok()) << installed.error().message;
    ASSERT_TRUE(plugins::record_install(places(),
                                        {"delay", "1.0", "2026-12-16T00:00:00.000Z", installed.value().installed_paths,
                                         installed.value().downloaded_path, false}));
  }
};

TEST_F(CliTest, UsageErrorsExitWithTwoAndHelpWithNothingWrong) {
  // No command at all, an unknown one, a missing name, an unknown option, and an option without
  // its value.
  const std::vector<std::vector<std::string>> wrong = {
      {}, {"frobnicate"}, {"uninstall"}, {"verify", "--shallow"}, {"folders", "--vst3"}};
  for (const auto& args : wrong) {
    const Ran ran = tarnvale(args);
    EXPECT_EQ(ran.code, usage_error) << ::testing::PrintToString(args);
    EXPECT_FALSE(ran.err.empty());
  }
  for (const auto& args : std::vector<std::vector<std::string>>{{"--help"}, {"verify", "--help"}}) {
    const Ran ran = tarnvale(args);
    EXPECT_EQ(ran.code, all_done);
    EXPECT_THAT(ran.out, HasSubstr("Usage:"));
  }
  EXPECT_THAT(tarnvale({"--help"}).out, HasSubstr("Exit codes: 0 all done, 1 some failed, 2 usage"));
  // --json counts before or after the command, even when the rest of the line is wrong: the first
  // lacks the pack's folder, the second says nothing to install.
  for (const auto& args : std::vector<std::vector<std::string>>{{"--json", "pack", "import"}, {"install", "--json"}}) {
    const Ran ran = tarnvale(args);
    EXPECT_EQ(ran.code, usage_error);
    // The result is the one and only line, so a script can read the exit code and the number of
    // changes from the last line even when nothing was run.
    EXPECT_EQ(ran.events(), (std::vector<Json>{{{"event", "result"}, {"exitCode", 2}, {"changed", 0}}}));
  }
}

TEST_F(CliTest, VersionNamesTheProgramAndItsVersion) {
  const Ran ran = tarnvale({"--version"});
  EXPECT_EQ(ran.code, all_done);
  EXPECT_EQ(ran.out, "tarnvale " + std::string(app_info::version) + "\n");
}

// A mistyped command is named back with the closest one when it is near
// enough to be what was meant, and with --json the result line still ends the output.
TEST_F(CliTest, AnUnknownCommandIsNamedWithTheClosestOne) {
  const std::string no_guess = "\nRun 'tarnvale --help' to see the commands.\n";
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  // "instal" is one letter away from "install" and "verfiy" has two letters swapped, so both get a
  // guess, while "xyz" and "frobnicate" are near nothing. Within pack, the guess and the advice
  // name the subcommand's full words. Each escape or bell character comes back as one space:
  // "\x1b[2Jx" is shown as " [2Jx".
  const std::vector<Case> cases = {
      {{"instal"}, "unknown command 'instal' (did you mean 'install'?)\n"},
      {{"lst", "--json"}, "unknown command 'lst' (did you mean 'list'?)\n"},
      {{"unintsall", "delay"}, "unknown command 'unintsall' (did you mean 'uninstall'?)\n"},
      {{"--json", "statsu"}, "unknown command 'statsu' (did you mean 'status'?)\n"},
      {{"pack", "exprot", "/tmp/pack"}, "unknown command 'pack exprot' (did you mean 'pack export'?)\n"},
      {{"help", "verfiy"}, "unknown command 'verfiy' (did you mean 'verify'?)\n"},
      {{"xyz"}, "unknown command 'xyz'" + no_guess},
      {{"frobnicate", "--all"}, "unknown command 'frobnicate'" + no_guess},
      {{"pack", "zip"}, "unknown command 'pack zip'\nRun 'tarnvale pack --help' to see the commands.\n"},
      // A word that would act on the terminal (a title set, a colour) is echoed inert.
      {{"\x1b]0;owned\x07x"}, "unknown command ' ]0;owned x'" + no_guess},
      {{"help", "\x1b[2Jx"}, "unknown command ' [2Jx'" + no_guess},
      {{"completion", "\x1b[31mzsh"},
       "SHELL:  [31mzsh not in {bash,zsh,fish}\nRun with --help for more information.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const Ran ran = tarnvale(c.args);
    EXPECT_EQ(ran.code, usage_error);
    EXPECT_EQ(ran.err, c.error);
    // The error's text goes to standard error in both forms. --json adds the result line on
    // standard output, which otherwise stays empty.
    if (std::find(c.args.begin(), c.args.end(), "--json") != c.args.end())
      EXPECT_EQ(ran.events(), (std::vector<Json>{{{"event", "result"}, {"exitCode", 2}, {"changed", 0}}}));
    else
      EXPECT_EQ(ran.out, "");
  }
}

TEST_F(CliTest, HelpCommandPrintsWhatTheHelpOptionPrints) {
  const std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>> pairs = {
      {{"help"}, {"--help"}},
      {{"help", "install"}, {"install", "--help"}},
      {{"help", "pack"}, {"pack", "--help"}},
      {{"help", "pack", "export"}, {"pack", "export", "--help"}},
  };
  // Comparing the whole text with the option's keeps the two ways of asking from drifting apart,
  // whatever the help says.
  for (const auto& [command, option] : pairs) {
    SCOPED_TRACE(::testing::PrintToString(command));
    const Ran asked = tarnvale(command), expected = tarnvale(option);
    EXPECT_EQ(asked.code, all_done);
    EXPECT_THAT(asked.out, HasSubstr("Usage:"));
    EXPECT_EQ(asked.out, expected.out);
    EXPECT_EQ(asked.err, "");
  }
  EXPECT_THAT(tarnvale({"--help"}).out, HasSubstr("help"));
}

TEST_F(CliTest, FoldersAreShownAndSetByTheRulesOfSettings) {
  // Turns the keeping of previous versions off beforehand. If setting a folder wrote a fresh
  // config, the setting would come back as on, and the check at the end of this step would fail.
  ASSERT_TRUE(plugins::save_config(places(), {std::nullopt, std::nullopt, false}));
  const Ran set = tarnvale({"folders", "--vst3", "/Studio/VST3", "--json"});
  EXPECT_EQ(set.code, all_done);
  ASSERT_EQ(set.events().size(), 2u);
  EXPECT_EQ(set.events()[0], (Json{{"event", "folders"}, {"vst3", "/Studio/VST3"}, {"au", au().string()}}));
  EXPECT_EQ(set.events()[1], (Json{{"event", "result"}, {"exitCode", 0}, {"changed", 1}}));
  EXPECT_FALSE(plugins::load_config(places()).keeps_previous_version()) << "the other settings stay";

  const Ran relative = tarnvale({"folders", "--au", "Plug-Ins"});
  // The words themselves are well formed and it is the folder that the settings refuse, so the
  // exit code is that of a failure and not of wrong usage.
  EXPECT_EQ(relative.code, some_failed);
  EXPECT_EQ(relative.err, "folders: custom AU folder must be an absolute path (starting with \"/\"): Plug-Ins\n");

  const Ran back = tarnvale({"folders", "--vst3", ""});
  EXPECT_EQ(back.out, "VST3 folder: " + vst3().string() + "\nAU folder:   " + au().string() + "\n");
}

TEST_F(CliTest, VerifyReportsEachPluginAndFailsOnDamage) {
  install_and_record();
  EXPECT_EQ(tarnvale({"verify"}).out, "delay: intact\n");

  // Deletes one file that the receipt lists and leaves the bundle standing, so the report must
  // name the file and not the whole bundle.
  fs::remove(vst3() / "Delay.vst3/Contents/MacOS/Delay");
  // The damage is a finding and goes to standard output. The name that is not installed is an
  // error and goes to standard error, and it does not stop the check of the other.
  const Ran damaged = tarnvale({"verify", "--deep", "delay", "reverb"});
  EXPECT_EQ(damaged.code, some_failed);
  EXPECT_EQ(damaged.out,
            "delay: files missing\n  missing: " + (vst3() / "Delay.vst3/Contents/MacOS/Delay").string() + "\n");
  EXPECT_EQ(damaged.err, "reverb: plugin 'reverb' is not in the installed manifest\n");

  const auto events = tarnvale({"--json", "verify", "delay-beta"}).events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0]["event"], "verified");
  EXPECT_EQ(events[0]["slug"], "delay");  // a beta build's files are the release's: named as installed
  EXPECT_EQ(events[0]["status"], "missing");
  // Damage alone makes the exit code 1, and verify counts no changes.
  EXPECT_EQ(events[1], (Json{{"event", "result"}, {"exitCode", 1}, {"changed", 0}}));
}

// Installed as a beta build, a plug-in is named by its record's slug, as
// `list` names it, whichever of the two names asks.
TEST_F(CliTest, VerifyNamesAPluginAsListDoes) {
  auto installed = install("1.0", release("1.0"));
  ASSERT_TRUE(installed.ok()) << installed.error().message;
  ASSERT_TRUE(
      plugins::record_install(places(), {"delay-beta", "1.0", "2026-12-16T00:00:00.000Z",
                                         installed.value().installed_paths, installed.value().downloaded_path, true}));
  // The last case asks for both names at once and still expects one line: they lead to the same
  // plug-in, which is checked once.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"verify"}, {"verify", "delay"}, {"verify", "delay-beta"}, {"verify", "--deep", "delay", "delay-beta"}}) {
    SCOPED_TRACE(::testing::PrintToString(args));
    EXPECT_EQ(tarnvale(args).out, "delay-beta: intact\n");
    std::vector<std::string> with_json = args;
    with_json.push_back("--json");
    EXPECT_EQ(tarnvale(with_json).events().at(0)["slug"], "delay-beta");
  }
}

TEST_F(CliTest, UninstallRemovesWhatTheWindowWouldAndReportsWhatItCannot) {
  install_and_record();
  // One of the two names is not installed. The other is still removed, and the failure shows in
  // its own event and in the exit code.
  const Ran ran = tarnvale({"uninstall", "delay", "reverb", "--json"});
  EXPECT_EQ(ran.code, some_failed);
  const auto events = ran.events();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0]["event"], "uninstalled");
  // The paths come in the order VST3, then AU, and a script can rely on the whole bundle being
  // gone.
  EXPECT_EQ(events[0]["removed"], (Json{(vst3() / "Delay.vst3").string(), (au() / "Delay.component").string()}));
  EXPECT_EQ(events[1], (Json{{"event", "error"},
                             {"subject", "reverb"},
                             {"message", "plugin 'reverb' is not in the installed manifest"}}));
  EXPECT_FALSE(fs::exists(vst3() / "Delay.vst3"));
  EXPECT_TRUE(plugins::load_manifest(places()).value().empty());
}

// Ctrl-C or SIGTERM while an uninstall removes the plug-in cannot leave it
// half removed: the uninstall finishes (a second signal too waits for it), then
// the run says so and exits with 128 + the signal's number.
TEST_F(CliTest, ASignalDuringAnUninstallLetsItFinishFirst) {
#ifdef __SANITIZE_THREAD__
  // The program starts threads in the forked child, which ThreadSanitizer
  // refuses after a fork of a process with threads; the other builds run it.
  GTEST_SKIP() << "ThreadSanitizer does not follow a forked child that starts threads";
#endif
  // Each round installs again, because the one before has removed the plug-in.
  for (const bool json : {false, true}) {
    SCOPED_TRACE(json ? "--json" : "for people");
    install_and_record();
    // In a child of its own, so that the signals reach only the program.
    testing::StartedLater program([&] {
      std::ostringstream out, err;
      std::istringstream in;
      Console console{out, err, in};
      // Asks the run to handle SIGINT and SIGTERM itself. Their default action would end the child
      // at once, half way through the uninstall and without an answer.
      console.watch_signals = true;
      std::vector<std::string> args = {"uninstall", "delay"};
      if (json) args.insert(args.begin(), "--json");
      const int code = run(args, console);
      // The child can hand back one text, so the code goes first on a line of its own. The parent
      // splits at the first newline: "130\nUninstalled delay" gives 130 and the output.
      return std::to_string(code) + "\n" + out.str();
    });
    // Held, so that the uninstall waits to drop the record once the bundles
    // are gone; taken after the fork, which would otherwise copy the hold.
    auto held = PathLock::acquire(data() / plugins::manifest_file_name);
    ASSERT_TRUE(held);
    // Kept in an optional so that the lock can be let go in the middle of the test and not at its
    // end.
    std::optional<PathLock> manifest(std::move(held.value()));
    program.start();
    // Once the component is gone the uninstall has begun to change files, and with the manifest
    // held it cannot finish. The signals are therefore sure to arrive in between.
    const bool removing = comes_within_20_s([&] { return !fs::exists(au() / "Delay.component"); });
    if (removing) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      ::kill(program.pid(), SIGINT);
      // The pause lets the first signal be dealt with before the second is sent, so that SIGINT is
      // the one the run reports.
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      ::kill(program.pid(), SIGTERM);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // Must come before the answer is read: the child waits for this lock, and reading first would
    // have the two wait for each other.
    manifest.reset();
    const std::string answer = program.text();
    // Checked only now, so that on a failure the lock is free again and the child's answer has
    // been read.
    ASSERT_TRUE(removing);
    const Ran ran{std::stoi(answer), answer.substr(answer.find('\n') + 1), ""};

    // 128 + 2 for SIGINT. The SIGTERM that followed would have given 128 + 15 = 143, so the first
    // signal decides.
    EXPECT_EQ(ran.code, 130) << ran.out << ran.err;
    EXPECT_TRUE(plugins::load_manifest(places()).value().empty());
    // The hidden names beside the bundles are those used while files are being moved; they must be
    // gone as well as the bundles.
    for (const fs::path& left : {vst3() / "Delay.vst3", vst3() / ".Delay.vst3.ta-install-tmp", au() / "Delay.component",
                                 au() / ".Delay.component.ta-install-tmp"})
      EXPECT_FALSE(fs::exists(left)) << left;
    if (json) {
      const auto events = ran.events();
      ASSERT_GE(events.size(), 3u) << ran.out;
      // The interruption is told after the uninstall's own event, and the result line stays last.
      // changed is 1, since the uninstall did finish.
      EXPECT_EQ(events[events.size() - 2], (Json{{"event", "interrupted"}, {"signal", "SIGINT"}}));
      EXPECT_EQ(events.back(), (Json{{"event", "result"}, {"exitCode", 130}, {"changed", 1}}));
    } else {
      EXPECT_THAT(ran.out, HasSubstr("Uninstalled delay\nInterrupted: what had started was finished first.\n"));
    }
  }
}

TEST_F(CliTest, AHistoryCountOutOfRangeIsAPlainUsageError) {
  // Just below the range, negative, not whole, and not a number: all four get the same sentence.
  for (const std::string count : {"0", "-3", "1.5", "many"}) {
    const Ran ran = tarnvale({"history", "-n", count});
    EXPECT_EQ(ran.code, usage_error) << count;
    EXPECT_THAT(ran.err, HasSubstr("-n takes a whole number from 1 to 100000")) << count;
    // The 100000 in the message has five zeros in a row. Seven would mean that some other, longer
    // number had been printed beside it.
    EXPECT_THAT(ran.err, Not(HasSubstr("0000000"))) << count;
  }
  // The upper bound itself is allowed.
  EXPECT_EQ(tarnvale({"history", "-n", "100000"}).code, all_done);
}

TEST_F(CliTest, RepairWithoutNamesTakesOnlyMissingOrChangedFilesAsDamage) {
  install_and_record();
  const fs::path receipt = data() / "receipts/delay.json";
  // Without its receipt a plug-in can be neither confirmed nor found damaged. verify says so,
  // while a repair without names passes over it and counts as all done.
  fs::remove(receipt);
  EXPECT_EQ(tarnvale({"verify"}).out, "delay: no record of its files\n");
  EXPECT_EQ(tarnvale({"--json", "repair"}).events(),
            (std::vector<Json>{{{"event", "result"}, {"exitCode", 0}, {"changed", 0}}}));
  EXPECT_EQ(tarnvale({"repair"}).out, "Everything is up to date.\n");

  testing::write_file(receipt, "{");  // a receipt that cannot be read is reported, not repaired
  // Unlike the missing receipt this one exists and cannot be parsed, so the run fails with an
  // error event for the plug-in, and still nothing is changed.
  const Ran unreadable = tarnvale({"--json", "repair"});
  EXPECT_EQ(unreadable.code, some_failed);
  ASSERT_EQ(unreadable.events().size(), 2u) << unreadable.out;
  EXPECT_EQ(unreadable.events()[0]["event"], "error");
  EXPECT_EQ(unreadable.events()[0]["subject"], "delay");
  EXPECT_EQ(unreadable.events()[1]["changed"], 0);
}

TEST_F(CliTest, JsonLinesStayValidForFileNamesThatAreNotUtf8) {
  install_and_record();
  // The byte E9 is not valid UTF-8 in front of a full stop, and JSON text must be UTF-8. The
  // report therefore shows U+FFFD in its place instead of failing to write the line.
  testing::write_file(vst3() / "Delay.vst3/Contents/Caf\xe9.txt", "put there by hand");
  const Ran ran = tarnvale({"--json", "verify"});
  const auto events = ran.events();
  ASSERT_EQ(events.size(), 2u) << ran.out;
  EXPECT_EQ(events[0]["bundles"][0]["added"], Json::array({"Contents/Caf\uFFFD.txt"}));
  // Takes the exit code from the run itself: this test is about valid JSON, and leaves it open
  // whether an added file counts as a failure.
  EXPECT_EQ(events[1], (Json{{"event", "result"}, {"exitCode", ran.code}, {"changed", 0}}));
}

// The files the program reads back are read only when they are regular files
// of a sensible size, not through a link: nothing waits on a pipe or fills memory.
TEST_F(CliTest, ReadsOnlyARegularFileOfBoundedSize) {
  const fs::path pack = tmp() / "pack";
  fs::create_directories(pack);
  // Nothing is installed in this test, so the data folder has to be made before anything can be
  // put in it.
  fs::create_directories(data());
  struct Reader {
    std::vector<std::string> args;
    fs::path file;
    std::string error;  // the start of the error line
  };
  // One file named by the user and one the program writes itself: both go by the same rules, each
  // with its own words in front of the error.
  const std::vector<Reader> readers = {
      {{"pack", "import", pack.string()},
       pack / "pack.json",
       "pack: cannot read the pack: " + (pack / "pack.json").string() + ": "},
      {{"status"},
       data() / "session.json",
       "status: failed to read the saved sign-in " + (data() / "session.json").string() + ": "},
  };
  struct Kind {
    const char* name;
    std::function<void(const fs::path&)> make;
    std::string error;
  };
  // Opening a pipe that has no writer would block, and reading /dev/zero would never end, so a
  // reader that did not look first would hang here. The link's error is ELOOP, whose number is 40
  // on Linux.
  const std::vector<Kind> kinds = {
      {"a named pipe", [](const fs::path& file) { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }, "not a regular file"},
      // A link is refused whatever it leads to.
      {"a link to /dev/zero", [](const fs::path& file) { fs::create_symlink("/dev/zero", file); },
       "Too many levels of symbolic links (os error 40)"},
      {"a folder", [](const fs::path& file) { fs::create_directory(file); }, "not a regular file"},
      {"a file past the bound",
       [](const fs::path& file) {
         testing::write_file(file, "");
         // 16 << 20 is 16777216, so the file has 16777217 bytes. It is created empty first,
         // because resize_file needs a file to enlarge, and then grows without the test writing
         // the bytes.
         fs::resize_file(file, (16 << 20) + 1);
       },
       "larger than "},
  };
  for (const Reader& reader : readers) {
    for (const Kind& kind : kinds) {
      SCOPED_TRACE(reader.file.filename().string() + " as " + kind.name);
      // Clears what the round before left at this path, which may be a pipe, a link or a folder.
      fs::remove_all(reader.file);
      kind.make(reader.file);
      const Ran ran = tarnvale(reader.args);
      EXPECT_EQ(ran.code, some_failed);
      EXPECT_THAT(ran.err, HasSubstr(reader.error + kind.error));
    }
  }
}

// A file changed at the same size passes the quick check: only the deep one,
// which compares each file's SHA-256 with the receipt's, finds it to repair.
TEST_F(CliTest, RepairDeepPutsBackWhatVerifyDeepFinds) {
  install_and_record();
  const fs::path binary = vst3() / "Delay.vst3/Contents/MacOS/Delay";
  testing::write_file(binary, "BINARY 1.0");  // the size of "binary 1.0"
  EXPECT_EQ(tarnvale({"verify", "--deep"}).code, some_failed);

  // Both texts have ten bytes, so by size the file looks right. The quick repair reports nothing
  // to do and must leave the altered bytes as they are.
  const Ran quick = tarnvale({"repair"});
  EXPECT_EQ(quick.out, "Everything is up to date.\n");
  EXPECT_EQ(testing::read_file(binary), "BINARY 1.0");

  // The deep repair goes by the digests, as verify --deep does, so what the one reports the other
  // puts back.
  const Ran deep = tarnvale({"repair", "--deep"});
  EXPECT_EQ(deep.code, all_done) << deep.err;
  EXPECT_EQ(deep.out, "Installed delay 1.0\nRepaired 1.\n");
  EXPECT_EQ(testing::read_file(binary), "binary 1.0");
  EXPECT_EQ(tarnvale({"verify", "--deep"}).out, "delay: intact\n");
}

// --quiet leaves errors and the final line, --verbose adds each phase and
// path on standard error; the JSON lines are the same at every verbosity.
TEST_F(CliTest, QuietAndVerboseChangeOnlyWhatPeopleRead) {
  install_and_record();
  const std::string not_installed = "reverb: plugin 'reverb' is not in the installed manifest\n";
  const Ran normal = tarnvale({"repair", "delay", "reverb"});
  EXPECT_EQ(normal.out, "Installed delay 1.0\nRepaired 1, failed 1.\n");
  EXPECT_EQ(normal.err, not_installed);

  // A terminal width is given on purpose. Without one no progress line would be drawn anyway, and
  // its absence would say nothing about --quiet.
  const Ran quiet = tarnvale({"repair", "delay", "reverb", "--quiet"}, "", 80);
  EXPECT_EQ(quiet.code, some_failed);
  EXPECT_EQ(quiet.out, "Repaired 1, failed 1.\n");
  EXPECT_EQ(quiet.err, not_installed) << "no progress line either";

  const Ran verbose = tarnvale({"-v", "repair", "delay", "reverb"});
  EXPECT_EQ(verbose.out, normal.out);
  // The extra lines go to standard error, so standard output stays the same as in the normal run.
  // The name that is not installed is refused before the work on the other begins, which puts its
  // line first.
  EXPECT_EQ(verbose.err, not_installed +
                             "delay: unpacking\ndelay: installing Delay.vst3\ndelay: installing "
                             "Delay.component\ndelay: placed " +
                             (vst3() / "Delay.vst3").string() + "\ndelay: placed " +
                             (au() / "Delay.component").string() + "\n");
  // An uninstall has no closing summary, so with -q a successful one prints nothing at all.
  EXPECT_EQ(tarnvale({"-q", "uninstall", "delay"}).out, "");
  install_and_record();
  EXPECT_EQ(tarnvale({"uninstall", "delay", "--verbose"}).err, "delay: removed " + (vst3() / "Delay.vst3").string() +
                                                                   "\ndelay: removed " +
                                                                   (au() / "Delay.component").string() + "\n");

  install_and_record();
  // The same events, but for how far unpacking had come at each (workers unpack in parallel).
  const auto events = [&](const std::vector<std::string>& args) {
    std::vector<Json> listed = tarnvale(args).events();
    for (Json& event : listed) event.erase("bytesDone");
    return listed;
  };
  // The run without either option is the measure for the two below.
  const std::vector<Json> json = events({"--json", "repair", "delay"});
  // More than two events means that phases are in the list, so the comparison covers more than an
  // end and a result.
  ASSERT_GT(json.size(), 2u);
  for (const char* flag : {"--quiet", "--verbose"})
    EXPECT_EQ(events({"--json", "repair", "delay", flag}), json) << flag;
  // The two options contradict each other and are refused together, not settled by the order they
  // came in.
  EXPECT_EQ(tarnvale({"-q", "-v", "list"}).code, usage_error);
}

// An installed manifest that cannot be read is named, whichever command reads it.
TEST_F(CliTest, AnUnreadableManifestIsNamedByItsPath) {
  const fs::path manifest = data() / "installed.json";
  testing::write_file(manifest, "garbage");
  const fs::path pack = tmp() / "pack";
  // The pack has to be in order as far as its entries are read, so that the import gets to the
  // manifest. Its digest does not fit the three bytes of the zip, but the manifest's error comes
  // first.
  testing::write_file(pack / "pack.json", R"({"format": 1, "plugins": [{"product": "p1", "slug": "delay",
      "name": "Delay", "version": "1.0", "platform": "macos-arm64", "betaOnly": false, "sha256": "00",
      "file": "delay.zip", "size": 3}]})");
  testing::write_file(pack / "delay.zip", "zip");
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{{"verify"},
                                                                                    {"repair"},
                                                                                    {"repair", "--deep", "delay"},
                                                                                    {"pack", "import", pack.string()},
                                                                                    {"uninstall", "delay"}}) {
    SCOPED_TRACE(::testing::PrintToString(args));
    const Ran ran = tarnvale(args);
    EXPECT_EQ(ran.code, some_failed);
    // The path stands between the command's or plug-in's own words and the reason, whatever those
    // words are, so the check begins at the colon before it.
    EXPECT_THAT(ran.err, HasSubstr(": " + manifest.string() + ": failed to parse installed manifest: "));
  }
}

// The completion scripts' source of slugs: only what the manifest holds, and
// only words no shell expands.
TEST_F(CliTest, InstalledSlugsListsOnlyPlainWords) {
  install_and_record();
  // In a shell the first would run a command, the second would be taken for options, and the last
  // would fall into two words. All four are recorded without trouble; the listing leaves out three
  // of them.
  for (const char* slug : {"$(touch evaluated)", "-rf", "grain-cloud-beta", "a b"})
    ASSERT_TRUE(plugins::record_install(places(), {slug, "1.0", "2026-12-16T00:00:00.000Z", {}, "", false}));
  EXPECT_EQ(tarnvale({"installed-slugs"}).out, "delay\ngrain-cloud-beta\n");
}

// The window may update a plug-in after the program read the manifest: a
// repair installs what the receipt names, under the plug-in's cache folder,
// and records that version, not the one the manifest named before.
TEST_F(CliTest, RepairRecordsTheVersionItInstalledAgain) {
  install_and_record();
  // The receipt and the files now say 2.0 while the manifest still says 1.0. A repair that trusted
  // the manifest would record the wrong version for what it installed.
  ASSERT_TRUE(install("2.0", release("2.0")).ok());  // not recorded yet, as mid-update
  const Ran repaired = tarnvale({"repair", "delay"});
  EXPECT_EQ(repaired.code, all_done) << repaired.err;
  EXPECT_THAT(repaired.out, HasSubstr("Installed delay 2.0"));
  EXPECT_EQ(testing::read_file(vst3() / "Delay.vst3/Contents/MacOS/Delay"), "binary 2.0");
  EXPECT_EQ(plugins::load_manifest(places()).value().at(0).version, "2.0");
}

// A vendor service on loopback: the demo account, a catalogue of "delay" 1.0
// (the package the fixture serves) and a beta, and access tokens that go stale.
class VendorServiceTest : public CliTest {
 protected:
  testing::DemoAccount demo{places()};
  // Guards what the service's handler threads read while a test changes it: the products, the
  // packages, the requests seen and the settings for signing.
  std::mutex answers_mutex;
  Json extra_products = Json::array();  // listed after "delay" and its beta
  // The version named by the download answer. The catalogue goes on listing "delay" at 1.0
  // whatever this says, so a test can offer another version through the download alone.
  std::string download_version = "1.0";
  plugins::PackageDownload package = server.offer("delay-1.0.zip", testing::make_zip(release("1.0")));
  // The packages of the products offer_product() added, served here at
  // /packages/{file}, with an ETag and ranges, `pace` before every KiB.
  std::map<std::string, plugins::PackageDownload> downloads_by_product;
  std::map<std::string, std::string> package_files;
  std::vector<std::string> package_requests;  // "{file} {Range header}"
  // Atomic and not under the mutex, so that a test can watch a download's progress while it is
  // being sent.
  std::atomic<std::size_t> package_bytes_sent = 0;
  std::atomic<int> pace_ms = 0;
  // The maker's key. With `signs`, each download answer carries a statement
  // of the package it names, which `change_statement` may alter before
  // `signer` signs it.
  testing::ReleaseSigner maker;
  bool signs = false;
  // A pointer, so that a test can have another key sign for a while. The signer it points to must
  // live until the last request that uses it.
  const testing::ReleaseSigner* signer = &maker;
  std::function<void(Json&)> change_statement;
  // Declared after the members its handlers use. Members are destroyed in reverse order, so the
  // server goes first and no handler can reach a member that is already gone.
  testing::LoopbackServer service{[this](httplib::Server& routes) {
    const auto answer = testing::DemoAccount::answer;
    demo.add_routes(routes);
    routes.Get("/api/plugins/versions", [this, answer](const httplib::Request& req, httplib::Response& res) {
      // A missing or stale token gets 401, the answer that makes the program try to refresh its
      // sign-in.
      if (!demo.signed_in(req)) return answer(res, 401, {{"error", "Unauthorized"}});
      const Json release = {{"macos_arm64", {{"version", "1.0"}}}};
      Json plugins = {
          {{"productId", "p1"}, {"slug", "delay"}, {"name", "Delay"}, {"platforms", release}},
          {{"productId", "p2"}, {"slug", "delay-beta"}, {"name", "Delay"}, {"betaOnly", true}, {"platforms", release}}};
      const std::lock_guard hold(answers_mutex);
      for (const Json& product : extra_products) plugins.push_back(product);
      answer(res, 200, {{"plugins", plugins}});
    });
    routes.Post("/api/downloads/request", [this, answer](const httplib::Request& req, httplib::Response& res) {
      if (!demo.signed_in(req)) return answer(res, 401, {{"error", "Unauthorized"}});
      const std::lock_guard hold(answers_mutex);
      // A product that offer_product has not added gets `package`. "delay" and its beta are both
      // served this way, from the same zip.
      const auto offered = downloads_by_product.find(Json::parse(req.body).value("productId", ""));
      const plugins::PackageDownload& download = offered == downloads_by_product.end() ? package : offered->second;
      Json fields = {{"url", download.url}, {"sha256", download.expected_sha256}, {"version", download_version}};
      if (signs) {
        Json statement =
            testing::ReleaseSigner::plugin_statement(download.plugin_slug, download_version, download.expected_sha256);
        // The change is made before signing, so the signature fits the altered statement. A
        // refusal must then come from what the statement says and not from its signature.
        if (change_statement) change_statement(statement);
        const trust::SignedStatement signed_statement = signer->sign(statement);
        fields.update({{"statement", signed_statement.statement}, {"signature", signed_statement.signature}});
      }
      answer(res, 200, fields);
    });
    routes.Get("/packages/(.+)", [this](const httplib::Request& req, httplib::Response& res) {
      std::string bytes;
      {
        // Held just long enough to note the request and copy the bytes. The slow sending below
        // happens without it, so a paced download blocks neither the test nor other requests.
        const std::lock_guard hold(answers_mutex);
        package_requests.push_back(std::string(req.matches[1]) + " " + req.get_header_value("Range"));
        bytes = package_files.at(req.matches[1]);
      }
      // Taken from the content, so the same file has the same tag at each request, and a client
      // can tell that its partial download still belongs to it.
      res.set_header("ETag", "\"" + hex_sha256(bytes) + "\"");
      res.set_content_provider(bytes.size(), "application/zip",
                               [this, bytes](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                 std::this_thread::sleep_for(std::chrono::milliseconds(pace_ms.load()));
                                 // At most 1 KiB for each call, each after the pause. The smaller
                                 // of the two is taken because the end of a file or range may
                                 // leave less: 1500 bytes go out as 1024 and 476.
                                 const std::size_t chunk = std::min<std::size_t>(length, 1024);
                                 package_bytes_sent += chunk;
                                 return sink.write(bytes.data() + offset, chunk);
                               });
    });
  }};
  // Needs the service's address, so it must stay declared after the service.
  testing::ScopedEnv api_base{"TARNVALE_API_BASE", service.url("")};
  // Takes any password out of the environment, so that login reads the one each test supplies as
  // input.
  testing::ScopedEnv no_password{"TARNVALE_PASSWORD", std::nullopt};

  Json saved_sign_in() const { return Json::parse(testing::read_file(data() / "session.json")); }

  // Lists the product `slug` at 1.0, its package holding the two bundles of
  // `name` and `filler` random bytes of a binary (which do not compress).
  void offer_product(const std::string& slug, const std::string& name, std::size_t filler = 0) {
    std::string binary = "binary of " + name;
    // A fixed seed gives the same bytes, and so the same digest, in every run. With the default
    // filler of 0 the loop adds nothing and the binary is just its short text.
    std::mt19937 random(7);
    while (binary.size() < filler) binary += static_cast<char>(random());
    const std::string zip = testing::make_zip(
        {{name + ".vst3/Contents/MacOS/" + name, binary}, {name + ".component/Contents/Info.plist", "au " + name}});
    const std::string file = slug + "-1.0.zip";
    // The zip is built before the lock is taken. File, download and catalogue entry are then added
    // together, so no request sees a product whose package is missing.
    const std::lock_guard hold(answers_mutex);
    package_files[file] = zip;
    downloads_by_product["p-" + slug] = {service.url("/packages/" + file), hex_sha256(zip), file, slug};
    extra_products.push_back({{"productId", "p-" + slug},
                              {"slug", slug},
                              {"name", name},
                              {"platforms", {{"macos_arm64", {{"version", "1.0"}}}}}});
  }
  std::vector<std::string> requests_for(const std::string& slug) {
    const std::lock_guard hold(answers_mutex);
    std::vector<std::string> asked;
    // For "echo" the prefix "echo-1.0.zip " has 4 + 9 = 13 characters, so "echo-1.0.zip bytes=5-"
    // gives "bytes=5-". A request from the start of the file had no Range header and gives an
    // empty text.
    for (const std::string& request : package_requests)
      if (request.starts_with(slug + "-1.0.zip ")) asked.push_back(request.substr(slug.size() + 9));
    return asked;
  }
};

TEST_F(VendorServiceTest, LoginKeepsTheSignInAndARefusalExitsWithThree) {
  // The password is the line on standard input. The service's own words come back as the error,
  // and a refused sign-in has an exit code of its own.
  const Ran refused = tarnvale({"login", "--email", "ana@studio.test"}, "wrong\n");
  EXPECT_EQ(refused.code, sign_in_needed);
  EXPECT_EQ(refused.err, "login: Invalid email or password\n");
  // A refused login must not leave a file that a later command would take for a sign-in.
  EXPECT_FALSE(fs::exists(data() / "session.json"));

  const Ran login = tarnvale({"login", "--email", "ana@studio.test"}, "s3cret pass\n");
  EXPECT_EQ(login.code, all_done) << login.err;
  EXPECT_EQ(login.out, "Signed in as ana@studio.test\n");
  // How the sign-in is kept is the service client's (tests/account/service_test.cpp).
  EXPECT_EQ(saved_sign_in()["accessToken"], "access-1");

  const auto status = tarnvale({"status", "--json"}).events();
  EXPECT_EQ(status[0]["signedIn"], true);
  EXPECT_EQ(status[0]["email"], "ana@studio.test");
  EXPECT_EQ(status[0]["vst3"], vst3().string());

  EXPECT_EQ(tarnvale({"logout", "--json"}).events().back()["changed"], 1);
  EXPECT_FALSE(fs::exists(data() / "session.json"));
  // Signing out twice is no failure: the second time there is nothing to forget, so changed is 0.
  EXPECT_EQ(tarnvale({"logout", "--json"}).events().back()["changed"], 0);
  // Without a kept sign-in, list fails with the same exit code as a refused login, and says which
  // command to run.
  const Ran list = tarnvale({"list"});
  EXPECT_EQ(list.code, sign_in_needed);
  EXPECT_EQ(list.err, "sign-in: not signed in: run `tarnvale login --email E` first\n");
}

TEST_F(VendorServiceTest, AStaleTokenIsRefreshedOnceAndKeptAndARefusedRefreshExitsWithThree) {
  ASSERT_EQ(tarnvale({"login", "--email", "ana@studio.test"}, "s3cret pass\n").code, all_done);
  // The kept "access-1" is now refused. The program has to refresh, ask for the catalogue again
  // with the new token, and succeed without a word to the user.
  demo.token_generation = 2;  // the kept access token has gone stale
  const Ran list = tarnvale({"list"});
  EXPECT_EQ(list.code, all_done) << list.err;
  EXPECT_EQ(list.out,
            "Delay [delay]: Not Installed, v1.0 available\nDelay (beta) [delay-beta]: Not Installed, v1.0 available\n");
  // The new token is saved, so the next run starts with it and does not have to refresh again.
  EXPECT_EQ(saved_sign_in()["accessToken"], "access-2");
}

// A refresh the service refuses forgets the kept sign-in, so that `status`
// tells a deployment to sign in again. Which refusals do is the service
// client's (tests/account/service_test.cpp).
TEST_F(VendorServiceTest, ARefusedRefreshForgetsTheKeptSignIn) {
  // Written straight to the file, without a login, so that the service does not know the access
  // token and the program must try the refresh.
  ASSERT_TRUE(account::save_sign_in(places(), {"access-stale", "refresh", {{"email", "ana@studio.test"}}}));
  demo.refresh_refusal = 401;
  const Ran refused = tarnvale({"list"});
  EXPECT_EQ(refused.code, sign_in_needed);
  EXPECT_EQ(refused.err, "catalogue: Unauthorized\n");
  // With the file gone, status reports signed out from now on, instead of a sign-in that no longer
  // works.
  EXPECT_FALSE(fs::exists(data() / "session.json"));
  EXPECT_EQ(tarnvale({"status", "--json"}).events()[0]["signedIn"], false);
  // From here the service accepts refreshes again; the login that follows shows that the refusal
  // left nothing in the way of a new sign-in.
  demo.refresh_refusal = 0;
  EXPECT_EQ(tarnvale({"login", "--email", "ana@studio.test"}, "s3cret pass\n").code, all_done);
  EXPECT_EQ(tarnvale({"list"}).code, all_done);
}

// Each reading of a kept sign-in that cannot be used has its own text
// (tests/account/service_test.cpp); the program reports it and fails.
TEST_F(CliTest, AKeptSignInThatCannotBeReadIsAnErrorNamingTheFile) {
  const fs::path session = data() / "session.json";
  testing::ScopedEnv unreachable("TARNVALE_API_BASE", "http://127.0.0.1:9");  // were one taken for good
  testing::write_file(session, R"({"accessToken": 5})");
  // Both commands have to stop at the file. Taking it for signed out would hide the damage and
  // send the user to log in for no visible reason.
  for (const char* command : {"status", "list"}) {
    SCOPED_TRACE(command);
    const Ran ran = tarnvale({command});
    EXPECT_EQ(ran.code, some_failed);
    EXPECT_THAT(ran.err,
                HasSubstr("failed to read the saved sign-in " + session.string() + ": `accessToken` must be text\n"));
  }
}

TEST_F(VendorServiceTest, NoConnectionExitsWithFourAndTheWindowsText) {
  ASSERT_EQ(tarnvale({"login", "--email", "ana@studio.test"}, "s3cret pass\n").code, all_done);
  // Covers the fixture's address for the rest of this test. The login above went to the real
  // loopback service, so list has a sign-in and fails on the connection alone.
  testing::ScopedEnv unreachable("TARNVALE_API_BASE", "http://127.0.0.1:9");
  for (const auto& args : std::vector<std::vector<std::string>>{{"list"}, {"login", "--email", "ana@studio.test"}}) {
    const Ran ran = tarnvale(args, "s3cret pass\n");
    // No connection has its own exit code, apart from a refused sign-in, so a script can tell when
    // trying again later makes sense.
    EXPECT_EQ(ran.code, no_connection);
    EXPECT_THAT(ran.err, HasSubstr(": Could not connect to Tarnvale servers. Check your internet connection.\n"));
  }
}

TEST_F(VendorServiceTest, InstallAllRecordsAsTheWindowDoesAndASecondRunChangesNothing) {
  ASSERT_EQ(tarnvale({"login", "--email", "ana@studio.test"}, "s3cret pass\n").code, all_done);
  EXPECT_EQ(tarnvale({"install"}).code, usage_error);

  // --all and --updates settle for themselves which beta builds to take, so --beta beside either
  // is wrong usage and is refused before anything is installed.
  for (const char* which : {"--all", "--updates"}) {
    const Ran beta = tarnvale({"install", which, "--beta"});
    EXPECT_EQ(beta.code, usage_error) << which;
    EXPECT_THAT(beta.err, HasSubstr("take beta builds as the window's Install All does")) << which;
  }

  const Ran first = tarnvale({"--json", "install", "--all"});
  EXPECT_EQ(first.code, all_done) << first.out;
  // Two changes: "delay" and "delay-beta" each count and get a record of their own, although the
  // service hands out the same zip for both.
  EXPECT_EQ(first.events().back(), (Json{{"event", "result"}, {"exitCode", 0}, {"changed", 2}}));
  const auto manifest = plugins::load_manifest(places()).value();
  ASSERT_EQ(manifest.size(), 2u) << "beta builds too, as Install All takes them";
  EXPECT_EQ(manifest[0].plugin_slug, "delay");
  EXPECT_EQ(manifest[1].plugin_slug, "delay-beta");
  EXPECT_TRUE(manifest[1].beta_only);
  EXPECT_EQ(manifest[0].version, "1.0");
  EXPECT_EQ(manifest[0].install_paths,
            (std::vector<std::string>{(vst3() / "Delay.vst3").string(), (au() / "Delay.component").string()}));
  // The kept package lies in a folder of its slug and is named by slug, version and platform, not
  // by the "delay-1.0.zip" the server offered.
  EXPECT_EQ(manifest[0].package_path, (tmp() / "tarnvale-manager/downloads/delay/delay-1.0-macos-arm64.zip").string());
  EXPECT_EQ(testing::read_file(vst3() / "Delay.vst3/Contents/MacOS/Delay"), "binary 1.0");

  const Ran again = tarnvale({"install", "--all"});
  EXPECT_EQ(again.code, all_done);
  EXPECT_EQ(again.out, "Everything is up to date.\n");
  // Compares whole records, the time of installation included, so a second run that merely wrote
  // the same versions again would be noticed.
  EXPECT_EQ(plugins::load_manifest(places()).value(), manifest);

  fs::remove(vst3() / "Delay.vst3/Contents/MacOS/Delay");
  // The service would now refuse the token and the refresh as well, so a repair that asked it for
  // anything would fail.
  demo.refresh_refusal = 401;
  demo.token_generation = 9;  // the package is kept: repair needs no service
  const Ran repaired = tarnvale({"repair"});
  EXPECT_EQ(repaired.code, all_done) << repaired.err;
  EXPECT_EQ(testing::read_file(vst3() / "Delay.vst3/Contents/MacOS/Delay"), "binary 1.0");
}

// On a terminal the line is drawn on standard error within its width, and
// taken away for the line that says what happened, on standard output.
TEST_F(VendorServiceTest, TheProgressLineFitsTheTerminalAndLeavesTheFinalLine) {
  ASSERT_EQ(tarnvale({"login", "--email", "ana@studio.test"}, "s3cret pass\n").code, all_done);
  // The terminal is 50 columns wide. The drawn lines below may have at most 49 characters, since a
  // line that fills the last column could wrap and then not be drawn over.
  const Ran ran = tarnvale({"install", "delay"}, "", 50);
  EXPECT_EQ(ran.code, all_done) << ran.err;
  EXPECT_EQ(ran.out, "Installed delay 1.0\nInstalled 1.\n");
  // Each drawing: back to the line's start, the line, erased to its end.
  std::vector<std::string> drawn;
  std::string rest = ran.err;
  // Takes the drawings apart: each runs from a carriage return to the three characters that erase
  // the rest of the line. What is left after the last one must be nothing.
  for (std::size_t start; (start = rest.find('\r')) != std::string::npos;) {
    rest.erase(0, start + 1);
    const std::size_t end = rest.find("\x1b[K");
    ASSERT_NE(end, std::string::npos) << ran.err;
    drawn.push_back(rest.substr(0, end));
    rest.erase(0, end + 3);
  }
  EXPECT_EQ(rest, "") << "nothing but the progress line";
  ASSERT_GE(drawn.size(), 2u);
  // The final drawing is empty, which wipes the line before the program's last words appear on the
  // other stream.
  EXPECT_EQ(drawn.back(), "") << "the line is taken away at the end";
  // All but that last, empty drawing. The assertion above makes sure that at least one is left to
  // look at.
  for (const std::string& line : std::vector(drawn.begin(), drawn.end() - 1)) {
    EXPECT_LE(line.size(), 49u) << line;
    EXPECT_THAT(line, ::testing::StartsWith("Delay ["));
  }
  EXPECT_EQ(tarnvale({"install", "delay", "--beta"}).err.find('\r'), std::string::npos)
      << "no terminal, no progress line";
}

// A typing slip is an error of its own, and nothing claims that all went well.
TEST_F(VendorServiceTest, ANameNotInstalledOrNotInTheCatalogueIsAnError) {
  ASSERT_EQ(tarnvale({"login", "--email", "ana@studio.test"}, "s3cret pass\n").code, all_done);
  const std::string not_installed = "nope: plugin 'nope' is not in the installed manifest";
  const std::string not_listed = "drift-dealy: not in the catalogue (see `tarnvale list`)";
  // Commands for what is installed look the name up in the manifest, while install and pack export
  // look in the catalogue. Each says where it looked.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"verify", "nope"}, not_installed},
      {{"verify", "--deep", "nope"}, not_installed},
      {{"repair", "nope"}, not_installed},
      {{"uninstall", "nope"}, not_installed},
      {{"install", "drift-dealy"}, not_listed},
      {{"pack", "export", (tmp() / "pack").string(), "drift-dealy"}, not_listed},
  };
  for (const auto& [args, error] : cases) {
    SCOPED_TRACE(::testing::PrintToString(args));
    const Ran ran = tarnvale(args);
    EXPECT_EQ(ran.code, some_failed);
    EXPECT_EQ(ran.err, error + "\n");
    // A name that was not found must not slip into the list of things checked and found in order.
    EXPECT_THAT(ran.out, Not(HasSubstr("up to date")));
    EXPECT_THAT(ran.out, Not(HasSubstr("no record of its files")));

    std::vector<std::string> with_json = args;
    with_json.push_back("--json");
    const auto events = tarnvale(with_json).events();
    ASSERT_FALSE(events.empty());
    // Everything before the closing result has to be an error, so no event claims that something
    // was verified, repaired or installed.
    for (std::size_t i = 0; i + 1 < events.size(); ++i) EXPECT_EQ(events[i]["event"], "error") << events[i].dump();
    EXPECT_EQ(events.back(), (Json{{"event", "result"}, {"exitCode", 1}, {"changed", 0}}));
  }
}

// As the window's Install All: the next package downloads while the one
// before is still being installed (here: held up recording itself, the
// manifest being this test's), but never two ahead, and the ends are reported
// in the order asked, every JSON line whole.
TEST_F(VendorServiceTest, TheNextPackageDownloadsWhileTheOneBeforeIsInstalled) {
  ASSERT_EQ(tarnvale({"login", "--email", "ana@studio.test"}, "s3cret pass\n").code, all_done);
  const std::vector<std::string> slugs = {"echo-one", "echo-two", "echo-three"};
  for (const std::string& slug : slugs) offer_product(slug, "Echo " + slug.substr(5));
  // Recording an install needs this lock. While the test holds it, the first install is stuck at
  // its last step, and the test can see what the program does in the meantime.
  auto held = PathLock::acquire(data() / plugins::manifest_file_name);
  ASSERT_TRUE(held);
  std::optional<PathLock> manifest(std::move(held.value()));
  // Written by the program's thread and read here only after the join, so it needs no lock.
  Ran ran;
  std::thread program([&] { ran = tarnvale({"--json", "install", slugs[0], slugs[1], slugs[2]}); });
  const bool second_downloaded = comes_within_20_s([&] { return !requests_for(slugs[1]).empty(); });
  if (second_downloaded) std::this_thread::sleep_for(std::chrono::milliseconds(300));  // time for a third to start
  // Copied before the manifest is let go, because from then on the third download may rightly
  // start.
  const auto third_asked = requests_for(slugs[2]);
  // Must come before the join, since the program cannot end while it waits for this lock. The
  // checks come after the join, because leaving the test with the thread still running would end
  // the whole process.
  manifest.reset();
  program.join();
  EXPECT_TRUE(second_downloaded) << "the second package waited for the first install to end";
  EXPECT_TRUE(third_asked.empty()) << "the third started while the first was not installed";

  EXPECT_EQ(ran.code, all_done) << ran.out;
  std::vector<std::string> ended;
  for (const Json& event : ran.events())
    if (event["event"] == "installed" || event["event"] == "error") ended.push_back(event["slug"]);
  // The order asked for, not the order in which the work happened to finish.
  EXPECT_EQ(ended, slugs);
  EXPECT_EQ(ran.events().back(), (Json{{"event", "result"}, {"exitCode", 0}, {"changed", 3}}));
  EXPECT_EQ(plugins::load_manifest(places()).value().size(), 3u);
}

// Ctrl-C or SIGTERM while a package downloads pauses the install as the
// window's Pause does: the partial download stays, the run says that the same
// command continues it and exits with 128 + the signal's number; the same
// command then continues from the partial with a range, and installs.
TEST_F(VendorServiceTest, ASignalPausesTheInstallAndTheSameCommandContinuesIt) {
  ASSERT_EQ(tarnvale({"login", "--email", "ana@studio.test"}, "s3cret pass\n").code, all_done);
  // 256 KiB that do not compress. At the 20 ms per KiB set below, a whole download takes about 5
  // s, time enough to interrupt it.
  offer_product("echo", "Echo", 256 * 1024);
  const fs::path cache_folder = tmp() / "tarnvale-manager/downloads/echo";
  struct Case {
    int signal_number;
    const char* name;
    int exit_code;
    bool json;
  };
  // 128 + 2 = 130 for SIGINT and 128 + 15 = 143 for SIGTERM. One round uses --json and the other
  // the text for people, so both forms are covered.
  for (const Case& c : {Case{SIGINT, "SIGINT", 130, true}, Case{SIGTERM, "SIGTERM", 143, false}}) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"install", "echo"};
    if (c.json) args.insert(args.begin(), "--json");
    pace_ms = 20;
    // The count still holds the round before, and would otherwise report a download that has not
    // begun.
    package_bytes_sent = 0;
    Ran ran;
    std::thread program([&] {
      std::ostringstream out, err;
      std::istringstream in;
      Console console{out, err, in};
      console.watch_signals = true;
      const int code = run(args, console);
      ran = {code, out.str(), err.str()};
    });
    // More than 16 KiB have been sent, so there is a partial file to continue from, and by far the
    // greater part is still to come.
    const bool downloading = comes_within_20_s([&] { return package_bytes_sent > 16 * 1024; });
    // The program runs on a thread of this process, so the signal goes to the test itself and the
    // run has to catch it. It is sent only while a download is known to be running, because
    // otherwise it could end the test program.
    if (downloading) ::kill(::getpid(), c.signal_number);
    program.join();
    // Back to full speed, so that continuing does not take the rest of the 5 s.
    pace_ms = 0;
    ASSERT_TRUE(downloading);

    EXPECT_EQ(ran.code, c.exit_code) << ran.out << ran.err;
    // The command is repeated as it was given, --json included, so it can be copied and run as it
    // stands.
    const std::string continues =
        "Paused. The same command continues: tarnvale " + std::string(c.json ? "--json " : "") + "install echo";
    if (c.json) {
      const auto events = ran.events();
      ASSERT_GE(events.size(), 3u) << ran.out;
      EXPECT_THAT(events, ::testing::Contains(Json{{"event", "paused"}, {"slug", "echo"}}));
      EXPECT_EQ(events[events.size() - 2], (Json{{"event", "interrupted"}, {"signal", c.name}}));
      EXPECT_EQ(events.back(), (Json{{"event", "result"}, {"exitCode", c.exit_code}, {"changed", 0}}));
    } else {
      EXPECT_THAT(ran.out, HasSubstr("paused echo: the partial package is kept\n"));
      EXPECT_THAT(ran.out, HasSubstr(continues + "\n"));
      EXPECT_EQ(ran.err, "");
    }
    // The partial bytes and the notes about them are both needed to continue, and nothing has
    // reached the plug-in folder yet.
    EXPECT_TRUE(fs::exists(cache_folder / "echo-1.0-macos-arm64.zip.partial"));
    EXPECT_TRUE(fs::exists(cache_folder / "partial.json"));
    EXPECT_FALSE(fs::exists(vst3() / "Echo.vst3"));

    const Ran again = tarnvale(args);
    EXPECT_EQ(again.code, all_done) << again.out << again.err;
    // The requests of both rounds are in this list, so the last one is looked at. Its range must
    // start above 0, since one from 0 would be a fresh download.
    const auto asked = requests_for("echo");
    ASSERT_FALSE(asked.empty());
    EXPECT_THAT(asked.back(), ::testing::MatchesRegex("bytes=[1-9][0-9]*-")) << "continued from the partial";
    EXPECT_TRUE(fs::exists(vst3() / "Echo.vst3/Contents/MacOS/Echo"));
    ASSERT_EQ(tarnvale({"uninstall", "echo"}).code, all_done);
    // Without this the second round would find the package already kept and have nothing to
    // download and interrupt.
    fs::remove_all(cache_folder);
  }
}

// A pack of "delay" 1.0, as `pack export` writes one, in the test's temporary folder.
class PackTest : public VendorServiceTest {
 protected:
  fs::path pack = tmp() / "pack";

  void export_pack() {
    ASSERT_EQ(tarnvale({"login", "--email", "ana@studio.test"}, "s3cret pass\n").code, all_done);
    // Unlike install --all, this takes no beta build: the pack holds "delay" alone, which is why
    // the imports below expect one record.
    const Ran exported = tarnvale({"pack", "export", pack.string(), "--all"});
    ASSERT_EQ(exported.code, all_done) << exported.err;
    // Signed out again, so that the imports which follow run without any sign-in.
    ASSERT_EQ(tarnvale({"logout"}).code, all_done);
  }
  Json pack_json() const { return Json::parse(testing::read_file(pack / "pack.json")); }
};

TEST_F(PackTest, ExportThenImportOfflineInstallsRecordsAndASecondImportChangesNothing) {
  export_pack();
  const Json entry = pack_json()["plugins"][0];
  // The whole entry is compared, so a field that appears or goes missing fails here. The service
  // does not sign in this test, and so no statement or signature is expected.
  EXPECT_EQ(entry, (Json{{"product", "p1"},
                         {"slug", "delay"},
                         {"name", "Delay"},
                         {"version", "1.0"},
                         {"platform", "macos-arm64"},
                         {"betaOnly", false},
                         {"sha256", package.expected_sha256},
                         {"file", "delay-1.0-macos-arm64.zip"},
                         {"size", fs::file_size(pack / "delay-1.0-macos-arm64.zip")}}));

  // Nothing useful answers at this address, so an import that asked the service for anything would
  // not succeed.
  testing::ScopedEnv unreachable("TARNVALE_API_BASE", "http://127.0.0.1:9");
  const Ran imported = tarnvale({"--json", "pack", "import", pack.string()});
  EXPECT_EQ(imported.code, all_done) << imported.out;
  EXPECT_EQ(imported.events().back()["changed"], 1);
  const auto manifest = plugins::load_manifest(places()).value();
  ASSERT_EQ(manifest.size(), 1u);
  EXPECT_EQ(manifest[0].version, "1.0");
  EXPECT_EQ(testing::read_file(vst3() / "Delay.vst3/Contents/MacOS/Delay"), "binary 1.0");

  const Ran again = tarnvale({"pack", "import", pack.string(), "--json"});
  // An entry whose version is already installed is told as unchanged and does not count, which
  // lets a deployment run the same import again and again.
  EXPECT_EQ(again.events()[0], (Json{{"event", "unchanged"}, {"slug", "delay"}, {"version", "1.0"}}));
  EXPECT_EQ(again.events().back()["changed"], 0);
}

// Each entry is judged by what is installed when its turn comes, so an entry
// listed twice is installed once.
TEST_F(PackTest, AnEntryListedTwiceIsInstalledOnce) {
  export_pack();
  Json twice = pack_json();
  twice["plugins"].push_back(twice["plugins"][0]);
  ASSERT_TRUE(write_file_atomic(pack / "pack.json", twice.dump()));

  const Ran imported = tarnvale({"--json", "pack", "import", pack.string()});
  EXPECT_EQ(imported.code, all_done) << imported.out;
  std::vector<std::string> events;
  for (const Json& event : imported.events()) events.push_back(event["event"]);
  // The second entry finds the record that the first has just made. Had both been judged before
  // the first install, there would be two installs here.
  EXPECT_THAT(events, ::testing::Contains("installed").Times(1));
  EXPECT_THAT(events, ::testing::Contains("unchanged").Times(1));
  EXPECT_EQ(imported.events().back()["changed"], 1);
  EXPECT_EQ(plugins::load_manifest(places()).value().size(), 1u);
}

TEST_F(PackTest, AnEntryThatCannotBeTrustedInstallsNothingOfItself) {
  export_pack();
  const Json good = pack_json();
  // Copies the good pack and changes one field of its entry, so each case has a single thing wrong
  // with it.
  const auto with = [&](const char* key, Json value) {
    Json pack = good;
    pack["plugins"][0][key] = std::move(value);
    return pack;
  };
  const std::string file = good["plugins"][0]["file"];
  const std::string altered = [&] {
    std::string bytes = testing::read_file(pack / file);
    // One bit in the middle is turned over. The size and the name stay the same, so the digest
    // alone gives it away.
    bytes[bytes.size() / 2] ^= 1;
    return bytes;
  }();
  struct Case {
    const char* name;
    Json pack_json;
    std::string package;  // the package's bytes; empty: none in the pack
    std::string error;
  };
  const std::string original = testing::read_file(pack / file);
  const std::vector<Case> cases = {
      {"another platform", with("platform", "windows-x64"), original,
       "delay: the pack's package is for windows-x64; this computer takes macos-arm64"},
      {"an altered package", good, altered, "delay: file integrity check failed (SHA-256 mismatch)"},
      {"a missing package", good, "", "delay: the package " + (pack / file).string() + " is missing from the pack"},
      {"a file name that leaves the pack", with("file", "../" + file), original,
       "delay: unusable pack entry: file must be a single path component"},
      {"a missing digest", with("sha256", nullptr), original, "delay: unusable pack entry: `sha256` is missing"},
      {"an unreadable pack.json", "{", original, "pack: cannot read the pack: " + (pack / "pack.json").string() + ": "},
      {"a pack.json without a format", Json::object(), original,
       "pack: cannot read the pack: " + (pack / "pack.json").string() + ": no `format`"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A case given as a JSON string is written as its bare text, so that "{" makes a broken file.
    // dump would have put quotes around it and made it valid JSON.
    const std::string written = c.pack_json.is_string() ? c.pack_json.get<std::string>() : c.pack_json.dump();
    ASSERT_TRUE(write_file_atomic(pack / "pack.json", written));
    // Removed in every round, so that a case without a package does not find the one from the
    // round before.
    fs::remove(pack / file);
    if (!c.package.empty()) {
      ASSERT_TRUE(write_file_atomic(pack / file, c.package));
    }
    const Ran ran = tarnvale({"pack", "import", pack.string()});
    EXPECT_EQ(ran.code, some_failed);
    EXPECT_THAT(ran.err, HasSubstr(c.error));
    // Neither the files nor the record may show any trace of the refused entry.
    EXPECT_FALSE(fs::exists(vst3() / "Delay.vst3"));
    EXPECT_TRUE(plugins::load_manifest(places()).value().empty());
  }
}

// Whatever keeps a pack from being read or written, the error names the file or folder.
TEST_F(PackTest, AnErrorOfThePackNamesItsPath) {
  const fs::path nowhere = tmp() / "nowhere";
  EXPECT_EQ(
      tarnvale({"pack", "import", nowhere.string()}).err,
      "pack: cannot read the pack: " + (nowhere / "pack.json").string() + ": No such file or directory (os error 2)\n");

  ASSERT_EQ(tarnvale({"login", "--email", "ana@studio.test"}, "s3cret pass\n").code, all_done);
  testing::write_file(tmp() / "taken", "");
  // "taken" is an ordinary file, so no folder can be made below it, whatever rights the test runs
  // with.
  const fs::path below_a_file = tmp() / "taken/pack";
  const Ran unmade = tarnvale({"pack", "export", below_a_file.string(), "--all"});
  EXPECT_EQ(unmade.code, some_failed);
  EXPECT_THAT(unmade.err, HasSubstr("pack: failed to create the pack folder " + below_a_file.string() + ": "));

  // A folder stands where pack.json should go, so the packages can be saved but the list of them
  // cannot.
  fs::create_directories(pack / "pack.json");
  const Ran unwritten = tarnvale({"pack", "export", pack.string(), "--all"});
  EXPECT_EQ(unwritten.code, some_failed);
  EXPECT_THAT(unwritten.err, HasSubstr("pack: failed to write " + (pack / "pack.json").string() + ": "));
}

TEST_F(PackTest, AnEntryWithAFieldOfTheWrongTypeIsRefusedAndTheOthersInstall) {
  export_pack();
  const Json good = pack_json();
  struct Case {
    const char* field;
    Json value;
    std::string error;  // the refused entry's line
  };
  // A null betaOnly is refused and not read as false. A statement without a signature is as
  // unusable as the reverse. An entry whose slug cannot be read is named by its place, counted
  // from 1. The last statement has 1 << 20 = 1048576 characters.
  const std::vector<Case> cases = {
      {"betaOnly", "yes", "other: unusable pack entry: `betaOnly` must be true or false"},
      {"betaOnly", 1, "other: unusable pack entry: `betaOnly` must be true or false"},
      {"betaOnly", nullptr, "other: unusable pack entry: `betaOnly` must be true or false"},
      {"name", 5, "other: unusable pack entry: `name` must be text"},
      {"product", Json::array(), "other: unusable pack entry: `product` must be text"},
      {"size", "12", "other: unusable pack entry: `size` must be a whole number of bytes"},
      {"slug", 7, "entry 1: unusable pack entry: `slug` must be text"},
      {"statement", 5, "other: unusable pack entry: `statement` must be text"},
      {"signature", Json::array(), "other: unusable pack entry: `signature` must be text"},
      {"statement", "c3RhdGVtZW50", "other: unusable pack entry: `signature` is missing"},
      {"signature", "c2lnbmF0dXJl", "other: unusable pack entry: `statement` is missing"},
      {"statement", std::string(1 << 20, 'A'), "other: unusable pack entry: `statement` is too long"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.field) + ": " + c.value.dump());
    Json pack_with_odd_entry = good;
    Json odd = good["plugins"][0];
    odd["slug"] = "other";
    odd[c.field] = c.value;
    // Put in front of the good entry, so that the later install proves the import goes on after a
    // refusal.
    pack_with_odd_entry["plugins"].insert(pack_with_odd_entry["plugins"].begin(), odd);
    ASSERT_TRUE(write_file_atomic(pack / "pack.json", pack_with_odd_entry.dump()));

    const Ran ran = tarnvale({"pack", "import", pack.string()});
    EXPECT_EQ(ran.code, some_failed);
    EXPECT_EQ(ran.err, c.error + "\n");
    const auto manifest = plugins::load_manifest(places()).value();
    ASSERT_EQ(manifest.size(), 1u);
    EXPECT_EQ(manifest[0].plugin_slug, "delay");
    // Makes the next round start with nothing installed; otherwise its good entry would be
    // unchanged and prove nothing.
    ASSERT_EQ(tarnvale({"uninstall", "delay"}).code, all_done);
  }
}

TEST_F(PackTest, ExportRefusesANameThatWouldLeaveThePackFolder) {
  ASSERT_EQ(tarnvale({"login", "--email", "ana@studio.test"}, "s3cret pass\n").code, all_done);
  // Two folders deep below "share", so that a slug starting with "../../" would climb from the
  // pack to "share" itself. The listing below begins there and would show what it left.
  const fs::path deep_pack = tmp() / "share/studio/pack";
  struct Case {
    const char* name;
    Json extra_product;
    std::string version;  // the download answer's
    std::string error;
    std::vector<std::string> listed;  // what the pack holds afterwards
  };
  const Json release = {{"macos_arm64", {{"version", "1.0"}}}};
  const std::vector<Case> cases = {
      {"a catalogue slug",
       {{"productId", "p3"}, {"slug", "../../escaped"}, {"name", "Escaped"}, {"platforms", release}},
       "1.0",
       "../../escaped: slug must be a single path component without \"/\", not \"../../escaped\"",
       {"delay"}},
      {"a download's version",
       nullptr,
       "1.0/../../../../escaped",
       "delay: file must be a single path component without \"/\", not "
       "\"delay-1.0/../../../../escaped-macos-arm64.zip\"",
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(tmp() / "share");
    {
      // In a block of its own, so that the lock is free before the export runs: the service needs
      // it to answer and would otherwise wait for ever.
      const std::lock_guard hold(answers_mutex);
      extra_products = c.extra_product.is_null() ? Json::array() : Json::array({c.extra_product});
      download_version = c.version;
    }
    const Ran ran = tarnvale({"pack", "export", deep_pack.string(), "--all"});
    EXPECT_EQ(ran.code, some_failed);
    EXPECT_EQ(ran.err, c.error + "\n");
    std::vector<std::string> written = {"studio/", "studio/pack/"};
    for (const std::string& slug : c.listed) written.push_back("studio/pack/" + slug + "-1.0-macos-arm64.zip");
    // pack.json is written even when its one entry was refused. In the second case it is the only
    // file, with an empty list.
    written.push_back("studio/pack/pack.json");
    EXPECT_EQ(testing::tree(tmp() / "share"), written);
    std::vector<std::string> listed;
    const Json written_pack = Json::parse(testing::read_file(deep_pack / "pack.json"));
    for (const Json& entry : written_pack["plugins"]) listed.push_back(entry["slug"]);
    EXPECT_EQ(listed, c.listed);
  }
}

// The maker signs the package each download answer names, and the program's
// engine trusts the maker's key alone.
class SignedReleaseTest : public PackTest {
 protected:
  // Both halves are needed: the service has to sign its answers, and the program has to be given
  // the key, or it would use those it was built with.
  SignedReleaseTest() {
    signs = true;
    release_keys = maker.keys();
  }

  void login() { ASSERT_EQ(tarnvale({"login", "--email", "ana@studio.test"}, "s3cret pass\n").code, all_done); }

  // The service's download of "delay" is now `version`.
  void offer_delay(const std::string& version) {
    // Package and version change under one lock, so no answer pairs the new zip with the old
    // version.
    const std::lock_guard hold(answers_mutex);
    package = server.offer("delay-" + version + ".zip", testing::make_zip(release(version)));
    download_version = version;
  }

  // Runs `arrange` on what the service answers with, under its lock.
  void answering(const std::function<void()>& arrange) {
    const std::lock_guard hold(answers_mutex);
    arrange();
  }

  // The files and the manifest are read separately, because a refusal has to leave both as they
  // were.
  std::string installed_binary() const { return testing::read_file(vst3() / "Delay.vst3/Contents/MacOS/Delay"); }
  std::string recorded_version() const { return plugins::load_manifest(places()).value().at(0).version; }
};

TEST_F(SignedReleaseTest, AnInstallGoesOnOnlyWithTheMakersWordForItsPackage) {
  login();
  const Ran first = tarnvale({"install", "delay"});
  ASSERT_EQ(first.code, all_done) << first.err;
  EXPECT_EQ(first.out, "Installed delay 1.0\nInstalled 1.\n");

  // From here the service offers 2.0, so a release let in by mistake would change the binary and
  // the record that each case checks.
  offer_delay("2.0");
  // Lives as long as the test, because the service holds a pointer to it while a case uses it.
  const testing::ReleaseSigner stranger;
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string error;
  };
  // In the last three cases the maker's key signs the altered statement, so the signature is good
  // and what the statement says must be the reason for the refusal.
  const std::vector<Case> cases = {
      {"no statement", [&] { signs = false; }, "release refused: no signed statement came with it"},
      {"another key's signature", [&] { signer = &stranger; },
       "release refused: the signature is not by the maker's key"},
      {"a statement for another plug-in", [&] { change_statement = [](Json& s) { s["slug"] = "reverb"; }; },
       "release refused: the statement is for the plug-in reverb, not delay"},
      {"a statement for another package",
       [&] { change_statement = [](Json& s) { s["sha256"] = hex_sha256("another package"); }; },
       "release refused: the statement names another package (its SHA-256 differs)"},
      {"an expired statement", [&] { change_statement = [](Json& s) { s["expiresAt"] = "2020-01-01T00:00:00Z"; }; },
       "release refused: the statement expired at 2020-01-01T00:00:00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    answering(c.arrange);
    const Ran refused = tarnvale({"install", "delay"});
    // A refused release has its own exit code, which sets it apart from a download or install that
    // merely failed.
    EXPECT_EQ(refused.code, release_refused);
    EXPECT_THAT(refused.err, ::testing::StartsWith("delay: " + c.error));
    EXPECT_EQ(refused.out, "Installed 0, failed 1.\n");
    const auto events = tarnvale({"--json", "install", "delay"}).events();
    EXPECT_EQ(events.back(), (Json{{"event", "result"}, {"exitCode", release_refused}, {"changed", 0}}));
    EXPECT_EQ(installed_binary(), "binary 1.0");
    EXPECT_EQ(recorded_version(), "1.0");
    // Puts the good answers back before the next case, and after the last one for the install that
    // follows the loop.
    answering([&] {
      signs = true;
      signer = &maker;
      change_statement = nullptr;
    });
  }

  // The same 2.0 goes in once its statement is right, so none of the refusals above has left
  // anything that stands in its way.
  const Ran updated = tarnvale({"install", "delay"});
  EXPECT_EQ(updated.code, all_done) << updated.err;
  EXPECT_EQ(installed_binary(), "binary 2.0");
}

// An older release than the installed one goes in only when it is asked for
// by name; updates never go back.
TEST_F(SignedReleaseTest, ADowngradeIsRefusedUnlessAskedFor) {
  login();
  offer_delay("2.0");
  ASSERT_EQ(tarnvale({"install", "delay"}).code, all_done);
  // The statement for 1.0 is signed and in date, so its age against the installed 2.0 is the only
  // thing left to refuse.
  offer_delay("1.0");

  const Ran refused = tarnvale({"install", "delay"});
  EXPECT_EQ(refused.code, release_refused);
  EXPECT_EQ(refused.err,
            "delay: release refused: older than the installed version 2.0 (this is 1.0); `tarnvale install delay "
            "--allow-downgrade` installs it all the same\n");
  EXPECT_EQ(installed_binary(), "binary 2.0");
  // With either option the choice of releases is the program's, so the permission to go back has
  // no name to belong to and is refused as wrong usage.
  for (const char* which : {"--all", "--updates"}) {
    const Ran usage = tarnvale({"install", which, "--allow-downgrade"});
    EXPECT_EQ(usage.code, usage_error) << which;
    EXPECT_EQ(usage.err, "install: updates never go back to an older version; --allow-downgrade goes with SLUGs\n");
  }

  const Ran chosen = tarnvale({"install", "delay", "--allow-downgrade"});
  EXPECT_EQ(chosen.code, all_done) << chosen.err;
  EXPECT_EQ(chosen.out, "Installed delay 1.0\nInstalled 1.\n");
  EXPECT_EQ(installed_binary(), "binary 1.0");
  // The record goes back together with the files; the next install is compared with 1.0 again.
  EXPECT_EQ(recorded_version(), "1.0");
}

// A pack carries each package's statement as the service sent it, and a
// keyed program checks them on import without the network, however long ago
// they expired; an entry whose statement is not the maker's installs nothing.
TEST_F(SignedReleaseTest, APackCarriesItsStatementsAndIsCheckedOfflineWithoutExpiry) {
  offer_product("echo", "Echo");
  login();
  const Ran exported = tarnvale({"pack", "export", pack.string(), "delay", "echo"});
  ASSERT_EQ(exported.code, all_done) << exported.err;
  Json written = pack_json();
  ASSERT_EQ(written["plugins"].size(), 2u);
  for (Json& entry : written["plugins"]) {
    SCOPED_TRACE(entry.dump());
    // The statement travels as the base64 of its JSON text, so it has to be decoded before its
    // fields can be compared with the entry's.
    Json statement = Json::parse(trust::base64_decode(entry.at("statement").get<std::string>()).value());
    EXPECT_EQ(statement["slug"], entry["slug"]);
    EXPECT_EQ(statement["sha256"], entry["sha256"]);
    // Signing the parsed statement again must give the same signature. This holds only while the
    // JSON is written back byte for byte, so it also shows that the service's text was not
    // rearranged.
    EXPECT_EQ(entry.at("signature"), maker.sign(statement).signature);
    // Imported long after the statements expired.
    statement["expiresAt"] = "2020-01-01T01:00:00Z";
    // Changing the date breaks the old signature, so the maker signs again. Both entries are now
    // expired but otherwise good.
    const trust::SignedStatement expired = maker.sign(statement);
    entry["statement"] = expired.statement;
    entry["signature"] = expired.signature;
  }

  Json& echo = written["plugins"][1];
  ASSERT_EQ(echo["slug"], "echo");
  const testing::ReleaseSigner stranger;
  // The same bytes signed by another key: what tells this entry from the good one is whose
  // signature it is, not what the statement says.
  echo["signature"] = stranger.sign_bytes(trust::base64_decode(echo["statement"].get<std::string>()).value()).signature;
  ASSERT_TRUE(write_file_atomic(pack / "pack.json", written.dump()));
  testing::ScopedEnv unreachable("TARNVALE_API_BASE", "http://127.0.0.1:9");
  const Ran imported = tarnvale({"pack", "import", pack.string()});
  // One refused entry decides the exit code, although the other one was installed.
  EXPECT_EQ(imported.code, release_refused);
  EXPECT_EQ(imported.err, "echo: release refused: the signature is not by the maker's key\n");
  EXPECT_EQ(installed_binary(), "binary 1.0");
  EXPECT_FALSE(fs::exists(vst3() / "Echo.vst3"));
  const auto manifest = plugins::load_manifest(places()).value();
  ASSERT_EQ(manifest.size(), 1u);
  EXPECT_EQ(manifest[0].plugin_slug, "delay");
}

// A pack is only as good as the answers it was made from: one its machines
// would refuse, or a stale one, is left out of it.
TEST_F(SignedReleaseTest, AnExportLeavesOutWhatTheMakersWordDoesNotVouchForNow) {
  offer_product("echo", "Echo");
  login();
  answering([&] {
    // Both releases are still signed by the maker; just the statement for "echo" is past its date.
    // An export asks for statements that hold now, while an import passes over the date.
    change_statement = [](Json& s) {
      if (s["slug"] == "echo") s["expiresAt"] = "2020-01-01T01:00:00Z";
    };
  });
  const Ran exported = tarnvale({"pack", "export", pack.string(), "delay", "echo"});
  EXPECT_EQ(exported.code, release_refused);
  EXPECT_EQ(exported.err, "echo: release refused: the statement expired at 2020-01-01T01:00:00.000Z\n");
  const Json written = pack_json();
  ASSERT_EQ(written["plugins"].size(), 1u);
  EXPECT_EQ(written["plugins"][0]["slug"], "delay");
  // The refused package must not lie in the folder either, where a pack without an entry for it
  // would carry it along.
  EXPECT_FALSE(fs::exists(pack / "echo-1.0-macos-arm64.zip"));
}

TEST_F(SignedReleaseTest, APackOfAnOlderVersionImportsOnlyWithAllowDowngrade) {
  login();
  offer_delay("2.0");
  ASSERT_EQ(tarnvale({"install", "delay"}).code, all_done);
  offer_delay("1.0");
  // An export does not look at what is installed here: making a pack of 1.0 on a computer that has
  // 2.0 is allowed, and the import decides.
  ASSERT_EQ(tarnvale({"pack", "export", pack.string(), "delay"}).code, all_done);

  // The refusal names the command that was run, so the advice reads "pack import" here where an
  // install's reads "install delay".
  const Ran refused = tarnvale({"pack", "import", pack.string()});
  EXPECT_EQ(refused.code, release_refused);
  EXPECT_EQ(refused.err,
            "delay: release refused: older than the installed version 2.0 (this is 1.0); `tarnvale pack import "
            "--allow-downgrade` installs it all the same\n");
  EXPECT_EQ(installed_binary(), "binary 2.0");

  const Ran chosen = tarnvale({"pack", "import", "--allow-downgrade", pack.string()});
  EXPECT_EQ(chosen.code, all_done) << chosen.err;
  EXPECT_EQ(installed_binary(), "binary 1.0");
  EXPECT_EQ(recorded_version(), "1.0");
}

// Without keys a signed service's statements change nothing the program
// prints, and a pack that carries them imports as any other.
TEST_F(SignedReleaseTest, WithoutKeysTheStatementsChangeNothingPrinted) {
  // Set but empty, which differs from unset: the program gets no keys at all, not the ones it was
  // built with.
  release_keys = trust::ReleaseKeys();
  login();
  offer_delay("2.0");
  ASSERT_EQ(tarnvale({"install", "delay"}).code, all_done);
  offer_delay("1.0");
  // A statement for another plug-in, which a program with the maker's key refuses. Without keys it
  // must pass without a word.
  answering([&] { change_statement = [](Json& s) { s["slug"] = "reverb"; }; });
  // The older 1.0 goes in over 2.0 without --allow-downgrade as well: with no keys, neither the
  // statement nor the version holds an install back.
  const Ran older = tarnvale({"install", "delay"});
  EXPECT_EQ(older.code, all_done) << older.err;
  EXPECT_EQ(older.out, "Installed delay 1.0\nInstalled 1.\n");
  EXPECT_EQ(older.err, "");
}

}  // namespace
}  // namespace ta::cli
