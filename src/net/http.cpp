#include "net/http.hpp"

#include "net/cancellation.hpp"

namespace ta::net {
namespace {

// libcurl's global set-up is not safe to race with the first handle on another
// thread, so it runs once, before any handle exists.
bool curl_ready() {
  static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return ready;
}

std::size_t append_to_string(char* data, std::size_t, std::size_t size, void* body) {
  static_cast<std::string*>(body)->append(data, size);
  return size;
}

// A non-zero answer makes libcurl abort the transfer with CURLE_ABORTED_BY_CALLBACK.
int abort_if_cancelled(void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t) { return transfers_cancelled() ? 1 : 0; }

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
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
  // Quitting must not wait for a transfer that takes its time.
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &abort_if_cancelled);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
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

Result<HttpResponse> http_get(const std::string& url) {
  HttpGet request(url);
  if (!request.ready()) return error(ErrorKind::Network, curl_easy_strerror(CURLE_FAILED_INIT));
  HttpResponse response;
  curl_easy_setopt(request.handle(), CURLOPT_WRITEFUNCTION, &append_to_string);
  curl_easy_setopt(request.handle(), CURLOPT_WRITEDATA, &response.body);
  if (CURLcode code = request.perform(); code != CURLE_OK) return error(ErrorKind::Network, request.error_text(code));
  response.status = request.status();
  return response;
}

}  // namespace ta::net
