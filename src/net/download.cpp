#include "net/download.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <exception>

#include "base/files.hpp"
#include "base/os_error.hpp"
#include "base/sha256.hpp"
#include "base/text.hpp"
#include "base/unique_fd.hpp"
#include "net/body_writer.hpp"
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

// What a 206 answer's Content-Range says: "bytes 100-999/1000" is the bytes
// from 100 on of a body of 1000; "bytes 100-999/*" leaves the total unknown.
struct ContentRange {
  std::uint64_t start = 0;
  std::optional<std::uint64_t> total;
};

std::optional<ContentRange> parse_content_range(const std::string& text) {
  ContentRange range;
  std::uint64_t end = 0, total = 0;
  const int read = std::sscanf(text.c_str(), "bytes %" SCNu64 "-%" SCNu64 "/%" SCNu64, &range.start, &end, &total);
  if (read == 3) range.total = total;
  if (read == 3 || (read == 2 && text.ends_with("/*"))) return range;
  return std::nullopt;
}

// One download's state across its requests, shared with libcurl's body
// callback: each chunk is handed to the body writer, which writes it to the
// file and feeds it to the digest while the next one arrives.
class Transfer {
 public:
  Transfer(AtomicFile& file, BodyWriter& body, const DownloadRequest& request)
      : file_(file),
        body_(body),
        progress_(request.progress),
        texts_(request.texts),
        continuable_(request.continuable) {}

  // Takes the first `kept` bytes of `partial`, the file being written, of the
  // body `validator` names, as received: they go into the digest, and the next
  // request asks for the rest.
  Result<void> continue_after(const fs::path& partial, std::uint64_t kept, const std::optional<std::string>& validator,
                              std::optional<std::uint64_t> total) {
    UniqueFd kept_file(::open(partial.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!kept_file) return error(ErrorKind::Io, last_os_error_text()).within(texts_.read_failed);
    char buffer[64 * 1024];
    for (std::uint64_t left = kept; left > 0;) {
      const ssize_t count = ::read(kept_file.get(), buffer, std::min<std::uint64_t>(left, sizeof buffer));
      if (count <= 0) return error(ErrorKind::Io, last_os_error_text()).within(texts_.read_failed);
      body_.hash_only({buffer, static_cast<std::size_t>(count)});
      left -= static_cast<std::uint64_t>(count);
    }
    received_ = kept;
    validator_ = validator;
    total_ = total;
    return {};
  }

  // Drops everything received, for a fetch of the whole body.
  Result<void> start_afresh() {
    if (!start_over()) return *stopped_;
    return {};
  }

  // Gets the body, or the rest of it, with `handle`.
  CURLcode perform(CURL* handle) {
    handle_ = handle;
    started_ = false;
    changed_ = false;
    stopped_.reset();
    thrown_ = nullptr;
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &Transfer::on_body);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, this);
    return curl_easy_perform(handle);
  }

  const std::optional<std::string>& validator() const { return validator_; }
  std::uint64_t received() const { return received_; }
  // The bytes still missing from the announced total; 0 when none was announced.
  std::uint64_t missing() const { return total_ && *total_ > received_ ? *total_ - received_ : 0; }
  Result<std::string> hex_digest() {
    auto digest = body_.hex_digest();
    if (!digest) return digest.error().within(texts_.write_failed);
    return digest;
  }
  // Waits until every byte received is in the file.
  Result<void> written() {
    if (auto drained = body_.drain(); !drained) return drained.error().within(texts_.write_failed);
    return {};
  }
  // The last request's answer had a body (possibly an error page, left unread).
  bool body_started() const { return started_; }
  // The last request was answered with part of another body than the one
  // begun: what was received is dropped, and the next request asks for the whole.
  bool changed() const { return changed_; }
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
    // An error page is not read: the status alone is the answer.
    if (!is_success_status(status)) return false;

    curl_off_t length = -1;
    curl_easy_getinfo(handle_, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    if (status == 206) {
      if (!continue_body()) return false;
    } else {
      // The whole body, for the first time or again.
      if (received_ > 0 && !start_over()) return false;
      total_ = length >= 0 ? std::optional(static_cast<std::uint64_t>(length)) : std::nullopt;
      // What identifies this body, so that a resumed request asks for exactly it.
      validator_ = strong_validator(handle_);
      if (continuable_ && continuable_->on_body) continuable_->on_body(validator_, total_);
    }
    if (length >= 0) {
      if (auto refused = check_room(static_cast<std::uint64_t>(length)); !refused) return stop(refused.error());
    }
    return true;
  }

  // A 206 answer: only the rest of the body begun is any use.
  bool continue_body() {
    const auto header = response_header(handle_, "Content-Range");
    const auto range = header ? parse_content_range(*header) : std::nullopt;
    if (range && range->total && total_ && *range->total != *total_) {
      // Part of a body of another length, so another body.
      changed_ = start_over();
      return false;
    }
    if (!range || range->start != received_) return stop(bad_status_error(texts_, 206));
    if (range->total) total_ = range->total;
    return true;
  }

  // Drops everything received so far.
  bool start_over() {
    if (auto restarted = body_.restart(); !restarted) return stop(restarted.error().within(texts_.write_failed));
    received_ = 0;
    total_.reset();
    validator_.reset();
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
    if (auto queued = body_.append(chunk); !queued) return stop(queued.error().within(texts_.write_failed));
    received_ += chunk.size();
    progress_.send(DownloadProgress::of(received_, total_));
    return true;
  }

  bool stop(Error reason) {
    stopped_ = std::move(reason);
    return false;
  }

  AtomicFile& file_;  // for its folder's free space
  BodyWriter& body_;
  ProgressSink& progress_;
  const DownloadTexts& texts_;
  const Continuable* continuable_;
  CURL* handle_ = nullptr;
  std::uint64_t received_ = 0;
  std::optional<std::uint64_t> total_;  // the whole body's length, when announced
  std::optional<std::string> validator_;
  bool started_ = false;  // this request's body has begun
  bool changed_ = false;
  std::optional<Error> stopped_;
  std::exception_ptr thrown_;
};

