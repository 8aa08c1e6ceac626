#pragma once
// Downloads with progress: one plain HTTP GET streamed to a file and hashed as
// it arrives, with a progress message per received chunk.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "base/result.hpp"

namespace ta::net {

// Where a download's progress messages go. Sending is fire-and-forget.
class ProgressSink {
 public:
  virtual ~ProgressSink() = default;
  virtual void send(const Json& message) = 0;
};

// The progress message: {"percent", "received_bytes", "total_bytes"}. Percent
// and total are null when the response announced no length.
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

// How hard a download tries to finish a body that stops arriving.
struct ResumePolicy {
  // Further requests after the first, each asking only for the missing bytes.
  int attempts = 3;
  // A transfer that receives nothing for this long counts as dropped.
  std::chrono::seconds stall_timeout{60};
};

// GETs `url` with a fresh client (redirects followed, http and https only) and
// streams the body of a 2xx response into `path`, sending one progress message
// per received chunk on `progress`. The body goes to a hidden temporary file
// beside `path` and is hashed as it arrives; only when its SHA-256 matches
// `expected_sha256` (letter case aside; nothing means any body will do) is it
// renamed to `path`. On any failure nothing is left at `path`'s name or beside it.
//
// A body that drops or stalls part-way is resumed: a Range request for the
// missing bytes, guarded by If-Range with the response's ETag or Last-Modified,
// continues the file, the digest and the progress count; a server that answers
// with the whole body instead starts them over from zero, and so does a retry
// when the response named no validator. After `policy.attempts` such retries
// the last failure is the answer.
//
// An announced length larger than the free space of the folder is refused
// before it is written: "not enough free space: {needed} bytes needed, {free}
// bytes free in {folder}". Transfers stopped by cancel_transfers() fail with
// "{request_failed}: the download was cancelled". Answers the body's length.
Result<std::uint64_t> download_to_file(const std::string& url, const std::optional<std::string>& expected_sha256,
                                       const std::filesystem::path& path, ProgressSink& progress,
                                       const DownloadTexts& texts, const ResumePolicy& policy = {});

}  // namespace ta::net
