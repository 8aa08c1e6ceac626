// A repair from the kept package while another process updates the same
// plug-in: the window updates, the command-line program repairs, and the
// repair must mend what the update left, never put back what it replaced.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>

#include "base/sha256.hpp"
#include "plugins/install.hpp"
#include "plugins/previous_versions.hpp"
#include "plugins/receipts.hpp"
#include "support/child_process.hpp"
#include "support/file_watch.hpp"
#include "support/loopback_server.hpp"
#include "support/progress_recorder.hpp"
#include "support/temp_env.hpp"
#include "support/tool_folder.hpp"
#include "support/zip_builder.hpp"

namespace ta::plugins {
namespace {
namespace fs = std::filesystem;
using ::testing::ElementsAre;

std::string release(const std::string& version) {
  return testing::make_zip({{"Delay.vst3/Contents/Info.plist", "vst3 " + version},
                            {"Delay.component/Contents/Info.plist", "au " + version}});
}

class RepairTest : public testing::IsolatedTest {
 protected:
  testing::ToolFolder tools{TA_SOURCE_DIR "/hosttools/linux:/usr/bin:/bin"};
  testing::ProgressRecorder progress;
  fs::path vst3() const { return home() / "Library/Audio/Plug-Ins/VST3"; }
};

// The program's repair starts while the window's update downloads 2.0 (its
// package held half-way) and has to wait for the plug-in's cache folder; it
// then repairs 2.0, which the update placed, from 2.0's kept package.
TEST_F(RepairTest, ARepairWaitingForAnUpdateRepairsTheVersionTheUpdatePlaced) {
  const fs::path pack_file = tmp() / "pack/delay-1.0.zip";
  testing::write_file(pack_file, release("1.0"));
  auto first =
      install_package_file(places(), {{}, hex_sha256(release("1.0")), "delay-1.0.zip", "delay", "1.0"}, pack_file);
  ASSERT_TRUE(first) << first.error().message;

  // The program, forked before any thread of this test starts.
  testing::StartedLater program([this] {
    auto repaired = reinstall_kept_package(places(), "delay");
    return repaired ? std::string("repaired") : repaired.error().message;
  });

  const std::string version_2 = release("2.0");
  std::promise<void> half_sent, go_on;
  std::shared_future<void> going_on = go_on.get_future().share();
  testing::LoopbackServer server([&](httplib::Server& routes) {
    routes.Get("/delay-2.0.zip", [&](const httplib::Request&, httplib::Response& res) {
      res.set_content_provider(version_2.size(), "application/zip",
                               [&](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                 const std::size_t half = version_2.size() / 2;
                                 if (offset == half) {
                                   half_sent.set_value();
                                   going_on.wait_for(std::chrono::seconds(30));
                                 }
                                 const std::size_t end = offset < half ? half : version_2.size();
                                 return sink.write(version_2.data() + offset, end - offset);
                               });
    });
  });
  auto window = std::async(std::launch::async, [&] {
    return install_package(
        places(), {server.url("/delay-2.0.zip"), hex_sha256(version_2), "delay-2.0.zip", "delay", "2.0"}, progress);
  });
  ASSERT_EQ(half_sent.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);

  // The program waits for the cache folder the update holds once it tries its lock.
  testing::FileWatch lock_tried;
  lock_tried.add(places().download_cache_root, ".delay.ta-lock", IN_OPEN);
  program.start();
  EXPECT_TRUE(lock_tried.seen_within(std::chrono::seconds(20)));
  go_on.set_value();
  auto updated = window.get();
  ASSERT_TRUE(updated) << updated.error().message;
  EXPECT_EQ(program.text(), "repaired");

  EXPECT_EQ(testing::read_file(vst3() / "Delay.vst3/Contents/Info.plist"), "vst3 2.0");
  EXPECT_EQ(read_receipt(places(), "delay").value()->version, "2.0");
  std::vector<std::string> kept;
  for (const PreviousVersion& previous : previous_versions(places())) kept.push_back(previous.version);
  EXPECT_THAT(kept, ElementsAre("1.0"));
}

}  // namespace
}  // namespace ta::plugins
