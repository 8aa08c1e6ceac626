/*
 * Checks which installations a stop reaches and which reason a signal ends up with. An
 * installation is announced with queued, gets its signal from starting, and is marked through
 * request_stop by name.
 */
#include "plugins/install_stops.hpp"

#include <gtest/gtest.h>

namespace ta::plugins {
namespace {

// A stop reaches the installations waiting at the time and those running,
// and no later one.
TEST(InstallStops, ReachWaitingAndRunningInstallationsOnly) {
  InstallStops stops;
  stops.queued("reach");
  auto running = stops.starting("reach");
  // One installation now runs and one waits, so the stop below has one of each kind to reach.
  stops.queued("reach");
  stops.request_stop("reach", net::StopReason::cancel);
  EXPECT_EQ(running->reason(), net::StopReason::cancel);
  EXPECT_EQ(stops.starting("reach")->reason(), net::StopReason::cancel) << "the one that waited";
  EXPECT_EQ(stops.starting("reach")->reason(), net::StopReason::none) << "asked for after the stop";

  // A stop that finds nothing queued or running is not kept for later, so the next start reads
  // none.
  stops.request_stop("nothing-runs", net::StopReason::pause);
  EXPECT_EQ(stops.starting("nothing-runs")->reason(), net::StopReason::none);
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