// The pause before retry `number` (from 1): 1, 2, 4 and 8 seconds, then 8
// seconds each time.
std::chrono::seconds retry_pause(int number) { return std::chrono::seconds(1 << std::min(number - 1, 3)); }

// Whether a request that got no answer was sent and then heard nothing for
// the stall limit: a server that went silent, as opposed to one that could not
// be reached at all.
bool stalled_before_answer(CURL* handle, CURLcode code) {
  long sent = 0;
  curl_easy_getinfo(handle, CURLINFO_REQUEST_SIZE, &sent);
  return code == CURLE_OPERATION_TIMEDOUT && sent > 0;
}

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

Error cancelled_error(const DownloadTexts& texts) {
  return error(ErrorKind::Network, "the download was cancelled").within(texts.request_failed);
}

// Gets the body, or the rest of it, into `transfer`, retrying as
// download_to_file says.
Result<void> receive_body(Transfer& transfer, const DownloadRequest& download, const StopSignal* stop) {
  const DownloadTexts& texts = download.texts;
  const ResumePolicy& policy = download.policy;
  // Set by the first 2xx answer. From then on the bytes already received are
  // worth waiting for: a drop, a stall, a refused or empty reply and a 5xx
  // answer are outages to wait out, up to the retry budget.
  bool body_begun = false;
  for (int retries = 0;;) {
    if (stop && stop->stopped()) return cancelled_error(texts);
    HttpGet request(download.url);
    if (!request.ready())
      return error(ErrorKind::Network, curl_easy_strerror(CURLE_FAILED_INIT)).within(texts.request_failed);
    request.limit_stalls(policy.stall_timeout);
    if (stop) request.stop_on(*stop);
    HeaderList headers;
    const bool ranged = transfer.received() > 0 && transfer.validator();
    if (ranged) {
      headers.add("Range: bytes=" + std::to_string(transfer.received()) + "-");
      headers.add("If-Range: " + *transfer.validator());
      curl_easy_setopt(request.handle(), CURLOPT_HTTPHEADER, headers.get());
    }

    const CURLcode code = transfer.perform(request.handle());
    if (transfer.thrown()) return exception_error(transfer.thrown()).within(texts.read_failed);
    if (transfer.stopped()) return *transfer.stopped();
    // Only the stop checks abort from a callback.
    if (code == CURLE_ABORTED_BY_CALLBACK) return cancelled_error(texts);
    // Started over at once and not counted: only a retry can be answered with
    // part of another body, and the request that follows asks for the whole.
    if (transfer.changed()) continue;

    const long status = request.status();
    // The Range started past the end of the body, so the bytes received are
    // not part of it: the whole is asked for at once, without counting a retry.
    if (status == 416 && ranged) {
      if (auto restarted = transfer.start_afresh(); !restarted) return restarted.error();
      continue;
    }
    const bool answered = code == CURLE_OK || transfer.body_started() || is_success_status(status) || status >= 400;
    Error failure;
    bool retryable = body_begun;
    if (is_success_status(status)) {
      body_begun = retryable = true;
      if (code == CURLE_OK && transfer.missing() == 0) return {};
      // Dropped or stalled part-way, or a 206 that ended before the whole body.
      const std::string detail =
          code == CURLE_OK ? "transfer closed with " + std::to_string(transfer.missing()) + " bytes remaining to read"
                           : request.error_text(code);
      failure = error(ErrorKind::Network, detail).within(texts.read_failed);
    } else if (!answered) {
      // No answer at all, or a redirect that could not be followed.
      failure = error(ErrorKind::Network, request.error_text(code)).within(texts.request_failed);
      retryable = retryable || stalled_before_answer(request.handle(), code);
    } else {
      failure = bad_status_error(texts, status);
      retryable = retryable && status >= 500;
    }
    if (!retryable || retries == policy.attempts) return failure;
    static const StopSignal only_by_quitting;
    policy.pause(retry_pause(++retries), stop ? *stop : only_by_quitting);
  }
}

