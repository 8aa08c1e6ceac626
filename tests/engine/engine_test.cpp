#include "engine/engine.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/app_info.hpp"
#include "base/log.hpp"
#include "base/platform.hpp"
#include "support/temp_env.hpp"

namespace ta::engine {
namespace {

// The installations of one engine take one placement turn and hear the stops
// asked of it; another engine's share neither.
TEST(Engine, InstallationsShareTheirEnginesTurnAndStopsOnly) {
  Engine window{Places{}}, other{Places{}};
  window.install_stops().queued("delay");
  other.install_stops().queued("delay");
  window.install_stops().request_stop("delay", net::StopReason::cancel);
  const plugins::InstallOptions first = window.install_options("delay");
  const plugins::InstallOptions beside = other.install_options("delay");
  EXPECT_EQ(first.stop->reason(), net::StopReason::cancel);
  EXPECT_EQ(beside.stop->reason(), net::StopReason::none);

  const net::StopSignal never;
  net::StopSignal given_up;
  given_up.request(net::StopReason::cancel);
  auto placing = first.turn->take(never, [] {});
  ASSERT_TRUE(placing);
  bool waited = false;
  EXPECT_FALSE(window.install_options("reverb").turn->take(given_up, [&] { waited = true; }))
      << "the engine's turn is taken";
  EXPECT_TRUE(waited);
  EXPECT_TRUE(beside.turn->take(never, [] {})) << "another engine's turn is its own";
}

// The sweeps look in the test's own places.
using EngineStart = testing::IsolatedTest;

TEST_F(EngineStart, AttachesTheLogInItsFolder) {
  Places places = this->places();
  places.log_folder = home() / "logs";
  Engine engine{places};
  ASSERT_TRUE(engine.start({.log_target = log::cli_target, .log_to_stdout = false}));
  engine.log_start("tarnvale test starting");
  EXPECT_THAT(
      testing::read_file(places.log_folder / "manager.log"),
      ::testing::EndsWith("[tarnvale][INFO] tarnvale test starting | version=" + std::string(app_info::version) +
                          " | platform=" + std::string(platform::os_name) + "\n"));
}

}  // namespace
}  // namespace ta::engine
