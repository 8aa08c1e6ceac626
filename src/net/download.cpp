#include "net/download.hpp"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <exception>

#include "base/files.hpp"
#include "base/os_error.hpp"
#include "base/sha256.hpp"
#include "base/text.hpp"
#include "net/cancellation.hpp"
#include "net/http.hpp"
#include "net/status_text.hpp"

namespace ta::net {
namespace fs = std::filesystem;
namespace {

Error bad_status_error(const DownloadTexts& texts, long status) {
  return error(ErrorKind::Network, std::string(texts.bad_status) + " " + status_text(status));
}

// A response header of the last request, or nothing.
std::optional<std::string> response_header(CURL* handle, const char* name) {
  curl_header* header = nullptr;
  if (curl_easy_header(handle, name, 0, CURLH_HEADER, -1, &header) != CURLHE_OK) return std::nullopt;
  return std::string(header->value);
}

// The response's strong ETag, else its Last-Modified date, else nothing.
std::optional<std::string> strong_validator(CURL* handle) {
  if (auto tag = response_header(handle, "ETag"); tag && !tag->starts_with("W/")) return tag;
  return response_header(handle, "Last-Modified");
}

// The first byte a 206 answer carries: "bytes 100-999/1000" gives 100.
std::optional<std::uint64_t> range_start(const std::string& content_range) {
  std::uint64_t start = 0;
  if (std::sscanf(content_range.c_str(), "bytes %" SCNu64 "-", &start) != 1) return std::nullopt;
  return start;
}

// One download's state across its requests, shared with libcurl's body
// callback: each chunk is written to the file and fed to the digest as it
// arrives.
class Transfer {
 public:
  Transfer(AtomicFile& file, ProgressSink& progress, const DownloadTexts& texts)
      : file_(file), progress_(progress), texts_(texts) {}

  // Gets the body, or the rest of it, with `handle`.
  CURLcode perform(CURL* handle) {
    handle_ = handle;
    started_ = false;
    stopped_.reset();
    thrown_ = nullptr;
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &Transfer::on_body);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, this);
    return curl_easy_perform(handle);
  }

  const std::optional<std::string>& validator() const { return validator_; }
  std::uint64_t received() const { return received_; }
  std::string hex_digest() { return digest_.hex_digest(); }
  // Why the body callback stopped the transfer, if it did.
  const std::optional<Error>& stopped() const { return stopped_; }
  // What the body callback threw, if it did.
  const std::exception_ptr& thrown() const { return thrown_; }

 private:
  // libcurl calls this once per received chunk of the final response's body.
  // Answering anything but `size` makes libcurl stop the transfer. Nothing may
  // be thrown through libcurl: an exception is kept until it has returned.
  static std::size_t on_body(char* data, std::size_t, std::size_t size, void* self) noexcept {
    auto& transfer = *static_cast<Transfer*>(self);
    try {
      return transfer.take_chunk({data, size}) ? size : 0;
    } catch (...) {
      transfer.thrown_ = std::current_exception();
      return 0;
    }
  }

