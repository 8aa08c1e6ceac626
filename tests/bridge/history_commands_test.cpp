// The window's changes to a plug-in as its commands make them, each noted in
// the history, and the history's last entries in what a support message
// attaches.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bridge/commands/host.hpp"
#include "bridge/commands/plugins.hpp"
#include "plugins/history.hpp"
#include "plugins/manifest.hpp"
#include "support/installed_plugin.hpp"

namespace ta::bridge {
namespace {

namespace fs = std::filesystem;
using plugins::HistoryEntry;

// Runs the window's plug-in commands against packages from the fixture's server and compares the
// text they leave in history.log. install_in_window offers a zip, calls commands::install_plugin
// and, when that succeeds, passes the result to record, which writes the manifest in the page's
// place. A test must therefore record an install or a revert before its next command if that
// command is to see the new version as installed. entries then reads the file back as plain lines
// without times. The second test fills the same file directly through plugins::note_change and
// checks how commands::support_log appends it to the manager's own log.
class WindowHistory : public ta::testing::InstalledPluginTest {
 protected:
  engine::Engine engine{places()};
  Context context{engine};

  fs::path log_folder() const { return home() / "Library/Logs/com.tarnvaleaudio.manager"; }

  // download_and_install_plugin of "delay" at `version`, recorded afterwards
  // as the page records it when it succeeds.
  Result<plugins::InstallResult> install_in_window(const std::string& version, bool damaged = false) {
    plugins::PackageDownload offered = server.offer("delay-" + version + ".zip", testing::make_zip(release(version)));
    // Still 64 characters long, as a SHA-256 in hex is, so the install gets as far as comparing it
    // with the package and fails there.
    if (damaged) offered.expected_sha256.assign(64, '0');
    const commands::InstallPluginRequest request{offered.url,
                                                 offered.expected_sha256,
                                                 offered.filename,
                                                 "delay",
                                                 version,
                                                 std::make_shared<testing::ProgressRecorder>(),
                                                 {}};
    auto installed = commands::install_plugin(request, context);
    // A failed install records nothing, so after the refused 3.0 the manifest still says 2.0, and
    // the next entry starts from 2.0 again.
    if (installed) record(version, installed.value());
    return installed;
  }

  // Returns void because ASSERT_TRUE needs that. On a failure it leaves this function alone, and
  // the test that called it goes on.
  void record(const std::string& version, const plugins::InstallResult& installed) {
    ASSERT_TRUE(plugins::record_install(places(), {"delay", version, "2026-12-19T00:00:00.000Z",
                                                   installed.installed_paths, installed.downloaded_path, false}));
  }

