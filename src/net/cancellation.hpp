#pragma once
// Stopping every transfer at once, for quitting: a process-wide flag that each
// libcurl handle checks from its progress callback.

namespace ta::net {

// Running transfers stop at their next progress check (libcurl makes one at
// least once a second, also while nothing arrives); later ones stop as they
// begin. A stopped download fails with "{request_failed}: the download was
// cancelled" and leaves no file behind.
void cancel_transfers();

// Lets transfers run again after cancel_transfers().
void allow_transfers();

bool transfers_cancelled();

}  // namespace ta::net
