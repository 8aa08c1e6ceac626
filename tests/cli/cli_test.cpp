// The command-line program as a user or a deployment script runs it: its
// words, its exit codes and its JSON lines.

#include "cli/cli.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

#include "base/json.hpp"
#include "plugins/manifest.hpp"
#include "plugins/settings.hpp"
#include "support/installed_plugin.hpp"

namespace ta::cli {
namespace {
namespace fs = std::filesystem;
using ::testing::HasSubstr;

struct Ran {
  int code;
  std::string out, err;

  // The JSON lines written, each parsed.
  std::vector<Json> events() const {
    std::vector<Json> parsed;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) parsed.push_back(Json::parse(line));
    return parsed;
  }
};

class CliTest : public testing::InstalledPluginTest {
 protected:
  Ran tarnvale(const std::vector<std::string>& args) {
    std::ostringstream out, err;
    std::istringstream in;
    const int code = run(args, {out, err, in});
    return {code, out.str(), err.str()};
  }

  // "delay" 1.0 installed and recorded as the window records it.
  void install_and_record() {
    auto installed = install("1.0", release("1.0"));
    ASSERT_TRUE(installed.ok()) << installed.error().message;
    ASSERT_TRUE(plugins::record_install({"delay", "1.0", "2026-12-16T00:00:00.000Z", installed.value().installed_paths,
                                         installed.value().downloaded_path, false}));
  }
};

TEST_F(CliTest, UsageErrorsExitWithTwoAndHelpWithNothingWrong) {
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
}

TEST_F(CliTest, FoldersAreShownAndSetByTheRulesOfSettings) {
  ASSERT_TRUE(plugins::save_config({std::nullopt, std::nullopt, false}));
  const Ran set = tarnvale({"folders", "--vst3", "/Studio/VST3", "--json"});
  EXPECT_EQ(set.code, all_done);
  ASSERT_EQ(set.events().size(), 2u);
  EXPECT_EQ(set.events()[0], (Json{{"event", "folders"}, {"vst3", "/Studio/VST3"}, {"au", au().string()}}));
  EXPECT_EQ(set.events()[1], (Json{{"event", "result"}, {"exitCode", 0}, {"changed", 1}}));
  EXPECT_FALSE(plugins::load_config().keeps_previous_version()) << "the other settings stay";

  const Ran relative = tarnvale({"folders", "--au", "Plug-Ins"});
  EXPECT_EQ(relative.code, some_failed);
  EXPECT_EQ(relative.err, "folders: custom AU folder must be an absolute path (starting with \"/\"): Plug-Ins\n");

  const Ran back = tarnvale({"folders", "--vst3", ""});
  EXPECT_EQ(back.out, "VST3 folder: " + vst3().string() + "\nAU folder:   " + au().string() + "\n");
}

TEST_F(CliTest, VerifyReportsEachPluginAndFailsOnDamage) {
  install_and_record();
  EXPECT_EQ(tarnvale({"verify"}).out, "delay: intact\n");

  fs::remove(vst3() / "Delay.vst3/Contents/MacOS/Delay");
  const Ran damaged = tarnvale({"verify", "--deep", "delay", "reverb"});
  EXPECT_EQ(damaged.code, some_failed);
  EXPECT_EQ(damaged.out, "delay: files missing\n  missing: " + (vst3() / "Delay.vst3/Contents/MacOS/Delay").string() +
                             "\nreverb: no record of its files\n");

  const auto events = tarnvale({"--json", "verify", "delay-beta"}).events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0]["event"], "verified");
  EXPECT_EQ(events[0]["slug"], "delay");  // a beta build's files are the release's
  EXPECT_EQ(events[0]["status"], "missing");
  EXPECT_EQ(events[1], (Json{{"event", "result"}, {"exitCode", 1}, {"changed", 0}}));
}

TEST_F(CliTest, UninstallRemovesWhatTheWindowWouldAndReportsWhatItCannot) {
  install_and_record();
  const Ran ran = tarnvale({"uninstall", "delay", "reverb", "--json"});
  EXPECT_EQ(ran.code, some_failed);
  const auto events = ran.events();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0]["event"], "uninstalled");
  EXPECT_EQ(events[0]["removed"], (Json{(vst3() / "Delay.vst3").string(), (au() / "Delay.component").string()}));
  EXPECT_EQ(events[1], (Json{{"event", "error"},
                             {"subject", "reverb"},
                             {"message", "plugin 'reverb' is not in the installed manifest"}}));
  EXPECT_FALSE(fs::exists(vst3() / "Delay.vst3"));
  EXPECT_TRUE(plugins::load_manifest().value().empty());
}

}  // namespace
}  // namespace ta::cli