  // Each entry without its time: front end, action, plug-in, from, to, result.
  std::vector<std::string> entries() {
    std::vector<std::string> shown;
    auto read = plugins::read_history(log_folder() / "history.log", 100);
    EXPECT_TRUE(read) << read.error().message;
    // The time differs from run to run, so it is dropped to let whole lines be compared. A missing
    // version shows as "-": the first install gives "delay - 1.0" and an uninstall gives "delay
    // 1.0 -".
    for (const HistoryEntry& entry : read.value())
      shown.push_back(entry.front_end + " " + entry.action + " " + entry.plugin + " " + entry.from.value_or("-") + " " +
                      entry.to.value_or("-") + ": " + entry.result);
    return shown;
  }
};

TEST_F(WindowHistory, EveryChangeIsNotedWithItsVersionsAndItsResult) {
  ASSERT_TRUE(install_in_window("1.0"));
  // Installing the version that is already there is noted as "reinstall" with 1.0 on both sides.
  // The next line goes from 1.0 to 2.0 and is noted as "update".
  ASSERT_TRUE(install_in_window("1.0"));
  ASSERT_TRUE(install_in_window("2.0"));  // keeps 1.0 for a way back
  EXPECT_FALSE(install_in_window("3.0", true));
  // The stop is asked for before the install runs, so no timing is involved: the install that
  // follows finds it and ends as Cancelled. It is noted all the same, from 2.0 to 3.0.
  engine.install_stops().queued("delay");
  engine.install_stops().request_stop("delay", net::StopReason::cancel);
  EXPECT_EQ(install_in_window("3.0").error().kind, ErrorKind::Cancelled);

  // Putting the kept package back is noted as "repair", from 2.0 to 2.0, because the version does
  // not change.
  ASSERT_TRUE(commands::reinstall_kept_package({"delay", {}}, context));
  auto reverted = commands::revert_plugin({"delay"}, context);
  ASSERT_TRUE(reverted) << reverted.error().message;
  // A revert's result is recorded as an install's is, so that the uninstall after it starts from
  // 1.0.
  record("1.0", reverted.value());
  ASSERT_TRUE(commands::uninstall_plugin({"delay"}, context));
  // The uninstall before has dropped the record, so this one fails, and its entry has neither
  // version: "delay - -" and the error's text.
  EXPECT_FALSE(commands::uninstall_plugin({"delay"}, context));

  // Oldest first, one line for each command run above, failed ones included; for those the result
  // is the error's message instead of "ok".
  EXPECT_EQ(entries(), (std::vector<std::string>{
                           "window install delay - 1.0: ok",
                           "window reinstall delay 1.0 1.0: ok",
                           "window update delay 1.0 2.0: ok",
                           "window update delay 2.0 3.0: file integrity check failed (SHA-256 mismatch)",
                           "window update delay 2.0 3.0: installation cancelled",
                           "window repair delay 2.0 2.0: ok",
                           "window revert delay 2.0 1.0: ok",
                           "window uninstall delay 1.0 -: ok",
                           "window uninstall delay - -: plugin 'delay' is not in the installed manifest",
                       }));
}

// The log's end as before, then the history's last entries under a heading
// of their own, masked as the log is.
TEST_F(WindowHistory, TheSupportLogEndsWithTheLastChanges) {
  // With neither log written yet the answer is an empty text and not an error.
  EXPECT_EQ(commands::support_log({}, context).value(), "");
  // The log has no newline at its end, so the blank line before the history must come from the
  // heading's own two newlines.
  testing::write_file(log_folder() / "manager.log", "first line\nsecond line");
  EXPECT_EQ(commands::support_log({}, context).value(), "first line\nsecond line");

  // Sixty installs and the uninstall below make 61 entries. The last 50 are p11 to p59 and then
  // the uninstall, so the oldest eleven must be missing from the answer.
  for (int i = 0; i < 60; ++i)
    plugins::note_change(engine.places().history_file,
                         {plugins::by_program, plugins::change::install, "p" + std::to_string(i), {}, "1.0"}, nullptr);
  // This message holds the home folder's path, which gives the masking something to replace.
  const Error denied{ErrorKind::Io, "could not remove " + (home() / "Library/Audio/Plug-Ins/VST3/P.vst3").string()};
  plugins::note_change(engine.places().history_file, {plugins::by_window, plugins::change::uninstall, "p59", "1.0"},
                       &denied);

  const std::string text = commands::support_log({}, context).value();
  const std::string heading = "\n\n--- history.log: the last 50 changes to plug-ins, newest last ---\n";
  ASSERT_TRUE(text.starts_with("first line\nsecond line" + heading)) << text;
  const auto last = plugins::read_history(log_folder() / "history.log", 50).value();
  std::string lines;
  for (const HistoryEntry& entry : last) lines += plugins::history_line(entry) + "\n";
  // Guards the replace below: without a match, find would give npos and replace would throw. One
  // replacement is enough, because the home folder stands in a single entry, the denied uninstall.
  ASSERT_NE(lines.find(home().string()), std::string::npos);
  EXPECT_EQ(text.substr(text.find(heading) + heading.size()),
            lines.replace(lines.find(home().string()), home().string().size(), "~"));
  // Without manager.log the heading opens the text, so its two leading newlines go too. That is
  // what the "+ 2" skips.
  fs::remove(log_folder() / "manager.log");
  EXPECT_EQ(commands::support_log({}, context).value(), text.substr(text.find(heading) + 2));
  EXPECT_TRUE(
      text.ends_with("window   uninstall    p59  1.0 → -  could not remove ~/Library/Audio/Plug-Ins/VST3/P.vst3\n"));
}

}  // namespace
}  // namespace ta::bridge
