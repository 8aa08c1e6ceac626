// The program's changes to plug-ins noted in the history, and `tarnvale
// history` showing it.

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "base/app_info.hpp"
#include "base/files.hpp"
#include "base/json.hpp"
#include "base/sha256.hpp"
#include "cli/cli.hpp"
#include "cli/pack_file.hpp"
#include "plugins/history.hpp"
#include "plugins/manifest.hpp"
#include "support/installed_plugin.hpp"

namespace ta::cli {
namespace {

namespace fs = std::filesystem;

// Runs the program's commands in-process against a test home folder, then checks what reached the
// history file and what the history command prints. Packs are built on disk and imported through
// run(), and the file is read back with plugins::read_history, so stored entries and printed text
// are compared separately. Commands within a test share one home, so their order decides what each
// later entry holds.
struct Ran {
  int code;
  std::string out, err;
};

class ProgramHistory : public testing::InstalledPluginTest {
 protected:
  fs::path history() const { return home() / "Library/Logs/com.tarnvaleaudio.manager/history.log"; }

  // Each call gets fresh streams and an empty input, so out and err hold the text of that one
  // command.
  Ran tarnvale(const std::vector<std::string>& args) {
    std::ostringstream out, err;
    std::istringstream in;
    const int code = run(args, {out, err, in});
    return {code, out.str(), err.str()};
  }

  // A pack of "delay" at `version`, as `pack export` writes one.
  fs::path pack_of(const std::string& version) {
    const fs::path folder = tmp() / ("pack-" + version);
    const std::string bytes = testing::make_zip(release(version));
    const std::string file = "delay-" + version + "-" + std::string(app_info::platform) + ".zip";
    // A failure here is recorded without stopping, since the ASSERT macros need a function that
    // returns void.
    EXPECT_TRUE(create_folders(folder));
    testing::write_file(folder / file, bytes);
    EXPECT_TRUE(write_pack(folder, {{"p1", "delay", "Delay", version, std::string(app_info::platform), false,
                                     hex_sha256(bytes), file, bytes.size()}}));
    return folder;
  }

  // Each entry without its time: front end, action, plug-in, from, to, result.
  std::vector<std::string> entries() {
    std::vector<std::string> shown;
    const auto read = plugins::read_history(history(), 100);
    for (const plugins::HistoryEntry& entry : read.value())
      shown.push_back(entry.front_end + " " + entry.action + " " + entry.plugin + " " + entry.from.value_or("-") + " " +
                      entry.to.value_or("-") + ": " + entry.result);
    return shown;
  }
};

TEST_F(ProgramHistory, PackImportRepairAndUninstallAreNotedAndShown) {
  EXPECT_EQ(tarnvale({"history"}).out, "No changes yet.\n");
  EXPECT_EQ(tarnvale({"pack", "import", pack_of("1.0").string()}).code, all_done);
  EXPECT_EQ(tarnvale({"pack", "import", pack_of("2.0").string()}).code, all_done);
  EXPECT_EQ(tarnvale({"repair", "delay"}).code, all_done);
  EXPECT_EQ(tarnvale({"uninstall", "delay"}).code, all_done);
  EXPECT_EQ(tarnvale({"uninstall", "delay"}).code, some_failed);
  // Each "from" is what the step before left: 1.0 becomes 2.0, the repair has 2.0 on both sides,
  // and the uninstall ends at nothing. The second uninstall fails yet is noted too, with its error
  // as the result. The history command run at the top adds no entry.
  const std::vector<std::string> noted = {
      "program pack import delay - 1.0: ok",
      "program pack import delay 1.0 2.0: ok",
      "program repair delay 2.0 2.0: ok",
      "program uninstall delay 2.0 -: ok",
      "program uninstall delay - -: plugin 'delay' is not in the installed manifest",
  };
  EXPECT_EQ(entries(), noted);

  const auto written = plugins::read_history(history(), 100).value();
  std::string lines;
  for (const plugins::HistoryEntry& entry : written) lines += plugins::history_line(entry) + "\n";
  const Ran shown = tarnvale({"history"});
  EXPECT_EQ(shown.code, all_done);
  EXPECT_EQ(shown.out, lines);
  // Of the five entries the last two are written[3] and written[4], so the expected text is the
  // tail from the successful uninstall on, oldest first.
  EXPECT_EQ(tarnvale({"history", "-n", "2"}).out, lines.substr(lines.find(plugins::history_line(written[3]))));

  const Ran json = tarnvale({"--json", "history", "-n", "1"});
  std::vector<Json> events;
  std::istringstream out(json.out);
  for (std::string line; std::getline(out, line);) events.push_back(Json::parse(line));
  Json change = {{"event", "change"}};
  change.update(to_json(written.back()));
  // The entry shown is the failed uninstall, but showing it succeeds, so the exit code is 0.
  EXPECT_EQ(events, (std::vector<Json>{change, {{"event", "result"}, {"exitCode", 0}, {"changed", 0}}}));

  EXPECT_EQ(tarnvale({"history", "-n", "0"}).code, usage_error);
}

TEST_F(ProgramHistory, AHistoryThatCannotBeReadIsAFailureNamingIt) {
  // Making a folder at the log's own path gives a read that fails whatever the user's permissions.
  fs::create_directories(history());
  const Ran ran = tarnvale({"history"});
  EXPECT_EQ(ran.code, some_failed);
  EXPECT_EQ(ran.err, "history: cannot read " + history().string() + ": not a regular file\n");
}

}  // namespace
}  // namespace ta::cli
