#include "plugins/install_stops.hpp"

#include <gtest/gtest.h>

namespace ta::plugins {
namespace {

// A stop reaches the installations waiting at the time and those running,
// and no later one.
TEST(InstallStops, ReachWaitingAndRunningInstallationsOnly) {
  install_queued("reach");
  auto running = install_starting("reach");
  install_queued("reach");
  request_install_stop("reach", net::StopReason::cancel);
  EXPECT_EQ(running->reason(), net::StopReason::cancel);
  EXPECT_EQ(install_starting("reach")->reason(), net::StopReason::cancel) << "the one that waited";
  EXPECT_EQ(install_starting("reach")->reason(), net::StopReason::none) << "asked for after the stop";

  request_install_stop("nothing-runs", net::StopReason::pause);
  EXPECT_EQ(install_starting("nothing-runs")->reason(), net::StopReason::none);
}

TEST(StopSignal, ACancelReplacesAPauseButNotTheOtherWayRound) {
  net::StopSignal paused, cancelled;
  paused.request(net::StopReason::pause);
  paused.request(net::StopReason::cancel);
  EXPECT_EQ(paused.reason(), net::StopReason::cancel);
  cancelled.request(net::StopReason::cancel);
  cancelled.request(net::StopReason::pause);
  EXPECT_EQ(cancelled.reason(), net::StopReason::cancel);
}

}  // namespace
}  // namespace ta::plugins
