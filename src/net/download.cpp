#include "net/download.hpp"

#include <algorithm>

#include "base/files.hpp"
#include "base/os_error.hpp"
#include "base/sha256.hpp"
#include "base/text.hpp"
#include "net/http.hpp"
#include "net/status_text.hpp"

namespace ta::net {
namespace fs = std::filesystem;
namespace {

Error bad_status_error(const DownloadTexts& texts, long status) {
  return error(ErrorKind::Network, std::string(texts.bad_status) + " " + status_text(status));
}

// One transfer's state, shared with libcurl's body callback: each chunk is
// written to the file and fed to the digest as it arrives.
class Transfer {
 public:
  Transfer(CURL* handle, AtomicFile& file, ProgressSink& progress, const DownloadTexts& texts)
      : handle_(handle), file_(file), progress_(progress), texts_(texts) {}

  // libcurl calls this once per received chunk of the final response's body.
  // Answering anything but `size` makes libcurl stop the transfer.
  static std::size_t on_body(char* data, std::size_t, std::size_t size, void* self) {
    return static_cast<Transfer*>(self)->take_chunk({data, size}) ? size : 0;
  }

  std::uint64_t received() const { return received_; }
  std::string hex_digest() { return digest_.hex_digest(); }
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
      if (auto refused = check_room(*total_); !refused) return stop(refused.error());
    }
    started_ = true;
    return true;
  }

  Result<void> check_room(std::uint64_t needed) const {
    const fs::path folder = file_.path().parent_path();
    auto free = free_space(folder);
    if (!free) return free.error().within(texts_.write_failed);
    if (needed <= free.value()) return {};
    return error(ErrorKind::Io, "not enough free space: " + std::to_string(needed) + " bytes needed, " +
                                    std::to_string(free.value()) + " bytes free in " + to_display_text(folder.string()));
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

  CURL* handle_;
  AtomicFile& file_;
  ProgressSink& progress_;
  const DownloadTexts& texts_;
  Sha256 digest_;
  bool started_ = false;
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

Result<std::uint64_t> download_to_file(const std::string& url, const std::optional<std::string>& expected_sha256,
                                       const fs::path& path, ProgressSink& progress, const DownloadTexts& texts) {
  HttpGet request(url);
  if (!request.ready())
    return error(ErrorKind::Network, curl_easy_strerror(CURLE_FAILED_INIT)).within(texts.request_failed);
  auto file = AtomicFile::create(path);
  if (!file) return file.error().within(texts.write_failed);

  Transfer transfer(request.handle(), file.value(), progress, texts);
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

  if (expected_sha256 && !digests_match(transfer.hex_digest(), *expected_sha256))
    return error(ErrorKind::Integrity, texts.mismatch);
  if (auto committed = file.value().commit(); !committed) return committed.error().within(texts.write_failed);
  return transfer.received();
}

}  // namespace ta::net
