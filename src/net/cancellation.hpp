#pragma once
// Stopping transfers: all at once, for quitting (a process-wide flag), or
// those of one piece of work (a StopSignal). libcurl handles check both from
// their progress callback.

#include <atomic>
#include <chrono>

namespace ta::net {

// Running transfers stop at their next progress check (libcurl makes one at
// least once a second, also while nothing arrives); later ones stop as they
// begin, and pauses between retries end at once. A stopped download fails with
// "{request_failed}: the download was cancelled" and leaves no file behind,
// but for a continuable one's partial file, kept for a later call.
void cancel_transfers();

// Lets transfers run again after cancel_transfers().
void allow_transfers();

bool transfers_cancelled();

// Why someone asked a piece of work to stop.
enum class StopReason { none, cancel, pause };

// A request to stop one piece of work, such as one plug-in's installation,
// from any thread. Its transfers stop at their next progress check, as for
// cancel_transfers(), and its waits end at once.
class StopSignal {
 public:
  // The first request holds, except that a cancel replaces a pause: dropping
  // the work is the stronger wish.
  void request(StopReason reason);
  StopReason reason() const { return reason_.load(); }
  // Stopped by a request or by cancel_transfers().
  bool stopped() const { return reason() != StopReason::none || transfers_cancelled(); }
  // Waits for `duration`, or until stopped.
  void wait_for(std::chrono::milliseconds duration) const;

 private:
  std::atomic<StopReason> reason_{StopReason::none};
};

}  // namespace ta::net