// Opens the file a download writes: a hidden temporary beside `path`, or the
// continuable download's partial file with what it keeps.
Result<std::pair<AtomicFile, std::uint64_t>> open_body_file(const fs::path& path, const Continuable* continuable,
                                                            bool digest_known) {
  if (!continuable) {
    auto file = AtomicFile::create(path);
    if (!file) return file.error();
    return std::pair{std::move(file).value(), std::uint64_t{0}};
  }
  // Kept bytes are only worth keeping when the server can name their body, or
  // when they may be the whole body, which the digest alone can vouch for.
  const bool usable = continuable->validator || continuable->total_bytes == continuable->kept_bytes || digest_known;
  return AtomicFile::continue_in(path, continuable->partial, usable ? continuable->kept_bytes : 0);
}

}  // namespace

DownloadProgress DownloadProgress::of(std::uint64_t received_bytes, std::optional<std::uint64_t> total_bytes) {
  DownloadProgress message{std::nullopt, received_bytes, total_bytes};
  if (total_bytes)
    message.percent =
        *total_bytes == 0
            ? 0.0
            : std::min(100.0, static_cast<double>(received_bytes) / static_cast<double>(*total_bytes) * 100.0);
  return message;
}

Result<std::uint64_t> download_to_file(const DownloadRequest& request) {
  const DownloadTexts& texts = request.texts;
  const Continuable* continuable = request.continuable;
  auto opened = open_body_file(request.path, continuable, request.expected_sha256.has_value());
  if (!opened) return opened.error().within(texts.write_failed);
  auto& [file, kept] = opened.value();
  BodyWriter body(file, kept, request.durability);
  Transfer transfer(file, body, request);
  if (kept > 0) {
    if (auto primed =
            transfer.continue_after(continuable->partial, kept, continuable->validator, continuable->total_bytes);
        !primed)
      return primed.error();
  }
  const StopSignal* stop = continuable ? &continuable->stop : nullptr;
  // Whether the body received so far, all of it written, has the expected digest.
  const auto verified = [&]() -> Result<bool> {
    if (auto written = transfer.written(); !written) return written.error();
    if (!request.expected_sha256) return true;
    auto digest = transfer.hex_digest();
    if (!digest) return digest.error();
    return digests_match(digest.value(), *request.expected_sha256);
  };

  // Kept bytes that are the whole body need nothing from the server: the
  // digest tells, also when the server announced no length to tell it by.
  // Kept bytes as long as the whole body but wrong are fetched again whole.
  bool continued = kept > 0;
  bool whole = false;
  if (continued && (request.expected_sha256 || continuable->total_bytes == kept)) {
    auto matches = verified();
    if (!matches) return matches.error();
    whole = matches.value();
    if (!whole && continuable->total_bytes == kept) {
      if (auto restarted = transfer.start_afresh(); !restarted) return restarted.error();
      continued = false;
    }
  }
  for (; !whole; continued = false) {
    if (auto received = receive_body(transfer, request, stop); !received) {
      // A pause, or quitting, keeps what came for the next call.
      if (stop && stop->stopped() && stop->reason() != StopReason::cancel && transfer.written()) file.keep();
      return received.error();
    }
    auto matches = verified();
    if (!matches) return matches.error();
    if (matches.value()) break;
    if (!continued) return error(ErrorKind::Integrity, texts.mismatch);
    // The kept bytes may be what is wrong: the whole body once more.
    if (auto restarted = transfer.start_afresh(); !restarted) return restarted.error();
  }
  if (auto committed = file.commit(request.durability); !committed) return committed.error().within(texts.write_failed);
  return transfer.received();
}

}  // namespace ta::net
