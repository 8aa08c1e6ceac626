#pragma once
// Downloads with progress: one plain HTTP GET into memory with a progress
// message per received chunk.

#include <cstdint>
#include <optional>
#include <string>

#include "base/json.hpp"
#include "base/result.hpp"

namespace ta::net {

// Where a download's progress messages go. Sending is fire-and-forget.
class ProgressSink {
 public:
  virtual ~ProgressSink() = default;
  virtual void send(const Json& message) = 0;
};

// The largest body a download holds in memory. Packages are verified before
// anything touches the disk, so the whole body has to fit.
inline constexpr std::uint64_t download_size_limit = std::uint64_t{16} << 30;  // 16 GiB

// The progress message: {"percent", "received_bytes", "total_bytes"}. Percent
// and total are null when the response announced no length.
Json progress_message(std::uint64_t received_bytes, std::optional<std::uint64_t> total_bytes);

// The failure texts of one kind of download: the lead texts of
// "{request_failed}: {error}", "{bad_status} {status}", "{read_failed}: {error}",
// and the digest mismatch.
struct DownloadTexts {
  const char* request_failed;
  const char* bad_status;
  const char* read_failed;
  const char* mismatch;
};

// GETs `url` with a fresh client (redirects followed, http and https only, no
// time limit), sends one progress message per received chunk on `progress` and
// answers the body of a 2xx response. A body over `size_limit` is refused with
// "download refused: the package is larger than the limit of {limit} bytes".
Result<std::string> fetch_with_progress(const std::string& url, ProgressSink& progress, const DownloadTexts& texts,
                                        std::uint64_t size_limit = download_size_limit);

}  // namespace ta::net
