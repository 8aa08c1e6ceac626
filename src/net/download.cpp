#include "net/download.hpp"

#include <algorithm>
#include <cerrno>
#include <new>

#include "base/os_error.hpp"
#include "net/http.hpp"
#include "net/status_text.hpp"

namespace ta::net {
namespace {

Error size_limit_error(std::uint64_t limit) {
  return error(ErrorKind::Network,
               "download refused: the package is larger than the limit of " + std::to_string(limit) + " bytes");
}

Error bad_status_error(const DownloadTexts& texts, long status) {
  return error(ErrorKind::Network, std::string(texts.bad_status) + " " + status_text(status));
}

Error out_of_memory_error(const DownloadTexts& texts) {
  return error(ErrorKind::Io, os_error_text(ENOMEM)).within(texts.read_failed);
}

// One transfer's state, shared with libcurl's body callback.
class Transfer {
 public:
  Transfer(CURL* handle, ProgressSink& progress, const DownloadTexts& texts, std::uint64_t size_limit)
      : handle_(handle), progress_(progress), texts_(texts), size_limit_(size_limit) {}

  // libcurl calls this once per received chunk of the final response's body.
  // Answering anything but `size` makes libcurl stop the transfer.
  static std::size_t on_body(char* data, std::size_t, std::size_t size, void* self) {
    return static_cast<Transfer*>(self)->take_chunk(data, size) ? size : 0;
  }

  std::string& body() { return body_; }
  // Why the body callback stopped the transfer, if it did.
  const std::optional<Error>& stopped() const { return stopped_; }

 private:
  // The status and the announced length are settled before the first chunk.
  bool begin_body() {
    long status = 0;
    curl_easy_getinfo(handle_, CURLINFO_RESPONSE_CODE, &status);
    if (!is_success_status(status)) return stop(bad_status_error(texts_, status));

    curl_off_t length = -1;
    curl_easy_getinfo(handle_, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    if (length >= 0) {
      total_ = static_cast<std::uint64_t>(length);
      if (*total_ > size_limit_) return stop(size_limit_error(size_limit_));
      // One allocation of the final size instead of repeated doubling.
      try {
        body_.reserve(*total_);
      } catch (const std::bad_alloc&) {
        return stop(out_of_memory_error(texts_));
      }
    }
    started_ = true;
    return true;
  }

  bool take_chunk(const char* data, std::size_t size) {
    if (!started_ && !begin_body()) return false;
    if (received_ + size > size_limit_) return stop(size_limit_error(size_limit_));
    try {
      body_.append(data, size);
    } catch (const std::bad_alloc&) {
      return stop(out_of_memory_error(texts_));
    }
    received_ += size;
    progress_.send(progress_message(received_, total_));
    return true;
  }

  bool stop(Error reason) {
    stopped_ = std::move(reason);
    return false;
  }

  CURL* handle_;
  ProgressSink& progress_;
  const DownloadTexts& texts_;
  std::uint64_t size_limit_;
  bool started_ = false;
  std::string body_;
  std::uint64_t received_ = 0;
  std::optional<std::uint64_t> total_;
  std::optional<Error> stopped_;
};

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

Result<std::string> fetch_with_progress(const std::string& url, ProgressSink& progress, const DownloadTexts& texts,
                                        std::uint64_t size_limit) {
  HttpGet request(url);
  if (!request.ready())
    return error(ErrorKind::Network, curl_easy_strerror(CURLE_FAILED_INIT)).within(texts.request_failed);

  Transfer transfer(request.handle(), progress, texts, size_limit);
  curl_easy_setopt(request.handle(), CURLOPT_WRITEFUNCTION, &Transfer::on_body);
  curl_easy_setopt(request.handle(), CURLOPT_WRITEDATA, &transfer);

  const CURLcode code = request.perform();
  if (transfer.stopped()) return *transfer.stopped();

  const long status = request.status();
  if (code != CURLE_OK) {
    const Error failure = error(ErrorKind::Network, request.error_text(code));
    if (is_success_status(status)) return failure.within(texts.read_failed);
    // No final response: none at all, or a redirect that could not be followed.
    if (status < 400) return failure.within(texts.request_failed);
  }
  if (!is_success_status(status)) return bad_status_error(texts, status);
  return std::move(transfer.body());
}

}  // namespace ta::net
