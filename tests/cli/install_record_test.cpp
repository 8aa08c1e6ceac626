// The program records an install in the manifest while it still holds the
// plug-in's cache folder, so that an uninstall waiting for the folder (in the
// window, or another run of the program) finds the record to remove.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>
#include <thread>

#include "base/app_info.hpp"
#include "base/path_lock.hpp"
#include "base/sha256.hpp"
#include "cli/cli.hpp"
#include "cli/pack_file.hpp"
#include "plugins/install.hpp"
#include "plugins/manifest.hpp"
#include "support/child_process.hpp"
#include "support/file_watch.hpp"
#include "support/temp_env.hpp"
#include "support/tool_folder.hpp"
#include "support/zip_builder.hpp"

namespace ta::cli {
namespace {
namespace fs = std::filesystem;

class InstallRecordTest : public testing::IsolatedTest {
 protected:
  testing::ToolFolder tools{TA_SOURCE_DIR "/hosttools/linux:/usr/bin:/bin"};
  fs::path data() const { return home() / "Library/Application Support/TarnvaleAudio/Manager"; }
};

// The program installs while this test holds the manifest: once it waits for
// the manifest to record the install, the plug-in's cache folder must still
// be its own. A pack import, and a repair from the package the import kept.
TEST_F(InstallRecordTest, TheProgramRecordsAnInstallWhileItHoldsThePluginsCacheFolder) {
  const std::string zip = testing::make_zip({{"Delay.vst3/Contents/Info.plist", "vst3 1.0"}});
  const fs::path pack = tmp() / "pack";
  testing::write_file(pack / "delay-1.0.zip", zip);
  const PackEntry entry{"p1",  "delay",         "Delay",         "1.0",     std::string(app_info::platform),
                        false, hex_sha256(zip), "delay-1.0.zip", zip.size()};
  ASSERT_TRUE(write_pack(pack, {entry}));
  const auto tarnvale = [](const std::vector<std::string>& args) {
    std::ostringstream out, err;
    std::istringstream in;
    const int code = run(args, {out, err, in});
    return std::to_string(code) + " " + err.str();
  };

  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"pack", "import", pack.string()}, std::vector<std::string>{"repair", "delay"}}) {
    SCOPED_TRACE(args[0]);
    fs::remove(home() / "Library/Audio/Plug-Ins/VST3/Delay.vst3/Contents/Info.plist");  // for the repair
    testing::StartedLater program([&] { return tarnvale(args); });

    fs::create_directories(data());
    auto held = PathLock::acquire(data() / plugins::manifest_file_name);
    ASSERT_TRUE(held);
    std::optional<PathLock> manifest(std::move(held.value()));
    testing::FileWatch manifest_tried;
    manifest_tried.add(data(), ".installed.json.ta-lock", IN_OPEN);
    program.start();
    ASSERT_TRUE(manifest_tried.seen_within(std::chrono::seconds(20)));
    // The start-up sweep opens the manifest's lock file too: the install tries
    // the manifest once its bundle is placed.
    const fs::path placed = home() / "Library/Audio/Plug-Ins/VST3/Delay.vst3/Contents/Info.plist";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!fs::exists(placed) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(fs::exists(placed));

    auto cache_folder = PathLock::try_acquire(plugins::download_cache_folder(places(), "delay"));
    ASSERT_TRUE(cache_folder);
    EXPECT_FALSE(cache_folder.value()) << "the cache folder was let go before the install was recorded";
    cache_folder.value().reset();

    manifest.reset();
    EXPECT_EQ(program.text(), "0 ");
    ASSERT_EQ(plugins::load_manifest(places()).value().size(), 1u);
  }
}

// The program writes the window's log: its start and each install, under its own target,
// and sweeps what a killed writer left before it starts.
TEST_F(InstallRecordTest, TheProgramWritesTheLogAndSweepsAtStart) {
  const std::string zip = testing::make_zip({{"Delay.vst3/Contents/Info.plist", "vst3 1.0"}});
  const fs::path pack = tmp() / "pack";
  testing::write_file(pack / "delay-1.0.zip", zip);
  ASSERT_TRUE(write_pack(pack, {{"p1", "delay", "Delay", "1.0", std::string(app_info::platform), false, hex_sha256(zip),
                                 "delay-1.0.zip", zip.size()}}));
  // A settings write killed before its commit (AtomicFile's temporary name).
  const fs::path leftover = data() / ".config.json.4242.1.tmp";
  testing::write_file(leftover, "{");

  std::ostringstream out, err;
  std::istringstream in;
  ASSERT_EQ(run({"pack", "import", pack.string()}, {out, err, in}), 0) << err.str();
  EXPECT_FALSE(fs::exists(leftover));
  const std::string log = testing::read_file(home() / "Library/Logs/com.tarnvaleaudio.manager/manager.log");
  EXPECT_THAT(log, ::testing::HasSubstr("[tarnvale][INFO] tarnvale pack import starting | version="));
  EXPECT_THAT(log, ::testing::HasSubstr("[tarnvale][INFO] installed delay 1.0 (installed, 1 bundles)\n"));
  EXPECT_THAT(out.str(), ::testing::Not(::testing::HasSubstr("[tarnvale]"))) << "the log is not echoed";
}

}  // namespace
}  // namespace ta::cli
