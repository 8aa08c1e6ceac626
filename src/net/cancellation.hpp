#pragma once
// Stopping every transfer at once, for quitting: a process-wide flag that each
// libcurl handle checks from its progress callback.

#include <chrono>

namespace ta::net {

// Running transfers stop at their next progress check (libcurl makes one at
// least once a second, also while nothing arrives); later ones stop as they
// begin, and pauses between retries end at once. A stopped download fails with
// "{request_failed}: the download was cancelled" and leaves no file behind.
void cancel_transfers();

// Lets transfers run again after cancel_transfers().
void allow_transfers();

bool transfers_cancelled();

// Waits for `duration`, or until transfers are cancelled.
void pause_unless_cancelled(std::chrono::milliseconds duration);

}  // namespace ta::net