  // The status and the announced length are settled before the first chunk.
  bool begin_body() {
    started_ = true;
    long status = 0;
    curl_easy_getinfo(handle_, CURLINFO_RESPONSE_CODE, &status);
    if (!is_success_status(status)) return stop(bad_status_error(texts_, status));

    if (status == 206) {
      // Only the rest of the body we have is any use.
      const auto content_range = response_header(handle_, "Content-Range");
      if (!content_range || range_start(*content_range) != received_) return stop(bad_status_error(texts_, status));
    } else {
      if (received_ > 0) {
        // The whole body again: start it over.
        if (auto restarted = file_.restart(); !restarted) return stop(restarted.error().within(texts_.write_failed));
        digest_ = Sha256();
        received_ = 0;
      }
      // What identifies this body, so that a resumed request asks for exactly it.
      validator_ = strong_validator(handle_);
    }

    curl_off_t length = -1;
    curl_easy_getinfo(handle_, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    if (length >= 0) {
      total_ = received_ + static_cast<std::uint64_t>(length);
      if (auto refused = check_room(static_cast<std::uint64_t>(length)); !refused) return stop(refused.error());
    }
    return true;
  }

  Result<void> check_room(std::uint64_t needed) const {
    const fs::path folder = file_.path().parent_path();
    auto free = free_space(folder);
    if (!free) return free.error().within(texts_.write_failed);
    if (needed <= free.value()) return {};
    return not_enough_space(needed, free.value(), folder);
  }

  bool take_chunk(std::string_view chunk) {
    if (!started_ && !begin_body()) return false;
    if (auto written = file_.write(chunk); !written) return stop(written.error().within(texts_.write_failed));
    digest_.update(chunk);
    received_ += chunk.size();
    progress_.send(progress_message(received_, total_));
    return true;
  }

  bool stop(Error reason) {
    stopped_ = std::move(reason);
    return false;
  }

  AtomicFile& file_;
  ProgressSink& progress_;
  const DownloadTexts& texts_;
  CURL* handle_ = nullptr;
  Sha256 digest_;
  std::uint64_t received_ = 0;
  std::optional<std::uint64_t> total_;
  std::optional<std::string> validator_;
  bool started_ = false;  // this request's body has begun
  std::optional<Error> stopped_;
  std::exception_ptr thrown_;
};

// A kept exception as an error: its text, or a stand-in for one without.
Error exception_error(const std::exception_ptr& thrown) {
  try {
    std::rethrow_exception(thrown);
  } catch (const std::exception& caught) {
    return error(ErrorKind::Io, caught.what());
  } catch (...) {
    return error(ErrorKind::Io, "unknown exception");
  }
}

}  // namespace

Json progress_message(std::uint64_t received_bytes, std::optional<std::uint64_t> total_bytes) {
  Json message;
  if (!total_bytes)
    message["percent"] = nullptr;
  else if (*total_bytes == 0)
    message["percent"] = 0.0;
  else
    message["percent"] =
        std::min(100.0, static_cast<double>(received_bytes) / static_cast<double>(*total_bytes) * 100.0);
  message["received_bytes"] = received_bytes;
  message["total_bytes"] = total_bytes ? Json(*total_bytes) : Json(nullptr);
  return message;
}

Result<std::uint64_t> download_to_file(const std::string& url, const std::optional<std::string>& expected_sha256,
                                       const fs::path& path, ProgressSink& progress, const DownloadTexts& texts,
                                       const ResumePolicy& policy) {
  auto file = AtomicFile::create(path);
  if (!file) return file.error().within(texts.write_failed);
  Transfer transfer(file.value(), progress, texts);

  for (int retries_left = policy.attempts;; --retries_left) {
    HttpGet request(url);
    if (!request.ready())
      return error(ErrorKind::Network, curl_easy_strerror(CURLE_FAILED_INIT)).within(texts.request_failed);
    // Less than a byte a second for the whole stall time: the peer is gone.
    curl_easy_setopt(request.handle(), CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(request.handle(), CURLOPT_LOW_SPEED_TIME, static_cast<long>(policy.stall_timeout.count()));
    HeaderList headers;
    if (transfer.received() > 0 && transfer.validator()) {
      headers.add("Range: bytes=" + std::to_string(transfer.received()) + "-");
      headers.add("If-Range: " + *transfer.validator());
      curl_easy_setopt(request.handle(), CURLOPT_HTTPHEADER, headers.get());
    }

    const CURLcode code = transfer.perform(request.handle());
    if (transfer.thrown()) return exception_error(transfer.thrown()).within(texts.read_failed);
    if (transfer.stopped()) return *transfer.stopped();
    // Only the cancellation check aborts from a callback; the temporary file goes with `file`.
    if (code == CURLE_ABORTED_BY_CALLBACK)
      return error(ErrorKind::Network, "the download was cancelled").within(texts.request_failed);
    const long status = request.status();
    if (code == CURLE_OK) {
      if (!is_success_status(status)) return bad_status_error(texts, status);
      break;
    }
    const Error failure = error(ErrorKind::Network, request.error_text(code));
    // No final response: none at all, or a redirect that could not be followed.
    if (!is_success_status(status))
      return status < 400 ? failure.within(texts.request_failed) : bad_status_error(texts, status);
    // The body began and then dropped or stalled.
    if (retries_left == 0) return failure.within(texts.read_failed);
  }

  if (expected_sha256 && !digests_match(transfer.hex_digest(), *expected_sha256))
    return error(ErrorKind::Integrity, texts.mismatch);
  if (auto committed = file.value().commit(); !committed) return committed.error().within(texts.write_failed);
  return transfer.received();
}

}  // namespace ta::net
