#include "net/http.hpp"

#include "base/text.hpp"
#include "net/cancellation.hpp"

namespace ta::net {
namespace {

// libcurl's global set-up is not safe to race with the first handle on another
// thread, so it runs once, before any handle exists.
bool curl_ready() {
  static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return ready;
}

// The body of an answer held in memory up to a bound (only of a 2xx answer
// unless `any_status`). Nothing may be thrown
// through libcurl, so the write callback only records why it stopped the
// transfer; the text is made once libcurl has returned.
struct BoundedBody {
  enum class Stop { none, not_success, too_large, out_of_memory };

  BoundedBody(CURL* handle, std::size_t limit, bool any_status = false)
      : handle(handle), limit(limit), any_status(any_status) {}

  CURL* const handle;
  std::string bytes;
  const std::size_t limit;
  const bool any_status;
  Stop stop = Stop::none;

  // libcurl's write callback: answering anything but `size` ends the transfer.
  static std::size_t append(char* data, std::size_t, std::size_t size, void* self) noexcept {
    auto& body = *static_cast<BoundedBody*>(self);
    long status = 0;
    curl_easy_getinfo(body.handle, CURLINFO_RESPONSE_CODE, &status);
    // An error page says nothing the caller reads, however large it is.
    if (!body.any_status && !is_success_status(status)) return body.stopped(Stop::not_success);
    if (size > body.limit - body.bytes.size()) return body.stopped(Stop::too_large);
    try {
      body.bytes.append(data, size);
    } catch (...) {  // std::bad_alloc, std::length_error
      return body.stopped(Stop::out_of_memory);
    }
    return size;
  }

  std::size_t stopped(Stop reason) {
    stop = reason;
    return CURL_WRITEFUNC_ERROR;
  }
};

// Once a request is on https, a redirect may not take it down to plain http.
const char* redirect_protocols(const std::string& url) {
  return ascii_lower(std::string_view(url).substr(0, 6)) == "https:" ? "https" : "http,https";
}

// A non-zero answer makes libcurl abort the transfer with CURLE_ABORTED_BY_CALLBACK.
int abort_if_cancelled(void* signal, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  if (signal) return static_cast<const StopSignal*>(signal)->stopped() ? 1 : 0;
  return transfers_cancelled() ? 1 : 0;
}

}  // namespace

HttpGet::HttpGet(const std::string& url) : error_buffer_(new char[CURL_ERROR_SIZE]()) {
  if (!curl_ready()) return;
  handle_.reset(curl_easy_init());
  if (!handle_) return;
  CURL* h = handle_.get();
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer_.get());
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);  // worker threads: no SIGALRM for name look-ups
  // Only HTTP(S), also after a redirect: these are downloads, not file readers.
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, redirect_protocols(url));
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
  // Quitting must not wait for a transfer that takes its time.
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &abort_if_cancelled);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
}

void HttpGet::stop_on(const StopSignal& signal) {
  curl_easy_setopt(handle_.get(), CURLOPT_XFERINFODATA, const_cast<StopSignal*>(&signal));
}

void HttpGet::limit_stalls(std::chrono::seconds limit) {
  curl_easy_setopt(handle_.get(), CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(handle_.get(), CURLOPT_LOW_SPEED_TIME, static_cast<long>(limit.count()));
}

void HttpGet::limit_duration(std::chrono::milliseconds limit) {
  curl_easy_setopt(handle_.get(), CURLOPT_TIMEOUT_MS, static_cast<long>(limit.count()));
}

long HttpGet::status() const {
  long status = 0;
  curl_easy_getinfo(handle_.get(), CURLINFO_RESPONSE_CODE, &status);
  return status;
}

std::string HttpGet::error_text(CURLcode code) const {
  return *error_buffer_.get() ? error_buffer_.get() : curl_easy_strerror(code);
}

void HeaderList::add(const std::string& header) {
  curl_slist* longer = curl_slist_append(list_.get(), header.c_str());
  if (longer) {
    static_cast<void>(list_.release());
    list_.reset(longer);
  }
}

bool is_success_status(long status) { return status >= 200 && status <= 299; }

namespace {

// Performs the request and reads its answer into memory as http_get describes,
// every status's body when `any_status`.
Result<HttpResponse> fetch_into_memory(HttpGet& request, std::size_t max_body_bytes, std::chrono::seconds stall_timeout,
                                       bool any_status) {
  request.limit_stalls(stall_timeout);
  BoundedBody body(request.handle(), max_body_bytes, any_status);
  curl_easy_setopt(request.handle(), CURLOPT_WRITEFUNCTION, &BoundedBody::append);
  curl_easy_setopt(request.handle(), CURLOPT_WRITEDATA, &body);
  const CURLcode code = request.perform();
  const long status = request.status();
  // Nothing came, or only a redirect that could not be followed.
  if (code != CURLE_OK && body.stop == BoundedBody::Stop::none && !is_success_status(status) && status < 400)
    return error(ErrorKind::Network, request.error_text(code));
  if (!any_status && !is_success_status(status)) return HttpResponse{status, std::string()};
  switch (body.stop) {
    case BoundedBody::Stop::too_large:
      return HttpResponse{
          status, error(ErrorKind::Network, "response larger than " + std::to_string(max_body_bytes) + " bytes")};
    case BoundedBody::Stop::out_of_memory:
      return HttpResponse{status, error(ErrorKind::Network, "not enough memory for the response")};
    case BoundedBody::Stop::not_success:
    case BoundedBody::Stop::none: break;
  }
  if (code != CURLE_OK) return HttpResponse{status, error(ErrorKind::Network, request.error_text(code))};
  return HttpResponse{status, std::move(body.bytes)};
}

}  // namespace

Result<HttpResponse> http_get(const std::string& url, std::size_t max_body_bytes, std::chrono::seconds stall_timeout) {
  HttpGet request(url);
  if (!request.ready()) return error(ErrorKind::Network, curl_easy_strerror(CURLE_FAILED_INIT));
  return fetch_into_memory(request, max_body_bytes, stall_timeout, false);
}

Result<HttpResponse> json_request(const std::string& url, const std::optional<std::string>& json_body,
                                  const std::vector<std::string>& headers, std::size_t max_body_bytes,
                                  std::chrono::milliseconds time_limit, std::chrono::seconds stall_timeout) {
  HttpGet request(url);
  if (!request.ready()) return error(ErrorKind::Network, curl_easy_strerror(CURLE_FAILED_INIT));
  request.limit_duration(time_limit);
  HeaderList header_list;
  header_list.add("Accept: application/json");
  if (json_body) {
    header_list.add("Content-Type: application/json");
    // Set with its length: the body stays the caller's until perform() returns.
    curl_easy_setopt(request.handle(), CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(json_body->size()));
    curl_easy_setopt(request.handle(), CURLOPT_POSTFIELDS, json_body->data());
  }
  for (const std::string& header : headers) header_list.add(header);
  curl_easy_setopt(request.handle(), CURLOPT_HTTPHEADER, header_list.get());
  return fetch_into_memory(request, max_body_bytes, stall_timeout, true);
}

}  // namespace ta::net
