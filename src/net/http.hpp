#pragma once
// Plain HTTP GETs for the native side, and the JSON requests of the vendor
// service: a fresh client per request, redirects followed (http and https
// only, and never from https down to http), certificate checks on. A GET has
// no time limit, only a stall limit (see limit_stalls); a service's JSON
// request has both.

#include <curl/curl.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "net/cancellation.hpp"

namespace ta::net {

// How long a transfer may receive nothing before it counts as stalled: long
// enough for a slow server, short enough that a connection left half-open (by
// sleep, or a network that went away) does not hold its thread for ever.
inline constexpr std::chrono::seconds default_stall_timeout{60};

// One libcurl handle set up for a GET, with the buffer libcurl writes a
// failure's detail into.
class HttpGet {
 public:
  explicit HttpGet(const std::string& url);

  // False when libcurl could not give a handle; nothing else may be called then.
  bool ready() const { return handle_ != nullptr; }
  CURL* handle() const { return handle_.get(); }

  // Ends the transfer with CURLE_OPERATION_TIMEDOUT ("Operation too slow...")
  // once it has received less than a byte a second for `limit`, while it waits
  // for the answer as well as during the body.
  void limit_stalls(std::chrono::seconds limit);

  // Ends the transfer with CURLE_OPERATION_TIMEDOUT once it has taken `limit`
  // in all, however steadily bytes arrive.
  void limit_duration(std::chrono::milliseconds limit);

  // Ends the transfer with CURLE_ABORTED_BY_CALLBACK at its next progress
  // check once `signal` is stopped (cancel_transfers() ends it anyway).
  void stop_on(const StopSignal& signal);

  CURLcode perform() { return curl_easy_perform(handle_.get()); }
  // The final response's status, 0 when there was none.
  long status() const;
  // The client's text for a failed transfer: its detail, else the code's text.
  std::string error_text(CURLcode code) const;

 private:
  struct Cleanup {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
  };
  std::unique_ptr<CURL, Cleanup> handle_;
  // libcurl keeps a pointer to the buffer, so it stays put when the owner moves.
  std::unique_ptr<char[]> error_buffer_;
};

// Extra request headers, in the list libcurl takes.
class HeaderList {
 public:
  void add(const std::string& header);
  curl_slist* get() const { return list_.get(); }

 private:
  struct Free {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
  };
  std::unique_ptr<curl_slist, Free> list_;
};

bool is_success_status(long status);

struct HttpResponse {
  long status = 0;
  // The body of a 2xx answer; other answers' bodies are not read and are empty
  // (but see json_request).
  // The error is the client's description when the body broke off or stalled,
  // "response larger than {max_body_bytes} bytes" for one that would not fit
  // the bound, and "not enough memory for the response" when holding it failed.
  Result<std::string> body;
};

// GETs `url` into memory, giving up on a transfer that stalls for
// `stall_timeout`. The error is the client's description when no answer came
// (or a redirect could not be followed).
Result<HttpResponse> http_get(const std::string& url, std::size_t max_body_bytes,
                              std::chrono::seconds stall_timeout = default_stall_timeout);

// A request to a JSON web service: a GET, or a POST of `json_body`, with the
// extra `headers` ("Name: value"), read into memory as http_get reads, except
// that every answer's body is kept (a refusal's carries the service's text)
// and that it is given up after `time_limit` in all.
Result<HttpResponse> json_request(const std::string& url, const std::optional<std::string>& json_body,
                                  const std::vector<std::string>& headers, std::size_t max_body_bytes,
                                  std::chrono::milliseconds time_limit,
                                  std::chrono::seconds stall_timeout = default_stall_timeout);

}  // namespace ta::net
