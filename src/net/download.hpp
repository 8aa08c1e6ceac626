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

#include "base/files.hpp"
#include "base/record.hpp"
#include "base/result.hpp"
#include "base/sink.hpp"
#include "net/cancellation.hpp"
#include "net/http.hpp"

namespace ta::net {

// One progress message per received chunk of a download. Percent and total
// are null when the response announced no length.
struct DownloadProgress {
  std::optional<double> percent;
  std::uint64_t received_bytes = 0;
  std::optional<std::uint64_t> total_bytes;

  // The message for `received_bytes` of `total_bytes`: the percent unrounded,
  // never above 100, and 0 of an empty body.
  static DownloadProgress of(std::uint64_t received_bytes, std::optional<std::uint64_t> total_bytes);

  static constexpr auto fields() {
    return std::tuple{field("percent", &DownloadProgress::percent),
                      field("received_bytes", &DownloadProgress::received_bytes),
                      field("total_bytes", &DownloadProgress::total_bytes)};
  }
};

// Where a download's progress messages go.
using ProgressSink = Sink<DownloadProgress>;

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
  // Waits out the pause before a retry, given the download's stop signal (a
  // continuable download's, else one that only cancel_transfers() stops). The
  // default ends the pause the moment the download is stopped, so a cancel, a
  // pause or quitting never waits for it.
  std::function<void(std::chrono::seconds, const StopSignal&)> pause =
      [](std::chrono::seconds wait, const StopSignal& stop) { stop.wait_for(wait); };
};

// What a download that can be stopped, and continued by a later call, needs.
struct Continuable {
  // Ends the download at once: "{request_failed}: the download was cancelled".
  // After a pause (or cancel_transfers()) `partial` keeps what was received;
  // after a cancel it goes.
  const StopSignal& stop;
  // The body is written to this file itself rather than to a hidden temporary,
  // so that it survives a stop, a kill or a restart; it is renamed to the
  // download's path once verified, and removed on any other failure.
  std::filesystem::path partial;
  // What `partial` holds from an earlier call: its first `kept_bytes` of the
  // body `validator` named. They are read into the digest; when they already
  // have the expected digest (or are as long as the whole body, `total_bytes`,
  // with no digest to check) they are the body and nothing is asked for.
  // Otherwise the rest is asked for (If-Range); a server whose body changed
  // sends it whole. Without a validator the download starts over.
  std::uint64_t kept_bytes = 0;
  std::optional<std::string> validator = std::nullopt;
  std::optional<std::uint64_t> total_bytes = std::nullopt;
  // Called when an answer starts a body afresh, before its first byte is
  // written: its validator and length, for a record beside `partial`.
  std::function<void(const std::optional<std::string>& validator, std::optional<std::uint64_t> total_bytes)> on_body =
      nullptr;
};

// What download_to_file is asked to fetch, where to, and how.
struct DownloadRequest {
  std::string url;
  std::optional<std::string> expected_sha256 = std::nullopt;
  std::filesystem::path path;
  ProgressSink& progress;
  const DownloadTexts& texts;
  ResumePolicy policy = {};
  const Continuable* continuable = nullptr;
  Durability durability = Durability::to_disk;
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
// download starts over at once, without a Range and without counting a retry,
// and so does a Range answered 416: it starts past the end of the body.
// Every 200 sets the progress total afresh (null when it announces no length).
// When the budget is spent, the last failure is the answer.
//
// An announced length larger than the free space of the folder is refused
// before it is written: "not enough free space: {needed} bytes needed, {free}
// bytes free in {folder}". Transfers stopped by cancel_transfers() fail with
// "{request_failed}: the download was cancelled". Answers the body's length.
//
// With `continuable`, the body goes to its partial file and the download also
// stops on its signal (see Continuable). A continued body whose digest does
// not match is fetched once more from the start before the mismatch is the
// answer, since the kept bytes may be what went wrong.
//
// The body is written and hashed on a thread of its own while the next chunk
// arrives (body_writer.hpp). With Durability::to_disk it is flushed to the
// disk before it takes its name, its write-back started as it is written;
// a copy that is checked again wherever it is used (a package in the
// download cache) need not be.
Result<std::uint64_t> download_to_file(const DownloadRequest& request);

}  // namespace ta::net
