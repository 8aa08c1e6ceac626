#pragma once
// Downloads with progress: one plain HTTP GET streamed to a file and hashed as
// it arrives, with a progress message per received chunk.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "base/record.hpp"
#include "base/result.hpp"
#include "net/cancellation.hpp"
#include "net/http.hpp"

namespace ta::net {

// Where a download's progress messages go. Sending is fire-and-forget.
class ProgressSink {
 public:
  virtual ~ProgressSink() = default;
  virtual void send(const Json& message) = 0;
};

// One progress message per received chunk of a download. Percent and total
// are null when the response announced no length.
struct DownloadProgress {
  std::optional<double> percent;
  std::uint64_t received_bytes = 0;
  std::optional<std::uint64_t> total_bytes;

  static constexpr auto fields() {
    return std::tuple{field("percent", &DownloadProgress::percent),
                      field("received_bytes", &DownloadProgress::received_bytes),
                      field("total_bytes", &DownloadProgress::total_bytes)};
  }
};

// The progress message: {"percent", "received_bytes", "total_bytes"}.
Json progress_message(std::uint64_t received_bytes, std::optional<std::uint64_t> total_bytes);

// The failure texts of one kind of download: the lead texts of
// "{request_failed}: {error}", "{bad_status} {status}", "{read_failed}: {error}",
// "{write_failed}: {error}", and the digest mismatch.
struct DownloadTexts {
  const char* request_failed;
  const char* bad_status;
  const char* read_failed;
  const char* write_failed;
  const char* mismatch;
};

// How hard a download tries to finish a body once it has begun.
struct ResumePolicy {
  // The retry budget: further requests after the first, for the whole
  // download. Before retry n the download pauses 1, 2, 4, 8, 8 ... seconds
  // (doubling from one second, at most eight), so the default budget waits out
  // about 23 seconds of outage, such as a Wi-Fi roam or a VPN reconnecting.
  int attempts = 5;
  // A transfer that receives nothing for this long counts as stalled.
  std::chrono::seconds stall_timeout = default_stall_timeout;
  // Waits out the pause before a retry. The default ends early when transfers
  // are cancelled, so quitting never waits for it.
  std::function<void(std::chrono::seconds)> pause = pause_unless_cancelled;
};

// GETs `url` with a fresh client (redirects followed, http and https only) and
// streams the body of a 2xx response into `path`, sending one progress message
// per received chunk on `progress`. The body goes to a hidden temporary file
// beside `path` and is hashed as it arrives; only when its SHA-256 matches
// `expected_sha256` (letter case aside; nothing means any body will do) is it
// renamed to `path`. On any failure nothing is left at `path`'s name or beside it.
//
// Before any 2xx answer has come, only a stall is retried: a request sent and
// then answered with nothing for `policy.stall_timeout`. Anything else (no
// connection, a reset or empty reply, an error status) is the answer at once.
//
// Once a 2xx answer has come, each of these counts against the retry budget:
// a body that drops or stalls part-way, a 206 that ends before the whole body,
// a retry that is refused, reset, answered empty or not at all, and a retry
// answered with a 5xx status. Each retry asks only for the missing bytes: a
// Range request guarded by If-Range with the response's ETag or Last-Modified
// continues the file, the digest and the progress count. A server that answers
// with the whole body instead starts them over from zero, and so does a retry
// when the response named no validator; a 206 whose Content-Range total
// differs from the body's known length belongs to another body, and the
// download starts over at once, without a Range and without counting a retry.
// Every 200 sets the progress total afresh (null when it announces no length).
// When the budget is spent, the last failure is the answer.
//
// An announced length larger than the free space of the folder is refused
// before it is written: "not enough free space: {needed} bytes needed, {free}
// bytes free in {folder}". Transfers stopped by cancel_transfers() fail with
// "{request_failed}: the download was cancelled". Answers the body's length.
Result<std::uint64_t> download_to_file(const std::string& url, const std::optional<std::string>& expected_sha256,
                                       const std::filesystem::path& path, ProgressSink& progress,
                                       const DownloadTexts& texts, const ResumePolicy& policy = {});

}  // namespace ta::net
